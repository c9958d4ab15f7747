/*
 * Saves the engine's project data as labelled text lines, followed where needed by an END_ASCII
 * line, a marker byte and binary arrays. A caller opens a path, writes the project and commits, in
 * that order. The project is checked before the first line goes out, and the writing steps rely on
 * those checks when they index paired lists. Output collects in a temporary file that replaces the
 * target only at the commit, so a failure before then leaves no half-written project under the
 * final name. Refusals are thrown as exceptions that carry the file's name and the cause.
 */
#include "engine/ZELWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <locale>
#include <ostream>
#include <streambuf>
#include <vector>

#include "cameras/ZELCalibrationData.h"
#include "core/CVGAtomicOutputFile.h"
#include "core/CVGSaveTarget.h"
#include "core/CVGShownText.h"
#include "core/Trace.h"
#include "engine/ZELPrivateData.h"
#include "engine/ZELReader.h"

namespace {

using RGBPixel = ZELPrivateData::RGBPixel;
static_assert(sizeof(RGBPixel) == 3, "RGB pixels are written as three bytes");
// These arrays are written straight from memory, so padding or a wider member would change the
// file's layout.
static_assert(sizeof(ZELFloatVector3) == 12 && sizeof(ZELFloatVector2) == 8 &&
              sizeof(ZELSimpleTriangle) == 12);

static_assert(std::endian::native == std::endian::little, "binary blocks are little-endian");

// Follows the END_ASCII line as a single byte and separates the text from the binary part.
constexpr char EndOfText = 0x1A;
// The most plain bytes of a line record the reader takes.
constexpr std::size_t LineLimit = 999;
// GEOM_QUALITY is left out of the file when it equals this, so the number has to agree with what a
// reader assumes for an absent line. The same goes for the solid colour below.
constexpr unsigned DefaultGeomQuality = 90;
// The largest mask side the reader takes.
constexpr int MaxImageSide = 65535;
constexpr int DefaultSolidColour = 14737632;

// Twelve significant digits with a point whatever the locale: 0.1 gives "0.1" and a third gives
// "0.333333333333". That is enough to bring a float back exactly, while a double is rounded.
std::string Real(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 12);
  return std::string(text, result.ptr);
}

// The buffer holds any 64-bit value in the two bases used here, 10 and 16; base 2 could need more
// than 32 characters.
template <class Int>
std::string Integer(Int value, int base = 10) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value, base);
  return std::string(text, result.ptr);
}

const char* Bool(bool value) { return value ? "true" : "false"; }

// Nothing is escaped: CheckProject has already refused values that contain a quote or a line
// break.
std::string Quoted(std::string_view value) { return "\"" + std::string(value) + "\""; }

// A string's text; a null string (a photograph added without a path or name)
// reads as empty.
std::string_view Text(const CVGString& s) {
  const char* text = s.CStr();
  return text != nullptr ? std::string_view(text) : std::string_view();
}

// The photograph a working copy was made from, else path.
CVGString OriginalPath(const ZELPrivateData& d, const CVGString& path) {
  const int copy = d.subsampler.FindImage(path);
  return copy >= 0 ? d.subsampler.PhotographPath(copy) : path;
}

}  // namespace

ZELWriter::ZELWriter(ZELPrivateData& engineData) : data(&engineData) {
  line.imbue(std::locale::classic());
}

ZELWriter::~ZELWriter() { Close(); }

void ZELWriter::Close() noexcept {
  // The temporary goes with the file unless it was committed.
  file.reset();
  cipher.Release();
}

void ZELWriter::Open(const std::filesystem::path& path) {
  Close();
  fileName = path;
  file = std::make_unique<CVGAtomicOutputFile>(path);
  target = file->File();
  if (file->ReadOnly()) {
    // Copied out first, because Close destroys the file object that knows the reason. The cause
    // below is taken before Close for the same reason.
    const CVGFileFailure refusal = file->Failure({});
    Close();
    throw CVGFileException(refusal);
  }
  if (!file->IsOpen()) {
    const std::string cause = file->Refused() ? file->Refusal() : CVGSystemCause(file->Error());
    Close();
    throw ZELWriterException(path, cause);
  }
  file->Output();
}

void ZELWriter::Commit() {
  if (!IsOpen()) Refuse("write error");
  // Finish comes before the mask check below, which measures the temporary on disk. A stream that
  // has already failed is not finished at all.
  const bool complete = !file->Output().fail() && file->Finish();
  if (!complete) {
    const std::string failure = WriteFailure();
    Close();
    Refuse(failure);
  }
  // The reader holds the masks' runs to what the file's size allows.
  std::uint64_t runBytes = 0;
  for (int n = 0; n < data->GetImageCount(); ++n) {
    const ZELPrivateData::PackedMask& mask = std::as_const(data->masks)[static_cast<std::size_t>(n)];
    if (data->IsImageMasked(n) && mask.HasBody()) runBytes += mask.Body()->RunCount() * sizeof(CVGPackedRun);
  }
  // Run memory up to the floor passes without a look at the file. Above it, the allowance is the
  // floor plus a fixed number of bytes for each byte of the file, and a size that cannot be read
  // counts as a refusal. This happens before the commit, so the previous project file is still in
  // place when the save is refused.
  struct stat written {};
  if (runBytes > ZELReader::FloorBytes &&
      (::stat(file->Temporary().c_str(), &written) != 0 ||
       runBytes > ZELReader::BytesPerFileByte * static_cast<std::uint64_t>(written.st_size) + ZELReader::FloorBytes)) {
    Close();
    Refuse("masks take more memory than a file of its size may ask for");
  }
  if (!file->Commit()) {
    const std::string failure = WriteFailure();
    Close();
    Refuse(failure);
  }
  file.reset();
}

std::string ZELWriter::WriteFailure() const {
  const int number = file ? file->Error() : 0;
  return number != 0 ? "write error: " + CVGSystemCause(number) : std::string("write error");
}

void ZELWriter::Refuse(const std::string& why) const { throw CVGFileException(fileName, CVGCannotSave, why); }

void ZELWriter::Line(std::string_view text, bool blankLineAfter) {
  // The limit counts the line feeds too: a text of 998 bytes passes with one feed (999), but with
  // a blank line after it the longest is 997.
  if (text.size() + (blankLineAfter ? 2 : 1) > LineLimit) Refuse("line too long: " + std::string(text.substr(0, 80)));
  line << text << '\n';
  if (blankLineAfter) line << '\n';
  // A write the file refused fails with the file's cause, as in Block.
  try {
    cipher.WriteLine(file->Output(), line);
  } catch (const CVGException&) {
    if (file->Output().fail()) Refuse(WriteFailure());
    throw;
  }
}

void ZELWriter::Block(const void* bytes, std::size_t count) {
  // The cipher layer sees only a failed stream; the cause is the file's.
  try {
    cipher.WriteBlock(file->Output(), bytes, count);
  } catch (const CVGException&) {
    // Unlike in Line, any exception of the cipher layer is reported here as a write failure. The
    // test below catches a stream that failed without an exception.
    Refuse(WriteFailure());
  }
  if (file->Output().fail()) Refuse(WriteFailure());
}

// ---- checks

void ZELWriter::CheckProject() const {
  // Finds what the reader would not take back while nothing has been written yet. A new field that
  // holds free text, or a list that must match another in length, needs its check here, because
  // the writing methods index without testing.
  const ZELPrivateData& d = *data;
  // An image of -1 means the value belongs to the whole project. For PATH, the key (4), colon and
  // space (2), quotes (2) and line feed (1) leave 990 bytes for the value, the same limit that
  // Line would enforce later.
  auto checkValue = [&](const char* key, std::string_view value, int image, bool quoted) {
    const std::string where = std::string(key) + (image >= 0 ? " of image " + Integer(image) : "");
    // A path is shown with its end, where its file name is.
    const bool isPath = std::strcmp(key, "PATH") == 0 || std::strcmp(key, "SILHOUETTE") == 0;
    auto shown = [&] { return isPath ? CVGShownPath(value) : CVGShownText(value); };
    if (value.find_first_of(quoted ? "\"\r\n" : "\r\n") != std::string_view::npos)
      Refuse(where + " cannot be stored: " + shown());
    // "KEY: " + value (+ quotes) + its line feed.
    if (std::strlen(key) + 2 + value.size() + (quoted ? 2 : 0) + 1 > LineLimit)
      Refuse(where + " is too long: " + shown());
  };
  if (d.calibration != nullptr && d.calibration->IsCalibrated()) {
    // The identity the block is written with, quoted.
    const ZELCalibrationData& c = *d.calibration;
    checkValue("CALIB_IDENTITY", Text(c.StagedItems().empty() ? c.ActiveIdentity() : c.StagedIdentity()), -1,
               true);
    // A rehearsal of the calibration block: it is produced into a string just to measure its
    // lines, up to the first empty one, where WriteZELFile stops as well.
    std::ostringstream block;
    block.imbue(std::locale::classic());
    d.calibration->WriteItems(block);
    std::istringstream lines(block.str());
    std::string text;
    while (std::getline(lines, text) && !text.empty())
      if (text.size() + 1 > LineLimit) Refuse("calibration line is too long: " + CVGShownText(text));
  }
  // Counts, sizes and qualities the reader refuses at 0 or less.
  const std::pair<const char*, int> counts[] = {
      {"NX", d.nx}, {"NY", d.ny}, {"NZ", d.nz}, {"MAX_VERTICES", d.maxVertices}, {"N_TEXTURES", d.nTextures},
      {"MAX_TRIANGLES", d.maxTriangles}, {"TEXT_QUALITY", d.textQuality}, {"GEOM_QUALITY", d.geomQuality},
      {"TEXTURE_MAP_SIZE", d.textureMapSize}, {"N_CORRESPONDENCES", d.nCorrespondences}};
  for (const auto& [key, value] : counts)
    if (value < 1) Refuse(std::string(key) + " is not positive: " + Integer(value));
  if (d.initTriangles < 0) Refuse("INIT_TRIANGLES is negative: " + Integer(d.initTriangles));
  // The negated comparison refuses not-a-number along with zero and negative values.
  if (!(d.lensMM > 0.0)) Refuse("LENS_MM is not positive: " + Real(d.lensMM));
  if (!(d.ccdMaxMM > 0.0)) Refuse("CCD_MAX_MM is not positive: " + Real(d.ccdMaxMM));
  const int images = d.GetImageCount();
  for (int n = 0; n < images; ++n) {
    const std::size_t i = static_cast<std::size_t>(n);
    if ((d.flags[i] & ZELPrivateData::CameraSolved) != 0 &&
        !(d.cameras[i].Intrinsics().Fx() > 0.0 && d.cameras[i].Intrinsics().Fy() > 0.0))
      Refuse("focal length of solved image " + Integer(n) + " is not positive");
    checkValue("PATH", Text(OriginalPath(d, d.paths[i])), n, true);
    // Checked only when it differs from the photograph's path, since WriteImage writes the line
    // only then.
    if (d.silhouettePaths[i] != d.paths[i])
      checkValue("SILHOUETTE", Text(OriginalPath(d, d.silhouettePaths[i])), n, true);
    checkValue("NAME", Text(d.names[i]), n, true);
    // WriteImage walks the mat points and takes the image point at the same index, so the two
    // lists must be equally long.
    if (d.patternMatPoints[i].size() != d.patternImagePoints[i].size())
      Refuse("pattern points of image " + Integer(n) + " are not paired");
    if ((d.flags[i] & ZELPrivateData::HasMask) != 0 && d.masks[i].HasBody()) {
      const auto* body = d.masks[i].Body();
      // Sums and products are 64-bit because the area of an allowed mask can pass the int range:
      // 65535 by 65535 is 4294836225.
      std::uint64_t total = 0;
      for (const CVGPackedRun& run : body->Runs()) total += run.count;
      if (total != static_cast<std::uint64_t>(body->Width()) * static_cast<std::uint64_t>(body->Height()))
        Refuse("mask of image " + Integer(n) + " does not cover its image");
      if (body->Width() > MaxImageSide || body->Height() > MaxImageSide)
        Refuse("mask of image " + Integer(n) + " is too large");
    }
    // The markup list may be shorter than the image list; an image beyond its end simply has none.
    if (i < d.markup.size()) {
      const auto& m = d.markup[i];
      if (m.markerIds.size() > m.markerPositions.size())
        Refuse("markers of image " + Integer(n) + " have no positions");
      // Sorting a copy brings equal ids side by side for the duplicate test and leaves the
      // project's marker order alone.
      std::vector<int> ids(m.markerIds.begin(), m.markerIds.end());
      for (int id : ids)
        if (id < 0 || id == INT_MAX) Refuse("marker id of image " + Integer(n) + " out of range");
      std::sort(ids.begin(), ids.end());
      const auto repeated = std::adjacent_find(ids.begin(), ids.end());
      if (repeated != ids.end()) Refuse("marker id " + Integer(*repeated) + " of image " + Integer(n) + " repeated");
    }
  }
  // A link is keyed by its smaller image number first. With three images, (0, 2) passes, while (2,
  // 0), (1, 1) and (1, 3) are refused.
  for (const auto& [key, link] : d.cameraLinks)
    if (!(key.first >= 0 && key.first < key.second && key.second < images))
      Refuse("camera link " + Integer(key.first) + " " + Integer(key.second) + " names no pair of images");
  const std::size_t points = d.pointCloudPositions.size();
  // Normals and colours may be missing altogether, but if present there must be one per point, as
  // their binary blocks carry no lengths of their own.
  if ((!d.pointCloudNormals.empty() && d.pointCloudNormals.size() != points) ||
      (!d.pointCloudColours.empty() && d.pointCloudColours.size() != points))
    Refuse("point cloud normals or colours do not match its points");

  // Must stay the same condition as in WriteModel, which chooses the format by it. The binary
  // format stores the pixels of one map only, hence the test for exactly one, and the checks
  // further down concern the text format.
  const bool model3D = (d.texturePatches.get() != nullptr && d.textured) || !d.baseTriangles.empty();
  if (model3D) {
    if (d.textured && d.textureMaps.size() != 1) throw CVGException("inconsistent zel data");
    return;
  }
  if (d.hasModel) {
    const hvector<ZELFloatVector3> vertices = d.GetVertices();
    const hvector<ZELSimpleTriangle> triangles = d.GetTriangles();
    for (const ZELSimpleTriangle& t : triangles)
      for (int c = 0; c < 3; ++c)
        if (t.v[c] < 0 || static_cast<std::size_t>(t.v[c]) >= vertices.size())
          Refuse("triangle index " + Integer(t.v[c]) + " outside the vertices");
  }
  if (d.textured) {
    if (d.mapTriangleCounts.size() != d.textureMaps.size())
      Refuse("texture triangle counts do not match the maps");
    // The counts split one triangle list into a stretch per map, so they must add up to its
    // length.
    std::uint64_t total = 0;
    for (unsigned c : d.mapTriangleCounts) total += c;
    if (total != d.texCoordTriangles.size()) Refuse("texture triangle counts do not match the triangles");
    for (const ZELSimpleTriangle& t : d.texCoordTriangles)
      for (int c = 0; c < 3; ++c)
        if (t.v[c] < 0 || static_cast<std::size_t>(t.v[c]) >= d.texCoords.size())
          Refuse("texture triangle index " + Integer(t.v[c]) + " outside the texture coordinates");
    // Built exactly as WriteModel builds it, since all counts share one line and many maps could
    // overrun the limit.
    std::string counts;
    for (unsigned c : d.mapTriangleCounts) counts += Integer(c) + " ";
    if (counts.size() + 1 > LineLimit) Refuse("too many texture maps");
  }
}

// ---- writing

void ZELWriter::WriteZELFile(unsigned major, unsigned minor, std::string_view password) {
  if (!IsOpen()) Refuse("the file is not open");
  CheckProject();
  ZELPrivateData& d = *data;
  Trace("writing ZEL file");
  // Has to precede the first Line, because each line passes through the cipher.
  cipher.SetUpEncryption(password);

  Line("[VERSION]");
  Line("ZEL: " + Integer(major) + "." + Integer(minor), true);

  Line("[LENS]");
  Line("DATA_SOURCE: " + Integer(d.dataSource));
  Line("MAT_THICKNESS: " + Real(d.matThickness));
  Line("LENS_MM: " + Real(d.lensMM));
  Line("CCD_MAX_MM: " + Real(d.ccdMaxMM));
  Line(std::string("CAMERAS_RECALCULATED: ") + (d.camerasRecalculated ? "1" : "0"), true);
  Line("MAT_UNITS_MM: " + Real(d.matUnitsMM));
  if (d.usingUserIntrinsics) Line("USING_USER_INTRINSICS: 1");

  if (d.calibration != nullptr && d.calibration->IsCalibrated()) {
    Line("[CALIBRATION]");
    std::ostringstream block;
    block.imbue(std::locale::classic());
    d.calibration->WriteItems(block);
    std::istringstream lines(block.str());
    std::string text;
    while (std::getline(lines, text) && !text.empty()) {
      Trace("writing %s", text.c_str());
      Line(text);
    }
  }

  Line("[MASKING]");
  Line("BACKGROUND_THRESHOLD: " + Real(d.backgroundThreshold));
  Line(std::string("USE_COLOUR_NORMALISATION: ") + Bool(d.useColourNormalisation));
  Line(std::string("USE_SUBSAMPLED_IMAGES: ") + Bool(d.useSubsampledImages));

  Line("[SURFACE]");
  Line("NX: " + Integer(d.nx));
  Line("NY: " + Integer(d.ny));
  Line("NZ: " + Integer(d.nz));
  Line("MAX_VERTICES: " + Integer(d.maxVertices));
  Line("START_HEIGHT: " + Real(d.startHeight));
  Line("LOWER_BOUND: " + Real(d.lowerBound));
  Line("N_TEXTURES: " + Integer(d.nTextures), true);
  Line("MAX_TRIANGLES: " + Integer(d.maxTriangles), true);
  Line("INIT_TRIANGLES: " + Integer(d.initTriangles), true);
  // Written only when it differs from zero, so an absent line has to read as zero.
  if (d.maxError != 0.0f) Line("MAX_ERROR: " + Real(d.maxError), true);
  if (d.geomQuality != static_cast<int>(DefaultGeomQuality)) Line("GEOM_QUALITY: " + Integer(d.geomQuality), true);

  Line("[TEXTURE]");
  Line("TEXT_QUALITY: " + Integer(d.textQuality), true);
  Line(std::string("TONE_CORRECT_TEXTURE: ") + Bool(d.toneCorrectTexture));
  Line(std::string("USE_GL_HARDWARE_ACCELERATION: ") + Bool(d.useGLHardwareAcceleration));
  Line("BACKGROUND_COLOUR: " + Integer(d.backgroundColour), true);
  Line("CLIPPLANE_COLOUR: " + Integer(d.clipPlaneColour), true);
  Line("LINE_COLOUR: " + Integer(d.lineColour), true);
  if (d.solidColour != DefaultSolidColour) Line("SOLID_COLOUR: " + Integer(d.solidColour), true);
  Line("MASK_COLOUR: " + Integer(d.maskColour), true);
  Line("TEXTURE_MAP_SIZE: " + Integer(d.textureMapSize), true);

  Line("[SOLVER]");
  Line("N_CORRESPONDENCES: " + Integer(d.nCorrespondences), true);
  Line("[THRESHOLDS]");
  Line("PATTERN_THRESHOLD: " + Real(d.patternThreshold));
  Line("DECIMATION_THRESHOLD: " + Real(d.decimationThreshold), true);

  if (!d.cameraLinks.empty()) {
    Trace("saving %d links", static_cast<int>(d.cameraLinks.size()));
    Line("[CAMERALINKS]");
    for (const auto& [key, link] : d.cameraLinks) {
      Trace("saving %d %d", key.first, key.second);
      // Holds the two image numbers, the weight, nine rotation values row by row and three of the
      // translation. At twelve digits each this stays far below the line limit, so CheckProject
      // has no length test for it. The INLIER_ID lines that follow belong to this link.
      std::string text = "CAMERALINK: " + Integer(key.first) + " " + Integer(key.second) + " " + Real(link.weight);
      const auto& R = link.relativeMotion.Rotation();
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) text += " " + Real(R(r, c));
      const auto& t = link.relativeMotion.Translation();
      for (int k = 0; k < 3; ++k) text += " " + Real(t[k]);
      Line(text);
      for (int id : link.inlierMarkerIds) Line("INLIER_ID: " + Integer(id));
    }
  }

  for (int n = 0; n < d.GetImageCount(); ++n) WriteImage(n);

  if (!d.pointCloudPositions.empty()) {
    Line("[POINT_CLOUD]");
    // Only the counts go here; the points themselves follow at the very end of the file. Absent
    // normals or colours are recorded as 0.
    Line("NUM_POINTS: " + Integer(d.pointCloudPositions.size()), true);
    Line("NUM_POINT_NORMALS: " + Integer(d.pointCloudNormals.size()), true);
    Line("NUM_POINT_COLS: " + Integer(d.pointCloudColours.size()), true);
  }

  WriteModel();
  cipher.Release();
  // The point cloud's writes do not test the stream themselves, so this is where their failure is
  // reported.
  if (file->Output().fail()) Refuse(WriteFailure());
  Trace("finished writing ZEL file");
}

void ZELWriter::WriteImage(int n) {
  const ZELPrivateData& d = *data;
  const std::size_t i = static_cast<std::size_t>(n);
  auto original = [&](const CVGString& path) { return OriginalPath(d, path); };
  Line("[IMAGE]");
  Line("PATH: " + Quoted(Text(original(d.paths[i]))));
  if (d.silhouettePaths[i] != d.paths[i]) Line("SILHOUETTE: " + Quoted(Text(original(d.silhouettePaths[i]))));
  if (!Text(d.names[i]).empty()) Line("NAME: " + Quoted(Text(d.names[i])));
  // The flag word as the unsigned 32-bit number it is.
  Line("STATUS: " + Integer(static_cast<std::uint32_t>(d.flags[i])));
  const CVGPerspectiveCameraModel& camera = d.cameras[i];
  const CVGIntrinsicMatrix& K = camera.Intrinsics();
  Line("FX: " + Real(K.Fx()));
  Line("FY: " + Real(K.Fy()));
  Line("X0: " + Real(K.PrincipalPoint()[0]));
  Line("Y0: " + Real(K.PrincipalPoint()[1]), true);
  Line("WEIGHT: " + Real(d.weights[i]));
  // An unsolved photograph gets the default-constructed pose, whatever its camera holds, while its
  // focal lengths and principal point are written as they stand.
  CVGEuclideanTransformation3D pose;
  if ((d.flags[i] & ZELPrivateData::CameraSolved) != 0) pose = camera.Pose();
  Line("ROTATION: ");
  const auto& R = pose.Rotation();
  for (int r = 0; r < 3; ++r) Line(Real(R(r, 0)) + " " + Real(R(r, 1)) + " " + Real(R(r, 2)), r == 2);
  Line("DISPLACEMENT: ");
  const auto& t = pose.Translation();
  Line(Real(t[0]) + " " + Real(t[1]) + " " + Real(t[2]), true);
  const auto& mat = d.patternMatPoints[i];
  const auto& image = d.patternImagePoints[i];
  for (std::size_t k = 0; k < mat.size(); ++k)
    Line("PATTERN_POINT: " + Real(mat[k][0]) + " " + Real(mat[k][1]) + " " + Real(mat[k][2]) + " " +
         Real(image[k][0]) + " " + Real(image[k][1]));
  if (!d.markup.empty() && i < d.markup.size()) {
    const auto& m = d.markup[i];
    if (!m.markerIds.empty()) {
      Trace("have markers!");
      for (std::size_t k = 0; k < m.markerIds.size(); ++k) {
        const ZELFloatVector2& p = m.markerPositions[k];
        Line("MARKER_POINT: " + Integer(m.markerIds[k]) + " " + Real(p.x) + " " + Real(p.y), true);
        Trace("wrote %d %f %f", m.markerIds[k], static_cast<double>(p.x), static_cast<double>(p.y));
      }
    }
    // A cluster of -1 means none, and the line is left out.
    if (m.clusterId != -1) Line("CLUSTER_ID: " + Integer(m.clusterId));
  }
  if ((d.flags[i] & ZELPrivateData::HasMask) == 0) return;
  // A photograph flagged as masked but without a body is written as 0 by 0 with the single number
  // 0.
  const auto* body = d.masks[i].HasBody() ? d.masks[i].Body() : nullptr;
  const int w = body != nullptr ? body->Width() : 0;
  const int h = body != nullptr ? body->Height() : 0;
  Line("WIDTH: " + Integer(w) + " HEIGHT: " + Integer(h), true);
  Line("DATA: ");
  std::string text;
  int onLine = 0;
  // Runs are written as hexadecimal lengths of alternating value, starting with value 1. Starting
  // acc at 1 makes the first number the true length, so a mask that begins with another value
  // starts with 0; later numbers are the length less one. Ten pixels of 1 and then twenty of 0
  // give "a" and "13"; five of 0 and then three of 1 give "0", "4" and "2".
  std::uint64_t acc = 1;
  std::uint8_t value = 1;
  if (body != nullptr) {
    for (const CVGPackedRun& run : body->Runs()) {
      if (run.value == value) {
        // Neighbouring runs of equal value are joined, as the numbers carry no value and a reader
        // has to switch at each one.
        acc += run.count;
        continue;
      }
      text += Integer(acc - 1, 16) + "\t";
      value = run.value;
      acc = run.count;
      // Eight numbers to a line keep a large mask within the line limit.
      if (++onLine == 8) {
        Line(text);
        text.clear();
        onLine = 0;
      }
    }
  }
  // The last run is still pending when the loop ends, so this line is never empty, even right
  // after a full line of eight.
  text += Integer(acc - 1, 16);
  Line(text, true);
}

void ZELWriter::WriteModel() {
  ZELPrivateData& d = *data;
  const ZELPrivateData& cd = d;  // reads that must not unshare the lists
  bool endWritten = false;
  const bool model3D = (d.texturePatches.get() != nullptr && d.textured) || !d.baseTriangles.empty();
  auto sizeLines = [&] {
    Line("WIDTH_AND_HEIGHT_OF_EACH_TEXTURE: ");
    for (const auto& map : cd.textureMaps) Line(Integer(map.Width()) + " " + Integer(map.Height()));
  };
  auto pixels = [&](const ZELPrivateData::RGBImage& map) {
    // The factors are widened before multiplying. A map of 2048 by 2048 takes 12582912 bytes.
    Block(map.cbegin(), static_cast<std::size_t>(map.Width()) * static_cast<std::size_t>(map.Height()) * 3);
  };
  if (model3D) {
    // Maps left over from an earlier texture are dropped from the engine data itself, so the
    // texture count below is 0. The lock is held because this changes the project while saving.
    if (!d.textured) {
      ZELLockGuard guard(d);
      d.textureMaps = hvector<ZELPrivateData::RGBImage>();
    }
    std::ostringstream binary(std::ios::binary);
    // Serialised into memory first, because the text part has to state its size before any binary
    // data.
    d.WriteBinaryModel(binary, hvector<CVGString>(), 1000, false);
    const std::string model = binary.str();
    Trace("binary data size %d", static_cast<int>(model.size()));
    Line("[3DMODEL]");
    Line("BINARY_MODEL_DATASIZE: " + Integer(model.size()));
    Line("NUMBER_OF_TEXTURES: " + Integer(d.textureMaps.size()));
    sizeLines();
    Line("END_ASCII");
    Block(&EndOfText, 1);
    endWritten = true;
    // The pixels come before the model in the file, although the size of the model is announced
    // first.
    if (d.textured) pixels(cd.textureMaps[0]);
    Block(model.data(), model.size());
  } else {
    if (d.hasModel) {
      Line("[VERTICES]");
      Line("DATA:");
      const hvector<ZELFloatVector3> vertices = cd.GetVertices();
      for (const ZELFloatVector3& v : vertices) Line(Real(v.x) + " " + Real(v.y) + " " + Real(v.z));
      Line("[TRIANGLES]");
      Line("DATA:");
      const hvector<ZELSimpleTriangle> triangles = cd.GetTriangles();
      for (const ZELSimpleTriangle& t : triangles)
        Line(Integer(t.v[0]) + " " + Integer(t.v[1]) + " " + Integer(t.v[2]));
    }
    if (d.textured) {
      Line("[TEXTURES]");
      Line("NUMBER_OF_TEXTURES: " + Integer(d.textureMaps.size()));
      Line("NUMBER_OF_TEXTURE_COORDS: " + Integer(d.texCoords.size()));
      Line("NUMBER_OF_TRIANGLES_IN_EACH_TEXTURE: ");
      std::string counts;
      for (unsigned c : cd.mapTriangleCounts) counts += Integer(c) + " ";
      Line(counts);
      sizeLines();
      Line("END_ASCII");
      Block(&EndOfText, 1);
      endWritten = true;
      // An empty list has no first element to take the address of, so it is passed as null with
      // zero bytes. The order of coordinates, triangles and maps has to stay, as only the counts
      // above tell the blocks apart.
      Block(cd.texCoords.empty() ? nullptr : &*cd.texCoords.cbegin(), cd.texCoords.size() * sizeof(ZELFloatVector2));
      const hvector<ZELSimpleTriangle>& tris = cd.texCoordTriangles;
      Block(tris.empty() ? nullptr : &*tris.cbegin(), tris.size() * sizeof(ZELSimpleTriangle));
      for (const auto& map : cd.textureMaps) pixels(map);
    }
  }
  // Passes on whether the text part has been closed, so that END_ASCII and the marker byte appear
  // once at most.
  WritePointCloud(endWritten);
}

void ZELWriter::WritePointCloud(bool endWritten) {
  const ZELPrivateData& d = *data;
  if (d.pointCloudPositions.empty()) return;
  // Reached when no textured or binary model came before: the point cloud then has to end the text
  // part itself.
  if (!endWritten) {
    Line("END_ASCII");
    Block(&EndOfText, 1);
  }
  const ZELFloatVector3& first = d.pointCloudPositions[0];
  Trace("writing point cloud %f %f %f", static_cast<double>(first.x), static_cast<double>(first.y),
        static_cast<double>(first.z));
  std::ostream& out = file->Output();
  auto raw = [&](const void* bytes, std::size_t count) {
    if (count > 0) out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
  };
  // Positions, normals and colours follow each other without separators. A hundred points with
  // both take 1200 + 1200 + 300 = 2700 bytes, and the counts under [POINT_CLOUD] say where each
  // block ends.
  raw(&*d.pointCloudPositions.cbegin(), d.pointCloudPositions.size() * sizeof(ZELFloatVector3));
  if (!d.pointCloudNormals.empty())
    raw(&*d.pointCloudNormals.cbegin(), d.pointCloudNormals.size() * sizeof(ZELFloatVector3));
  if (!d.pointCloudColours.empty())
    raw(&*d.pointCloudColours.cbegin(), d.pointCloudColours.size() * sizeof(RGBPixel));
}
