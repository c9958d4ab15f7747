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

std::string RangeText(const ZELRange& range) { return CVGShownNumber(range.low) + " to " + CVGShownNumber(range.high); }

// Reads section "Settings", collecting what it refuses.
class CSettingsReader {
public:
  // A whole number in range, else current.
  int Int(std::string_view key, int current, const ZELRange& range) {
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
  Real Scaled(std::string_view key, Real current, const ZELRange& range) {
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

// The stored flag of key without a word on what is refused, read as
// CSettingsReader::Flag reads it (on only for exactly 1, any other whole
// number off): current when it is absent or no whole number.
int ReadFlagQuietly(std::string_view key, int current) {
  const auto text = GetProfileText(kSettingsSection, key);
  const std::optional<long long> number = text ? WholeNumber(*text) : std::nullopt;
  if (!number) return current;
  return *number == 1 ? 1 : 0;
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
void WriteWhole(std::string_view key, int value, const ZELRange& range) {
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
void WriteReal(std::string_view key, Real value, const ZELRange& range) {
  const int stored = StoreReal(value);
  const Real back = LoadRealAs<Real>(stored);
  if (!std::isfinite(value) || back < range.low || back > range.high) {
    Trace("the setting %s/%s %s is outside %s and is not stored", std::string(kSettingsSection).c_str(),
          std::string(key).c_str(), CVGShownNumber(value).c_str(), RangeText(range).c_str());
    return;
  }
  WriteInt(key, stored);
}

// The rows the struct keeps and the store holds.
bool Stored(const ZELSettingRow& row) { return row.storedKey != nullptr && StoredSettings::MemberOf(row.id); }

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

StoredSettings::Member StoredSettings::MemberOf(ZELSettingId id) {
  using Id = ZELSettingId;
  switch (id) {
    case Id::BackgroundThreshold: return {&StoredSettings::backgroundThreshold, nullptr, nullptr};
    case Id::ColourNormalisation: return {nullptr, nullptr, &StoredSettings::colourNormalisation};
    case Id::SubsampledImages: return {nullptr, nullptr, &StoredSettings::subsampledImages};
    case Id::DecimationThreshold: return {nullptr, &StoredSettings::decimationThreshold, nullptr};
    case Id::MaxTriangles: return {nullptr, nullptr, &StoredSettings::maxTriangles};
    case Id::MaxSurfaceError: return {&StoredSettings::maxSurfaceError, nullptr, nullptr};
    case Id::AutoMerge: return {nullptr, nullptr, &StoredSettings::autoMerge};
    case Id::TextureMapSize: return {nullptr, nullptr, &StoredSettings::textureMapSize};
    case Id::ToneCorrection: return {nullptr, nullptr, &StoredSettings::toneCorrection};
    case Id::TextureBoosting: return {nullptr, nullptr, &StoredSettings::textureBoosting};
    case Id::TextureQuality: return {nullptr, nullptr, &StoredSettings::textureQuality};
    case Id::GeometryQuality: return {nullptr, nullptr, &StoredSettings::geometryQuality};
    case Id::MaskColour: return {nullptr, nullptr, &StoredSettings::maskColour};
    case Id::LineColour: return {nullptr, nullptr, &StoredSettings::lineColour};
    case Id::SolidColour: return {nullptr, nullptr, &StoredSettings::solidColour};
    case Id::ClipPlaneColour: return {nullptr, nullptr, &StoredSettings::clipPlaneColour};
    case Id::BackgroundColour: return {nullptr, nullptr, &StoredSettings::backgroundColour};
    case Id::AutoScroll: return {nullptr, nullptr, &StoredSettings::autoScroll};
    case Id::MatUnits: return {nullptr, &StoredSettings::matUnitsMM, nullptr};
    default: return {};
  }
}

double StoredSettings::Get(ZELSettingId id) const {
  const Member m = MemberOf(id);
  if (m.real) return static_cast<double>(this->*m.real);
  if (m.precise) return this->*m.precise;
  if (m.whole) return this->*m.whole;
  return 0;
}

void StoredSettings::Set(ZELSettingId id, double value) {
  const Member m = MemberOf(id);
  if (m.real) this->*m.real = static_cast<float>(value);
  if (m.precise) this->*m.precise = value;
  if (m.whole) this->*m.whole = static_cast<int>(value);
}

StoredSettings StoredSettings::FromEngine(const ZEL& engine) {
  StoredSettings s;
  for (const ZELSettingRow& row : ZELSettingRows())
    if (row.get != nullptr && MemberOf(row.id)) s.Set(row.id, row.get(engine));
  // The shell's own: as the store reads it.
  s.autoScroll = ReadFlagQuietly(ZELSetting(ZELSettingId::AutoScroll).storedKey, 1);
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
  for (const ZELSettingRow& row : ZELSettingRows()) {
    if (!Stored(row)) continue;
    const Member m = MemberOf(row.id);
    switch (row.kind) {
      case ZELSettingKind::Flag: this->*m.whole = read.Flag(row.storedKey, this->*m.whole); break;
      case ZELSettingKind::Whole:
      case ZELSettingKind::Colour: this->*m.whole = read.Int(row.storedKey, this->*m.whole, row.held); break;
      case ZELSettingKind::Real: this->*m.real = read.Scaled(row.storedKey, this->*m.real, row.held); break;
      case ZELSettingKind::PreciseReal:
        this->*m.precise = read.Scaled(row.storedKey, this->*m.precise, row.held);
        break;
    }
  }
  return std::move(read.refused);
}

void StoredSettings::WriteToRegistry() const {
  ProfileWrites writes;
  // The ranges ReadFromRegistry reads in; any whole number is a flag.
  for (const ZELSettingRow& row : ZELSettingRows()) {
    if (!Stored(row)) continue;
    const Member m = MemberOf(row.id);
    switch (row.kind) {
      case ZELSettingKind::Flag: WriteInt(row.storedKey, this->*m.whole); break;
      case ZELSettingKind::Whole:
      case ZELSettingKind::Colour: WriteWhole(row.storedKey, this->*m.whole, row.held); break;
      case ZELSettingKind::Real: WriteReal(row.storedKey, this->*m.real, row.held); break;
      case ZELSettingKind::PreciseReal: WriteReal(row.storedKey, this->*m.precise, row.held); break;
    }
  }
}

bool StoredSettings::Apply(ZEL& engine) const {
  bool changed = false;
  for (const ZELSettingRow& row : ZELSettingRows()) {
    // The automatic-alignment value has no setter: stored and read, never
    // given to the engine.
    if (row.get == nullptr || row.set == nullptr || !MemberOf(row.id)) continue;
    double value = Get(row.id);
    // A flag is on when its member is exactly 1.
    if (row.kind == ZELSettingKind::Flag) value = value == 1.0 ? 1.0 : 0.0;
    if (row.get(engine) == value) continue;
    row.set(engine, value);
    changed = true;
  }
  // Automatic scrolling belongs to the shell: written at once, not a change.
  const char* scroll = ZELSetting(ZELSettingId::AutoScroll).storedKey;
  if (autoScroll != ReadFlagQuietly(scroll, autoScroll)) WriteInt(scroll, autoScroll);
  return changed;
}

bool ReadShowWelcomeDialog() { return GetProfileString(kUsageSection, "ShowWelcomeDialog", "true") == "true"; }

void WriteShowWelcomeDialog(bool show) {
  WriteProfileString(kUsageSection, "ShowWelcomeDialog", show ? "true" : "false");
}

bool ReadGLRenderSoftware() {
  CSettingsReader read;
  const int software = read.Flag(ZELSetting(ZELSettingId::GLRenderSoftware).storedKey, 0);
  ReportRefusedSettings(read.refused);
  return software == 1;
}

void WriteGLRenderSoftware(bool software) {
  WriteProfileInt(kSettingsSection, ZELSetting(ZELSettingId::GLRenderSoftware).storedKey, software ? 1 : 0);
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
