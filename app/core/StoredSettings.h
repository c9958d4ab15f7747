#pragma once
// The engine settings that outlive a run: one value per setting, read from
// and written to section "Settings" of the settings store, taken from and
// given to the engine facade. Reals are stored as the value times 65536,
// truncated; flags are on only when the stored value is exactly 1; colours
// are packed as red + 256 green + 65536 blue.

#include <functional>
#include <string_view>

class ZEL;

// Gives the engine value through its setter set unless its getter get
// already answers it; true when the setting changed.
template <typename Get, typename Set, typename Value>
bool SetEngineSetting(ZEL& engine, Get get, Set set, const Value& value) {
  if (std::invoke(get, engine) == value) return false;
  std::invoke(set, engine, value);
  return true;
}

// The export qualities into the engine, each only when it differs from the
// engine's; true when one changed.
bool ApplyExportQualities(ZEL& engine, int textureQuality, int geometryQuality);

struct StoredSettings {
  float backgroundThreshold = 1.5f;
  int colourNormalisation = 1;
  int subsampledImages = 1;
  double decimationThreshold = 2.0;
  int maxTriangles = 4000;
  float maxSurfaceError = 0.0f;
  int autoMerge = 1;
  int textureMapSize = 768;
  int toneCorrection = 1;
  int textureBoosting = 1;
  int textureQuality = 90;
  int geometryQuality = 90;
  int autoScroll = 1;
  double matUnitsMM = 100.0;
  int maskColour = 0;
  int lineColour = 0;
  int solidColour = 0;
  int clipPlaneColour = 0;
  int backgroundColour = 0;

  // Every engine setting from the engine's getters; automatic scrolling
  // from the store (default 1).
  static StoredSettings FromEngine(const ZEL& engine);

  // The factory settings of a fresh engine; the mat unit keeps its value.
  void LoadDefaults();
  // Reads section "Settings" with the current values as defaults.
  void ReadFromRegistry();
  void WriteToRegistry() const;
  // Gives the engine every value that differs from its own and writes
  // automatic scrolling when it differs from the stored flag. True when an
  // engine setting changed. The automatic-alignment value is stored and read
  // but never given to the engine.
  bool Apply(ZEL& engine) const;
};

// The stored key names of section "Settings", in the order they are read
// and written.
inline constexpr std::string_view kSettingsSection = "Settings";
inline constexpr std::string_view kUsageSection = "Usage";

// Real values as stored: value × 65536 truncated toward zero (clamped to the
// 32-bit range; not-a-number as 0), and back.
int StoreReal(double value);
double LoadReal(int stored);

// Whether the welcome dialog shows at start-up: "Usage"/"ShowWelcomeDialog",
// "true" or "false", default "true".
bool ReadShowWelcomeDialog();
void WriteShowWelcomeDialog(bool show);

// Whether the GL views draw in software: "Settings"/"GL_RENDER_SOFTWARE"
// exactly 1 (default 0); written as 1 or 0.
bool ReadGLRenderSoftware();
void WriteGLRenderSoftware(bool software);

// The four moments of the document's life that touch the settings.
// Building the document: the factory settings, overwritten by the stored
// ones, given to the engine.
void LoadEngineSettings(ZEL& engine);
// Destroying the document: the engine's settings go to the store.
void StoreEngineSettings(const ZEL& engine);
// The welcome dialog's reset: the factory settings given to the engine;
// true when an engine setting changed.
bool ResetEngineSettings(ZEL& engine);

// Mat unit lengths between the units of the settings dialog: millimetres to
// inches cut to four decimals, inches to millimetres rounded to a tenth.
double MillimetresToInches(double mm);
double InchesToMillimetres(double inches);
