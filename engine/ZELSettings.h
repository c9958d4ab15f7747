#pragma once
// Every setting the program keeps, one row each: its key in the settings
// store, its key in the project file, its engine accessor, its kind, the
// range a user may type, the range the program may hold, the digits it is
// shown with, and what a stage page's field does with a held value outside
// the range a user may type. The settings store, the settings dialog, the
// stage pages and the engine's stages all read these rows: no other place
// spells a setting's range.
//
// The range the program may hold is what the stages can work with: a value
// the program holds (a project's, the store's, one a page passed on as
// held) outside it is refused by the stage that would use it, with the
// setting's name and that range (ZELCheckSetting).
//
// The photograph values a stage uses (each photograph's camera and mask)
// are checked here too (ZELCheckPhotograph): a refusal names the
// photograph, the field and what it may hold.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/CVGException.h"

class ZEL;
class ZELPrivateData;

enum class ZELSettingKind {
  Flag,         // on or off, stored as 1 or 0
  Whole,        // a 32-bit integer
  Real,         // a float, stored times 65536
  PreciseReal,  // a double, stored times 65536
  Colour,       // red + 256 green + 65536 blue
};

// Whether a setting of the kind takes whole numbers only (a flag, a whole
// number, a colour): every reader of a setting's text asks this.
constexpr bool ZELWholeNumbered(ZELSettingKind kind) {
  return kind == ZELSettingKind::Flag || kind == ZELSettingKind::Whole || kind == ZELSettingKind::Colour;
}

// What a stage page's field does with a value the program holds that lies
// outside the range a user may type (the settings dialog keeps every held
// value it shows untouched, whatever the row says).
enum class ZELHeldValue {
  Kept,        // the field shows it and passes it on as it is until the user types another
  Refused,     // the field checks it as it checks a typed value
  NearestEnd,  // (a hidden field) the field takes the nearer end of its range and says so
};

struct ZELRange {
  double low = 0;
  double high = 0;
  // False for not-a-number.
  bool Holds(double value) const { return value >= low && value <= high; }
};

enum class ZELSettingId {
  BackgroundThreshold,
  ColourNormalisation,
  SubsampledImages,
  DecimationThreshold,
  MaxTriangles,
  MaxSurfaceError,
  AutoMerge,
  TextureMapSize,
  ToneCorrection,
  TextureBoosting,
  TextureQuality,
  GeometryQuality,
  MaskColour,
  LineColour,
  SolidColour,
  ClipPlaneColour,
  BackgroundColour,
  AutoScroll,
  GLRenderSoftware,
  MatUnits,
  LensFocalLength,
  CcdSize,
  MatThickness,
  DataSource,
};

struct ZELSettingRow {
  ZELSettingId id;
  // As messages name it.
  const char* name;
  // The key in section "Settings" of the settings store; null when the
  // store does not keep it.
  const char* storedKey;
  // The key in the project file; null when the project does not carry it.
  const char* projectKey;
  ZELSettingKind kind;
  ZELRange typed;
  ZELRange held;
  // Significant digits a field shows (0: a whole number).
  int digits;
  ZELHeldValue heldValue;
  // The engine's value; null for a setting of the shell alone.
  double (*get)(const ZEL&);
  void (*set)(ZEL&, double);
};

// Every row, in the order the store reads and writes them.
std::span<const ZELSettingRow> ZELSettingRows();
const ZELSettingRow& ZELSetting(ZELSettingId id);

// A value as the row's fields show it: a whole number, or the shortest text
// of at most the row's digits.
std::string ZELShownSetting(const ZELSettingRow& row, double value);
// "low to high", each shown as the row shows a value.
std::string ZELRangeText(const ZELSettingRow& row, const ZELRange& range);

// The refusal of a setting (ZELCheckSetting, ZELCheckLens): the stage that
// takes it works on no photograph, so a caller that goes on to the next
// photograph after a photograph's failure ends the stage on this one.
class ZELSettingRefusal : public CVGException {
public:
  using CVGException::CVGException;
};

// Throws ZELSettingRefusal "the <name> (<project key>) <value> is outside
// <low> to <high>" when value lies outside the range the program may hold.
void ZELCheckSetting(ZELSettingId id, double value);
// The same for the engine's own value of the setting.
void ZELCheckSetting(const ZEL& engine, ZELSettingId id);

// A value of the setting given as text (a developer tool's option): the
// whole text a finite number, whole for a whole-numbered setting, that the
// range the program may hold holds. Otherwise empty, and refusal says why:
// for a value outside the range, ZELCheckSetting's words.
std::optional<double> ZELReadSetting(ZELSettingId id, std::string_view text, std::string& refusal);

// Checks the lens settings a mat search starts from: LENS_MM and
// CCD_MAX_MM each in its range, and their ratio (a photograph's first focal
// length over its longer side) from 0.01 to 1000, as ZELCheckPhotograph
// takes a focal length. Throws ZELSettingRefusal.
void ZELCheckLens(double lensMM, double ccdMaxMM);

// Checks what a stage takes of photograph i: its camera (focal lengths,
// principal point, rotation, displacement) when it is solved, and its mask
// when it has one. Throws CVGException naming the photograph, the field and
// what it may hold; a camera that fits the size of the other photographs but
// not a mask of another size is refused as the mask's fault, with both
// sizes.
void ZELCheckPhotograph(const ZELPrivateData& data, int i);
// How messages name photograph i: "the photograph doll_00004.jpg (image 3)",
// by its name (else its file's name) and its number in the project.
std::string ZELPhotographName(const ZELPrivateData& data, int i);
