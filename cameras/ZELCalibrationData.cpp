#include "cameras/ZELCalibrationData.h"
#include "cameras/ZELCalibrationItemFields.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <istream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/CVGAtomicOutputFile.h"
#include "core/CVGInputFile.h"
#include "core/CVGSaveTarget.h"
#include "core/CVGException.h"
#include "core/CVGFileFailure.h"
#include "core/CVGShownText.h"
#include "core/Trace.h"
#include "imaging/ImageCameraInfo.h"
#include "platform/ProgramFolder.h"

namespace {

constexpr std::size_t MaxField = 1023;  // characters kept of a key or a value

const char* Text(const char* s) { return s != nullptr ? s : ""; }

// White space as the C locale's isspace has it.
bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// A decimal number at the start of text (after blanks); 0 when there is none.
const char* SkipNumberPrefix(const char* text) {
  while (*text != 0 && IsSpace(static_cast<unsigned char>(*text))) ++text;
  if (*text == '+' && text[1] != '-') ++text;
  return text;
}

double ParseDouble(const char* text, const char** next = nullptr) {
  text = SkipNumberPrefix(text);
  double value = 0;
  auto [end, error] = std::from_chars(text, text + std::strlen(text), value);
  if (next != nullptr) *next = end;
  return error == std::errc() ? value : 0.0;
}

int ParseInt(const char* text) {
  text = SkipNumberPrefix(text);
  int value = 0;
  auto [end, error] = std::from_chars(text, text + std::strlen(text), value);
  return error == std::errc() ? value : 0;
}

// Numbers in files: six significant digits as %g gives them, in any locale.
std::string FormatDouble(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::string FormatInt(int value) {
  char buffer[16];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

using Item = ZELCalibrationData::ZELFixedIntrinsics;

// A database record: identity and items of one camera.
struct DatabaseRecord {
  CVGString identity;
  ZELCalibrationData::ItemList items;
};

// Reads key-value lines up to the one whose key is wanted; false at the end
// of the stream or at the next record.
bool SeekKey(std::istream& in, const char* wanted, CVGString& value) {
  for (;;) {
    CVGString key = ReadKeyValue(in, value);
    if (std::strlen(TextOf(key)) == 0 || key == "exif_make:") return false;
    if (key == wanted) return true;
  }
}

// The database record of this camera. A record without a positive sensor
// width or without its measurement count is no record.
bool ReadDatabaseRecord(const std::filesystem::path& database, CVGString make, CVGString model,
                        DatabaseRecord& record) {
  std::ifstream in(database, std::ios::binary);
  if (!FindCameraRecord(make, model, in)) return false;
  record.identity = BuildCalibrationIdentity(make.CStr(), model.CStr());
  CVGString value;
  if (!SeekKey(in, "ccd_width:", value)) return false;
  double width = ParseDouble(TextOf(value));
  if (!(width > 0) || !std::isfinite(width)) return false;
  if (!SeekKey(in, "calib_measurements:", value)) return false;
  int count = ParseInt(TextOf(value));
  for (int i = 0; i < count; ++i) {
    CVGString key = ReadKeyValue(in, value);
    if (key != "f_k1_k2:") break;
    const char* next = TextOf(value);
    double f = ParseDouble(next, &next);
    double k1 = ParseDouble(next, &next);
    double k2 = ParseDouble(next, &next);
    Trace("reading %f %f %f", f, k1, k2);
    Item item;
    item.f = f / width;
    item.exifF = f;
    item.k1Norm = k1;
    item.k2Norm = k2;
    item.rescale = ComputeRescaleFactor(k1, k2);
    record.items.push_back(item);
  }
  return !in.bad();
}

// A text field of the camera information, up to its terminator or its end.
template <std::size_t N>
std::string FieldText(const std::array<char, N>& field) {
  return std::string(field.data(), strnlen(field.data(), N));
}

bool ContainsNoCorrectionMarker(const std::string& comment) {
  return comment.find("No lens distortion") != std::string::npos ||
         comment.find("Tarsuvian") != std::string::npos;
}

}  // namespace

// ---- identities ------------------------------------------------------------------

CVGString BuildCalibrationIdentity(const char* make, const char* model) {
  std::string identity = std::string(Text(model)) + " (" + Text(make) + ")";
  for (char& c : identity) c = Upper(c);
  return CVGString(identity.c_str());
}

void SplitCalibrationIdentity(const char* identity, CVGString& make, CVGString& model) {
  make = "";
  model = "";
  Trace("identity: %s", Text(identity));
  if (identity == nullptr || *identity == 0) return;
  std::string text = identity;
  if (std::size_t close = text.rfind(')'); close != std::string::npos) text.erase(close);
  std::size_t open = text.rfind('(');
  if (open == std::string::npos) {
    model = text.c_str();
  } else {
    make = text.substr(open + 1).c_str();
    if (open > 0) model = text.substr(0, open - 1).c_str();
  }
  Trace("make %s model %s", TextOf(make), TextOf(model));
}

namespace {

// Whether the shorter text equals, ignoring case, the start (or the end) of
// the longer; two empty texts match, an empty and a non-empty one do not.
bool EndsMatch(const char* a, const char* b, bool atEnd) {
  a = Text(a);
  b = Text(b);
  std::size_t na = std::strlen(a), nb = std::strlen(b);
  std::size_t n = std::min(na, nb);
  if (n == 0) return na == 0 && nb == 0;
  return atEnd ? SameIgnoringCase(a + na - n, b + nb - n, n) : SameIgnoringCase(a, b, n);
}

}  // namespace

bool MakeMatches(const char* a, const char* b) { return EndsMatch(a, b, false); }

bool ModelMatches(const char* a, const char* b) { return EndsMatch(a, b, true); }

bool ZELCalibrationData::SameIdentity(const char* a, const char* b) {
  if (a == nullptr) return b == nullptr;
  if (b == nullptr) return false;
  if (*a == 0) return *b == 0;
  CVGString makeA, modelA, makeB, modelB;
  SplitCalibrationIdentity(a, makeA, modelA);
  SplitCalibrationIdentity(b, makeB, modelB);
  return MakeMatches(makeA.CStr(), makeB.CStr()) && ModelMatches(modelA.CStr(), modelB.CStr());
}

// ---- key-value lines and the camera database ----------------------------------------

namespace {

// A byte that no text holds: a control byte other than white space, or DEL.
bool IsBinaryByte(int c) { return (c < 0x20 && !IsSpace(c)) || c == 0x7F; }

// ReadKeyValue, also setting binary when the line read holds a byte that no
// text holds (a key that begins with a NUL byte reads as the end).
CVGString ReadKeyValueNotingBinary(std::istream& in, CVGString& value, bool* binary) {
  using Traits = std::istream::traits_type;
  value = "";
  // A stream that broke reads as its end.
  if (!in.good()) return CVGString("");
  const auto take = [&] {
    const int c = in.get();
    if (binary != nullptr && c != Traits::eof() && IsBinaryByte(c)) *binary = true;
    return c;
  };
  int c = take();
  while (c != Traits::eof() && IsSpace(c)) c = take();
  std::string key;
  while (c != Traits::eof() && !IsSpace(c)) {
    if (key.size() < MaxField) key.push_back(static_cast<char>(c));
    c = take();
  }
  if (key.empty()) return CVGString("");
  if (key[0] == '[') {
    // The rest of the line stays for the next read.
    if (c != Traits::eof()) in.unget();
    return CVGString(key.c_str());
  }
  while (c != Traits::eof() && c != '\n' && IsSpace(c)) c = take();
  std::string text;
  while (c != Traits::eof() && c != '\n') {
    if (text.size() < MaxField) text.push_back(static_cast<char>(c));
    c = take();
  }
  // Lines of files written on Windows end in "\r\n".
  if (!text.empty() && text.back() == '\r') text.pop_back();
  value = text.c_str();
  return CVGString(key.c_str());
}

}  // namespace

CVGString ReadKeyValue(std::istream& in, CVGString& value) { return ReadKeyValueNotingBinary(in, value, nullptr); }

bool FindCameraRecord(CVGString& make, CVGString& model, std::istream& in) {
  if (!in.good() || std::strlen(TextOf(model)) <= 1 || std::strlen(TextOf(make)) <= 2) return false;
  CVGString value;
  CVGString databaseMake;
  bool makeMatched = false;  // the line just read was a matching make line
  for (;;) {
    CVGString key = ReadKeyValue(in, value);
    if (std::strlen(TextOf(key)) == 0) return false;
    if (key == "exif_make:") {
      makeMatched = MakeMatches(value.CStr(), make.CStr());
      if (makeMatched) databaseMake = value;
      continue;
    }
    if (makeMatched && key == "exif_model:" && ModelMatches(value.CStr(), model.CStr())) break;
    makeMatched = false;
  }
  make = databaseMake;
  model = value;
  return true;
}

std::filesystem::path GetCameraDatabasePath() {
  return tavo::platform::ProgramFolder() / "cameras.txt";
}

void UnifyRescaleFactors(ZELCalibrationData::ItemList& items) {
  double largest = 0;
  for (const Item& item : std::as_const(items)) largest = std::max(largest, item.rescale);
  for (Item& item : items) item.rescale = largest;
}

double ComputeRescaleFactor(double k1, double k2) {
  double r = 1;
  double next = 1;
  for (int round = 0; round < 1000; ++round) {
    double r2 = r * r;
    next = 1 / (1 + k1 * r2 + k2 * r2 * r2);
    double change = std::fabs(next - r);
    if (change < 1e-20 || std::isnan(change)) return next;
    r = next;
  }
  return next;
}

// ---- ZELCalibrationData ------------------------------------------------------------

ZELCalibrationData::ZELCalibrationData()
    : fileName(""), activeIdentity(""), stagedIdentity(""), databasePath(GetCameraDatabasePath()) {}

ZELCalibrationData::~ZELCalibrationData() { DeleteCorrectedImages(); }

void ZELCalibrationData::AddCalibrationImage(const char* path) {
  if (path == nullptr)
    calibrationImages = hvector<CVGString>();
  else
    calibrationImages.push_back(CVGString(path));
}

void ZELCalibrationData::StageCalibration(const CVGString& identity, int width, int height,
                                          const ItemList& items) {
  stagedIdentity = identity;
  stagedWidth = width;
  stagedHeight = height;
  stagedItems = items;
}

void ZELCalibrationData::ApplyCalibration() {
  if (stagedItems.empty()) return;
  DeleteCorrectedImages();
  isCalibrated = true;
  activeItems = stagedItems;
  activeWidth = stagedWidth;
  activeHeight = stagedHeight;
  activeIdentity = stagedIdentity;
  stagedItems = ItemList();
  stagedIdentity = "";
  fileName = "";
  stagedWidth = stagedHeight = 0;
}

void ZELCalibrationData::DeleteCorrectedImages() {
  activeItems = ItemList();
  isCalibrated = false;
  for (const auto& [photograph, copy] : correctedCopies) {
    Trace("deleting %s", copy.c_str());
    std::error_code ignored;
    std::filesystem::remove(copy, ignored);
  }
  activeIdentity = "";
  correctedCopies.clear();
}

void ZELCalibrationData::WriteItems(std::ostream& out) const {
  bool staged = !stagedItems.empty();
  const CVGString& identity = staged ? stagedIdentity : activeIdentity;
  const ItemList& items = staged ? stagedItems : activeItems;
  Trace("output calibration identity = %s", TextOf(identity));
  std::string block;
  block += "CALIB_IDENTITY: \"" + std::string(TextOf(identity)) + "\"\n";
  block += "CALIB_WIDTH: " + FormatInt(staged ? stagedWidth : activeWidth) + "\n";
  block += "CALIB_HEIGHT: " + FormatInt(staged ? stagedHeight : activeHeight) + "\n";
  for (const Item& item : items) {
    block += "[CALIB_ITEM]\n";
    for (const ZELCalibrationItemField& f : ZELCalibrationItemFields)
      block += std::string(f.keyword) + ": " + FormatDouble(item.*f.field) + "\n";
  }
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
  out.flush();
}

namespace {

// The numbers of a calibration block, as physical quantities of a lens: a
// focal length, an aspect and a rescale above 0, a metadata focal length not
// below 0, coefficients and principal point of any sign; the image size
// whole and not below 0 (0: none recorded). None is larger than a million in
// size, far beyond any lens, so that what is read keeps the
// correction's arithmetic in bounds.
constexpr double LargestValue = 1e6;
constexpr int LargestSide = 1000000;

enum class Sign { Any, NotNegative, Positive };

Sign SignOf(std::string_view keyword) {
  if (keyword == "CALIB_F" || keyword == "CALIB_ASPECT" || keyword == "CALIB_RESCALE") return Sign::Positive;
  if (keyword == "CALIB_EXIF_F") return Sign::NotNegative;
  return Sign::Any;
}

// A value of the file as a message quotes it.
std::string Quoted(std::string_view text) { return "\"" + CVGShownText(text) + "\""; }

// The value text without the blanks around it.
std::string_view Trimmed(const char* value) {
  std::string_view text(value);
  while (!text.empty() && IsSpace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && IsSpace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// What is wrong with a value of an item's key, or empty when it reads as
// out; what names the record.
std::string ItemValueProblem(std::string_view keyword, const std::string& what, const char* value, double& out) {
  std::string_view text = Trimmed(value);
  if (text.empty()) return what + " has no value";
  std::string_view digits = text;
  if (digits.front() == '+' && digits.size() > 1 && digits[1] != '-') digits.remove_prefix(1);
  double number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error == std::errc::invalid_argument || end != digits.data() + digits.size())
    return what + ": " + Quoted(text) + " is not a number";
  if (error == std::errc::result_out_of_range || !std::isfinite(number))
    return what + ": " + Quoted(text) + " is not a finite number";
  const Sign sign = SignOf(keyword);
  const bool below = sign == Sign::Positive ? !(number > 0) : sign == Sign::NotNegative ? number < 0 : false;
  if (below || std::fabs(number) > LargestValue) {
    const char* low = sign == Sign::Positive ? "above 0" : sign == Sign::NotNegative ? "from 0" : "from -1000000";
    return what + ": " + Quoted(text) + " is out of range (" + low + " to 1000000)";
  }
  out = number;
  return {};
}

std::string SideValueProblem(const std::string& what, const char* value, int& out) {
  std::string_view text = Trimmed(value);
  if (text.empty()) return what + " has no value";
  std::string_view digits = text;
  if (digits.front() == '+' && digits.size() > 1 && digits[1] != '-') digits.remove_prefix(1);
  long long number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error == std::errc::invalid_argument || end != digits.data() + digits.size())
    return what + ": " + Quoted(text) + " is not a whole number";
  // 0: no image size recorded, as a calibration taken from the camera
  // database is written.
  if (error == std::errc::result_out_of_range || number < 0 || number > LargestSide)
    return what + ": " + Quoted(text) + " is out of range (0 to 1000000)";
  out = static_cast<int>(number);
  return {};
}

constexpr std::size_t ItemFieldCount = std::size(ZELCalibrationItemFields);

std::size_t FieldIndex(const ZELCalibrationItemField* field) {
  return static_cast<std::size_t>(field - ZELCalibrationItemFields);
}

// A calibration block as read.
struct ReadBlock {
  CVGString identity = "";
  int width = 0;
  int height = 0;
  ZELCalibrationData::ItemList items;
};

// Reads a block up to the end of the stream or the next section's key into
// block. Every item holds its ten values, each a number in its range; the
// size of the photographs is given and positive; a line that the end of the
// stream cuts short is refused. Returns what is wrong (naming the record,
// or saying why no item was read), or nothing when the block is sound.
std::optional<std::string> ReadCalibrationBlock(std::istream& in, ReadBlock& block) {
  Item current;
  bool inItem = false;
  bool anyKey = false;
  bool binary = false;
  std::array<bool, ItemFieldCount> given{};
  bool haveWidth = false, haveHeight = false;
  const auto itemName = [&] { return "item " + std::to_string(block.items.size() + 1); };
  const auto closeItem = [&]() -> std::optional<std::string> {
    for (std::size_t k = 0; k < ItemFieldCount; ++k)
      if (!given[k])
        return std::string(ZELCalibrationItemFields[k].keyword) + " of " + itemName() + " is missing";
    block.items.push_back(current);
    given = {};
    return std::nullopt;
  };
  CVGString value;
  for (;;) {
    const CVGString key = ReadKeyValueNotingBinary(in, value, &binary);
    const std::string_view k = TextOf(key);
    if (k.empty()) break;
    anyKey = true;
    if (k == "[CALIB_ITEM]") {
      if (inItem)
        if (auto problem = closeItem()) return problem;
      inItem = true;
      continue;
    }
    if (k.front() == '[') {
      // The next section of an enclosing file, unless the stream ends inside
      // the word.
      if (in.eof()) {
        const std::size_t items = block.items.size() + (inItem ? 1 : 0);
        return "the line " + Quoted(k) +
               (items == 0 ? std::string(" before the first item") : " after item " + std::to_string(items)) +
               ": the file ends inside it";
      }
      break;
    }
    if (!k.ends_with(':')) continue;
    const std::string_view name = k.substr(0, k.size() - 1);
    const ZELCalibrationItemField* field = FindCalibrationItemField(name);
    const bool header = name == "CALIB_IDENTITY" || name == "CALIB_WIDTH" || name == "CALIB_HEIGHT";
    if (field == nullptr && !header) continue;
    const std::string what = field != nullptr ? std::string(name) + " of " + itemName() : std::string(name);
    // A file written whole ends its last line.
    if (in.eof()) return what + ": the file ends inside its line";
    if (name == "CALIB_IDENTITY") {
      std::string_view text = TextOf(value);
      if (!text.empty() && text.front() == '"') text.remove_prefix(1);
      if (!text.empty() && text.back() == '"') text.remove_suffix(1);
      block.identity = std::string(text).c_str();
    } else if (name == "CALIB_WIDTH" || name == "CALIB_HEIGHT") {
      int& side = name == "CALIB_WIDTH" ? block.width : block.height;
      if (std::string problem = SideValueProblem(what, TextOf(value), side); !problem.empty()) return problem;
      (name == "CALIB_WIDTH" ? haveWidth : haveHeight) = true;
    } else {
      // Values before the first [CALIB_ITEM] belong to the first item.
      double number = 0;
      if (std::string problem = ItemValueProblem(name, what, TextOf(value), number); !problem.empty())
        return problem;
      current.*field->field = number;
      given[FieldIndex(field)] = true;
    }
  }
  if (!inItem) {
    if (binary) return std::string("it holds binary data, not the text of a calibration");
    if (!anyKey) return std::string("it is empty");
    return std::string("it holds no calibration item ([CALIB_ITEM])");
  }
  if (auto problem = closeItem()) return problem;
  if (!haveWidth) return std::string("CALIB_WIDTH is missing");
  if (!haveHeight) return std::string("CALIB_HEIGHT is missing");
  return std::nullopt;
}

}  // namespace

void ZELCalibrationData::ReadItems(std::istream& in) {
  if (std::optional<std::string> problem = ReadLensBlock(in)) throw CVGException("failed to load data: " + *problem);
}

std::optional<std::string> ZELCalibrationData::ReadLensBlock(std::istream& in) {
  stagedItems = ItemList();
  ReadBlock block;
  errno = 0;
  std::optional<std::string> problem = ReadCalibrationBlock(in, block);
  // A stream that broke part-way holds no trustworthy block, whatever was
  // made of it.
  if (in.bad()) {
    const int error = errno;
    return "reading it broke off" + (error != 0 ? ": " + CVGSystemCause(error) : std::string());
  }
  if (problem) return problem;
  StageCalibration(block.identity, block.width, block.height, block.items);
  ApplyCalibration();
  return std::nullopt;
}

void ZELCalibrationData::SaveCalibrationFile(const std::filesystem::path& path) {
  std::ostringstream text;
  WriteItems(text);
  std::string block = text.str();
  CVGAtomicOutputFile file(path);
  if (!file.Write(block.data(), block.size()) || !file.Commit()) file.Throw("failed to save:");
  fileName = path.c_str();
}

void ZELCalibrationData::LoadCalibrationFile(const std::filesystem::path& path) {
  // Only a regular file: opening a pipe would wait for a writer.
  if (const std::string problem = CVGInputFileProblem(path); !problem.empty())
    throw CVGFileException(path, "failed to load data:", problem);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int error = errno;
    throw CVGFileException(path, "failed to load data:", error != 0 ? CVGSystemCause(error) : "it cannot be opened");
  }
  if (std::optional<std::string> problem = ReadLensBlock(in))
    throw CVGFileException(path, "failed to load data:", *problem);
  fileName = path.c_str();
}

bool ZELCalibrationData::ReadCameraDatabase(CVGString make, CVGString model) {
  Trace("make %s model %s", TextOf(make), TextOf(model));
  if (SameIdentity(BuildCalibrationIdentity(make.CStr(), model.CStr()).CStr(), activeIdentity.CStr()))
    return true;
  DatabaseRecord record;
  if (!ReadDatabaseRecord(databasePath, make, model, record)) return false;
  activeItems = record.items;
  activeIdentity = record.identity;
  UnifyRescaleFactors(activeItems);
  return true;
}

bool ZELCalibrationData::LeavesUncorrected(const CVGString& path) const {
  ImageCameraInfo info{};
  const bool hasInfo = ReadImageCameraInfo(TextOf(path), info);
  if (ContainsNoCorrectionMarker(FieldText(info.CommentText))) return true;
  if (isCalibrated) return activeItems.empty();
  if (!hasInfo) return true;
  const std::string make = FieldText(info.MakeText), model = FieldText(info.ModelText);
  if (SameIdentity(BuildCalibrationIdentity(make.c_str(), model.c_str()).CStr(), activeIdentity.CStr()))
    return activeItems.empty();
  DatabaseRecord record;
  return !ReadDatabaseRecord(databasePath, CVGString(make.c_str()), CVGString(model.c_str()), record);
}

bool ZELCalibrationData::IsLensRecognised(const std::filesystem::path& path, bool& hasCameraInfo) const {
  ImageCameraInfo info{};
  hasCameraInfo = ReadImageCameraInfo(path.c_str(), info);
  std::string comment = FieldText(info.CommentText);
  Trace("comments %s", comment.c_str());
  if (ContainsNoCorrectionMarker(comment)) return true;
  if (!hasCameraInfo) return isCalibrated && *TextOf(activeIdentity) == 0;
  std::string make = FieldText(info.MakeText), model = FieldText(info.ModelText);
  CVGString identity = BuildCalibrationIdentity(make.c_str(), model.c_str());
  if (isCalibrated && SameIdentity(identity.CStr(), activeIdentity.CStr())) return true;
  DatabaseRecord record;
  return ReadDatabaseRecord(databasePath, CVGString(make.c_str()), CVGString(model.c_str()), record);
}
