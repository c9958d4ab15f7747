// The engine settings in the settings store.

#include "app/core/StoredSettings.h"

#include <climits>
#include <cmath>

#include "engine/ZEL.h"
#include "platform/CVGSettings.h"

namespace {

int ReadInt(std::string_view key, int current) { return GetProfileInt(kSettingsSection, key, current); }

int ReadFlag(std::string_view key, int current) { return ReadInt(key, current) == 1 ? 1 : 0; }

template <typename Real>
Real ReadReal(std::string_view key, Real current) {
  return static_cast<Real>(LoadReal(ReadInt(key, StoreReal(current))));
}

void WriteInt(std::string_view key, int value) { WriteProfileInt(kSettingsSection, key, value); }

void SetColour(int packed, void (ZEL::*setter)(int, int, int), ZEL& engine) {
  (engine.*setter)(packed & 0xFF, (packed >> 8) & 0xFF, (packed >> 16) & 0xFF);
}

}  // namespace

int StoreReal(double value) {
  const double scaled = std::trunc(value * 65536.0);
  if (std::isnan(scaled)) return 0;
  if (scaled <= static_cast<double>(INT_MIN)) return INT_MIN;
  if (scaled >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(scaled);
}

double LoadReal(int stored) { return stored / 65536.0; }

StoredSettings StoredSettings::FromEngine(const ZEL& engine) {
  StoredSettings s;
  s.backgroundThreshold = engine.GetBackgroundThreshold();
  s.colourNormalisation = engine.GetColourNormalisation() ? 1 : 0;
  s.subsampledImages = engine.GetUseSubsampledImages() ? 1 : 0;
  s.decimationThreshold = engine.GetDecimationThreshold();
  s.maxTriangles = engine.GetMaxTriangles();
  s.maxSurfaceError = engine.GetMaxSurfaceError();
  s.autoMerge = engine.GetAutoMerge() ? 1 : 0;
  s.textureMapSize = engine.GetTextureMapSize();
  s.toneCorrection = engine.GetToneCorrectTexture() ? 1 : 0;
  s.textureBoosting = engine.GetTextureBoosting() ? 1 : 0;
  s.textureQuality = engine.GetTextureQuality();
  s.geometryQuality = engine.GetGeometryQuality();
  s.matUnitsMM = engine.GetMatUnits();
  s.maskColour = engine.GetMaskColour();
  s.lineColour = engine.GetLineColour();
  s.solidColour = engine.GetSolidColour();
  s.clipPlaneColour = engine.GetClipPlaneColour();
  s.backgroundColour = engine.GetBackgroundColour();
  s.autoScroll = ReadInt("AutoScroll", 1);
  return s;
}

void StoredSettings::LoadDefaults() {
  ZEL fresh;
  fresh.ClearProject();
  const double matUnits = matUnitsMM;
  *this = FromEngine(fresh);
  matUnitsMM = matUnits;
  autoScroll = 1;
}

void StoredSettings::ReadFromRegistry() {
  backgroundThreshold = ReadReal("DetectBackgroundThreshold", backgroundThreshold);
  colourNormalisation = ReadFlag("NormalisedColour", colourNormalisation);
  subsampledImages = ReadFlag("SubsampleImage", subsampledImages);
  decimationThreshold = ReadReal("DecimationThreshold", decimationThreshold);
  maxTriangles = ReadInt("MaxTriangles", maxTriangles);
  maxSurfaceError = ReadReal("MaxSurfaceError", maxSurfaceError);
  autoMerge = ReadFlag("AutoMerge", autoMerge);
  textureMapSize = ReadInt("TextureMapSize", textureMapSize);
  toneCorrection = ReadFlag("TextureToneCorrection", toneCorrection);
  textureBoosting = ReadFlag("TextureBoosting", textureBoosting);
  textureQuality = ReadInt("TextureQuality", textureQuality);
  geometryQuality = ReadInt("GeomQuality", geometryQuality);
  maskColour = ReadInt("MaskColour", maskColour);
  lineColour = ReadInt("LineColour", lineColour);
  solidColour = ReadInt("SolidColour", solidColour);
  clipPlaneColour = ReadInt("ClipPlaneColour", clipPlaneColour);
  backgroundColour = ReadInt("BackgroundColour", backgroundColour);
  autoScroll = ReadFlag("AutoScroll", autoScroll);
}

void StoredSettings::WriteToRegistry() const {
  WriteInt("DetectBackgroundThreshold", StoreReal(backgroundThreshold));
  WriteInt("NormalisedColour", colourNormalisation);
  WriteInt("SubsampleImage", subsampledImages);
  WriteInt("DecimationThreshold", StoreReal(decimationThreshold));
  WriteInt("MaxTriangles", maxTriangles);
  WriteInt("MaxSurfaceError", StoreReal(maxSurfaceError));
  WriteInt("AutoMerge", autoMerge);
  WriteInt("TextureMapSize", textureMapSize);
  WriteInt("TextureToneCorrection", toneCorrection);
  WriteInt("TextureBoosting", textureBoosting);
  WriteInt("TextureQuality", textureQuality);
  WriteInt("GeomQuality", geometryQuality);
  WriteInt("MaskColour", maskColour);
  WriteInt("LineColour", lineColour);
  WriteInt("SolidColour", solidColour);
  WriteInt("ClipPlaneColour", clipPlaneColour);
  WriteInt("BackgroundColour", backgroundColour);
  WriteInt("AutoScroll", autoScroll);
}

bool StoredSettings::Apply(ZEL& engine) const {
  bool changed = false;
  const auto flag = [](int member) { return member == 1; };
  changed |= SetEngineSetting(engine, &ZEL::GetBackgroundThreshold, &ZEL::SetBackgroundThreshold, backgroundThreshold);
  changed |=
      SetEngineSetting(engine, &ZEL::GetColourNormalisation, &ZEL::SetColourNormalisation, flag(colourNormalisation));
  changed |=
      SetEngineSetting(engine, &ZEL::GetUseSubsampledImages, &ZEL::SetUseSubsampledImages, flag(subsampledImages));
  changed |= SetEngineSetting(engine, &ZEL::GetDecimationThreshold, &ZEL::SetDecimationThreshold, decimationThreshold);
  changed |= SetEngineSetting(engine, &ZEL::GetMaxTriangles, &ZEL::SetMaxTriangles, maxTriangles);
  changed |= SetEngineSetting(engine, &ZEL::GetMaxSurfaceError, &ZEL::SetMaxSurfaceError, maxSurfaceError);
  changed |= SetEngineSetting(engine, &ZEL::GetTextureMapSize, &ZEL::SetTextureMapSize, textureMapSize);
  changed |= SetEngineSetting(engine, &ZEL::GetToneCorrectTexture, &ZEL::SetToneCorrectTexture, flag(toneCorrection));
  changed |= SetEngineSetting(engine, &ZEL::GetTextureBoosting, &ZEL::SetTextureBoosting, flag(textureBoosting));
  changed |= SetEngineSetting(engine, &ZEL::GetGeometryQuality, &ZEL::SetGeometryQuality, geometryQuality);
  changed |= SetEngineSetting(engine, &ZEL::GetTextureQuality, &ZEL::SetTextureQuality, textureQuality);
  const struct {
    int member;
    int (ZEL::*get)() const;
    void (ZEL::*set)(int, int, int);
  } colours[] = {
      {maskColour, &ZEL::GetMaskColour, &ZEL::SetMaskColour},
      {lineColour, &ZEL::GetLineColour, &ZEL::SetLineColour},
      {solidColour, &ZEL::GetSolidColour, &ZEL::SetSolidColour},
      {clipPlaneColour, &ZEL::GetClipPlaneColour, &ZEL::SetClipPlaneColour},
      {backgroundColour, &ZEL::GetBackgroundColour, &ZEL::SetBackgroundColour},
  };
  for (const auto& c : colours) {
    if (c.member == (engine.*c.get)()) continue;
    SetColour(c.member, c.set, engine);
    changed = true;
  }
  // Automatic scrolling belongs to the shell: written at once, not a change.
  if (autoScroll != (ReadInt("AutoScroll", autoScroll) == 1 ? 1 : 0)) WriteInt("AutoScroll", autoScroll);
  changed |= SetEngineSetting(engine, &ZEL::GetMatUnits, &ZEL::SetMatUnits, matUnitsMM);
  return changed;
}

bool ReadShowWelcomeDialog() { return GetProfileString(kUsageSection, "ShowWelcomeDialog", "true") == "true"; }

void WriteShowWelcomeDialog(bool show) {
  WriteProfileString(kUsageSection, "ShowWelcomeDialog", show ? "true" : "false");
}

bool ReadGLRenderSoftware() { return GetProfileInt(kSettingsSection, "GL_RENDER_SOFTWARE", 0) == 1; }

void WriteGLRenderSoftware(bool software) {
  WriteProfileInt(kSettingsSection, "GL_RENDER_SOFTWARE", software ? 1 : 0);
}

void LoadEngineSettings(ZEL& engine) {
  StoredSettings settings = StoredSettings::FromEngine(engine);
  settings.LoadDefaults();
  settings.ReadFromRegistry();
  settings.Apply(engine);
}

void StoreEngineSettings(const ZEL& engine) { StoredSettings::FromEngine(engine).WriteToRegistry(); }

bool ResetEngineSettings(ZEL& engine) {
  StoredSettings settings = StoredSettings::FromEngine(engine);
  settings.LoadDefaults();
  return settings.Apply(engine);
}

double MillimetresToInches(double mm) { return std::trunc(mm * 393.7007874015748) * 0.0001; }

double InchesToMillimetres(double inches) { return std::round(inches * 254.0) / 10.0; }

bool ApplyExportQualities(ZEL& engine, int textureQuality, int geometryQuality) {
  bool changed = SetEngineSetting(engine, &ZEL::GetTextureQuality, &ZEL::SetTextureQuality, textureQuality);
  changed |= SetEngineSetting(engine, &ZEL::GetGeometryQuality, &ZEL::SetGeometryQuality, geometryQuality);
  return changed;
}
