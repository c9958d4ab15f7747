// The engine settings in the settings store.

#include "app/core/StoredSettings.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "core/CVGShownText.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "platform/CVGSettings.h"

namespace {

// The values refused when read, by key: the text refused and the stored
// integer of the value used in its place. Such a key keeps its stored text
// until the setting takes another value.
struct Refused {
  std::string text;
  int used = 0;
};
std::mutex g_refusedMutex;
std::map<std::string, Refused, std::less<>> g_refused;
std::set<std::pair<std::string, std::string>> g_reported;

// A whole number as stored: optional blanks around an optional sign and
// decimal digits.
std::optional<long long> WholeNumber(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || end != text.data() + text.size()) return std::nullopt;
  // Too many digits for any range: the farthest number of its sign.
  if (error == std::errc::result_out_of_range) return text.front() == '-' ? LLONG_MIN : LLONG_MAX;
  if (error != std::errc()) return std::nullopt;
  return value;
}

// Of the reals that StoreReal turns into stored, the one with the fewest
// significant digits: they lie between stored / 65536 and the next step
// away from zero, and the middle of that step, rounded to as few digits as
// still land in it, gives it. The clamped ends stand for their quotient.
template <typename Real>
Real LoadRealAs(int stored) {
  const double quotient = stored / 65536.0;
  if (stored == 0 || stored == INT_MAX || stored == INT_MIN) return static_cast<Real>(quotient);
  const double middle = (stored + (stored > 0 ? 0.5 : -0.5)) / 65536.0;
  for (int digits = 1; digits <= 17; ++digits) {
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, middle, std::chars_format::general, digits);
    double candidate = 0;
    std::from_chars(text, written.ptr, candidate);
    const auto value = static_cast<Real>(candidate);
    if (StoreReal(value) == stored) return value;
  }
  return static_cast<Real>(quotient);
}

std::string RangeText(const SettingRange& range) { return CVGShownNumber(range.low) + " to " + CVGShownNumber(range.high); }

// Reads section "Settings", collecting what it refuses.
class CSettingsReader {
public:
  // A whole number in range, else current.
  int Int(std::string_view key, int current, const SettingRange& range) {
    const auto text = GetProfileText(kSettingsSection, key);
    if (!text) return current;
    const std::optional<long long> number = WholeNumber(*text);
    if (!number) return Refuse(key, *text, NotANumber(*text), std::to_string(current), current);
    if (*number < range.low || *number > range.high)
      return Refuse(key, *text, "is outside " + RangeText(range), std::to_string(current), current);
    return static_cast<int>(*number);
  }

  // On when the stored number is exactly 1; any number is a flag.
  int Flag(std::string_view key, int current) {
    const auto text = GetProfileText(kSettingsSection, key);
    if (!text) return current;
    const std::optional<long long> number = WholeNumber(*text);
    if (!number) return Refuse(key, *text, NotANumber(*text), std::to_string(current), current);
    return *number == 1 ? 1 : 0;
  }

  // A real stored as the value times 65536.
  template <typename Real>
  Real Scaled(std::string_view key, Real current, const SettingRange& range) {
    const auto text = GetProfileText(kSettingsSection, key);
    if (!text) return current;
    const std::optional<long long> number = WholeNumber(*text);
    const std::string used = CVGShownNumber(current);
    if (!number) {
      Refuse(key, *text, NotANumber(*text), used, StoreReal(current));
      return current;
    }
    if (*number < INT_MIN || *number > INT_MAX) {
      const double value = static_cast<double>(*number) / 65536.0;
      Refuse(key, *text, "stands for " + CVGShownNumber(value) + ", outside " + RangeText(range), used, StoreReal(current));
      return current;
    }
    const Real value = LoadRealAs<Real>(static_cast<int>(*number));
    if (value < range.low || value > range.high) {
      Refuse(key, *text, "stands for " + CVGShownNumber(value) + ", outside " + RangeText(range), used, StoreReal(current));
      return current;
    }
    return value;
  }

  std::vector<RefusedSetting> refused;

private:
  static std::string NotANumber(const std::string& text) {
    return text.empty() ? "is empty" : "is not a whole number";
  }

  int Refuse(std::string_view key, const std::string& text, std::string reason, std::string used, int storedUsed) {
    refused.push_back({std::string(key), text, std::move(reason), std::move(used)});
    const std::lock_guard lock(g_refusedMutex);
    g_refused[std::string(key)] = {text, storedUsed};
    return storedUsed;
  }
};

// The stored number of key without a word on what is refused: current when
// it is absent or no whole number.
int ReadQuietly(std::string_view key, int current) {
  const auto text = GetProfileText(kSettingsSection, key);
  const std::optional<long long> number = text ? WholeNumber(*text) : std::nullopt;
  if (!number || *number < INT_MIN || *number > INT_MAX) return current;
  return static_cast<int>(*number);
}

// Writes value unless the key's stored text was refused, is stored still,
// and value is the one used in its place.
void WriteInt(std::string_view key, int value) {
  {
    const std::lock_guard lock(g_refusedMutex);
    const auto refused = g_refused.find(key);
    if (refused != g_refused.end()) {
      if (refused->second.used == value && GetProfileText(kSettingsSection, key) == refused->second.text) return;
      g_refused.erase(refused);
    }
  }
  WriteProfileInt(kSettingsSection, key, value);
}

// Writes value unless it lies outside range, the range its key is read in:
// the key then keeps what it holds.
void WriteWhole(std::string_view key, int value, const SettingRange& range) {
  if (value < range.low || value > range.high) {
    Trace("the setting %s/%s %d is outside %s and is not stored", std::string(kSettingsSection).c_str(),
          std::string(key).c_str(), value, RangeText(range).c_str());
    return;
  }
  WriteInt(key, value);
}

// Writes the stored form of value unless what it reads back as lies
// outside range (or value is no number): the key then keeps what it holds.
template <typename Real>
void WriteReal(std::string_view key, Real value, const SettingRange& range) {
  const int stored = StoreReal(value);
  const Real back = LoadRealAs<Real>(stored);
  if (!std::isfinite(value) || back < range.low || back > range.high) {
    Trace("the setting %s/%s %s is outside %s and is not stored", std::string(kSettingsSection).c_str(),
          std::string(key).c_str(), CVGShownNumber(value).c_str(), RangeText(range).c_str());
    return;
  }
  WriteInt(key, stored);
}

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

double LoadReal(int stored) { return LoadRealAs<double>(stored); }

float LoadRealFloat(int stored) { return LoadRealAs<float>(stored); }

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
  s.autoScroll = ReadQuietly("AutoScroll", 1);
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

std::vector<RefusedSetting> StoredSettings::ReadFromRegistry() {
  CSettingsReader read;
  backgroundThreshold = read.Scaled("DetectBackgroundThreshold", backgroundThreshold, kBackgroundThresholdRange);
  colourNormalisation = read.Flag("NormalisedColour", colourNormalisation);
  subsampledImages = read.Flag("SubsampleImage", subsampledImages);
  decimationThreshold = read.Scaled("DecimationThreshold", decimationThreshold, kDecimationThresholdRange);
  maxTriangles = read.Int("MaxTriangles", maxTriangles, kMaxTrianglesRange);
  maxSurfaceError = read.Scaled("MaxSurfaceError", maxSurfaceError, kStoredMaxSurfaceErrorRange);
  autoMerge = read.Flag("AutoMerge", autoMerge);
  textureMapSize = read.Int("TextureMapSize", textureMapSize, kStoredTextureMapSizeRange);
  toneCorrection = read.Flag("TextureToneCorrection", toneCorrection);
  textureBoosting = read.Flag("TextureBoosting", textureBoosting);
  textureQuality = read.Int("TextureQuality", textureQuality, kQualityRange);
  geometryQuality = read.Int("GeomQuality", geometryQuality, kQualityRange);
  maskColour = read.Int("MaskColour", maskColour, kColourRange);
  lineColour = read.Int("LineColour", lineColour, kColourRange);
  solidColour = read.Int("SolidColour", solidColour, kColourRange);
  clipPlaneColour = read.Int("ClipPlaneColour", clipPlaneColour, kColourRange);
  backgroundColour = read.Int("BackgroundColour", backgroundColour, kColourRange);
  autoScroll = read.Flag("AutoScroll", autoScroll);
  return std::move(read.refused);
}

void StoredSettings::WriteToRegistry() const {
  ProfileWrites writes;
  // The same ranges as ReadFromRegistry; any whole number is a flag.
  WriteReal("DetectBackgroundThreshold", backgroundThreshold, kBackgroundThresholdRange);
  WriteInt("NormalisedColour", colourNormalisation);
  WriteInt("SubsampleImage", subsampledImages);
  WriteReal("DecimationThreshold", decimationThreshold, kDecimationThresholdRange);
  WriteWhole("MaxTriangles", maxTriangles, kMaxTrianglesRange);
  WriteReal("MaxSurfaceError", maxSurfaceError, kStoredMaxSurfaceErrorRange);
  WriteInt("AutoMerge", autoMerge);
  WriteWhole("TextureMapSize", textureMapSize, kStoredTextureMapSizeRange);
  WriteInt("TextureToneCorrection", toneCorrection);
  WriteInt("TextureBoosting", textureBoosting);
  WriteWhole("TextureQuality", textureQuality, kQualityRange);
  WriteWhole("GeomQuality", geometryQuality, kQualityRange);
  WriteWhole("MaskColour", maskColour, kColourRange);
  WriteWhole("LineColour", lineColour, kColourRange);
  WriteWhole("SolidColour", solidColour, kColourRange);
  WriteWhole("ClipPlaneColour", clipPlaneColour, kColourRange);
  WriteWhole("BackgroundColour", backgroundColour, kColourRange);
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
  if (autoScroll != (ReadQuietly("AutoScroll", autoScroll) == 1 ? 1 : 0)) WriteInt("AutoScroll", autoScroll);
  changed |= SetEngineSetting(engine, &ZEL::GetMatUnits, &ZEL::SetMatUnits, matUnitsMM);
  return changed;
}

bool ReadShowWelcomeDialog() { return GetProfileString(kUsageSection, "ShowWelcomeDialog", "true") == "true"; }

void WriteShowWelcomeDialog(bool show) {
  WriteProfileString(kUsageSection, "ShowWelcomeDialog", show ? "true" : "false");
}

bool ReadGLRenderSoftware() {
  CSettingsReader read;
  const int software = read.Flag("GL_RENDER_SOFTWARE", 0);
  ReportRefusedSettings(read.refused);
  return software == 1;
}

void WriteGLRenderSoftware(bool software) {
  WriteProfileInt(kSettingsSection, "GL_RENDER_SOFTWARE", software ? 1 : 0);
}

void LoadEngineSettings(ZEL& engine) {
  StoredSettings settings = StoredSettings::FromEngine(engine);
  settings.LoadDefaults();
  ReportRefusedSettings(settings.ReadFromRegistry());
  settings.Apply(engine);
}

std::optional<ProfileWriteFailure> StoreEngineSettings(const ZEL& engine) {
  ProfileWrites writes;
  StoredSettings::FromEngine(engine).WriteToRegistry();
  std::optional<ProfileWriteFailure> failure = writes.Finish();
  if (failure) {
    std::fprintf(stderr, "tavo3d: the settings could not be stored in %s: %s\n", failure->path.c_str(),
                 failure->cause.c_str());
    Trace("the settings could not be stored in %s: %s", failure->path.c_str(), failure->cause.c_str());
  }
  return failure;
}

void ReportRefusedSettings(const std::vector<RefusedSetting>& refused) {
  for (const RefusedSetting& r : refused) {
    {
      const std::lock_guard lock(g_refusedMutex);
      if (!g_reported.emplace(r.key, r.text).second) continue;
    }
    // The stored text may be long and hold any byte, a NUL included: it is
    // quoted short and escaped, and the line goes out whole.
    const std::string line = "the stored setting " + std::string(kSettingsSection) + "/" + r.key + " \"" +
                             CVGShownText(r.text) + "\" " + r.reason + "; " + r.used + " is used (" + ProfilePath() +
                             ")";
    const std::string said = "tavo3d: " + line + "\n";
    std::fwrite(said.data(), 1, said.size(), stderr);
    Trace("%s", line.c_str());
  }
}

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
