/*
 * Turns a project file into engine data in three steps that must run in order: Open, ParseZELFile,
 * UpdateGlobalValues. Open resets the reader, tells a plain file from an enciphered one and splits
 * the text part into tokens. ParseZELFile moves a shared cursor over those tokens, while the
 * stream position stays behind the text for the raw data. Single keyword values collect in a table
 * that starts out filled with defaults, and UpdateGlobalValues checks and copies them. Failures
 * leave as exceptions, with the data read so far still in place.
 */
#include "engine/ZELReader.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <istream>

#include "core/CVGException.h"
#include "core/CVGInputFile.h"
#include "core/CVGShownText.h"
#include "core/Trace.h"
#include "engine/ZELEncryptedFStream.h"
#include "engine/ZELPrivateData.h"
#include "engine/ZELReaderNumbers.h"

using namespace zelreader;

namespace {

// The keywords with a default, in table order, and their default texts.
constexpr const char* kDefaults[][2] = {
    {"ZEL", "1.1"},
    {"TEXT_QUALITY", "75"},
    {"GEOM_QUALITY", "90"},
    {"LOWER_BOUND", "0.0"},
    {"CCD_MAX_MM", "1.0"},
    {"LENS_MM", "1.04"},
    {"USING_USER_INTRINSICS", "0"},
    {"DATA_SOURCE", "0"},
    {"MAT_THICKNESS", "0.0"},
    {"MAT_UNITS_MM", "0.0"},
    {"CAMERAS_RECALCULATED", "1"},
    {"NX", "50"},
    {"NY", "60"},
    {"NZ", "70"},
    {"N_TEXTURES", "8"},
    {"N_CORRESPONDENCES", "8"},
    {"PATTERN_THRESHOLD", "0.5"},
    {"BACKGROUND_THRESHOLD", "0.5"},
    {"DECIMATION_THRESHOLD", "2"},
    {"MAX_VERTICES", "1000"},
    {"START_HEIGHT", "0.3"},
    {"INIT_TRIANGLES", "0"},
    {"MAX_ERROR", "0.0"},
    {"MAX_TRIANGLES", "4000"},
    {"USE_COLOUR_NORMALISATION", "true"},
    {"USE_SUBSAMPLED_IMAGES", "true"},
    {"TONE_CORRECT_TEXTURE", "true"},
    {"USE_GL_HARDWARE_ACCELERATION", "false"},
    {"TEXTURE_MAP_SIZE", "512"},
    {"BACKGROUND_COLOUR", "0"},
    {"CLIPPLANE_COLOUR", "16744576"},
    {"LINE_COLOUR", "16777215"},
    {"SOLID_COLOUR", "14737632"},
    {"MASK_COLOUR", "16711680"},
};

// These are known as keywords but have no default, so GetValue throws "undefined" for one of them
// until SetValue has stored a text.
constexpr const char* kOtherKeywords[] = {
    "FX", "FY", "X0", "Y0", "WEIGHT", "WIDTH", "HEIGHT", "STATUS", "DISPLACEMENT", "ROTATION", "PATH",
    "DATA", "NUMBER_OF_TEXTURES", "BINARY_MODEL_DATASIZE", "NUMBER_OF_TEXTURE_COORDS",
    "NUMBER_OF_TRIANGLES_IN_EACH_TEXTURE", "WIDTH_AND_HEIGHT_OF_EACH_TEXTURE", "NAME", "SILHOUETTE",
    "PATTERN_POINT", "MARKER_POINT", "CAMERALINK", "INLIER_ID", "CLUSTER_ID", "CALIB_IDENTITY",
    "CALIB_WIDTH", "CALIB_HEIGHT", "CALIB_F", "CALIB_ASPECT", "CALIB_K1", "CALIB_K2", "CALIB_X0",
    "CALIB_Y0", "CALIB_EXIF_F", "CALIB_K1_NORM", "CALIB_K2_NORM", "CALIB_RESCALE", "NUM_POINTS",
    "NUM_POINT_NORMALS", "NUM_POINT_COLS", "NUM_POINT_CAMERAS",
};

constexpr const char* kSections[] = {
    "VERSION", "TEXTURE", "SURFACE", "SOLVER", "THRESHOLDS", "LENS", "IMAGE", "VERTICES",
    "TRIANGLES", "TEXTURES", "3DMODEL", "MASKING", "CALIBRATION", "CALIB_ITEM", "POINT_CLOUD",
    "CAMERALINKS",
};

// SplitLine ends each line with a space and relies on the space being in this set. Brackets are
// not in it, so a header such as [IMAGE] stays one token.
constexpr char kSeparators[] = ": ,\t=";

// What a file that is no project starts with: its first line when that is
// text, else its first bytes, the bytes that are not printable written
// \xNN.
std::string DescribeBeginning(std::istream& file) {
  file.clear();
  file.seekg(0);
  char bytes[64] = {};
  // A file shorter than the buffer sets the fail bit here, which is no error: gcount tells how
  // many bytes arrived.
  file.read(bytes, sizeof bytes);
  const std::size_t count = static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0));
  // Text: UTF-8 without control characters but the tab.
  bool text = true;
  std::size_t end = count;
  int continuation = 0;
  // Walks the bytes as UTF-8, with continuation holding how many trailing bytes are still due. For
  // example 0xC3 sets it to 1, and the next byte must then lie in 0x80 to 0xBF or the text counts
  // as binary.
  for (std::size_t k = 0; k < count; ++k) {
    const unsigned char c = static_cast<unsigned char>(bytes[k]);
    if (continuation > 0) {
      if ((c & 0xc0) != 0x80) text = false;
      --continuation;
      continue;
    }
    // A carriage return ends the line when a line feed follows it or when it is the last byte
    // read, since its partner may lie just past the buffer. Elsewhere it falls through and counts
    // as a control character.
    if (c == '\n' || (c == '\r' && (k + 1 == count || bytes[k + 1] == '\n'))) {
      end = k;
      break;
    }
    // Bytes 0x80 to 0xBF cannot start a character, 0xC0 and 0xC1 would be overlong forms, and 0xF8
    // upwards is no UTF-8 lead byte.
    if ((c < 0x20 && c != '\t') || c == 0x7f || c >= 0xf8 || (c >= 0x80 && c < 0xc2)) text = false;
    continuation = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
  }
  // A line that runs past what was read is no whole line.
  const bool whole = end < count || count < sizeof bytes;
  std::string shown;
  // With 64 bytes read and no line end among them, end and count are both 64, so the line is not
  // whole and 24 bytes are shown. A line of 10 bytes before its line feed is shown in full.
  const std::size_t shownCount = text && whole ? end : std::min<std::size_t>(count, 24);
  for (std::size_t k = 0; k < shownCount; ++k) {
    const unsigned char c = static_cast<unsigned char>(bytes[k]);
    // The quote and the backslash are escaped too, so the quoted message cannot be mistaken for
    // ending early or for holding an escape of its own.
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    }
  }
  if (text && whole) return "its first line \"" + shown + "\" is not a record of a project";
  return "it starts with \"" + shown + "\"";
}

// Compares against plain ASCII ranges instead of using the locale, so the bytes of multi-byte
// UTF-8 characters stay as they are.
void UpperCaseAscii(std::string& text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

}  // namespace

ZELReader::ZELReader(ZELPrivateData& engineData, char delimiter)
    : lineDelimiter(delimiter),
      data(&engineData),
      password(ZELDefaultProjectFilePassword),
      cipher(std::make_unique<ZELEncryptedFStream>()) {
  // Both resets run here as well as in Open, so the keyword table already answers with defaults
  // before a file has been opened.
  ResetState();
  ResetKeywords();
}

ZELReader::~ZELReader() { CloseFile(); }

void ZELReader::ResetState() {
  imageCounter = 0;
  maskRuns = 0;
  imageParts.clear();
  lastSection.clear();
  textEndedAtEndAscii = false;
  versionMajor = 3;
  versionMinor = 1;
  sectionRecord.reset();
}

void ZELReader::ResetKeywords() {
  sectionHeaders.clear();
  // Headers are stored with their brackets, so the token [TEXTURE] is a section while a bare
  // TEXTURE is not.
  for (const char* name : kSections) sectionHeaders.insert(std::string("[") + name + "]");
  defaultValues.clear();
  knownKeywords.clear();
  for (const auto& entry : kDefaults) {
    defaultValues[entry[0]] = entry[1];
    knownKeywords.insert(entry[0]);
  }
  for (const char* keyword : kOtherKeywords) knownKeywords.insert(keyword);
  // Starting from a copy of the defaults is what gives a keyword missing from the file its
  // default. It also drops the values of the file read before.
  values = defaultValues;
}

// ---- opening and the text part

void ZELReader::Open(const std::filesystem::path& path) {
  fileName = path.string();
  // A reader can be used again: the former file is closed and its stream flags cleared before the
  // new one is checked.
  CloseFile();
  file.clear();
  // Only a regular file: opening a pipe would wait for a writer.
  if (const std::string problem = CVGInputFileProblem(path); !problem.empty())
    throw ZELReaderFileException(CVGFileFailure(path, "** Cannot open file:", problem, " for reading..."));
  file.open(path, std::ios::binary);
  if (!file.is_open())
    throw ZELReaderFileException(CVGFileFailure(path, "** Cannot open file:", CVGSystemCause(errno), " for reading..."));
  ResetState();
  ResetKeywords();
  tokens.clear();
  cursor = 0;

  char head[9] = {};
  file.read(head, sizeof head);
  // Nine is the length of "[VERSION]", the text compared next. The buffer has no room for a
  // terminator, hence memcmp and not a string comparison.
  if (file.gcount() < static_cast<std::streamsize>(sizeof head))
    throw ZELReaderFileException(CVGFileFailure(path, "File", "", " does not appear to be a valid 3D Z.E.L. file."));
  enciphered = std::memcmp(head, "[VERSION]", sizeof head) != 0;
  // An enciphered file starts with the length of its version line.
  const std::uint32_t first = static_cast<std::uint32_t>(static_cast<unsigned char>(head[0])) |
                              static_cast<std::uint32_t>(static_cast<unsigned char>(head[1])) << 8 |
                              static_cast<std::uint32_t>(static_cast<unsigned char>(head[2])) << 16 |
                              static_cast<std::uint32_t>(static_cast<unsigned char>(head[3])) << 24;
  // The first four bytes are joined with the lowest byte first, so 2c 01 00 00 would give 300. A
  // file that neither starts with the plain header nor has the expected length here is refused
  // before the cipher is set up.
  if (enciphered && first != ZELEncryptedFStream::FirstRecordLength)
    throw ZELReaderException("error opening 3D Z.E.L. file: " + fileName + " is not a project file: " +
                             DescribeBeginning(file));
  file.clear();
  file.seekg(0, std::ios::end);
  // tellg gives -1 on failure, which becomes a size of 0. BytesLeft and MemoryBudget both rest on
  // this number, so it has to be set before anything is parsed.
  fileSize = static_cast<std::uint64_t>(std::max<std::streamoff>(0, file.tellg()));
  file.seekg(0);
  OpenForReading();
  // Set before the text is read: if ReadTextPart throws, the reader still counts as open until
  // CloseFile or the destructor runs.
  isOpen = true;
  ReadTextPart();
}

void ZELReader::ReadTextPart() {
  tokens.clear();
  textEndedAtEndAscii = false;
  std::string line;
  for (;;) {
    if (!ReadLine(line)) break;
    // A line followed by an empty one keeps the second line feed in the
    // enciphered form; it means nothing.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!file.good()) {
      // The text was cut inside this line: the record cut short is named by
      // the last keyword or section header up to the cut.
      SplitLine(line);
      // Searches backwards over the tokens of this and earlier lines, as the cut line may hold
      // just values. The test k-- > 0 lets the unsigned index reach 0 without wrapping.
      for (std::size_t k = tokens.size(); k-- > 0;)
        if (!tokens[k].quoted && (IsKeyword(tokens[k]) || IsSection(tokens[k])))
          throw ZELReaderException("Bad bit: " + tokens[k].text + " cut short");
      throw ZELReaderException("Bad bit");
    }
    SplitLine(line);
    // Reading has to stop at this line, because what follows is raw data and not text. The stream
    // is left right behind it, where the binary parts are read from.
    if (!tokens.empty() && IsEndAscii(tokens.back())) {
      textEndedAtEndAscii = true;
      break;
    }
  }
  cursor = 0;
}

// Traced on PATH "a b.jpg": the separator at 4 ends PATH, and the quote at 5 finds its partner at
// 13. The search goes on from there, so the space inside is skipped. The separator at 14 then
// gives the token a b.jpg, quoted and with its case kept.
void ZELReader::SplitLine(const std::string& text) {
  // The added space gives the last token a separator to end at; without it the loop would leave
  // before storing that token.
  const std::string line = text + ' ';
  std::size_t start = 0;
  std::size_t search = 0;
  bool quoted = false;
  for (;;) {
    const std::size_t h = line.find_first_of(kSeparators, search);
    if (h == std::string::npos) break;
    // Neighbouring separators, as in "NX = 50", give no empty tokens. An empty pair of quotes is
    // two characters long and still becomes a quoted token with empty text.
    if (h > start) {
      Token token;
      if (quoted && h - start >= 2) {
        token.text = line.substr(start + 1, h - start - 2);
        token.quoted = true;
      } else {
        token.text = line.substr(start, h - start);
        UpperCaseAscii(token.text);
      }
      tokens.push_back(std::move(token));
    }
    quoted = false;
    start = search = h + 1;
    if (start < line.size() && line[start] == '"') {
      const std::size_t close = line.find('"', h + 2);
      if (close != std::string::npos) {
        search = close;
        quoted = true;
      }
    }
  }
}

// ---- parsing

void ZELReader::ParseZELFile() {
  ZELPrivateData& d = *data;
  std::string pending;
  // Cleared first, so a file without a calibration or point cloud section does not keep what the
  // engine data held before.
  d.lensCorrectionEnabled = false;
  d.nextMarkerId = 0;
  d.pointCloudNormals = hvector<ZELFloatVector3>();
  d.pointCloudCameras = hvector<int>();
  d.pointCloudColours = hvector<ZELPrivateData::RGBPixel>();
  d.pointCloudPositions = hvector<ZELFloatVector3>();

  while (NextToken()) {
    // This must be a copy: the section readers move currentToken on, while header still refers to
    // this text.
    const Token token = currentToken;
    if (IsSection(token)) {
      const std::string& header = token.text;
      lastSection = header;
      if (header == "[CALIBRATION]") {
        d.lensCorrectionEnabled = true;
        ReadCalibrationSection();
      } else if (header == "[IMAGE]") {
        ReadImageSection();
      } else if (header == "[VERTICES]") {
        ReadVerticesSection();
      } else if (header == "[TRIANGLES]") {
        ReadTrianglesSection();
      } else if (header == "[TEXTURES]") {
        ReadTexturesSection();
      } else if (header == "[3DMODEL]") {
        Trace("reading binary model");
        Read3DModelSection();
      } else if (header == "[POINT_CLOUD]") {
        ReadPointCloudSection();
      } else if (header == "[CAMERALINKS]") {
        ReadCameraLinksSection();
      }
      // Headers without a branch above, such as [LENS] or [SOLVER], just set lastSection. Their
      // keywords then come through this loop one by one.
      continue;
    }
    // A keyword waits in pending until its value comes: NX followed by 50 stores "50" under NX,
    // while NX followed directly by NY throws.
    if (!pending.empty()) {
      if (IsKeyword(token)) throw ZELReaderException("** Value Expected");
      SetValue(pending, token.text);
      // A setting takes one value; a number after it belongs nowhere.
      if (defaultValues.count(pending) != 0) EndOfNumbers("** " + pending + " value error", 1);
      pending.clear();
    } else if (IsKeyword(token)) {
      pending = token.text;
    } else {
      // A stray token is traced and skipped, not refused.
      Trace("Unknown keyword or unexpected value %s", token.text.c_str());
    }
  }
  // Links come before the images they name.
  CheckCameraLinks();

  // The lists were emptied at the start, so their sizes now are the counts given by the text part.
  // The points themselves follow as raw bytes in the order positions, normals, colours.
  if (!d.pointCloudPositions.empty()) {
    const std::uint64_t n = d.pointCloudPositions.size();
    const std::uint64_t normals = d.pointCloudNormals.size();
    const std::uint64_t colours = d.pointCloudColours.size();
    Trace("reading point cloud %llu %llu %llu\n", static_cast<unsigned long long>(n),
          static_cast<unsigned long long>(normals), static_cast<unsigned long long>(colours));
    const char* message = "** Number of cloud points value error";
    // All three blocks are checked together before the first is read. For 1000 points with normals
    // and colours, 12000 + 12000 + 3000 = 27000 bytes must be left.
    if (n * 12 + normals * 12 + colours * 3 > BytesLeft()) throw ZELReaderException(message);
    // The bytes go straight into the structures, so any padding or a changed member type would
    // shift every value after the first.
    static_assert(sizeof(ZELFloatVector3) == 12 && sizeof(ZELPrivateData::RGBPixel) == 3);
    ReadRaw(d.pointCloudPositions.data(), n * 12, message);
    if (normals != 0) ReadRaw(d.pointCloudNormals.data(), normals * 12, message);
    if (colours != 0) ReadRaw(d.pointCloudColours.data(), colours * 3, message);
    const auto finite = [](const hvector<ZELFloatVector3>& list) {
      return std::all_of(list.begin(), list.end(), [](const ZELFloatVector3& v) {
        return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
      });
    };
    // Raw bytes can form any float, including NaN and infinity, which no text check has seen.
    if (!finite(d.pointCloudPositions) || !finite(d.pointCloudNormals)) throw ZELReaderException(DamagedFile);
    const ZELFloatVector3& first = d.pointCloudPositions[0];
    Trace("read %f %f %f\n", first.x, first.y, first.z);
  }
  if (!pending.empty()) throw ZELReaderException("** End parse error - truncated file?");
  CheckComplete();
  ReleaseCipher();
}

// Compares what each image's flag word promises with the parts recorded in imageParts, then the
// focal lengths, then how the file ends. It needs all sections read, as the records of an image
// may lie anywhere in its section.
void ZELReader::CheckComplete() {
  // A newer writer may lay its file out otherwise; its load fails anyway.
  ParseVersion();
  if (IsNewerVersion()) return;
  const ZELPrivateData& d = *data;
  for (std::size_t i = 0; i < imageParts.size() && i < d.flags.size(); ++i) {
    const int flags = std::as_const(d.flags)[i];
    const std::uint8_t parts = imageParts[i];
    const std::string image = "image " + std::to_string(i) + " (PATH \"" + CVGShownPath(TextOf(d.paths[i])) + "\")";
    if (!(parts & ImageStatusRead))
      throw ZELReaderException(std::string(DamagedFile) + ": " + image + " has no STATUS record");
    const std::string status =
        std::string(DamagedFile) + ": the STATUS " + std::to_string(static_cast<std::uint32_t>(flags)) + " of " + image;
    // The test runs one way: a flagged mask must have been read, but a mask without its flag is
    // not refused here. A masked, unsolved image needs at least status 1 and mask 4, so parts of
    // 5.
    if ((flags & ZELPrivateData::HasMask) != 0 && !(parts & ImageMaskRead))
      throw ZELReaderException(status + " gives it a mask, but its mask record (DATA) is missing");
    if ((flags & ZELPrivateData::CameraSolved) != 0 && !(parts & ImageCameraRead))
      throw ZELReaderException(status + " gives it a solved camera, but its camera record (DISPLACEMENT) is missing");
  }
  // A solved camera projects through its focal lengths.
  for (std::size_t i = 0; i < imageParts.size() && i < d.flags.size(); ++i) {
    if ((std::as_const(d.flags)[i] & ZELPrivateData::CameraSolved) == 0) continue;
    const CVGIntrinsicMatrix& K = std::as_const(d.cameras)[i].Intrinsics();
    const std::string cause = " value error: the focal length of solved image " + std::to_string(i) + " is not positive";
    // Written as a negated comparison so that NaN, which fails every comparison, is refused too.
    if (!(K.Fx() > 0.0)) throw ZELReaderException("** FX" + cause);
    if (!(K.Fy() > 0.0)) throw ZELReaderException("** FY" + cause);
  }
  if (textEndedAtEndAscii) {
    CheckTrailingRecords();
    return;
  }
  // A text part that runs to the end of the file ends with the settings,
  // the links, an image or an untextured model: every other section is
  // followed by more (the settings after it, or its binary tail).
  static constexpr const char* kLastSections[] = {"[THRESHOLDS]", "[CAMERALINKS]", "[IMAGE]", "[TRIANGLES]"};
  // An empty lastSection, from a text without any header, is not in the list either and is
  // refused.
  if (std::find(std::begin(kLastSections), std::end(kLastSections), lastSection) == std::end(kLastSections))
    throw ZELReaderException(DamagedFile);
}

double ZELReader::FiniteReal(const std::string& text, const char* message) {
  const std::optional<double> value = StrictReal(text);
  if (!value || !std::isfinite(*value)) throw ZELReaderException(message);
  return *value;
}

float ZELReader::FiniteFloat(const std::string& text, const char* message) {
  const double value = FiniteReal(text, message);
  // A value such as 1e39 is finite as a double but above the float limit of about 3.4e38, so it is
  // refused before the cast.
  if (std::fabs(value) > static_cast<double>(FLT_MAX)) throw ZELReaderException(message);
  return static_cast<float>(value);
}

// A float result comes back widened to double, so the callers that cast it to float again lose
// nothing.
double ZELReader::SettingReal(const std::string& keyword, bool asFloat) const {
  const std::string message = "** " + keyword + " value error";
  const std::string text = GetValue(keyword);
  return asFloat ? FiniteFloat(text, message.c_str()) : FiniteReal(text, message.c_str());
}

int ZELReader::SettingInt(const std::string& keyword, int least) const {
  const std::string text = GetValue(keyword);
  const std::optional<long long> value = StrictDecimal(text);
  const std::string message = "** " + keyword + " value error";
  // The int range is tested on the long long value, before the cast that could change it.
  if (!value || *value < INT_MIN || *value > INT_MAX) throw ZELReaderException(message);
  // With the default least of INT_MIN this cannot be true after the range test, so the two
  // wordings serve limits of 1 and 0.
  if (*value < least)
    throw ZELReaderException(message + ": " + CVGShownText(text) + (least == 1 ? " is not a positive number" : " is negative"));
  return static_cast<int>(*value);
}

double ZELReader::SettingPositiveReal(const std::string& keyword) const {
  const double value = SettingReal(keyword, false);
  if (!(value > 0.0))
    throw ZELReaderException("** " + keyword + " value error: " + CVGShownText(GetValue(keyword)) +
                             " is not a positive number");
  return value;
}

bool ZELReader::SettingBool(const std::string& keyword) const {
  // Unquoted values are upper case already; a quoted one is compared so.
  std::string text = GetValue(keyword);
  UpperCaseAscii(text);
  if (text == "TRUE") return true;
  if (text == "FALSE" || text == "1" || text == "0") return false;
  throw ZELReaderException("** " + keyword + " value error: " + CVGShownText(text) + " is not true or false");
}

// The counterpart of SettingBool with the roles swapped: here "1" is the one text that gives true,
// and TRUE gives false.
bool ZELReader::SettingFlag(const std::string& keyword) const {
  std::string text = GetValue(keyword);
  UpperCaseAscii(text);
  if (text == "1") return true;
  if (text == "0" || text == "TRUE" || text == "FALSE") return false;
  throw ZELReaderException("** " + keyword + " value error: " + CVGShownText(text) + " is not 1 or 0");
}

void ZELReader::CheckCameraLinks() {
  const int images = data->GetImageCount();
  for (const auto& entry : data->cameraLinks) {
    const auto [i, j] = entry.first;
    // Asking for i < j rules out an image linked to itself and keeps each pair in one order.
    // Together with j < images it also bounds i.
    if (!(i >= 0 && i < j && j < images)) throw ZELReaderException("** camera link error");
  }
}

// Settings are assigned as they are checked, so an exception midway leaves the earlier ones
// changed and the later ones as they were. Run it after ParseZELFile, as until then the table
// holds just defaults.
void ZELReader::UpdateGlobalValues() {
  ZELPrivateData& d = *data;
  ParseVersion();
  d.lensMM = SettingPositiveReal("LENS_MM");
  d.ccdMaxMM = SettingPositiveReal("CCD_MAX_MM");
  d.dataSource = SettingInt("DATA_SOURCE");
  d.matThickness = static_cast<float>(SettingReal("MAT_THICKNESS", true));
  const double matUnits = SettingReal("MAT_UNITS_MM", false);
  // The default text "0.0" does not pass this test, so a file without the keyword leaves the
  // present units alone; so does a negative value.
  if (matUnits > 0.0) d.matUnitsMM = matUnits;
  d.camerasRecalculated = SettingFlag("CAMERAS_RECALCULATED");
  d.usingUserIntrinsics = SettingFlag("USING_USER_INTRINSICS");
  // Counts, sizes and qualities: none of them can be 0 or less.
  d.nx = SettingInt("NX", 1);
  d.ny = SettingInt("NY", 1);
  d.nz = SettingInt("NZ", 1);
  d.maxVertices = SettingInt("MAX_VERTICES", 1);
  d.startHeight = SettingReal("START_HEIGHT", false);
  d.lowerBound = SettingReal("LOWER_BOUND", false);
  d.nTextures = SettingInt("N_TEXTURES", 1);
  d.textQuality = SettingInt("TEXT_QUALITY", 1);
  d.geomQuality = SettingInt("GEOM_QUALITY", 1);
  d.nCorrespondences = SettingInt("N_CORRESPONDENCES", 1);
  d.patternThreshold = static_cast<float>(SettingReal("PATTERN_THRESHOLD", true));
  d.backgroundThreshold = static_cast<float>(SettingReal("BACKGROUND_THRESHOLD", true));
  d.initTriangles = SettingInt("INIT_TRIANGLES", 0);
  d.maxError = static_cast<float>(SettingReal("MAX_ERROR", true));
  d.decimationThreshold = SettingReal("DECIMATION_THRESHOLD", false);
  d.maxTriangles = SettingInt("MAX_TRIANGLES", 1);
  d.useColourNormalisation = SettingBool("USE_COLOUR_NORMALISATION");
  d.useSubsampledImages = SettingBool("USE_SUBSAMPLED_IMAGES");
  d.toneCorrectTexture = SettingBool("TONE_CORRECT_TEXTURE");
  d.useGLHardwareAcceleration = SettingBool("USE_GL_HARDWARE_ACCELERATION");
  // The colours are read without a lower bound, so negative numbers are accepted as they stand.
  d.backgroundColour = SettingInt("BACKGROUND_COLOUR");
  d.clipPlaneColour = SettingInt("CLIPPLANE_COLOUR");
  d.lineColour = SettingInt("LINE_COLOUR");
  d.solidColour = SettingInt("SOLID_COLOUR");
  d.maskColour = SettingInt("MASK_COLOUR");
  d.textureMapSize = SettingInt("TEXTURE_MAP_SIZE", 1);
}

// Can be called repeatedly, and Open and the destructor both rely on that. The cipher is released
// even when no file is open.
void ZELReader::CloseFile() {
  if (file.is_open()) {
    file.close();
    if (file.is_open()) file.setstate(std::ios::failbit);
  }
  ReleaseCipher();
  isOpen = false;
}

void ZELReader::ParseVersion() {
  const std::string version = GetValue("ZEL");
  const std::size_t dot = version.find('.');
  // Each part whole unsigned decimal digits within the numbers kept.
  const auto part = [&](const std::string& text) {
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    const std::optional<long long> value = digits ? StrictDecimal(text) : std::nullopt;
    if (!value || *value > static_cast<long long>(UINT_MAX))
      throw ZELReaderException("** ZEL value error: " + CVGShownText(version) + " is not a version");
    return static_cast<unsigned>(*value);
  };
  versionMajor = part(version.substr(0, dot));
  versionMinor = dot == std::string::npos ? 0u : part(version.substr(dot + 1));
}

bool ZELReader::IsNewerVersion() const {
  // The parts are compared as whole numbers, not as a decimal fraction: 3.1 is not newer, but 3.2,
  // 3.10 and 4.0 are.
  return versionMajor > 3 || (versionMajor == 3 && versionMinor > 1);
}

// ---- keyword table

bool ZELReader::IsKeyword(const Token& token) const {
  return !token.quoted && knownKeywords.count(token.text) != 0;
}

bool ZELReader::IsSection(const Token& token) const {
  return !token.quoted && sectionHeaders.count(token.text) != 0;
}

// A keyword given twice keeps its last value.
void ZELReader::SetValue(const std::string& keyword, const std::string& text) { values[keyword] = text; }

bool ZELReader::HasValue(const std::string& keyword) const { return values.count(keyword) != 0; }

std::string ZELReader::GetValue(const std::string& keyword) const {
  const auto found = values.find(keyword);
  if (found == values.end()) throw ZELReaderException(keyword + " undefined");
  return found->second;
}

double ZELReader::GetDouble(const std::string& keyword) const { return LenientReal(GetValue(keyword)); }

int ZELReader::GetInt(const std::string& keyword) const { return LenientInt(GetValue(keyword)); }

bool ZELReader::GetBool(const std::string& keyword) const {
  std::string text = GetValue(keyword);
  UpperCaseAscii(text);
  return text == "TRUE";
}

// ---- tokens

bool ZELReader::NextToken() {
  if (cursor >= tokens.size()) return false;
  currentToken = tokens[cursor++];
  return true;
}

// Stops at the first token, since the unsigned cursor would wrap if it went below 0.
void ZELReader::BackUp(std::size_t n) { cursor = n > cursor ? 0 : cursor - n; }

bool ZELReader::NextInSection() {
  if (!NextToken()) return false;
  if (IsSection(currentToken)) {
    // Stepping back leaves the header for the loop in ParseZELFile, which picks the next section
    // reader by it. currentToken still holds the header, so it is no value after a false result.
    BackUp(1);
    return false;
  }
  return true;
}

bool ZELReader::NextDataTriple(std::vector<Token>& triple) {
  if (!ReadTokens(3, triple)) return false;
  if (std::any_of(triple.begin(), triple.end(), [&](const Token& t) { return IsSection(t) || IsEndAscii(t); })) {
    // ReadTokens has just moved exactly three tokens on, so this restores the old position. When
    // fewer than three were left, it had not moved at all.
    BackUp(3);
    return false;
  }
  return true;
}

bool ZELReader::ReadTokens(std::size_t n, std::vector<Token>& out) {
  // The cursor stays at or below the token count, so the subtraction cannot wrap. A shortfall
  // changes neither the cursor nor out.
  if (tokens.size() - cursor < n) return false;
  out.assign(tokens.begin() + static_cast<std::ptrdiff_t>(cursor),
             tokens.begin() + static_cast<std::ptrdiff_t>(cursor + n));
  cursor += n;
  return true;
}

// The result refers to currentToken, so the next token read overwrites it; copy the text first if
// it is needed longer.
const std::string& ZELReader::TakeValue(const char* message) {
  if (!NextToken() || IsSection(currentToken) || IsKeyword(currentToken)) throw ZELReaderException(message);
  // A quote that opens a value and is never closed: the line was cut or
  // garbled, and what follows is no value.
  if (!currentToken.quoted && !currentToken.text.empty() && currentToken.text[0] == '"')
    throw ZELReaderException(std::string(message) + ": its opening quote is not closed");
  return currentToken.text;
}

std::vector<ZELReader::Token> ZELReader::TakeValues(std::size_t n, const char* message) {
  std::vector<Token> out;
  if (!ReadTokens(n, out)) throw ZELReaderException(message);
  return out;
}

bool ZELReader::NumberFollows() const {
  if (cursor >= tokens.size()) return false;
  const Token& next = tokens[cursor];
  return !next.quoted && !IsSection(next) && !IsKeyword(next) && LooksLikeNumber(next.text);
}

// Only looks ahead and leaves the cursor where it is. For LENS_MM 1.04 5 the value 1.04 has been
// taken, and the 5 gives "more than 1 number".
void ZELReader::EndOfNumbers(const std::string& message, std::size_t count) {
  if (!NumberFollows()) return;
  throw ZELReaderException(message + ": more than " + std::to_string(count) + (count == 1 ? " number" : " numbers"));
}

// ---- bytes

std::uint64_t ZELReader::BytesLeft() {
  // A failed stream counts as having nothing left, so size checks against this refuse the record
  // instead of trying to read.
  if (!file.good()) return 0;
  const std::streamoff at = file.tellg();
  if (at < 0 || static_cast<std::uint64_t>(at) > fileSize) return 0;
  return fileSize - static_cast<std::uint64_t>(at);
}

void ZELReader::ReadRaw(void* destination, std::uint64_t count, const char* message) {
  // An empty block passes even at the end of the file and leaves the destination untouched.
  if (count == 0) return;
  if (count > BytesLeft()) throw ZELReaderException(message);
  file.read(static_cast<char*>(destination), static_cast<std::streamsize>(count));
  if (static_cast<std::uint64_t>(file.gcount()) != count) throw ZELReaderException(message);
}
