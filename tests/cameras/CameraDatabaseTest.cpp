// The camera database and the recognition of a photograph's lens, on a
// database and photographs written by the test.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cameras/ZELCalibrationData.h"
#include "tests/support/CameraInfoFixtures.h"

using namespace camerainfo_test;
using Items = ZELCalibrationData::ItemList;

namespace {

// Writes small camera databases and photographs into temporary folders and checks what
// ZELCalibrationData makes of them. Database ties a folder, its cameras.txt and a calibration
// object together, so a test that builds a new one starts with nothing active. The first tests
// follow a record from the text file to the active calibration and on to a lens file. The last one
// puts camera names or comments into TIFF and JPEG files and asks whether the lens is recognised,
// which depends on the active calibration, the database and markers in the photograph itself.
std::string Str(const CVGString& s) { return s.CStr() != nullptr ? s.CStr() : "<null>"; }

// The focal lengths are 1, 2 and 3 times the ccd_width of 7.2, so the normalised values are easy
// to check. The last line leaves out its third number on purpose.
const char* const AcmeRecord =
    "exif_make: Acme Corp\n"
    "exif_model: X 100\n"
    "comment: measured twice\n"
    "ccd_width: 7.2\n"
    "calib_measurements: 3\n"
    "f_k1_k2: 7.2 -0.05 0.01\n"
    "f_k1_k2: 14.4 -0.02 0\n"
    "f_k1_k2: 21.6 0.01\n";

// Put ahead of the other record, it makes a search pass over a complete record that does not
// match.
const char* const NikonRecord =
    "exif_make: NIKON\n"
    "exif_model: E995\n"
    "ccd_width: 7.18\n"
    "calib_measurements: 1\n"
    "f_k1_k2: 8.2 0.1 0\n";

// A folder holding "cameras.txt" with the given text, and a calibration data
// object reading it.
struct Database {
  // The members are ready before this body runs. The temporary stream closes at the end of its
  // statement, so the text is on disk before a lookup, and binary mode keeps line ends as given.
  explicit Database(const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    data.SetCameraDatabasePath(path);
  }
  // Must be declared before path, whose initialiser calls dir.File; members are initialised in
  // order of declaration.
  TempDir dir;
  std::filesystem::path path = dir.File("cameras.txt");
  ZELCalibrationData data;
};

TEST(CameraDatabase, DefaultPathIsBesideTheProgram) {
  std::filesystem::path path = GetCameraDatabasePath();
  EXPECT_EQ(path.filename(), "cameras.txt");
  // Compares the folders as file system objects, so different spellings of the same folder are
  // equal. The program's own location comes from the Linux /proc link.
  EXPECT_TRUE(std::filesystem::equivalent(path.parent_path(),
                                          std::filesystem::read_symlink("/proc/self/exe").parent_path()));
  ZELCalibrationData data;
  EXPECT_EQ(data.CameraDatabasePath(), path);
}

TEST(CameraDatabase, RecordBecomesActive) {
  Database db(std::string(NikonRecord) + AcmeRecord);
  ZELCalibrationData& data = db.data;
  // Case does not matter, and "ACME" is enough to find "Acme Corp".
  EXPECT_TRUE(data.ReadCameraDatabase("ACME", "X 100"));
  EXPECT_EQ(Str(data.ActiveIdentity()), "X 100 (ACME CORP)");
  EXPECT_FALSE(data.IsCalibrated()) << "the correction sets the flag, not the load";
  EXPECT_EQ(data.ActiveWidth(), 0);
  const Items& items = data.ActiveItems();
  ASSERT_EQ(items.size(), 3u);
  // f is the focal length divided by ccd_width: 7.2 / 7.2 = 1 and 14.4 / 7.2 = 2. The value from
  // the file stays in exifF.
  EXPECT_DOUBLE_EQ(items[0].f, 1.0);
  EXPECT_DOUBLE_EQ(items[1].f, 2.0);
  EXPECT_EQ(items[1].exifF, 14.4);
  EXPECT_EQ(items[0].k1Norm, -0.05);
  EXPECT_EQ(items[0].k2Norm, 0.01);
  EXPECT_EQ(items[2].k2Norm, 0) << "a missing number reads as 0";
  // Loading fills in k1Norm and k2Norm; k1 keeps its starting value of 0.
  EXPECT_EQ(items[0].k1, 0);
  EXPECT_EQ(items[0].aspect, 1);
  // The items share one rescale factor, the largest that any of the three distortion pairs needs.
  double largest = std::max({ComputeRescaleFactor(-0.05, 0.01), ComputeRescaleFactor(-0.02, 0),
                             ComputeRescaleFactor(0.01, 0)});
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(items[i].rescale, largest);

  // Already active: true without reading the file.
  std::filesystem::remove(db.path);
  // With the file gone, this can succeed only through the active identity, again without regard to
  // case. The other camera is not active, so its lookup fails.
  EXPECT_TRUE(data.ReadCameraDatabase("Acme Corp", "x 100"));
  EXPECT_FALSE(data.ReadCameraDatabase("NIKON", "E995"));
}

// A calibration taken from the database has no image size; saved to a lens
// file, it reads back as it was.
TEST(CameraDatabase, ACalibrationFromTheDatabaseSavedToALensFileReadsBack) {
  // The width stays 0 through saving and loading, so a lens file has to accept a calibration
  // without an image size.
  Database db(AcmeRecord);
  ASSERT_TRUE(db.data.ReadCameraDatabase("Acme Corp", "X 100"));
  const std::filesystem::path file = db.dir.File("acme.cal");
  db.data.SaveCalibrationFile(file);

  ZELCalibrationData loaded;
  loaded.LoadCalibrationFile(file);
  EXPECT_EQ(Str(loaded.ActiveIdentity()), "X 100 (ACME CORP)");
  EXPECT_EQ(loaded.ActiveWidth(), 0);
  const Items& items = loaded.ActiveItems();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_DOUBLE_EQ(items[1].f, 2.0);
  EXPECT_DOUBLE_EQ(items[1].exifF, 14.4);
  EXPECT_DOUBLE_EQ(items[0].k1Norm, -0.05);
}

// Each case is one database text and one lookup, with the number of items expected. A count of 0
// still means that a record was found, unlike -1.
TEST(CameraDatabase, RecordTable) {
  struct Case {
    const char* name;
    std::string text;
    const char* make;
    const char* model;
    int items;  // -1: no record
  };
  const std::string acme = AcmeRecord;
  // The cases fix these rules: a make matches when one name begins with the other, a model when
  // the requested name ends with the recorded one, and names that are too short match nothing. The
  // model line must come directly after its make line. A positive width and a count must follow
  // within the same record. The list ends at the announced count, at another key or at the end of
  // the file, so 3 announced with 2 present gives 2, and a negative count gives 0.
  const std::vector<Case> cases = {
      {"second record", std::string(NikonRecord) + acme, "Acme", "X 100", 3},
      {"make prefix, model suffix", acme, "ACME CORPORATION", "Super X 100", 3},
      {"make too short", acme, "AC", "X 100", -1},
      {"model too short", acme, "Acme", "X", -1},
      {"other model", acme, "Acme", "X 200", -1},
      {"model line not adjacent", "exif_make: Acme Corp\ncomment: x\nexif_model: X 100\nccd_width: 7.2\n"
                                  "calib_measurements: 1\nf_k1_k2: 7.2 0 0\n",
       "Acme", "X 100", -1},
      {"make line after make line", "exif_make: Other\nexif_make: Acme Corp\nexif_model: X 100\n"
                                    "ccd_width: 7.2\ncalib_measurements: 1\nf_k1_k2: 7.2 0 0\n",
       "Acme", "X 100", 1},
      {"3 announced, 2 present", "exif_make: Acme\nexif_model: X 100\nccd_width: 7\ncalib_measurements: 3\n"
                                 "f_k1_k2: 7 0 0\nf_k1_k2: 14 0 0\n",
       "Acme", "X 100", 2},
      {"list ended by another key", "exif_make: Acme\nexif_model: X 100\nccd_width: 7\n"
                                    "calib_measurements: 3\nf_k1_k2: 7 0 0\nnote: x\nf_k1_k2: 14 0 0\n",
       "Acme", "X 100", 1},
      {"zero measurements", "exif_make: Acme\nexif_model: X 100\nccd_width: 7\ncalib_measurements: 0\n",
       "Acme", "X 100", 0},
      {"negative count", "exif_make: Acme\nexif_model: X 100\nccd_width: 7\ncalib_measurements: -4\n"
                         "f_k1_k2: 7 0 0\n",
       "Acme", "X 100", 0},
      {"missing width, next record has one",
       "exif_make: Acme\nexif_model: X 100\ncalib_measurements: 1\nf_k1_k2: 7 0 0\n" + std::string(NikonRecord),
       "Acme", "X 100", -1},
      {"zero width", "exif_make: Acme\nexif_model: X 100\nccd_width: 0\ncalib_measurements: 1\nf_k1_k2: 7 0 0\n",
       "Acme", "X 100", -1},
      {"width not a number",
       "exif_make: Acme\nexif_model: X 100\nccd_width: wide\ncalib_measurements: 1\nf_k1_k2: 7 0 0\n", "Acme",
       "X 100", -1},
      {"negative width",
       "exif_make: Acme\nexif_model: X 100\nccd_width: -7\ncalib_measurements: 1\nf_k1_k2: 7 0 0\n", "Acme",
       "X 100", -1},
      {"missing count", "exif_make: Acme\nexif_model: X 100\nccd_width: 7\nf_k1_k2: 7 0 0\n", "Acme", "X 100",
       -1},
      {"truncated after model", "exif_make: Acme\nexif_model: X 100\n", "Acme", "X 100", -1},
      {"truncated in list", "exif_make: Acme\nexif_model: X 100\nccd_width: 7\ncalib_measurements: 2\nf_k1_k2: 7 0",
       "Acme", "X 100", 1},
      {"windows line ends",
       "exif_make: Acme\r\nexif_model: X 100\r\nccd_width: 7\r\ncalib_measurements: 1\r\nf_k1_k2: 7 0.1 0\r\n",
       "Acme", "X 100", 1},
      {"overlong lines", std::string(3000, 'z') + "\nnote: " + std::string(3000, 'y') + "\n" + acme, "Acme",
       "X 100", 3},
      {"empty file", "", "Acme", "X 100", -1},
  };
  for (const Case& c : cases) {
    // A new object per case matters: a camera left active by an earlier case would be found
    // without reading the file.
    Database db(c.text);
    bool found = db.data.ReadCameraDatabase(c.make, c.model);
    EXPECT_EQ(found, c.items >= 0) << c.name;
    if (c.items >= 0) {
      EXPECT_EQ(static_cast<int>(db.data.ActiveItems().size()), c.items) << c.name;
    } else {
      EXPECT_EQ(Str(db.data.ActiveIdentity()), "") << c.name << ": nothing changes";
      EXPECT_TRUE(db.data.ActiveItems().empty()) << c.name;
    }
  }

  ZELCalibrationData missing;
  // A file that cannot be opened counts as no record and raises no exception.
  missing.SetCameraDatabasePath("/nonexistent/folder/cameras.txt");
  EXPECT_FALSE(missing.ReadCameraDatabase("Acme", "X 100"));
}

// The make and model arguments are also results: on success they take the spelling of the record.
TEST(CameraDatabase, FindCameraRecordLeavesStreamAfterModel) {
  std::istringstream in(std::string(NikonRecord) + AcmeRecord);
  CVGString make("acme"), model("x 100");
  ASSERT_TRUE(FindCameraRecord(make, model, in));
  EXPECT_EQ(Str(make), "Acme Corp");
  EXPECT_EQ(Str(model), "X 100");
  CVGString value;
  // The next key read is the line after exif_model, so the caller can go on with the rest of the
  // record from this position.
  EXPECT_EQ(Str(ReadKeyValue(in, value)), "comment:");

  std::istringstream failed("exif_make: Acme\nexif_model: X 100\n");
  // The names would match this text, so the failed state of the stream alone makes the search
  // return false.
  failed.setstate(std::ios::failbit);
  EXPECT_FALSE(FindCameraRecord(make, model, failed));
}

// ---- recognition of a photograph's lens -------------------------------------------

TiffDesc Tiff(const std::string& make, const std::string& model, const std::string& description = "") {
  TiffDesc desc;
  desc.make = make;
  desc.model = model;
  desc.description = description;
  return desc;
}

// Writes a 16 by 8 JPEG. Empty arguments leave their marker or tag out altogether, so a file made
// with three empty strings carries no camera information.
void JpegWith(const std::string& path, const std::string& make, const std::string& model,
              const std::string& comment) {
  std::vector<std::pair<int, Bytes>> markers;
  if (!comment.empty()) markers.emplace_back(0xFE, ToBytes(comment));
  if (!make.empty() || !model.empty()) {
    // 271 and 272 are the TIFF tags for make and model; the Exif block goes into an APP1 segment
    // (0xE1), the comment into a COM segment (0xFE).
    ExifBuilder exif;
    if (!make.empty()) exif.Ascii(0, 271, make);
    if (!model.empty()) exif.Ascii(0, 272, model);
    markers.emplace_back(0xE1, ExifApp1(exif.Build()));
  }
  WriteJpeg(path, 16, 8, markers);
}

// Runs the same photographs through four states in turn: nothing active, another camera active, a
// calibration bound to no camera, and no database file. The states build on each other, so their
// order matters.
TEST(LensRecognition, Table) {
  Database db(AcmeRecord);
  TempDir& dir = db.dir;
  WriteTiff(dir.File("acme.tif"), Tiff("Acme Corp", "X 100"));
  WriteTiff(dir.File("other.tif"), Tiff("Other", "Y 7"));
  // Has no make or model; the description alone has to make it recognised and count as
  // information.
  WriteTiff(dir.File("own.tif"), Tiff("", "", "Tarsuvian Image"));
  JpegWith(dir.File("acme.jpg"), "ACME", "x 100", "");
  JpegWith(dir.File("other.jpg"), "Other", "Y 7", "");
  // Names a camera that the database lacks, so the comment is what makes it recognised.
  JpegWith(dir.File("flat.jpg"), "Other", "Y 7", "No lens distortion");
  JpegWith(dir.File("plain.jpg"), "", "", "");

  struct Case {
    const char* file;
    bool recognised;
    bool hasInfo;
  };
  auto check = [&](ZELCalibrationData& data, const std::vector<Case>& cases, const char* state) {
    for (const Case& c : cases) {
      // Starts as the opposite of the expected value, so the check fails if the call leaves
      // hasInfo unset.
      bool hasInfo = !c.hasInfo;
      EXPECT_EQ(data.IsLensRecognised(dir.File(c.file), hasInfo), c.recognised) << state << " " << c.file;
      EXPECT_EQ(hasInfo, c.hasInfo) << state << " " << c.file;
    }
  };

  // Nothing active: the database decides.
  check(db.data,
        {{"acme.tif", true, true},
         {"other.tif", false, true},
         {"own.tif", true, true},
         {"acme.jpg", true, true},
         {"other.jpg", false, true},
         {"flat.jpg", true, true},
         {"plain.jpg", false, false},
         {"missing.jpg", false, false}},
        "uncalibrated");

  // A calibration of the other camera is active.
  ZELCalibrationData::ItemList one;
  one.push_back(ZELCalibrationData::ZELFixedIntrinsics());
  // The identity has the form a database record produces, model first and then the make in
  // capitals. The JPEG files are 16 by 8, so recognition does not ask for the calibrated size of
  // 640 by 480.
  db.data.StageCalibration("Y 7 (OTHER)", 640, 480, one);
  db.data.ApplyCalibration();
  check(db.data, {{"other.tif", true, true}, {"other.jpg", true, true}, {"plain.jpg", false, false}},
        "other camera");

  // A calibration bound to no camera applies to photographs without camera
  // information.
  db.data.StageCalibration("", 640, 480, one);
  db.data.ApplyCalibration();
  // The unbound calibration does not cover a photograph that names a camera: other.jpg is refused,
  // while acme.jpg is still found in the database.
  check(db.data, {{"plain.jpg", true, false}, {"other.jpg", false, true}, {"acme.jpg", true, true}},
        "unbound");

  // Without the database only the active calibration and the markers count.
  std::filesystem::remove(db.path);
  // acme.jpg was recognised a moment ago and now is not, which shows that recognising a photograph
  // does not make its record the active calibration.
  check(db.data, {{"acme.jpg", false, true}, {"flat.jpg", true, true}, {"own.tif", true, true}},
        "no database");
}

}  // namespace
