// The readers of the project-file sections with contents of their own. Each
// takes tokens until the next section header, which it gives back, and reads
// its section's binary tail where there is one.

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <sstream>

#include "cameras/ZELCalibrationData.h"
#include "cameras/ZELCalibrationItemFields.h"
#include "core/CVGException.h"
#include "core/CVGShownText.h"
#include "core/Trace.h"
#include "engine/ZELPrivateData.h"
#include "engine/ZELReader.h"
#include "engine/ZELReaderNumbers.h"

using namespace zelreader;

namespace {

// Nine values row by row as the column-by-column array of a rotation.
void RowsToColumns(const double rows[9], double columns[9]) {
  // Entry k sits in row k / 3 and column k % 3, and the target index counts down the columns:
  // rows[5], row 1 and column 2, goes to columns[1 + 3 * 2] = columns[7].
  for (int k = 0; k < 9; ++k) columns[(k / 3) + 3 * (k % 3)] = rows[k];
}

// The trip through float drops the digits a float cannot hold. SetImageCamera applies it to the
// rotation and displacement; camera links keep their full doubles.
double RoundToFloat(double value) { return static_cast<double>(static_cast<float>(value)); }

// With both sides held to this limit, width * height * 3 is at most 12,884,508,675. That is beyond
// 32 bits but far inside the 64-bit arithmetic used for the size checks.
constexpr std::uint64_t kMaxMapSide = 65535;

// The runs a count of pixels takes at the least (a run holds 1 to 255).
std::uint64_t RunsOf(std::uint64_t pixels) { return (pixels + 254) / 255; }

}  // namespace

// ---- [IMAGE]

void ZELReader::ReadImageSection() {
  ZELPrivateData& d = *data;
  // A fresh record per section, so a size, rotation or focal length of the previous photograph
  // cannot carry over into this one.
  sectionRecord = std::make_unique<ZELImageSectionRecord>();
  ZELImageSectionRecord& record = *sectionRecord;

  // One photograph per section, added by its PATH before anything uses it.
  const char* pathError = "** Pathname error";
  // PATH has to be the very first token of the section, unquoted, because everything after it is
  // stored under the index that AddImage returns.
  if (!NextToken() || IsSection(currentToken) || currentToken.quoted || currentToken.text != "PATH")
    throw ZELReaderException(pathError);
  record.path = TakeValue(pathError);
  ZELImageRecord added;
  added.path = record.path.c_str();
  added.flags = 0;
  // The image starts with an empty 0 x 0 mask, which ReadMask replaces when the section has DATA.
  added.mask = ZELPrivateData::PackedMask(ZELPrivateData::MaskImage(0, 0));
  // The index is used below without a range check in names, flags, weights, markup, masks and
  // cameras, so each of them must have an entry for it once AddImage returns.
  const int image = d.AddImage(std::move(added));
  const std::size_t n = static_cast<std::size_t>(image);
  // One word of part bits for each image; the new one starts at 0 and gains a bit as its status,
  // camera or mask has been read.
  imageParts.resize(n + 1, 0);

  while (NextInSection()) {
    // A quoted token is a text value, so one that happens to spell a keyword must not be taken for
    // it.
    if (currentToken.quoted) continue;
    const std::string keyword = currentToken.text;
    if (keyword == "PATH") {
      throw ZELReaderException(pathError);
    } else if (keyword == "SILHOUETTE") {
      d.silhouettePaths[n] = TakeValue("** Silhouette Image error").c_str();
    } else if (keyword == "NAME") {
      std::string name = TakeValue("** Camera Position Name error");
      // Lower-cases the letters A to Z by hand, so the result does not depend on the locale and
      // bytes outside that range stay as they are.
      for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      d.names[n] = name.c_str();
    } else if (keyword == "STATUS") {
      const char* message = "** Image Status error";
      const std::string& value = TakeValue(message);
      // A flag word: a signed number, or an unsigned one of 32 bits.
      std::optional<int> status = StrictCInt(value);
      // StrictCInt refuses anything above INT_MAX, so a word with its top bit set takes the second
      // way: 4294967295 is read as unsigned and its 32 bits become -1. More than 32 bits is an
      // error.
      if (!status) {
        const auto word = StrictCUnsigned(value);
        if (!word || *word > UINT32_MAX) throw ZELReaderException(message);
        status = static_cast<int>(static_cast<std::uint32_t>(*word));
      }
      d.flags[n] = *status;
      record.status = *status;
      imageParts[n] |= ImageStatusRead;
      EndOfNumbers(message, 1);
    } else if (keyword == "FX" || keyword == "FY" || keyword == "X0" || keyword == "Y0") {
      const std::string message = "** " + keyword + " value error";
      // These land in the section record, not in the camera. SetImageCamera copies them when
      // DISPLACEMENT is met, so they have to stand before it in the section.
      double& field = keyword == "FX" ? record.fx : keyword == "FY" ? record.fy : keyword == "X0" ? record.x0 : record.y0;
      field = FiniteReal(TakeValue(message.c_str()), message.c_str());
      EndOfNumbers(message, 1);
    } else if (keyword == "WEIGHT") {
      d.weights[n] = FiniteReal(TakeValue("** Weight value error"), "** Weight value error");
      EndOfNumbers("** Weight value error", 1);
    } else if (keyword == "WIDTH" || keyword == "HEIGHT") {
      const bool width = keyword == "WIDTH";
      const char* message = width ? "** Width value error" : "** Height value error";
      // Decimal, unlike the C notation of STATUS: "0640" is 640 here, not octal. Both sides must
      // be known before DATA, because ReadMask takes its pixel count from them.
      const auto value = StrictDecimal(TakeValue(message));
      if (!value || *value < 0 || *value > 65535) throw ZELReaderException(message);
      (width ? record.width : record.height) = static_cast<int>(*value);
      EndOfNumbers(message, 1);
    } else if (keyword == "ROTATION") {
      const char* message = "** Rotation matrix error";
      // The nine values are appended to the record, so a second ROTATION would add to the first;
      // it is refused instead.
      if (!record.rotation.empty()) throw ZELReaderException(message);
      for (const Token& t : TakeValues(9, message)) record.rotation.push_back(FiniteFloat(t.text, message));
      EndOfNumbers(message, 9);
    } else if (keyword == "DISPLACEMENT") {
      const char* message = "** Displacement data error";
      if (!record.displacement.empty()) throw ZELReaderException(message);
      for (const Token& t : TakeValues(3, message)) record.displacement.push_back(FiniteFloat(t.text, message));
      EndOfNumbers(message, 3);
      // DISPLACEMENT completes the camera: it is built here from what the record holds so far, so
      // ROTATION must come first to have an effect.
      SetImageCamera(image);
      imageParts[n] |= ImageCameraRead;
    } else if (keyword == "PATTERN_POINT") {
      const char* message = "** Pattern point data error";
      const std::vector<Token> v = TakeValues(5, message);
      float p[5];
      // All five numbers are converted before either list grows, which keeps the 3D point (the
      // first three) and its image point (the last two) at the same index in both lists.
      for (std::size_t k = 0; k < 5; ++k) p[k] = FiniteFloat(v[k].text, message);
      d.patternMatPoints[n].push_back(CVGPoint3D(p[0], p[1], p[2]));
      d.patternImagePoints[n].push_back(CVGPoint2D(p[3], p[4]));
      EndOfNumbers(message, 5);
    } else if (keyword == "MARKER_POINT") {
      const char* message = "** Marker point data error";
      const std::vector<Token> v = TakeValues(3, message);
      const auto id = StrictDecimal(v[0].text);
      // The limit is one below INT_MAX because nextMarkerId becomes id + 1 further down:
      // 2147483646 still gives 2147483647, while one more would overflow.
      if (!id || *id < 0 || *id > INT_MAX - 1) throw ZELReaderException(message);
      ZELPrivateData::ImageMarkup& markup = d.markup[n];
      const int markerId = static_cast<int>(*id);
      // A marker id may occur once per image. The search covers this image's markup, so the same
      // id in another image is accepted.
      if (std::find(markup.markerIds.begin(), markup.markerIds.end(), markerId) != markup.markerIds.end())
        throw ZELReaderException(message);
      // Ids, flags and positions are parallel lists: entry i of each describes the same marker, so
      // they must grow together.
      markup.markerIds.push_back(markerId);
      markup.markerFlags.push_back(0);
      markup.markerPositions.push_back(ZELFloatVector2{FiniteFloat(v[1].text, message), FiniteFloat(v[2].text, message)});
      // Keeps nextMarkerId above every id read here, whatever order the ids come in.
      d.nextMarkerId = std::max(d.nextMarkerId, markerId + 1);
      EndOfNumbers(message, 3);
    } else if (keyword == "CLUSTER_ID") {
      const char* message = "** Image cluster id error";
      const auto id = StrictCInt(TakeValue(message));
      if (!id) throw ZELReaderException(message);
      d.markup[n].clusterId = *id;
      EndOfNumbers(message, 1);
    } else if (keyword == "DATA") {
      ReadMask(image);
      // Set after ReadMask returns, so the bit is not there for a mask whose reading threw.
      imageParts[n] |= ImageMaskRead;
    }
  }
  ++imageCounter;
}

// Builds the image's camera from the section record. Parts not given fall back to the identity
// rotation and a zero displacement; the intrinsic values are passed on without the rounding that
// the other two get.
void ZELReader::SetImageCamera(int image) {
  const ZELImageSectionRecord& record = *sectionRecord;
  double rows[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (std::size_t k = 0; k < record.rotation.size() && k < 9; ++k) rows[k] = RoundToFloat(record.rotation[k]);
  double R[9];
  // The record holds the rotation row by row as in the file, while the transformation is given it
  // column by column.
  RowsToColumns(rows, R);
  double t[3] = {0, 0, 0};
  for (std::size_t k = 0; k < record.displacement.size() && k < 3; ++k)
    t[k] = RoundToFloat(record.displacement[k]);
  data->cameras[static_cast<std::size_t>(image)] = CVGPerspectiveCameraModel(
      CVGEuclideanTransformation3D(R, t), CVGIntrinsicMatrix(record.fx, record.fy, record.x0, record.y0));
}

// Reads the run-length mask after DATA and stores it for the image. For a 4 x 2 mask the numbers
// "3 1 2" mean 3 ones, 1 + 1 = 2 zeros and 2 + 1 = 3 ones, which makes the 8 pixels. A mask that
// fails a check throws before data->masks is touched.
void ZELReader::ReadMask(int image) {
  const ZELImageSectionRecord& record = *sectionRecord;
  const std::uint64_t total =
      static_cast<std::uint64_t>(record.width) * static_cast<std::uint64_t>(record.height);
  // The budget is counted in runs and compared with maskRuns, which adds up over the masks read,
  // so many modest masks are limited together just as one huge mask is.
  const std::uint64_t budget = MemoryBudget() / sizeof(CVGPackedRun);
  const char* startError = "** Error at start of mask data";
  const char* runError = "** Error at read mask data";
  // Only builds the exception, with the declared size and the file size in its text; the caller
  // throws it.
  const auto beyond = [&](const char* message) {
    return ZELReaderException(std::string(message) + ": a mask of " + std::to_string(record.width) + " x " +
                              std::to_string(record.height) + " pixels is beyond what a file of " +
                              std::to_string(fileSize) + " bytes holds");
  };
  // The fewest runs the declared size takes, before anything is read or
  // made for it.
  if (maskRuns + RunsOf(total) > budget) throw beyond(startError);

  // Two passes over the run numbers: the first checks them and counts the
  // runs they make, the second stores them in a body with room for exactly
  // that many. The first number is a run of ones (none when 0); each after
  // it, the length less one of a run of the other value.
  const std::size_t first = cursor;
  // Counts stored runs, not numbers in the file: a length of 600 takes (600 + 254) / 255 = 3 of
  // them, and a length of 0 takes none.
  std::uint64_t runs = 0;
  ZELPrivateData::PackedMask mask;
  __CVGPackedArray2D<char>* body = nullptr;
  // The mask named, with the size its record gives (a cause line after the
  // message of a run that does not fit).
  const auto ofMask = [&] {
    return "the mask of image " + std::to_string(image) + " (PATH \"" + CVGShownPath(record.path) + "\") is " +
           std::to_string(record.width) + " x " + std::to_string(record.height) + " pixels (WIDTH, HEIGHT)";
  };
  for (const bool store : {false, true}) {
    // Both passes start at the same token, so the second sees the numbers the first has already
    // checked. After the second pass the cursor stands behind the last run number.
    cursor = first;
    std::uint64_t remaining = total;
    // The first run is of ones, so a mask that begins with zeros has 0 as its first number.
    std::uint8_t value = 1;
    const std::string text =
        TakeValue((std::string(startError) + "\n" + ofMask() + ", and no run number follows its DATA").c_str());
    const auto number = StrictHex(text);
    if (!number)
      throw ZELReaderException(std::string(startError) + "\n" + ofMask() + ", and its first run \"" +
                               CVGShownText(text) + "\" is no hexadecimal number");
    // The first number is the length itself and may equal the whole pixel count, hence > here and
    // >= for the later numbers, which stand for one pixel more than they say.
    if (*number > remaining)
      throw ZELReaderException(std::string(startError) + "\n" + ofMask() + ", and its first run of 0x" + text +
                               " pixels is longer");
    std::uint64_t length = *number;
    for (;;) {
      // The cast loses nothing: a length is at most 65535 * 65535 = 4,294,836,225 pixels, which a
      // 32-bit unsigned still holds.
      if (store)
        body->AppendRun(value, static_cast<unsigned>(length));
      else
        runs += RunsOf(length);
      remaining -= length;
      // The pixel count ends the list, not a closing mark. An empty mask of 0 pixels stops here
      // too, after a first number of 0.
      if (remaining == 0) break;
      value ^= 1;
      const std::string nextText =
          TakeValue((std::string(runError) + "\n" + ofMask() + ", and its run numbers end before its last pixel").c_str());
      const auto next = StrictHex(nextText);
      if (!next)
        throw ZELReaderException(std::string(runError) + "\n" + ofMask() + ", and its run \"" +
                                 CVGShownText(nextText) + "\" is no hexadecimal number");
      // With 3 pixels left, 2 is the largest number allowed, since it stands for 3 pixels. The
      // test also keeps remaining from wrapping below zero.
      if (*next >= remaining)
        throw ZELReaderException(std::string(runError) + "\n" + ofMask() + ", and its run of 0x" + nextText +
                                 " + 1 pixels runs past its last pixel");
      length = *next + 1;
    }
    if (!store) {
      // The check before the loop used the smallest possible number of runs. A mask of many short
      // runs needs far more, so the true count is tested again before the body is made and
      // reserved.
      if (maskRuns + runs > budget) throw beyond(runError);
      mask = ZELPrivateData::PackedMask(new __CVGPackedArray2D<char>(record.width, record.height), nullptr);
      body = mask.WritableBody();
      body->Reserve(static_cast<std::size_t>(runs));
    }
  }
  // Added once, after both passes, so the next mask is measured against what this one really
  // takes.
  maskRuns += runs;
  // A run number after the last pixel belongs to no mask.
  if (cursor < tokens.size() && !tokens[cursor].quoted && !IsSection(tokens[cursor]) &&
      !IsKeyword(tokens[cursor]) && StrictHex(tokens[cursor].text))
    throw ZELReaderException(std::string(runError) + ": more run numbers than the mask's pixels");
  // Reached after the check for surplus numbers, so a mask followed by a stray run number is not
  // stored.
  data->masks[static_cast<std::size_t>(image)] = mask;
}

// ---- [CAMERALINKS]

void ZELReader::ReadCameraLinksSection() {
  ZELPrivateData& d = *data;
  Trace("reading camera links!");
  d.cameraLinks.clear();
  // A link is stored late, when the next CAMERALINK starts or the section ends, because the
  // INLIER_ID entries after it still add to it. pending tells whether there is a link to store.
  bool pending = false;
  std::pair<int, int> key;
  ZELCameraLink link;
  const char* linkError = "** camera link error";
  // Image numbers are in C notation, so "0x10" is 16 and "010" is 8; a sign is refused.
  const auto imageNumber = [&](const std::string& text) {
    const auto value = StrictCUnsigned(text);
    if (!value || *value > static_cast<std::uint64_t>(INT_MAX)) throw ZELReaderException(linkError);
    return static_cast<int>(*value);
  };
  while (NextInSection()) {
    if (currentToken.quoted) continue;
    const std::string keyword = currentToken.text;
    if (keyword == "CAMERALINK") {
      Trace("*CAMERALINK*");
      // Stores the previous link under its own key, so this must come before key and link are
      // overwritten. Of two links for the same pair of images, the later one stays.
      if (pending) d.cameraLinks[key] = link;
      // Empties the inlier list and the other values, so nothing of the previous link leaks into
      // this one.
      link = ZELCameraLink();
      key.first = imageNumber(TakeValue(linkError));
      key.second = imageNumber(TakeValue(linkError));
      link.weight = FiniteReal(TakeValue(linkError), linkError);
      double rows[9];
      const char* rotationError = "** Rotation matrix error";
      const std::vector<Token> r = TakeValues(9, rotationError);
      for (int k = 0; k < 9; ++k) rows[k] = FiniteReal(r[static_cast<std::size_t>(k)].text, rotationError);
      double t[3];
      const char* displacementError = "** Displacement data error";
      const std::vector<Token> tv = TakeValues(3, displacementError);
      for (int k = 0; k < 3; ++k) t[k] = FiniteReal(tv[static_cast<std::size_t>(k)].text, displacementError);
      double R[9];
      RowsToColumns(rows, R);
      link.relativeMotion = CVGEuclideanTransformation3D(R, t);
      pending = true;
      // The 15 values are two image numbers, the weight, nine for the rotation and three for the
      // displacement.
      EndOfNumbers(linkError, 15);
    } else if (keyword == "INLIER_ID") {
      const auto id = StrictCInt(TakeValue(linkError));
      if (!id) throw ZELReaderException(linkError);
      // Inliers go to the link being collected. Any that stand before the first CAMERALINK are
      // dropped by the reset there.
      link.inlierMarkerIds.push_back(*id);
      EndOfNumbers(linkError, 1);
    } else if (IsKeyword(currentToken)) {
      Trace("keyword %s", keyword.c_str());
    }
  }
  // The last link has no CAMERALINK after it to store it.
  if (pending) d.cameraLinks[key] = link;
  Trace("***there are %d links", static_cast<int>(d.cameraLinks.size()));
}

// ---- [CALIBRATION]

void ZELReader::ReadCalibrationSection() {
  ZELCalibrationData& calibration = *data->calibration;
  ZELCalibrationData::ItemList items;
  ZELCalibrationData::ZELFixedIntrinsics item;
  // Starts from the values staged so far, so an identity, width or height that the section leaves
  // out keeps its staged value.
  CVGString identity = calibration.StagedIdentity();
  int width = calibration.StagedWidth();
  int height = calibration.StagedHeight();
  bool seenItem = false;
  Trace("reading calibration");
  const char* message = "** calibration data read error";
  // Walks the tokens itself instead of using NextInSection, because [CALIB_ITEM] looks like a
  // section header but belongs to this section.
  while (NextToken()) {
    if (IsSection(currentToken)) {
      if (currentToken.text == "[CALIB_ITEM]") {
        // The item is not reset: a value not given repeats the previous one.
        if (seenItem) items.push_back(item);
        // Values given before the first [CALIB_ITEM] stay in item and so become the starting
        // values of the first one.
        seenItem = true;
        continue;
      }
      // Gives the foreign header back, so that the caller finds it as the start of the next
      // section.
      BackUp(1);
      break;
    }
    if (currentToken.quoted) continue;
    const std::string keyword = currentToken.text;
    if (keyword == "CALIB_IDENTITY") {
      identity = TakeValue(message).c_str();
      Trace("set ident to %s", identity.CStr());
    } else if (keyword == "CALIB_WIDTH" || keyword == "CALIB_HEIGHT") {
      const auto value = StrictCInt(TakeValue(message));
      if (!value) throw ZELReaderException(message);
      (keyword == "CALIB_WIDTH" ? width : height) = *value;
      EndOfNumbers(message, 1);
    } else if (const ZELCalibrationItemField* f = FindCalibrationItemField(keyword)) {
      // The table entry holds a pointer to a member, so one branch serves every item field; a new
      // field needs an entry in the table and no code here.
      item.*f->field = FiniteReal(TakeValue(message), message);
      EndOfNumbers(message, 1);
    } else if (IsKeyword(currentToken)) {
      Trace("unrecognised keyword %s", keyword.c_str());
    }
  }
  // Stores the last item, which no further [CALIB_ITEM] follows.
  if (seenItem) items.push_back(item);
  Trace("there are %d calibration items", static_cast<int>(items.size()));
  // Staging comes first, as ApplyCalibration is given no arguments of its own. An empty item list
  // is staged as well.
  calibration.StageCalibration(identity, width, height, items);
  calibration.ApplyCalibration();
}

// ---- [VERTICES] and [TRIANGLES]

void ZELReader::ReadVerticesSection() {
  ZELPrivateData& d = *data;
  {
    // The lock covers just the clearing and, at the end, the handing over. The parsing between
    // them fills a local list, so others are not held up by it; if it throws, d.vertices stays
    // empty.
    ZELLockGuard guard(d);
    d.vertices = hvector<ZELFloatVector3>();
  }
  hvector<ZELFloatVector3> read;
  while (NextInSection()) {
    if (IsEndAscii(currentToken)) {
      std::uint8_t endOfText = 0;
      // One byte separates the text from what follows. It has to be consumed for the file position
      // to be right, and its value is not looked at.
      ReadBlock(&endOfText, 1);
      break;
    }
    if (currentToken.quoted || currentToken.text != "DATA") continue;
    std::vector<Token> triple;
    while (NextDataTriple(triple)) {
      read.push_back(ZELFloatVector3{FiniteFloat(triple[0].text, DamagedFile), FiniteFloat(triple[1].text, DamagedFile),
                                     FiniteFloat(triple[2].text, DamagedFile)});
    }
    // NextDataTriple takes whole triples. A number still waiting here means a row of one or two
    // values, which cannot be a vertex.
    if (NumberFollows()) throw ZELReaderException(DamagedFile);
  }
  ZELLockGuard guard(d);
  d.vertices = read;
}

void ZELReader::ReadTrianglesSection() {
  ZELPrivateData& d = *data;
  {
    ZELLockGuard guard(d);
    d.triangles = hvector<ZELSimpleTriangle>();
  }
  // Indices are checked against the vertices already loaded, so [VERTICES] has to come before
  // [TRIANGLES]; without vertices no index passes.
  const long long vertexCount = static_cast<long long>(d.vertices.size());
  hvector<ZELSimpleTriangle> read;
  while (NextInSection()) {
    if (IsEndAscii(currentToken)) {
      std::uint8_t endOfText = 0;
      ReadBlock(&endOfText, 1);
      break;
    }
    if (currentToken.quoted || currentToken.text != "DATA") continue;
    // Set by DATA itself, even when no triangle follows it.
    d.hasModel = true;
    std::vector<Token> triple;
    while (NextDataTriple(triple)) {
      ZELSimpleTriangle triangle;
      for (int k = 0; k < 3; ++k) {
        const auto index = StrictDecimal(triple[static_cast<std::size_t>(k)].text);
        // With 8 vertices the indices 0 to 7 pass. The test for a missing value comes first,
        // because the others read through the optional.
        if (!index || *index < 0 || *index >= vertexCount) {
          Trace("error vertex[%d]=%lld > %lld", k, index ? *index : -1LL, vertexCount);
          ZELLockGuard guard(d);
          // Unlike the vertices, the triangles completed before the bad row are kept: they are
          // handed over before the exception leaves.
          d.triangles = read;
          throw ZELReaderException("** Triple Error");
        }
        triangle[k] = static_cast<std::int32_t>(*index);
      }
      read.push_back(triangle);
    }
    if (NumberFollows()) {
      ZELLockGuard guard(d);
      d.triangles = read;
      throw ZELReaderException("** Triple Error: a row of fewer than 3 numbers");
    }
  }
  ZELLockGuard guard(d);
  d.triangles = read;
}

// ---- [TEXTURES] and [3DMODEL]

void ZELReader::ReadTextureMaps(std::size_t count, const char* message) {
  ZELPrivateData& d = *data;
  for (std::size_t k = 0; k < count && k < d.textureWidths.size(); ++k) {
    const int w = static_cast<int>(d.textureWidths[k]);
    const int h = static_cast<int>(d.textureHeights[k]);
    // Three bytes per pixel, multiplied in 64 bits and compared with the rest of the file before
    // the image is made, so a false size cannot cause a large allocation.
    const std::uint64_t bytes = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * 3;
    if (bytes > BytesLeft()) throw ZELReaderException(message);
    ZELPrivateData::RGBImage map(w, h);
    if (bytes != 0) ReadBlock(map.begin(), bytes);
    // Taken anew for each map, after its pixels have been read, so the lock is not held during
    // file access.
    ZELLockGuard guard(d);
    d.textureMaps.push_back(map);
  }
}

void ZELReader::ReadTexturesSection() {
  ZELPrivateData& d = *data;
  {
    ZELLockGuard guard(d);
    d.textureMaps = hvector<ZELPrivateData::RGBImage>();
  }
  const char* countError = "** Number of textures value error";
  const char* coordError = "** Number of texture coords value error";
  const char* triangleError = "** Number of triangles in each texture value error";
  const char* sizeError = "** Width and height of each texture value error";
  // The two per-texture lists below loop n times, so NUMBER_OF_TEXTURES has to precede them;
  // before it they take no values.
  std::size_t n = 0;
  std::uint64_t m = 0;
  while (NextInSection()) {
    if (currentToken.quoted) continue;
    const std::string keyword = currentToken.text;
    if (keyword == "NUMBER_OF_TEXTURES") {
      const auto value = StrictCUnsigned(TakeValue(countError));
      // Every map needs its own values in the text that follows.
      if (!value || *value > tokens.size() - cursor) throw ZELReaderException(countError);
      n = static_cast<std::size_t>(*value);
      const int count = static_cast<int>(n);
      d.mapTriangleCounts = hvector<unsigned int>(count, 0u);
      d.mapTriangles = hvector<ZELSimpleTriangle*>(count, nullptr);
      d.textureHeights = hvector<unsigned int>(count, 0u);
      d.textureWidths = hvector<unsigned int>(count, 0u);
      EndOfNumbers(countError, 1);
    } else if (keyword == "NUMBER_OF_TEXTURE_COORDS") {
      const auto value = StrictCUnsigned(TakeValue(coordError));
      // A texture coordinate is two 4-byte floats in the tail, so a file with 800 bytes left can
      // hold at most 100. The check stands before the array is sized.
      if (!value || *value > BytesLeft() / 8) throw ZELReaderException(coordError);
      m = *value;
      d.texCoords = hvector<ZELFloatVector2>(static_cast<int>(m), ZELFloatVector2{});
      EndOfNumbers(coordError, 1);
    } else if (keyword == "NUMBER_OF_TRIANGLES_IN_EACH_TEXTURE") {
      std::uint64_t sum = 0;
      for (std::size_t k = 0; k < n; ++k) {
        const auto value = StrictCUnsigned(TakeValue(triangleError));
        if (!value || *value > BytesLeft() / 12) throw ZELReaderException(triangleError);
        sum += *value;
        // A triangle takes three 4-byte indices, 12 bytes. Checking the sum at every step covers
        // counts that fit singly but not together, and keeps the sum from wrapping.
        if (sum > BytesLeft() / 12) throw ZELReaderException(triangleError);
        d.mapTriangleCounts[k] = static_cast<unsigned int>(*value);
      }
      EndOfNumbers(triangleError, n);
    } else if (keyword == "WIDTH_AND_HEIGHT_OF_EACH_TEXTURE") {
      for (std::size_t k = 0; k < n; ++k) {
        const auto w = StrictCUnsigned(TakeValue(sizeError));
        const auto h = StrictCUnsigned(TakeValue(sizeError));
        // The order matters: the sides are limited before they are multiplied, so the product
        // cannot overflow.
        if (!w || !h || *w > kMaxMapSide || *h > kMaxMapSide || *w * *h * 3 > BytesLeft())
          throw ZELReaderException(sizeError);
        d.textureWidths[k] = static_cast<unsigned int>(*w);
        d.textureHeights[k] = static_cast<unsigned int>(*h);
      }
      EndOfNumbers(sizeError, 2 * n);
    } else if (IsEndAscii(currentToken)) {
      std::uint8_t endOfText = 0;
      ReadBlock(&endOfText, 1);
      // Checked again with the tail's real start, now that the separating byte is consumed. The
      // tail then holds the coordinates, the triangle indices and the pixel maps, in that order.
      if (m > BytesLeft() / 8) throw ZELReaderException(coordError);
      std::vector<float> uv(static_cast<std::size_t>(m) * 2);
      ReadBlock(uv.data(), m * 8);
      hvector<ZELFloatVector2> coords;
      coords.reserve(static_cast<std::size_t>(m));
      // Raw bytes can form a NaN or an infinity, which the text conversions would not have let
      // through, so the binary values get their own test.
      if (!std::all_of(uv.begin(), uv.end(), [](float x) { return std::isfinite(x); }))
        throw ZELReaderException(coordError);
      for (std::size_t i = 0; i < m; ++i) coords.push_back(ZELFloatVector2{uv[2 * i], uv[2 * i + 1]});

      // The index block holds the triangles of all textures one after another, so its length is
      // the sum of the counts.
      std::uint64_t total = 0;
      for (std::size_t k = 0; k < d.mapTriangleCounts.size(); ++k) total += d.mapTriangleCounts[k];
      if (total > BytesLeft() / 12) throw ZELReaderException(triangleError);
      std::vector<std::int32_t> indices(static_cast<std::size_t>(total) * 3);
      ReadBlock(indices.data(), total * 12);
      hvector<ZELSimpleTriangle> triangles;
      triangles.reserve(static_cast<std::size_t>(total));
      for (std::size_t i = 0; i < total; ++i) {
        ZELSimpleTriangle t(indices[3 * i], indices[3 * i + 1], indices[3 * i + 2]);
        // These index the texture coordinates, not the vertices, so the limit is m.
        for (int c = 0; c < 3; ++c)
          if (t[c] < 0 || static_cast<std::uint64_t>(t[c]) >= m) throw ZELReaderException(coordError);
        triangles.push_back(t);
      }
      {
        ZELLockGuard guard(d);
        d.texCoords = coords;
        d.texCoordTriangles = triangles;
        triangles = hvector<ZELSimpleTriangle>();
        // mapTriangles will hold raw pointers into this list, so the address is taken after the
        // list is in its final place. Whoever resizes or replaces texCoordTriangles later has to
        // set the pointers again.
        ZELSimpleTriangle* base = d.texCoordTriangles.data();
        std::uint64_t start = 0;
        for (std::size_t k = 0; k < d.mapTriangleCounts.size(); ++k) {
          // Each texture's triangles begin where the previous ones end: counts of 4, 0 and 3 give
          // the offsets 0, 4 and 4.
          d.mapTriangles[k] = base + start;
          start += d.mapTriangleCounts[k];
        }
        d.textured = true;
      }
      // Called after the guard's block has closed, since ReadTextureMaps takes the lock itself for
      // each map.
      ReadTextureMaps(n, sizeError);
    }
  }
}

void ZELReader::Read3DModelSection() {
  ZELPrivateData& d = *data;
  {
    ZELLockGuard guard(d);
    d.textureMaps = hvector<ZELPrivateData::RGBImage>();
  }
  const char* countError = "** Number of textures value error";
  const char* sizeError = "** Width and height of each texture value error";
  const char* dataError = "** binary data size error";
  std::size_t n = 0;
  std::uint64_t size = 0;
  // Sizes of an earlier texture section are dropped, so ReadTextureMaps cannot meet old entries
  // when this section gives none.
  d.textureHeights = hvector<unsigned int>();
  d.textureWidths = hvector<unsigned int>();
  while (NextInSection()) {
    if (currentToken.quoted) continue;
    const std::string keyword = currentToken.text;
    if (keyword == "NUMBER_OF_TEXTURES") {
      const auto value = StrictCUnsigned(TakeValue(countError));
      if (!value || *value > tokens.size() - cursor) throw ZELReaderException(countError);
      n = static_cast<std::size_t>(*value);
      d.textureHeights = hvector<unsigned int>(static_cast<int>(n), 0u);
      d.textureWidths = hvector<unsigned int>(static_cast<int>(n), 0u);
      EndOfNumbers(countError, 1);
    } else if (keyword == "WIDTH_AND_HEIGHT_OF_EACH_TEXTURE") {
      for (std::size_t k = 0; k < n; ++k) {
        const auto w = StrictCUnsigned(TakeValue(sizeError));
        const auto h = StrictCUnsigned(TakeValue(sizeError));
        if (!w || !h || *w > kMaxMapSide || *h > kMaxMapSide || *w * *h * 3 > BytesLeft())
          throw ZELReaderException(sizeError);
        d.textureWidths[k] = static_cast<unsigned int>(*w);
        d.textureHeights[k] = static_cast<unsigned int>(*h);
      }
      EndOfNumbers(sizeError, 2 * n);
    } else if (keyword == "BINARY_MODEL_DATASIZE") {
      const auto value = StrictCUnsigned(TakeValue(dataError));
      if (!value || *value > BytesLeft() || *value > static_cast<std::uint64_t>(INT_MAX))
        throw ZELReaderException(dataError);
      size = *value;
      EndOfNumbers(dataError, 1);
    } else if (IsEndAscii(currentToken)) {
      std::uint8_t endOfText = 0;
      ReadBlock(&endOfText, 1);
      ReadTextureMaps(n, sizeError);
      // The size was checked while the maps were still unread; they have since used up part of the
      // rest, so it is compared again before the buffer is made.
      if (size > BytesLeft()) throw ZELReaderException(dataError);
      std::string bytes(static_cast<std::size_t>(size), '\0');
      ReadBlock(bytes.data(), size);
      // The model is parsed from a copy in memory, so ReadBinaryModel sees exactly the declared
      // bytes and cannot run on into the rest of the file, whose position is already behind the
      // model.
      std::istringstream model(bytes);
      d.ReadBinaryModel(model);
    }
  }
}

// ---- [POINT_CLOUD]

void ZELReader::ReadPointCloudSection() {
  ZELPrivateData& d = *data;
  const char* message = "** Number of cloud points value error";
  // Reads one count and limits it by the bytes left, at bytesEach per entry: 12 for three floats,
  // 3 for a colour. The caller allocates straight from the result, so the limit has to be applied
  // here.
  const auto count = [&](std::uint64_t bytesEach) {
    const auto value = StrictCUnsigned(TakeValue(message));
    if (!value || *value > BytesLeft() / bytesEach || *value > static_cast<std::uint64_t>(INT_MAX))
      throw ZELReaderException(message);
    EndOfNumbers(message, 1);
    return static_cast<int>(*value);
  };
  while (NextInSection()) {
    if (IsEndAscii(currentToken)) {
      std::uint8_t endOfText = 0;
      ReadBlock(&endOfText, 1);
      break;
    }
    if (currentToken.quoted) continue;
    const std::string keyword = currentToken.text;
    if (keyword == "NUM_POINTS") {
      // Sizes the list and fills it with zeros, as do the two below; a repeated keyword replaces
      // the list.
      d.pointCloudPositions = hvector<ZELFloatVector3>(count(12), ZELFloatVector3{});
    } else if (keyword == "NUM_POINT_NORMALS") {
      d.pointCloudNormals = hvector<ZELFloatVector3>(count(12), ZELFloatVector3{});
    } else if (keyword == "NUM_POINT_COLS") {
      d.pointCloudColours = hvector<ZELPrivateData::RGBPixel>(count(3), ZELPrivateData::RGBPixel(0, 0, 0));
    }
  }
  // Normals and colours belong to the points, one each, or are absent.
  const std::size_t points = d.pointCloudPositions.size();
  // Tested after the loop, so the three counts may come in any order. With 100 points, 100 normals
  // and no colours pass, while 99 normals are refused.
  if ((!d.pointCloudNormals.empty() && d.pointCloudNormals.size() != points) ||
      (!d.pointCloudColours.empty() && d.pointCloudColours.size() != points))
    throw ZELReaderException(message);
}
