#pragma once
// The engine settings that outlive a run: one value per setting, read from
// and written to section "Settings" of the settings store, taken from and
// given to the engine facade. Reals are stored as the value times 65536,
// truncated, and read back as the shortest decimal that is stored so; flags
// are on only when the stored value is exactly 1; colours are packed as
// red + 256 green + 65536 blue.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ZELSettings.h"
#include "platform/CVGSettings.h"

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

// Each setting's key, kind and ranges are its row (engine/ZELSettings.h):
// a stored value is read only inside the range the program may hold, and a
// value outside it is never written, so that whatever the program stores
// reads back at its next start with the same meaning.

// A stored value that was not taken when read: its key, the text stored,
// why, and the value used in its place.
struct RefusedSetting {
  std::string key;
  std::string text;
  std::string reason;
  std::string used;
};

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

  // The member that keeps a setting's value: one of the three, or none for
  // a setting this struct does not hold (the software rendering flag, the
  // project's own lens and mat values).
  struct Member {
    float StoredSettings::*real = nullptr;
    double StoredSettings::*precise = nullptr;
    int StoredSettings::*whole = nullptr;
    explicit operator bool() const { return real || precise || whole; }
  };
  static Member MemberOf(ZELSettingId id);
  double Get(ZELSettingId id) const;
  void Set(ZELSettingId id, double value);

  // The factory settings of a fresh engine; the mat unit keeps its value.
  void LoadDefaults();
  // Reads section "Settings" with the current values as defaults. A value
  // that is not a whole number, or outside its key's range, keeps the
  // current value and is returned; until the user gives that setting
  // another value, the store keeps what it holds.
  std::vector<RefusedSetting> ReadFromRegistry();
  // Writes the values that differ from the stored ones, in one write of the
  // file. A value that would read back outside its key's range (one a
  // project brought in, say) is not written: the key keeps what it holds,
  // and the trace says so.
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
// 32-bit range; not-a-number as 0), and back: of the reals stored as the
// same integer, the one with the fewest significant digits, so that a value
// with up to four decimals comes back as it was written (0.3, stored as
// 19660, as 0.3, not 0.29998779). LoadRealFloat picks among floats.
int StoreReal(double value);
double LoadReal(int stored);
float LoadRealFloat(int stored);

// Whether the welcome dialog shows at start-up: "Usage"/"ShowWelcomeDialog",
// "true" or "false", default "true".
bool ReadShowWelcomeDialog();
void WriteShowWelcomeDialog(bool show);

// Whether the GL views draw in software: "Settings"/"GL_RENDER_SOFTWARE"
// exactly 1 (default 0; a value that is no number is reported); written as 1
// or 0.
bool ReadGLRenderSoftware();
void WriteGLRenderSoftware(bool software);

// The four moments of the document's life that touch the settings.
// Building the document: the factory settings, overwritten by the stored
// ones, given to the engine. Stored values that were refused are reported.
void LoadEngineSettings(ZEL& engine);
// Destroying the document (and OK in the settings dialog): the engine's
// settings go to the store; why they did not reach its file, when they did
// not (also said on standard error and in the trace).
std::optional<ProfileWriteFailure> StoreEngineSettings(const ZEL& engine);
// Reports refused stored values on standard error and in the trace, each
// key and text once per run; the text is quoted with CVGShownText.
void ReportRefusedSettings(const std::vector<RefusedSetting>& refused);
// The welcome dialog's reset: the factory settings given to the engine;
// true when an engine setting changed.
bool ResetEngineSettings(ZEL& engine);

// Mat unit lengths between the units of the settings dialog: millimetres to
// inches cut to four decimals, inches to millimetres rounded to a tenth.
double MillimetresToInches(double mm);
double InchesToMillimetres(double inches);
