/*
 * Writes small project files and checks either what a load leaves in the engine or the exact
 * message it throws. The tests put bytes into a scratch folder with WriteFile, then call
 * LoadProject directly, or through LoadError where the message is the result. Hand-written texts
 * come first, then tables of broken records, textured and binary models, seeded random damage, the
 * enciphered form and the dump tool. The random tests share the state of CVGRandom, so each seeds
 * it before its first draw. The reader must be closed after a load, whether that succeeded or
 * threw.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cameras/ZELCalibrationData.h"
#include "core/CVGException.h"
#include "core/CVGRandom.h"
#include "engine/ZEL.h"
#include "engine/ZELEncryptedFStream.h"
#include "engine/ZELReader.h"
#include "engine/ZELTexturedLoad.h"
#include "tests/engine/ProjectFileFixtures.h"
#include "tests/engine/ProjectTextFixtures.h"
#include "tests/support/FileText.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends and the 0x1a byte as given, and truncation lets a loop use one path
// for all its cases. The stream is closed when the function returns, so the bytes are on their way
// to the file before the caller's LoadProject opens it. Returning the path allows the call to
// stand inside that LoadProject call.
fs::path WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

using projecttext::Bytes;
using projecttext::Image;
using projecttext::kHead;
using projecttext::PlainFixture;
using projecttext::SevenMapProject;

// Turns a load into a comparable text: the exception's message, or an empty string if the load
// finished. An exception not derived from std::exception passes through and fails the test. The
// engine keeps whatever the load left in it, which lets callers look at its data after a refusal.
std::string LoadError(ZEL& engine, const fs::path& file) {
  try {
    engine.LoadProject(file);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(ProjectReader, PlainFixture) {
  ScratchFolder folder;
  ZEL engine;
  // The reference taken next points into the engine's own data, so it shows the state after the
  // load and is valid as long as the engine lives. Values such as 5.5, 7.25 and 200.25 are exact
  // in binary, which is why plain equality is enough for the doubles below.
  engine.LoadProject(WriteFile(folder.path / "p.zel", PlainFixture()));
  const ZELPrivateData& d = engine.Data();

  // A value on the line after its keyword; keywords missing take the
  // reader's defaults, not the engine's.
  EXPECT_EQ(d.lensMM, 5.5);
  EXPECT_EQ(d.ccdMaxMM, 7.25);
  EXPECT_EQ(d.matUnitsMM, 10.0);
  EXPECT_EQ(d.textureMapSize, 1024);
  EXPECT_EQ(d.textQuality, 75);
  EXPECT_EQ(d.nx, 50);
  EXPECT_FLOAT_EQ(d.backgroundThreshold, 0.75f);
  EXPECT_FALSE(d.useColourNormalisation);  // only the word true counts
  EXPECT_TRUE(d.useSubsampledImages);
  EXPECT_TRUE(d.camerasRecalculated);
  EXPECT_EQ(engine.Reader().VersionMajor(), 3u);
  EXPECT_EQ(engine.Reader().VersionMinor(), 1u);
  EXPECT_EQ(engine.GetProjectFolder(), folder.path);

  // ASSERT and not EXPECT: the lines below index images 0 to 2 and must not run with fewer.
  ASSERT_EQ(d.GetImageCount(), 3);
  // Quoted paths keep their case, blanks and colon; a name keeps its first
  // word, in lower case.
  EXPECT_STREQ(d.paths[0].CStr(), "C:\\My Photos\\Shot 1.JPG");
  EXPECT_STREQ(d.names[0].CStr(), "front");
  EXPECT_STREQ(d.silhouettePaths[2].CStr(), "c-mask.png");
  EXPECT_STREQ(d.silhouettePaths[1].CStr(), "b.jpg");
  // Bit 1 marks a solved camera and bit 2 a mask, as the messages of ErrorTable show. So image 0
  // with 3 has both, and image 1 with 2 has a mask but no solved camera.
  EXPECT_EQ(d.flags[0], 3);
  EXPECT_EQ(d.flags[1], 2);
  EXPECT_EQ(d.weights[0], 0.5);

  // Rotation row by row, stored column by column.
  const auto& pose = d.cameras[0].Pose();
  // The two entries differ in sign, so a mix-up of rows and columns cannot pass. The file's nine
  // numbers are 0 1 0, -1 0 0, 0 0 1: the second belongs at row 0, column 1, and the fourth at row
  // 1, column 0. A transposed matrix would swap the 1 and the -1.
  EXPECT_EQ(pose.Rotation()(0, 1), 1.0);
  EXPECT_EQ(pose.Rotation()(1, 0), -1.0);
  EXPECT_EQ(pose.Translation().z, 10.0);
  EXPECT_EQ(d.cameras[0].Intrinsics().Fy(), 1001.0);
  ASSERT_EQ(d.patternImagePoints[0].size(), 1u);
  EXPECT_EQ(d.patternImagePoints[0][0].y, 200.25);
  ASSERT_EQ(d.markup[0].markerIds.size(), 2u);
  EXPECT_EQ(d.markup[0].markerIds[1], 9);
  EXPECT_EQ(d.markup[0].markerPositions[0].x, 10.5f);
  // One past the marker id 9 checked above, so that a new marker cannot take an id in use. The
  // inlier id 16 of a camera link, checked further down, does not raise it. This sum is also a
  // reason for a top id: 2147483647 plus one would not fit an int, and ErrorTable expects that id
  // to be refused.
  EXPECT_EQ(d.nextMarkerId, 10);
  EXPECT_EQ(d.markup[0].clusterId, -1);
  EXPECT_EQ(d.markup[2].clusterId, 2);

  // A mask starting with 0 has no leading run of ones.
  const auto mask0 = d.masks[0].Unpack();
  ASSERT_EQ(mask0.Width(), 4);
  std::vector<std::uint8_t> pixels;
  for (const auto* p = mask0.cbegin(); p != mask0.cend(); ++p) pixels.push_back(p->value);
  EXPECT_EQ(pixels, (std::vector<std::uint8_t>{0, 0, 1, 0}));
  // 1 x 300 ones: runs of 255 and 45.
  const auto& runs = d.masks[1].Body()->Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], (CVGPackedRun{255, 1}));
  EXPECT_EQ(runs[1], (CVGPackedRun{45, 1}));
  // A mask without pixels still has a body to ask, with a width of 0.
  EXPECT_EQ(d.masks[2].Body()->Width(), 0);

  // Consecutive links: the first keeps an empty inlier list.
  ASSERT_EQ(d.cameraLinks.size(), 2u);
  const ZELCameraLink& first = d.cameraLinks.at({0, 1});
  const ZELCameraLink& second = d.cameraLinks.at({1, 2});
  EXPECT_TRUE(first.inlierMarkerIds.empty());
  EXPECT_EQ(first.weight, 0.5);
  EXPECT_EQ(first.relativeMotion.Rotation()(1, 0), -1.0);
  EXPECT_EQ(first.relativeMotion.Translation().y, 2.0);
  ASSERT_EQ(second.inlierMarkerIds.size(), 2u);
  EXPECT_EQ(second.inlierMarkerIds[1], 16);

  // The second calibration item repeats the first's k1.
  const ZELCalibrationData& calibration = engine.Calibration();
  EXPECT_TRUE(calibration.IsCalibrated());
  EXPECT_TRUE(d.lensCorrectionEnabled);
  EXPECT_STREQ(calibration.ActiveIdentity().CStr(), "EOS 5D (Canon)");
  EXPECT_EQ(calibration.ActiveWidth(), 3000);
  ASSERT_EQ(calibration.ActiveItems().size(), 2u);
  EXPECT_EQ(calibration.ActiveItems()[1].f, 2.5);
  EXPECT_EQ(calibration.ActiveItems()[1].k1, 0.25);
  EXPECT_EQ(calibration.ActiveItems()[1].k2, -0.5);

  // The model, and the raw points after the end-of-text byte.
  EXPECT_TRUE(d.hasModel);
  EXPECT_EQ(d.vertices.size(), 3u);
  EXPECT_EQ(d.triangles.size(), 1u);
  EXPECT_EQ(d.maxDetail, 3);
  // Asks for the same storage, not just for equal triangles: the control mesh of a loaded model
  // shares the body of its triangle list.
  EXPECT_TRUE(d.controlTriangles.SharesBodyWith(d.triangles));
  ASSERT_EQ(d.pointCloudPositions.size(), 2u);
  EXPECT_EQ(d.pointCloudPositions[1].z, 6.0f);
  // Normals and colours are counted separately from the points, and either count may be 0: here
  // two points come with two colours and no normals.
  EXPECT_TRUE(d.pointCloudNormals.empty());
  ASSERT_EQ(d.pointCloudColours.size(), 2u);
  EXPECT_EQ(d.pointCloudColours[1].b, 0x0f);
  // The reader lets go of the file once the load is over. The tests of broken files ask the same
  // after an exception.
  EXPECT_FALSE(engine.Reader().IsOpen());
}

TEST(ProjectReader, LastPointCloudSectionTakesTheEndOfText) {
  ScratchFolder folder;
  ZEL engine;
  // A link left by an earlier project must not survive the load.
  engine.Data().cameraLinks[{0, 1}] = ZELCameraLink();
  // No model section and no other section follows the point cloud, so END_ASCII and the
  // end-of-text byte must be handled by the cloud section itself. The count of colours is 0, which
  // leaves a position and a normal to read.
  std::string text = kHead + Image("a.jpg", "STATUS: 0\n") +
                     "[POINT_CLOUD]\nNUM_POINTS: 1\n\nNUM_POINT_NORMALS: 1\n\nNUM_POINT_COLS: 0\n\nEND_ASCII\n\x1a";
  // Six floats, 24 bytes: the position 7 8 9, then the normal 0 0 1. That order is what the checks
  // of y = 8 and of the normal's z = 1 below rest on.
  text += Bytes(std::vector<float>{7, 8, 9, 0, 0, 1});
  engine.LoadProject(WriteFile(folder.path / "p.zel", text));
  const ZELPrivateData& d = engine.Data();
  EXPECT_TRUE(d.cameraLinks.empty());
  ASSERT_EQ(d.pointCloudPositions.size(), 1u);
  EXPECT_EQ(d.pointCloudPositions[0].y, 8.0f);
  EXPECT_EQ(d.pointCloudNormals[0].z, 1.0f);
  // Three vertices and a triangle were not part of this text, so the engine must not claim a model
  // just because it has cloud points.
  EXPECT_FALSE(d.hasModel);
}

// One engine serves the whole test on purpose of its later steps: what a refused load leaves
// behind depends on the load before it, so the order of the steps matters.
TEST(ProjectReader, TokensAndVersions) {
  ScratchFolder folder;
  ZEL engine;
  // A quoted token is a value, never a keyword; only unquoted letters are
  // upper-cased; no version line reads as 1.1.
  engine.LoadProject(WriteFile(folder.path / "a.zel",
                               "[VERSION]\n[LENS]\nLENS_MM: 2.5\n" + Image("d/\xc3\xa9t\xc3\xa9 Ab.jpg",
                                                                           "NAME: \"LENS_MM\"\nSTATUS: 0\n")));
  EXPECT_EQ(engine.Reader().VersionMajor(), 1u);
  EXPECT_EQ(engine.Reader().VersionMinor(), 1u);
  EXPECT_STREQ(engine.Data().paths[0].CStr(), "d/\xc3\xa9t\xc3\xa9 Ab.jpg");
  // The quoted LENS_MM ends up as the image's name, in lower case. Taken as a keyword it would
  // have left NAME without a value, and the lens value of 2.5 checked below could have been
  // disturbed.
  EXPECT_STREQ(engine.Data().names[0].CStr(), "lens_mm");
  EXPECT_EQ(engine.Data().lensMM, 2.5);

  // Windows line ends; a newer file is read completely, then refused.
  std::string newer = "[VERSION]\r\nZEL: 3.2\r\n" + Image("x.jpg", "STATUS: 1\r\n") + "[SURFACE]\r\nINIT_TRIANGLES: 77\r\n";
  // Refusal comes after reading here: the image and the INIT_TRIANGLES of the last section are in
  // the engine although the load threw. A caller that catches this exception therefore holds the
  // new file's data, not the former project.
  EXPECT_EQ(LoadError(engine, WriteFile(folder.path / "n.zel", newer)), "newer file");
  EXPECT_EQ(engine.GetImageCount(), 1);
  EXPECT_EQ(engine.GetInitTriangles(), 77);
  // A newer version is reported ahead of damage. This text is as short as the 3.1 one below, which
  // is called damaged, but its 4.0 decides the message.
  EXPECT_EQ(LoadError(engine, WriteFile(folder.path / "m.zel", "[VERSION]\nZEL: 4.0\n")), "newer file");
  // A current file of only its version line is a cut file.
  EXPECT_EQ(LoadError(engine, WriteFile(folder.path / "o.zel", "[VERSION]\nZEL: 3.1\n")), "file is damaged");

  // A failed open leaves the project as it was.
  engine.LoadProject(WriteFile(folder.path / "b.zel", kHead + Image("keep.jpg", "STATUS: 0\n")));
  // Each refusal says why.
  EXPECT_EQ(LoadError(engine, folder.path / "missing.zel"),
            "** Cannot open file: " + (folder.path / "missing.zel").string() + " for reading...: " +
                std::strerror(ENOENT));
  // A pipe or a folder is refused at once, not waited on.
  ASSERT_EQ(::mkfifo((folder.path / "pipe.zel").c_str(), 0600), 0);
  // Opening a pipe for reading normally blocks until some process opens it for writing. If the
  // reader did not look at the kind of file, this line would hang the test rather than fail it.
  EXPECT_EQ(LoadError(engine, folder.path / "pipe.zel"),
            "** Cannot open file: " + (folder.path / "pipe.zel").string() + " for reading...: not a regular file");
  EXPECT_EQ(LoadError(engine, folder.path),
            "** Cannot open file: " + folder.path.string() + " for reading...: is a directory");
  // These are eight characters, one fewer than [VERSION] has. So short a file gets a message of
  // its own, unlike the longer texts of the next test, whose message quotes what they start with.
  EXPECT_EQ(LoadError(engine, WriteFile(folder.path / "short.zel", "[VERSION")),
            "File " + (folder.path / "short.zel").string() + " does not appear to be a valid 3D Z.E.L. file.");
  // Four refused loads later the project is still the one of b.zel. The old data may be cleared
  // only after a file has been opened and recognised; clearing it earlier would lose the user's
  // project to a mistyped path.
  ASSERT_EQ(engine.GetImageCount(), 1);
  EXPECT_STREQ(engine.Data().paths[0].CStr(), "keep.jpg");
}

// A file that is no project says so, with what it starts with: its first
// line when that is text, else its first bytes.
TEST(ProjectReader, AFileThatIsNoProjectSaysWhatItStartsWith) {
  ScratchFolder folder;
  const fs::path file = folder.path / "x.zel";
  // The part of the message that the cases share. It holds the path, so all cases are written to
  // this one file.
  const std::string refusal = "error opening 3D Z.E.L. file: " + file.string() + " is not a project file: ";
  // Each pair holds the bytes and the end of the message. A quote inside the first line is shown
  // as \x22, so the quoted sample stays readable as one piece, and a carriage return at the line's
  // end is dropped. Byte samples stop at 24: the 28 bytes of the JPEG case end after
  // \xff\xdb\x00C, and the 100 letters without a line end are shown as 24. The explicit lengths 16
  // and 28 are needed because a string built from a plain literal ends at its first zero byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"hello there\n", "its first line \"hello there\" is not a record of a project"},
      {"not a project", "its first line \"not a project\" is not a record of a project"},
      {"\n[VERSION]\nZEL: 3.1\n", "its first line \"\" is not a record of a project"},
      {"<?xml version=\"1.0\"?>\r\n<COLLADA/>\n",
       "its first line \"<?xml version=\\x221.0\\x22?>\" is not a record of a project"},
      {std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16), "it starts with \"\\x89PNG\\x0d\\x0a\\x1a\\x0a\\x00\\x00\\x00\\x0dIHDR\""},
      {std::string("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0\xff\xdb\0\x43\0\x08\x06", 28),
       "it starts with \"\\xff\\xd8\\xff\\xe0\\x00\\x10JFIF\\x00\\x01\\x01\\x00\\x00\\x01\\x00\\x01\\x00\\x00"
       "\\xff\\xdb\\x00C\""},
      {std::string(100, 'a'), "it starts with \"" + std::string(24, 'a') + "\""},
  };
  ZEL engine;
  // The engine is shared by all cases, so a refused file must leave nothing behind that changes
  // the next message.
  for (const auto& [bytes, says] : cases) {
    WriteFile(file, bytes);
    EXPECT_EQ(LoadError(engine, file), refusal + says) << says;
  }
}

// One input per message. Each case replaces the text after the head.
struct ErrorCase {
  const char* body;
  const char* message;
};

TEST(ProjectReader, ErrorTable) {
  // Three vertices and an open triangle list, so that a case needs to add one row. Valid numbers
  // are 0 to 2: the row 0 1 3 names a vertex past the end, and 0 -1 2 one before the start.
  const std::string triangle = "[VERTICES]\nDATA:\n0 0 0\n1 0 0\n0 1 0\n[TRIANGLES]\nDATA:\n";
  // Two complete images, numbered 0 and 1, put after the link under test. A link from 0 to 2 is
  // then refused because the whole file has no image 2, and the link from 1 to 1 although its
  // image exists, since it joins an image to itself.
  const std::string link = Image("a", "STATUS: 0\n") + Image("b", "STATUS: 0\n");
  // Opening of the mask messages for a mask of 2 x 2, that is 4 pixels. Run numbers are
  // hexadecimal; the first counts its pixels as written, the later ones are stored one less than
  // their length. So 1 1 covers 1 + 2 = 3 pixels and ends too early, 1 3 covers 1 + 4 = 5 and runs
  // past the end, and a first run of 5 is too long by itself.
  const std::string mask = "the mask of image 0 (PATH \"a\") is 2 x 2 pixels (WIDTH, HEIGHT), and ";
  // One texture with three coordinates. The cases add a triangle count, a map size or nothing, so
  // that each stops at a different size check.
  const std::string textures = "[TEXTURES]\nNUMBER_OF_TEXTURES: 1\nNUMBER_OF_TEXTURE_COORDS: 3\n";
  // Each pair holds the text after the head and the whole message expected. Where two things are
  // wrong, the message shows which check comes first: STATUS 4294967295 sets the bits for a solved
  // camera and for a mask, both records are missing, and the mask is named. A text that stops
  // right after a number, as LENS_MM: 1 does without a line end, is refused too, because that 1
  // may be the start of a longer number.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Cut files: the text ends in a section that cannot end a project, an
      // image lacks its flag word, or one flagged as masked (solved) lacks
      // its mask (camera): the record missing and the image are named.
      {"", "file is damaged"},
      {"[THRESHOLDS]\nPATTERN_THRESHOLD: 0.5\n[MASKING]\n", "file is damaged"},
      {"[IMAGE]\nPATH: \"a\"\nNAME: front\n", "file is damaged: image 0 (PATH \"a\") has no STATUS record"},
      {Image("a", "STATUS: 0\n") + "[IMAGE]\nPATH: \"b\"\nSTATUS: 2\nWIDTH: 2 HEIGHT: 2\n",
       "file is damaged: the STATUS 2 of image 1 (PATH \"b\") gives it a mask, but its mask record (DATA) is missing"},
      {"[IMAGE]\nPATH: \"a\"\nSTATUS: 4294967295\n",
       "file is damaged: the STATUS 4294967295 of image 0 (PATH \"a\") gives it a mask, but its mask record (DATA) is "
       "missing"},
      {"[IMAGE]\nPATH: \"a\"\nSTATUS: 3\nFX: 1\nROTATION: 1 0 0 0 1 0 0 0 1\nWIDTH: 1 HEIGHT: 1\nDATA: 1\n",
       "file is damaged: the STATUS 3 of image 0 (PATH \"a\") gives it a solved camera, but its camera record "
       "(DISPLACEMENT) is missing"},
      // A value whose opening quote is never closed.
      {"[IMAGE]\nPATH: \"a\"\nNAME: \"front view\nSTATUS: 0\n",
       "** Camera Position Name error: its opening quote is not closed"},
      {"[IMAGE]\nPATH: \"a b.jpg\nSTATUS: 0\n", "** Pathname error: its opening quote is not closed"},
      {"[IMAGE]\nPATH: \"a\"\nSILHOUETTE: \"b\nSTATUS: 0\n", "** Silhouette Image error: its opening quote is not closed"},
      {"[IMAGE]\nPATH: \"a\"\nSTATUS: 0\n[POINT_CLOUD]\nNUM_POINTS: 0\n", "file is damaged"},
      {"[IMAGE]\nPATH: \"a\"\nSTATUS: 0\n[VERTICES]\nDATA:\n0 0 0\n", "file is damaged"},
      // Numbers that are not finite, or beyond the float range where a
      // float keeps them.
      {"[IMAGE]\nPATH: \"a\"\nFX: inf\n", "** FX value error"},
      {"[IMAGE]\nPATH: \"a\"\nY0: nan\n", "** Y0 value error"},
      {"[IMAGE]\nPATH: \"a\"\nDISPLACEMENT: 1 -inf 3\n", "** Displacement data error"},
      {"[IMAGE]\nPATH: \"a\"\nPATTERN_POINT: 1 2 3 4 1e39\n", "** Pattern point data error"},
      {"MAT_THICKNESS: nan\n" + Image("a", "STATUS: 0\n"), "** MAT_THICKNESS value error"},
      {"DECIMATION_THRESHOLD: Infinity\n" + Image("a", "STATUS: 0\n"), "** DECIMATION_THRESHOLD value error"},
      {"[CAMERALINKS]\nCAMERALINK: 0 1 nan 1 0 0 0 1 0 0 0 1 1 2 3\n" + link, "** camera link error"},
      {"[VERTICES]\nDATA:\n0 nan 0\n[TRIANGLES]\nDATA:\n", "file is damaged"},
      // Text where a number belongs (not read as 0 or as its leading digits).
      {"[IMAGE]\nPATH: \"a\"\nSTATUS: abc\n", "** Image Status error"},
      {"[IMAGE]\nPATH: \"a\"\nFY: 1.5x\n", "** FY value error"},
      {"[IMAGE]\nPATH: \"a\"\nROTATION: abc 1 0 0 0 1 0 0 0 1\n", "** Rotation matrix error"},
      {"[IMAGE]\nPATH: \"a\"\nDISPLACEMENT: 1 2 -\n", "** Displacement data error"},
      {"[IMAGE]\nPATH: \"a\"\nPATTERN_POINT: 1 2 3 4 0x10\n", "** Pattern point data error"},
      {"[IMAGE]\nPATH: \"a\"\nMARKER_POINT: 3 1 y\n", "** Marker point data error"},
      {"[CAMERALINKS]\nCAMERALINK: 0 1 w 1 0 0 0 1 0 0 0 1 1 2 3\n" + link, "** camera link error"},
      {"[CALIBRATION]\nCALIB_WIDTH: abc\n", "** calibration data read error"},
      {"[CALIBRATION]\n[CALIB_ITEM]\nCALIB_F: --2\n", "** calibration data read error"},
      {"PATTERN_THRESHOLD: abc\n" + Image("a", "STATUS: 0\n"), "** PATTERN_THRESHOLD value error"},
      {"NX: 12abc\n" + Image("a", "STATUS: 0\n"), "** NX value error"},
      {"MASK_COLOUR: 99999999999\n" + Image("a", "STATUS: 0\n"), "** MASK_COLOUR value error"},
      {"[VERTICES]\nDATA:\n0 abc 0\n[TRIANGLES]\nDATA:\n", "file is damaged"},
      // Cut inside a line: named by the record it cuts.
      {"[IMAGE]\nPATH: \"a\"\nSTATUS: 0\nROTATION:\n1 0 0\n0 1", "Bad bit: ROTATION cut short"},
      {"LENS_MM: CCD_MAX_MM: 1\n", "** Value Expected"},
      {"LENS_MM:\n", "** End parse error - truncated file?"},
      {"LENS_MM: 1", "Bad bit: LENS_MM cut short"},
      {"[IMAGE]\nSTATUS: 1\n", "** Pathname error"},
      {"[IMAGE]\n[IMAGE]\nPATH: \"a\"\n", "** Pathname error"},
      {"[IMAGE]\nPATH: \"a\"\nPATH: \"b\"\n", "** Pathname error"},
      {"[IMAGE]\nPATH: [LENS]\n", "** Pathname error"},
      {"[IMAGE]\nPATH: \"a\"\nSILHOUETTE: STATUS\n", "** Silhouette Image error"},
      {"[IMAGE]\nPATH: \"a\"\nNAME: [IMAGE]\n", "** Camera Position Name error"},
      {"[IMAGE]\nPATH: \"a\"\nSTATUS:\n", "** Image Status error"},
      {"[IMAGE]\nPATH: \"a\"\nFX: FY\n", "** FX value error"},
      {"[IMAGE]\nPATH: \"a\"\nFY:\n", "** FY value error"},
      {"[IMAGE]\nPATH: \"a\"\nX0:\n", "** X0 value error"},
      {"[IMAGE]\nPATH: \"a\"\nY0:\n", "** Y0 value error"},
      {"[IMAGE]\nPATH: \"a\"\nWEIGHT:\n", "** Weight value error"},
      {"[IMAGE]\nPATH: \"a\"\nWIDTH: 65536 HEIGHT: 1\n", "** Width value error"},
      {"[IMAGE]\nPATH: \"a\"\nWIDTH: 1 HEIGHT: -1\n", "** Height value error"},
      {"[IMAGE]\nPATH: \"a\"\nWIDTH: 1.5 HEIGHT: 1\n", "** Width value error"},
      {"[IMAGE]\nPATH: \"a\"\nROTATION: 1 0 0 0 1 0 0 0\n", "** Rotation matrix error"},
      {"[IMAGE]\nPATH: \"a\"\nROTATION: 1 0 0 0 1 0 0 0 1\nROTATION: 1 0 0 0 1 0 0 0 1\n",
       "** Rotation matrix error"},
      {"[IMAGE]\nPATH: \"a\"\nDISPLACEMENT: 1 2\n", "** Displacement data error"},
      {"[IMAGE]\nPATH: \"a\"\nDISPLACEMENT: 1 2 3\nDISPLACEMENT: 1 2 3\n", "** Displacement data error"},
      {"[IMAGE]\nPATH: \"a\"\nPATTERN_POINT: 1 2 3 4\n", "** Pattern point data error"},
      {"[IMAGE]\nPATH: \"a\"\nMARKER_POINT: 1 2\n", "** Marker point data error"},
      {"[IMAGE]\nPATH: \"a\"\nMARKER_POINT: 2147483647 1 2\n", "** Marker point data error"},
      {"[IMAGE]\nPATH: \"a\"\nMARKER_POINT: -1 1 2\n", "** Marker point data error"},
      {"[IMAGE]\nPATH: \"a\"\nMARKER_POINT: 0x3 1 2\n", "** Marker point data error"},
      {"[IMAGE]\nPATH: \"a\"\nMARKER_POINT: 3 1 2\nMARKER_POINT: 3 4 5\n", "** Marker point data error"},
      {"[IMAGE]\nPATH: \"a\"\nCLUSTER_ID: 7x\n", "** Image cluster id error"},
      // The mask's messages say which mask, of what size, and what of its
      // runs does not fit.
      {"[IMAGE]\nPATH: \"a\"\nWIDTH: 2 HEIGHT: 2\nDATA:\n", "** Error at start of mask data\n" + mask + "no run number follows its DATA"},
      {"[IMAGE]\nPATH: \"a\"\nWIDTH: 2 HEIGHT: 2\nDATA: 5\n", "** Error at start of mask data\n" + mask + "its first run of 0x5 pixels is longer"},
      {"[IMAGE]\nPATH: \"a\"\nWIDTH: 2 HEIGHT: 2\nDATA: 0x1 2\n",
       "** Error at start of mask data\n" + mask + "its first run \"0X1\" is no hexadecimal number"},
      {"[IMAGE]\nPATH: \"a\"\nWIDTH: 2 HEIGHT: 2\nDATA: 1 1\n", "** Error at read mask data\n" + mask + "its run numbers end before its last pixel"},
      {"[IMAGE]\nPATH: \"a\"\nWIDTH: 2 HEIGHT: 2\nDATA: 1 3\n", "** Error at read mask data\n" + mask + "its run of 0x3 + 1 pixels runs past its last pixel"},
      {"[IMAGE]\nPATH: \"a\"\nWIDTH: 2 HEIGHT: 2\nDATA: 1 1g\n", "** Error at read mask data\n" + mask + "its run \"1G\" is no hexadecimal number"},
      {"[CAMERALINKS]\nCAMERALINK: 0 1\n", "** camera link error"},
      {"[CAMERALINKS]\nCAMERALINK: 0 1 1 1 0 0 0 1 0 0 0\n", "** Rotation matrix error"},
      {"[CAMERALINKS]\nCAMERALINK: 0 1 1 1 0 0 0 1 0 0 0 1 1 2\n", "** Displacement data error"},
      {"[CAMERALINKS]\nCAMERALINK: 0 1 1 1 0 0 0 1 0 0 0 1 1 2 3\nINLIER_ID:\n", "** camera link error"},
      {"[CAMERALINKS]\nCAMERALINK: 1 1 1 1 0 0 0 1 0 0 0 1 1 2 3\n" + link, "** camera link error"},
      {"[CAMERALINKS]\nCAMERALINK: 0 2 1 1 0 0 0 1 0 0 0 1 1 2 3\n" + link, "** camera link error"},
      {"[CAMERALINKS]\nCAMERALINK: -1 1 1 1 0 0 0 1 0 0 0 1 1 2 3\n" + link, "** camera link error"},
      {"[CALIBRATION]\n[CALIB_ITEM]\nCALIB_F: [MASKING]\n", "** calibration data read error"},
      {triangle + "0 1 3\n", "** Triple Error"},
      {triangle + "0 -1 2\n", "** Triple Error"},
      {triangle + "0 1 x\n", "** Triple Error"},
      {"[TEXTURES]\nNUMBER_OF_TEXTURES: 99\n", "** Number of textures value error"},
      {"[TEXTURES]\nNUMBER_OF_TEXTURE_COORDS: 1000000\nEND_ASCII\n", "** Number of texture coords value error"},
      {textures + "NUMBER_OF_TRIANGLES_IN_EACH_TEXTURE: 1000000\nEND_ASCII\n", "** Number of triangles in each texture value error"},
      {textures + "NUMBER_OF_TRIANGLES_IN_EACH_TEXTURE: 1\nWIDTH_AND_HEIGHT_OF_EACH_TEXTURE: 1000 1000\nEND_ASCII\n",
       "** Width and height of each texture value error"},
      {"[3DMODEL]\nBINARY_MODEL_DATASIZE: 1000\nNUMBER_OF_TEXTURES: 0\nEND_ASCII\n", "** binary data size error"},
      {"[POINT_CLOUD]\nNUM_POINTS: 0x7fffffff\n", "** Number of cloud points value error"},
      {"[POINT_CLOUD]\nNUM_POINTS: 1\nNUM_POINT_NORMALS: 2\nEND_ASCII\n", "** Number of cloud points value error"},
      {"[POINT_CLOUD]\nNUM_POINTS: 1\nNUM_POINT_COLS:\n", "** Number of cloud points value error"},
  };
  // One folder, one file name and one engine serve the whole table, so each case also checks that
  // the refusal before it left the engine usable.
  ScratchFolder folder;
  ZEL engine;
  for (const auto& [body, message] : cases) {
    // Enough bytes after the text for the counts that are meant to pass the
    // size checks.
    const std::string tail = body.find("END_ASCII") != std::string::npos ? std::string("\x1a") + std::string(40, '\0') : "";
    // Texts with END_ASCII get the end-of-text byte and 40 zero bytes. For one texture that is
    // room for three coordinates of two floats (24 bytes) and one triangle of three 32-bit numbers
    // (12 bytes), 36 in all. Those counts pass, and the load gets as far as the 1000 x 1000 map,
    // which does not fit. A count of 1000000 fails at its own check.
    const fs::path file = WriteFile(folder.path / "e.zel", kHead + body + tail);
    EXPECT_EQ(LoadError(engine, file), message) << body;
    // An exception must not leave the file open, whichever record it came from.
    EXPECT_FALSE(engine.Reader().IsOpen()) << body;
  }

  // A texture triangle naming a coordinate that does not exist.
  std::string bad = kHead + triangle + "0 1 2\n" + textures +
                    "NUMBER_OF_TRIANGLES_IN_EACH_TEXTURE: 1 \nWIDTH_AND_HEIGHT_OF_EACH_TEXTURE: \n1 1\nEND_ASCII\n\x1a";
  // Six floats make three coordinates, numbered 0 to 2, and abc is the 1 x 1 map at three bytes
  // per pixel. The sizes all fit, so the index 3 is the one thing left to refuse.
  bad += Bytes(std::vector<float>(6, 0.5f)) + Bytes(std::vector<std::int32_t>{0, 1, 3}) + "abc";
  EXPECT_EQ(LoadError(engine, WriteFile(folder.path / "t.zel", bad)), "** Number of texture coords value error");
  // A binary tail shorter than its counts: cut inside a texture map.
  std::string cut = kHead + triangle + "0 1 2\n" + textures +
                    "NUMBER_OF_TRIANGLES_IN_EACH_TEXTURE: 1 \nWIDTH_AND_HEIGHT_OF_EACH_TEXTURE: \n2 2\nEND_ASCII\n\x1a";
  // A 2 x 2 map takes 2 * 2 * 3 = 12 bytes and gets 11. The coordinates and the triangle before it
  // are complete and valid, so the message has to be that of the map size.
  cut += Bytes(std::vector<float>(6, 0.5f)) + Bytes(std::vector<std::int32_t>{0, 1, 2}) + std::string(11, 'x');
  EXPECT_EQ(LoadError(engine, WriteFile(folder.path / "c.zel", cut)), "** Width and height of each texture value error");
}

// Values that are present but garbled: each refused with its record's
// message and the cause, rather than read as false, as a number's leading
// digits, as a shifted list or as a count that can only be wrong. The
// forms the writer writes, and the digits that always read as false, still
// load.
TEST(ProjectReader, GarbledValuesAreRefusedByTheirRecord) {
  // A complete image, added to most cases so that the garbled value is the one reason to refuse
  // the file. Without it a text could also fail as cut short.
  const std::string image = Image("a", "STATUS: 0\n");
  // The start of a solved image, up to its pose. Cases that add a number too many to the pose use
  // it so that the rest of the camera is complete.
  const std::string solved = "STATUS: 1\nFX: 500\nFY: 500\nX0: 320\nY0: 240\n";
  const std::string pose = "ROTATION: \n1 0 0\n0 1 0\n0 0 1\n\nDISPLACEMENT: \n1 2 3\n\n";
  const std::string triangle = "[VERTICES]\nDATA:\n0 0 0\n1 0 0\n0 1 0\n[TRIANGLES]\nDATA:\n0 1 2\n";
  // Holds 15 numbers: two image numbers, a weight, nine for the rotation and three for the
  // displacement. The keyword with its colon and blank is 12 characters long, so link.substr(12)
  // is the list alone, and a case can put a 9 in front of it to make 16. A change to the start of
  // this text has to be matched there.
  const std::string link = "CAMERALINK: 0 1 0.5 1 0 0 0 1 0 0 0 1 1 2 3\n";
  const std::string textures = "[TEXTURES]\nNUMBER_OF_TEXTURES: 1\nNUMBER_OF_TEXTURE_COORDS: 3\n";
  // Filled in steps: loops for keywords that share a rule, the list of surplus numbers, then
  // counts and sizes. Words come back in upper case in the messages, hence the calls of Upper.
  std::vector<std::pair<std::string, std::string>> cases;
  // True/false settings: only the words (and 1 and 0, read as false).
  for (const char* keyword : {"USE_COLOUR_NORMALISATION", "USE_SUBSAMPLED_IMAGES", "TONE_CORRECT_TEXTURE",
                              "USE_GL_HARDWARE_ACCELERATION"})
    for (const char* value : {"abc", "0x10", "1.5", "yes", "-1", "truex"})
      cases.push_back({std::string(keyword) + ": " + value + "\n" + image,
                       "** " + std::string(keyword) + " value error: " + projecttext::Upper(value) + " is not true or false"});
  // Settings stored as 1 or 0.
  for (const char* keyword : {"CAMERAS_RECALCULATED", "USING_USER_INTRINSICS"})
    for (const char* value : {"2", "-1", "0x1", "1.0", "abc"})
      cases.push_back({std::string(keyword) + ": " + value + "\n" + image,
                       "** " + std::string(keyword) + " value error: " + projecttext::Upper(value) + " is not 1 or 0"});
  // The version: two whole numbers in the range kept.
  for (const char* value : {"1e309", "4294967296", "4294967296.0", "3.4294967296", "-3.1", "3.1.2", "3.x", "3.", ".1", "inf"})
    cases.push_back({std::string("[VERSION]\nZEL: ") + value + "\n" + image,
                     "** ZEL value error: " + projecttext::Upper(value) + " is not a version"});
  // A number more than a record holds: put in front of a list, it would
  // shift the list by one and drop its last value.
  const std::vector<std::pair<std::string, std::string>> extra = {
      {"ZEL: 3.1 1\n" + image, "** ZEL value error: more than 1 number"},
      {"LENS_MM: 5 5\n" + image, "** LENS_MM value error: more than 1 number"},
      {"NX: 50\n60\n" + image, "** NX value error: more than 1 number"},
      {Image("a", solved + "ROTATION: 99999999999999999999\n1 0 0\n0 1 0\n0 0 1\n\nDISPLACEMENT: \n1 2 3\n\n"),
       "** Rotation matrix error: more than 9 numbers"},
      {Image("a", solved + "ROTATION: \n1 0 0\n0 1 0\n0 0 1\n\nDISPLACEMENT: 7\n1 2 3\n\n"),
       "** Displacement data error: more than 3 numbers"},
      {Image("a", "STATUS: 0 2\n"), "** Image Status error: more than 1 number"},
      {Image("a", "STATUS: 0\nFX: 500 0x10\n"), "** FX value error: more than 1 number"},
      {Image("a", "STATUS: 0\nWEIGHT: 1 1\n"), "** Weight value error: more than 1 number"},
      {Image("a", "STATUS: 0\nPATTERN_POINT: 9 1 2 0 10 20\n"), "** Pattern point data error: more than 5 numbers"},
      {Image("a", "STATUS: 0\nMARKER_POINT: 9 3 1 2\n"), "** Marker point data error: more than 3 numbers"},
      {Image("a", "STATUS: 0\nCLUSTER_ID: 1 2\n"), "** Image cluster id error: more than 1 number"},
      {Image("a", "STATUS: 2\nWIDTH: 2 2 HEIGHT: 1\nDATA: 0 1\n"), "** Width value error: more than 1 number"},
      {Image("a", "STATUS: 2\nWIDTH: 2 HEIGHT: 1\nDATA: 0 1 0\n"), "** Error at read mask data: more run numbers than the mask's pixels"},
      {"[CAMERALINKS]\nCAMERALINK: 9 " + link.substr(12) + image + image, "** camera link error: more than 15 numbers"},
      {"[CAMERALINKS]\n" + link + "INLIER_ID: 4 5\n" + image + image, "** camera link error: more than 1 number"},
      {"[CALIBRATION]\nCALIB_WIDTH: 30 40\n" + image, "** calibration data read error: more than 1 number"},
      {"[CALIBRATION]\n[CALIB_ITEM]\nCALIB_F: 1 2\n" + image, "** calibration data read error: more than 1 number"},
      {image + "[VERTICES]\nDATA:\n0 0 0\n1 0\n[TRIANGLES]\nDATA:\n", "file is damaged"},
      {image + triangle + "0 1\n", "** Triple Error: a row of fewer than 3 numbers"},
      {triangle + textures + "NUMBER_OF_TRIANGLES_IN_EACH_TEXTURE: \n1 1 \nEND_ASCII\n",
       "** Number of triangles in each texture value error: more than 1 number"},
      {triangle + textures + "NUMBER_OF_TRIANGLES_IN_EACH_TEXTURE: \n1 \nWIDTH_AND_HEIGHT_OF_EACH_TEXTURE: \n1 1 1\nEND_ASCII\n",
       "** Width and height of each texture value error: more than 2 numbers"},
      {"[TEXTURES]\nNUMBER_OF_TEXTURES: 1 1\n", "** Number of textures value error: more than 1 number"},
      {"[3DMODEL]\nBINARY_MODEL_DATASIZE: 0 1\nEND_ASCII\n", "** binary data size error: more than 1 number"},
      {image + "[POINT_CLOUD]\nNUM_POINTS: 0 1\n", "** Number of cloud points value error: more than 1 number"},
  };
  // Numbers are counted up to the next keyword, not to the end of the line: NX: 50 followed by a
  // line with 60 is two numbers for a record of one. The two rows that are too short, one of a
  // vertex and one of a triangle, are in the same list because they shift what follows in the same
  // way.
  cases.insert(cases.end(), extra.begin(), extra.end());
  // Counts and sizes that can only be wrong.
  for (const char* keyword : {"NX", "NY", "NZ", "MAX_VERTICES", "N_TEXTURES", "TEXT_QUALITY", "GEOM_QUALITY",
                              "N_CORRESPONDENCES", "MAX_TRIANGLES", "TEXTURE_MAP_SIZE"})
    for (const char* value : {"0", "-2147483648"})
      cases.push_back({std::string(keyword) + ": " + value + "\n" + image,
                       "** " + std::string(keyword) + " value error: " + value + " is not a positive number"});
  // Zero is a valid value here, unlike for the counts above, so the rule and the message differ:
  // negative is refused, and INIT_TRIANGLES: 0 loads further down.
  cases.push_back({"INIT_TRIANGLES: -1\n" + image, "** INIT_TRIANGLES value error: -1 is negative"});
  for (const char* keyword : {"LENS_MM", "CCD_MAX_MM"})
    for (const char* value : {"0", "-0", "-35"})
      cases.push_back({std::string(keyword) + ": " + value + "\n" + image,
                       "** " + std::string(keyword) + " value error: " + value + " is not a positive number"});
  // FX is fine at 500, so the message shows that the two focal lengths are checked one by one. The
  // check depends on the solved bit of STATUS; with STATUS 0 the same zero loads.
  cases.push_back({Image("a", "STATUS: 1\nFX: 500\nFY: 0\n" + pose),
                   "** FY value error: the focal length of solved image 0 is not positive"});
  // STATUS 3 asks for a mask as well as a camera, so a mask of one pixel is supplied. Otherwise
  // the missing mask could be reported in place of the focal length.
  cases.push_back({Image("a", "STATUS: 3\nFX: -500\nFY: 500\n" + pose + "WIDTH: 1 HEIGHT: 1\nDATA: 1\n"),
                   "** FX value error: the focal length of solved image 0 is not positive"});

  ScratchFolder folder;
  ZEL engine;
  // The same tail rule as in ErrorTable: texts that reach END_ASCII get some binary bytes after
  // it, so that they are not refused for a missing tail.
  for (const auto& [body, message] : cases) {
    const std::string tail = body.find("END_ASCII") != std::string::npos ? std::string("\x1a") + std::string(40, '\0') : "";
    EXPECT_EQ(LoadError(engine, WriteFile(folder.path / "g.zel", kHead + body + tail)), message) << body;
  }

  // What loads: the words in any case, the digits 1 and 0 of a
  // true/false setting (false) and the words of a 1/0 one (false), a
  // version without its minor number, counts at their least, and a zero
  // focal length on a camera that is not solved.
  const auto load = [&](const std::string& body, const std::function<void(const ZELPrivateData&)>& check) {
    // A new engine for each text, so that a checked value comes from this load or from the
    // defaults and not from an earlier case. A setting expected to be false could otherwise pass
    // on a value left over.
    ZEL fresh;
    // An empty string from LoadError means that the load finished; if it did not, the message is
    // shown along with the text.
    EXPECT_EQ(LoadError(fresh, WriteFile(folder.path / "v.zel", kHead + body + image)), "") << body;
    check(fresh.Data());
  };
  load("USE_GL_HARDWARE_ACCELERATION: tRuE\n", [](const ZELPrivateData& d) { EXPECT_TRUE(d.useGLHardwareAcceleration); });
  load("TONE_CORRECT_TEXTURE: FALSE\n", [](const ZELPrivateData& d) { EXPECT_FALSE(d.toneCorrectTexture); });
  load("USE_SUBSAMPLED_IMAGES: 0\n", [](const ZELPrivateData& d) { EXPECT_FALSE(d.useSubsampledImages); });
  load("USE_COLOUR_NORMALISATION: 1\n", [](const ZELPrivateData& d) { EXPECT_FALSE(d.useColourNormalisation); });
  load("USING_USER_INTRINSICS: 1\n", [](const ZELPrivateData& d) { EXPECT_TRUE(d.usingUserIntrinsics); });
  load("CAMERAS_RECALCULATED: true\n", [](const ZELPrivateData& d) { EXPECT_FALSE(d.camerasRecalculated); });
  load("CAMERAS_RECALCULATED: 0\n", [](const ZELPrivateData& d) { EXPECT_FALSE(d.camerasRecalculated); });
  // One is the least value of a count and zero that of INIT_TRIANGLES. The lens has no lower limit
  // but zero itself, so 1e-9 must load, and it must be kept as written and not rounded to 0.
  load("NX: 1\nN_CORRESPONDENCES: 1\nTEXTURE_MAP_SIZE: 1\nINIT_TRIANGLES: 0\nLENS_MM: 1e-9\n", [](const ZELPrivateData& d) {
    EXPECT_EQ(d.nx, 1);
    EXPECT_EQ(d.nCorrespondences, 1);
    EXPECT_EQ(d.textureMapSize, 1);
    EXPECT_EQ(d.initTriangles, 0);
    EXPECT_EQ(d.lensMM, 1e-9);
  });
  ZEL unsolved;
  EXPECT_EQ(LoadError(unsolved, WriteFile(folder.path / "u.zel", kHead + Image("a", "STATUS: 0\nFX: 0\nFY: 0\n" + pose))), "");
  // The version is two whole numbers and not a decimal fraction: 03.01 gives 3 and 1, and a lone 3
  // gives the minor number 0. These texts bring their own [VERSION] record, so they do without
  // kHead.
  for (const auto& [version, major, minor] : {std::tuple{"3", 3u, 0u}, std::tuple{"03.01", 3u, 1u}, std::tuple{"0.0", 0u, 0u}}) {
    ZEL versioned;
    EXPECT_EQ(LoadError(versioned, WriteFile(folder.path / "w.zel", std::string("[VERSION]\nZEL: ") + version + "\n" + image)), "");
    EXPECT_EQ(versioned.Reader().VersionMajor(), major) << version;
    EXPECT_EQ(versioned.Reader().VersionMinor(), minor) << version;
  }
  ZEL newest;
  // 4294967295 is the largest 32-bit unsigned number. It is still read as a version, and so
  // refused as newer, while 4294967296 in the list above is no version at all.
  EXPECT_EQ(LoadError(newest, WriteFile(folder.path / "x.zel", "[VERSION]\nZEL: 4294967295.4294967295\n" + image)), "newer file");
}

// Records what a textured load asks of the texture stage.
class RecordingTexturedLoad : public ZELTexturedLoad {
public:
  // Like the other overrides, this notes its name in calls and does no texture work, so a test can
  // compare both which steps were asked for and in what order.
  void RebuildFromPatches(ZEL&) override { calls.push_back("rebuild"); }
  std::vector<ZELOwned<ZELTextureRenderModel>> MakeOrthographicModels(
      const hvector<ZELFloatVector3>& vertices, const hvector<ZELSimpleTriangle>& triangles,
      const hvector<unsigned int>& widths, const hvector<unsigned int>& heights) override {
    calls.push_back("ortho");
    // The counts are copied, as the arrays are the caller's and need not outlast this call.
    orthoVertices = vertices.size();
    orthoTriangles = triangles.size();
    // Reads the first six widths and heights, so the caller's arrays must hold at least six
    // entries each.
    for (int k = 0; k < 6; ++k) orthoSizes.push_back({widths[static_cast<std::size_t>(k)], heights[static_cast<std::size_t>(k)]});
    // Handing back no models is enough for these tests: the load must finish without looking into
    // them.
    return {};
  }
  ZELOwned<ZELTextureRenderModel> MakeMapModel(int width, int height,
                                               std::shared_ptr<const ZELTriangleCornerMap> map) override {
    calls.push_back("map");
    mapWidth = width;
    mapHeight = height;
    // Keeps a share of the corner map, so the test can look into it after the load has ended.
    corners = std::move(map);
    return {};
  }
  void ConvertToTexturePatches(ZELPrivateData&) override { calls.push_back("convert"); }

  // One entry per call, in the order in which the calls came.
  std::vector<std::string> calls;
  std::size_t orthoVertices = 0, orthoTriangles = 0;
  std::vector<std::pair<unsigned, unsigned>> orthoSizes;
  int mapWidth = 0, mapHeight = 0;
  std::shared_ptr<const ZELTriangleCornerMap> corners;
};

TEST(ProjectReader, TexturedLoadAsksTheTextureStage) {
  ScratchFolder folder;
  const fs::path file = WriteFile(folder.path / "t.zel", SevenMapProject());
  ZEL engine;
  // The test and the engine share the recorder, so its notes can be read after the load. It has to
  // be in place before LoadProject, because an engine without one refuses a file with textures, as
  // the end of this test shows.
  auto recorder = std::make_shared<RecordingTexturedLoad>();
  engine.Data().texturedLoad = recorder;
  engine.LoadProject(file);
  const ZELPrivateData& d = engine.Data();
  // The first six maps are asked for together, then the seventh by itself, and the conversion to
  // patches comes last, when the models have been asked for. A rebuild is not requested for this
  // file.
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"ortho", "map", "convert"}));
  EXPECT_EQ(recorder->orthoVertices, 4u);
  EXPECT_EQ(recorder->orthoTriangles, 8u);
  ASSERT_EQ(recorder->orthoSizes.size(), 6u);
  EXPECT_EQ(recorder->orthoSizes[5], (std::pair<unsigned, unsigned>{6, 2}));
  EXPECT_EQ(recorder->mapWidth, 40);
  EXPECT_EQ(recorder->mapHeight, 20);
  // The map model covers the triangles after the first six maps' ones.
  ASSERT_EQ(recorder->corners->size(), 2u);
  // The key is the triangle's number in the whole model: eight triangles less the first six leave
  // numbers 6 and 7. Corners are in pixels of the 40 x 20 map, so the stored fractions 0.5 and
  // 0.25 become 20 and 5, and a fraction of 1.0 in height becomes 20.
  const ZELTriple<CVGPoint2D>& corners = recorder->corners->at(7);
  EXPECT_EQ(corners[1].x, 0.5 * 40);
  EXPECT_EQ(corners[1].y, 0.25 * 20);
  EXPECT_EQ(corners[2].y, 1.0 * 20);
  EXPECT_EQ(d.textureMapSize, 40);
  EXPECT_EQ(d.textureMaps.size(), 7u);
  EXPECT_EQ(d.textureMaps[6].Width(), 40);
  // The texture triangles of all maps lie one after another in one array, and mapTriangles points
  // into it. The first six maps have one triangle each, so the seventh map starts at offset 6.
  // Such pointers hold only as long as that array is not reallocated.
  EXPECT_EQ(d.mapTriangles[6], d.texCoordTriangles.data() + 6);
  EXPECT_EQ(d.initTriangles, 123);

  // Without texture support the whole file is read, then refused.
  ZEL bare;
  // The refusal comes at the end of the load, which is why the maps, the triangles and
  // INIT_TRIANGLES can be checked afterwards.
  EXPECT_EQ(LoadError(bare, file), "texture support not available");
  EXPECT_EQ(bare.Data().textureMaps.size(), 7u);
  EXPECT_EQ(bare.Data().triangles.size(), 8u);
  EXPECT_EQ(bare.GetInitTriangles(), 123);
}

TEST(ProjectReader, BinaryModelSection) {
  ScratchFolder folder;
  ZEL source;
  hvector<ZELFloatVector3> vertices;
  // Gives the points 0 0 1, 1 1 1 and 2 4 1. The differing heights make a swapped vertex visible,
  // and the 4 of vertex 2 is the value checked at the end.
  for (float v : {0.0f, 1.0f, 2.0f}) vertices.push_back({v, v * v, 1.0f});
  vertices.push_back({5, 0, 0});
  hvector<ZELSimpleTriangle> triangles;
  triangles.push_back({0, 1, 2});
  triangles.push_back({1, 3, 2});
  source.Data().SetModelGeometry(triangles, vertices);
  source.Data().hasModel = true;
  std::ostringstream model;
  source.Data().WriteBinaryModel(model, hvector<CVGString>(), 1000, false);
  // The text states the size of the binary model ahead of the model itself, so the model is
  // written to memory first and measured there. The stated size has to match the bytes that follow
  // the end-of-text byte.
  const std::string bytes = model.str();
  const std::string text = kHead + "[3DMODEL]\nBINARY_MODEL_DATASIZE: " + std::to_string(bytes.size()) +
                           "\nNUMBER_OF_TEXTURES: 0\nWIDTH_AND_HEIGHT_OF_EACH_TEXTURE: \nEND_ASCII\n\x1a" + bytes;
  ZEL engine;
  engine.LoadProject(WriteFile(folder.path / "m.zel", text));
  EXPECT_EQ(engine.Data().triangles.size(), 2u);
  EXPECT_EQ(engine.Data().vertices.size(), 4u);
  // Compared within 1e-5: the binary model is not held to returning each float bit for bit.
  EXPECT_NEAR(engine.Data().vertices[2].y, 4.0f, 1e-5);
}

// A number from 0 to n - 1, for use as an index. For n = 0 it returns 0 without drawing, since a
// remainder by zero is undefined; the caller must still not index an empty text with it.
std::size_t Pick(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(CVGRandom::Next()) % n; }

// A line (odd round) or a blank-led token (even round) of the text repeated
// at a random place.
void RepeatLineOrToken(std::string& bytes, int round) {
  // Finds a line end at or after a random place and repeats the line that follows it, with its own
  // line end: from A, B, C the text becomes A, B, B, C. The first line is therefore not repeated.
  // If no full line follows, the text stays as it is.
  if (round % 2 != 0) {
    const std::size_t at = bytes.find('\n', Pick(bytes.size()));
    if (at == std::string::npos) return;
    const std::size_t end = bytes.find('\n', at + 1);
    if (end == std::string::npos) return;
    bytes.insert(at + 1, bytes.substr(at + 1, end - at));
  } else {
    // Copies a token together with the blank before it, so the copy stays a token of its own: X:
    // 12 3 becomes X: 12 12 3. This lengthens a list of numbers by one, the kind of damage that
    // would shift the later values.
    const std::size_t at = bytes.find(' ', Pick(bytes.size()));
    if (at == std::string::npos) return;
    const std::size_t end = bytes.find_first_of(" \n", at + 1);
    if (end == std::string::npos) return;
    bytes.insert(at, bytes.substr(at, end - at));
  }
}

// Seeded damage to valid files: each loads or fails with an exception.
TEST(ProjectReader, MutatedFilesLoadOrThrow) {
  ScratchFolder folder;
  std::vector<std::string> valid = {PlainFixture(), SevenMapProject()};
  const fs::path file = folder.path / "x.zel";
  // One engine takes all the rounds, so each load also starts from what the last one, finished or
  // broken off, left behind.
  ZEL engine;
  // Without a texture stage the seven-map file would be refused even when undamaged, and the loads
  // of its damaged forms could not succeed.
  engine.Data().texturedLoad = std::make_shared<RecordingTexturedLoad>();
  // A fixed seed makes each run damage the files in the same way, so a failure can be repeated.
  // Adding or removing a draw changes all the rounds after it.
  CVGRandom::Seed(1);
  int loaded = 0, refused = 0;
  for (int round = 0; round < 1500; ++round) {
    // The round number picks both the file and the damage. With two files and four steps, the
    // plain fixture gets the flips and the repeated tokens, and the seven-map file gets the
    // truncations and the repeated lines. Another file in the list changes this pairing.
    std::string bytes = valid[static_cast<std::size_t>(round) % valid.size()];
    switch (round % 4) {
      case 0:  // flips
        // Three single-bit flips, which may fall on the same byte. The bit is drawn before the
        // position, because the right side of a compound assignment is evaluated first since
        // C++17.
        for (int k = 0; k < 3; ++k) bytes[Pick(bytes.size())] ^= static_cast<char>(1 << Pick(8));
        break;
      case 1:  // truncation
        // The new length is below the old one, so at least one byte goes; it can also be 0, an
        // empty file.
        bytes.resize(Pick(bytes.size()));
        break;
      default:  // a repeated line or token
        RepeatLineOrToken(bytes, round);
        break;
    }
    WriteFile(file, bytes);
    try {
      engine.LoadProject(file);
      ++loaded;
    } catch (const std::exception&) {
      // Any std::exception counts as a refusal, whatever its message. Other exception types and
      // crashes end the test as failures.
      ++refused;
    }
    EXPECT_FALSE(engine.Reader().IsOpen());
  }
  // Both outcomes must occur. If all files were refused, the damage would be too coarse to reach
  // the later parts of the reader; if none were, it would test nothing.
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, 0);
}

// A saved project is enciphered and reads back; damaged records (flips,
// truncations, length edits) load or throw.
TEST(ProjectReader, EncipheredFilesReadBackAndSurviveDamage) {
  ScratchFolder folder;
  ZEL source;
  source.LoadProject(WriteFile(folder.path / "p.zel", PlainFixture()));
  const fs::path saved = folder.path / "s.zel";
  // Goes through the engine's own writer, so the file read back below is in the form in which
  // projects are saved.
  source.SaveProject(saved);
  const std::string bytes = ReadFileText(saved);
  // A plain project starts with the nine characters [VERSION]. Anything else there shows that the
  // saved text is not in the clear; the later IsEnciphered check shows that the reader saw it as
  // such.
  ASSERT_NE(bytes.substr(0, 9), "[VERSION]");

  ZEL engine;
  engine.LoadProject(saved);
  EXPECT_TRUE(engine.Reader().IsEnciphered());
  const ZELPrivateData& d = engine.Data();
  ASSERT_EQ(d.GetImageCount(), 3);
  EXPECT_STREQ(d.paths[0].CStr(), "C:\\My Photos\\Shot 1.JPG");
  // Compared with the source engine's runs, so the 300 pixels must come back split in the same way
  // and not just as the same picture.
  EXPECT_EQ(d.masks[1].Body()->Runs(), source.Data().masks[1].Body()->Runs());
  EXPECT_EQ(d.cameraLinks.size(), 2u);
  EXPECT_EQ(d.triangles.size(), 1u);
  ASSERT_EQ(d.pointCloudPositions.size(), 2u);
  EXPECT_EQ(d.pointCloudPositions[1].z, 6.0f);
  EXPECT_EQ(d.lensMM, 5.5);

  const fs::path file = folder.path / "x.zel";
  // Seeded anew, so the damage does not depend on which tests ran before.
  CVGRandom::Seed(1);
  for (int round = 0; round < 600; ++round) {
    std::string damaged = bytes;
    if (round % 3 == 0) {
      // One flipped bit per file, in a length, in the enciphered bytes or in the points at the
      // end.
      damaged[Pick(damaged.size())] ^= static_cast<char>(1 << Pick(8));
    } else if (round % 3 == 1) {
      damaged.resize(Pick(damaged.size()));
    } else {
      // A record length (the first four bytes of some record) changed.
      std::size_t at = 0;
      // Up to 39 records are stepped over, so the changed length may be that of the first record
      // or of one further in.
      const std::size_t target = Pick(40);
      // A record is a four-byte length followed by that many bytes: with a length of 16 at offset
      // 0, the next record starts at 20. memcpy is used because the offsets need not be aligned
      // for a 32-bit read.
      for (std::size_t r = 0; r < target && at + 4 <= damaged.size(); ++r) {
        std::uint32_t n;
        std::memcpy(&n, damaged.data() + at, 4);
        // The walk stops in front of a length above 1008, and the four bytes at that place are the
        // ones changed below.
        if (n > 1008) break;
        at += 4 + n;
      }
      // The last step can lead past the end of the file. There is then no length to change, and
      // the file goes to the reader undamaged.
      if (at + 4 <= damaged.size()) {
        std::uint32_t n;
        std::memcpy(&n, damaged.data() + at, 4);
        // Odd rounds lengthen the record by 8, 16 or 24 bytes, which leaves the remainder of its
        // length by 8 as it was. Even rounds put in any length from 0 to 1999. The first kind is
        // the harder one to notice by looking at the length alone.
        n = round % 2 ? n + 8 * static_cast<std::uint32_t>(Pick(3) + 1) : static_cast<std::uint32_t>(Pick(2000));
        std::memcpy(damaged.data() + at, &n, 4);
      }
    }
    WriteFile(file, damaged);
    try {
      // Neither outcome is counted in this test. What matters is that the load ends, by returning
      // or by a std::exception, and that the file is closed afterwards.
      engine.LoadProject(file);
    } catch (const std::exception&) {
    }
    EXPECT_FALSE(engine.Reader().IsOpen());
  }
}

// The plain fixture enciphered line by line after a line or token was
// repeated in its text: each loads or throws.
TEST(ProjectReader, EncipheredFilesWithRepeatsLoadOrThrow) {
  const std::string plain = PlainFixture();
  // The 10 is the length of END_ASCII with its line end, so end is the offset of the end-of-text
  // byte.
  const std::size_t end = plain.find("END_ASCII\n") + 10;
  const std::string text = plain.substr(0, end);
  const std::string points = plain.substr(end + 1);  // after the end-of-text byte
  ScratchFolder folder;
  const fs::path file = folder.path / "r.zel";
  ZEL engine;
  CVGRandom::Seed(7);
  int loaded = 0, refused = 0;
  for (int round = 0; round < 400; ++round) {
    std::string lines = text;
    RepeatLineOrToken(lines, round);
    // A new layer for each file, so that no state from writing the last one enters this one.
    ZELEncryptedFStream layer;
    layer.SetUpEncryption(ZELDefaultProjectFilePassword);
    std::ostringstream out, line;
    for (std::size_t at = 0; at < lines.size();) {
      // The text ends in a line end, and RepeatLineOrToken keeps it so. The search therefore finds
      // one for each line, and next moves past it. With a last line left open, find would return
      // npos, next would wrap to 0 and the loop would not end.
      const std::size_t next = lines.find('\n', at) + 1;
      line << lines.substr(at, next - at);
      layer.WriteLine(out, line);
      at = next;
    }
    const char endOfText = 0x1a;
    // The end-of-text byte goes through the cipher as a block of its own, after the last line. The
    // points that follow are appended as they are, because the binary part is not enciphered.
    layer.WriteBlock(out, &endOfText, 1);
    WriteFile(file, out.str() + points);
    try {
      engine.LoadProject(file);
      ++loaded;
    } catch (const std::exception&) {
      ++refused;
    }
    // Holds after a refusal too: the reader decides early that the file is enciphered, and the
    // answer outlasts the closing of the file.
    EXPECT_TRUE(engine.Reader().IsEnciphered());
    EXPECT_FALSE(engine.Reader().IsOpen());
  }
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, 0);
}

#ifdef TAVO_PROJECT_DUMP
// Returns what the command printed to standard output. If it cannot be started the result is
// empty, and the searches in the test then fail. The exit status is not looked at, and pclose
// waits for the tool to end.
std::string RunTool(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(ProjectReader, DumpTool) {
  ScratchFolder folder;
  const fs::path file = WriteFile(folder.path / "p.zel", PlainFixture());
  // The quotes make the shell take the path as one word, blanks included.
  const std::string json = RunTool(std::string(TAVO_PROJECT_DUMP) + " '" + file.string() + "'");
  EXPECT_NE(json.find("\"version\":\"3.1\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"LENS_MM\":5.5"), std::string::npos) << json;
  // JSON writes a backslash as two, and the C++ literal doubles each of them again: the four here
  // stand for one in the path.
  EXPECT_NE(json.find("\"path\":\"C:\\\\My Photos\\\\Shot 1.JPG\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"flags\":3"), std::string::npos) << json;
  // The flag word as the file holds it, unsigned.
  const fs::path high = WriteFile(folder.path / "high.zel", "[VERSION]\nZEL: 3.1\n[IMAGE]\nPATH: \"a\"\nSTATUS: 0xFFFFFFFC\n");
  const std::string highJson = RunTool(std::string(TAVO_PROJECT_DUMP) + " '" + high.string() + "'");
  // 0xFFFFFFFC is 4294967292; read as a signed number it would be shown as -4. Its two lowest bits
  // are clear, so the image needs neither a camera nor a mask, and the short file loads.
  EXPECT_NE(highJson.find("\"flags\":4294967292"), std::string::npos) << highJson;
  // The rotation is printed row by row, in the order of the file, although the engine stores it by
  // columns.
  EXPECT_NE(json.find("\"R\":[0,1,0,-1,0,0,0,0,1],\"t\":[1,2,10]"), std::string::npos) << json;
  // One run of 300 pixels of value 1: the tool joins the two stored runs of 255 and 45.
  EXPECT_NE(json.find("\"mask\":[300,1]"), std::string::npos) << json;
  EXPECT_NE(json.find("\"model\":{\"vertices\":3,\"triangles\":1"), std::string::npos) << json;
  EXPECT_NE(json.find("\"cloud\":{\"points\":2,\"normals\":0,\"colours\":2}"), std::string::npos) << json;
  // A file that cannot be opened is reported as JSON on standard output, where RunTool can pick it
  // up.
  const std::string refused = RunTool(std::string(TAVO_PROJECT_DUMP) + " '" + (folder.path / "none.zel").string() + "'");
  EXPECT_NE(refused.find("\"error\":\"** Cannot open file: "), std::string::npos) << refused;
}
#endif

}  // namespace
