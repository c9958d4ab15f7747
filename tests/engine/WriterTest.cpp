/*
 * Saves engine projects to disk and checks both the bytes written and the fate of the target when
 * a save is refused or fails. The tests fill the engine's data directly, call SaveProject, then
 * decipher the file with Messages or AllMessages and compare it message by message. The fixture
 * gives a test its own folder, so Leftovers can show that nothing else was left beside the target.
 * Failure tests compare the exact exception text through WriterThrownText. Tests that change
 * process-wide state, such as the file size limit, umask or locale, restore it before their
 * checks.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "cameras/ZELCalibrationData.h"
#include "core/CVGException.h"
#include "engine/ZEL.h"
#include "engine/ZELEncryptedFStream.h"
#include "engine/ZELWriter.h"
#include "tests/engine/ProjectFileFixtures.h"
#include "tests/support/FileText.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The first count messages of an enciphered file deciphered (records of 1000
// bytes continue a message, as the writer makes them); the rest of the file
// (the raw point data) in tail.
std::vector<std::string> Messages(const std::string& file, std::size_t count, std::string* tail = nullptr) {
  const ZELMD5Digest hash = ZELMD5(ZELDefaultProjectFilePassword);
  // Only 5 of the 16 key bytes come from the password's MD5, matching the 40 effective bits given
  // to the cipher; the other 11 stay zero.
  std::uint8_t key[16] = {};
  std::memcpy(key, hash.data(), 5);
  const ZELRC2 rc2(key, 16, 40);
  std::vector<std::string> messages;
  std::string message;
  std::uint8_t iv[8] = {};
  std::size_t at = 0;
  while (messages.size() < count) {
    // EXPECT_LE only records the failure; the break is what stops the read past the end, and the
    // caller then gets fewer messages than asked for.
    EXPECT_LE(at + 4, file.size());
    if (at + 4 > file.size()) break;
    std::uint32_t n = 0;
    // Lengths are little-endian: bytes 2c 01 00 00 give 0x12c, 300.
    for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<std::uint8_t>(file[at + i]);
    at += 4;
    std::vector<std::uint8_t> bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                                    file.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    // Cipher block chaining: a decrypted block is XORed with the cipher block before it.
    // Decryption works in place, so the cipher bytes are saved first to become the next iv. The
    // step of 8 needs n to be a multiple of 8.
    for (std::size_t b = 0; b < n; b += 8) {
      std::uint8_t saved[8];
      std::memcpy(saved, &bytes[b], 8);
      rc2.DecryptBlocks(&bytes[b], 8);
      for (int i = 0; i < 8; ++i) bytes[b + i] ^= iv[i];
      std::memcpy(iv, saved, 8);
    }
    // A record of any length other than 1000 ends its message, and its last byte says how many
    // padding bytes to drop: for the 10 characters of [VERSION] and its line feed, a 16-byte
    // record ends in 6.
    const bool final = n != 1000;
    if (final) n -= bytes.back();
    message.append(bytes.begin(), bytes.begin() + n);
    if (final) {
      messages.push_back(message);
      message.clear();
      // The chain runs on through the records of one message and starts from zero again for the
      // next.
      std::memset(iv, 0, 8);
    }
  }
  if (tail != nullptr) *tail = file.substr(at);
  return messages;
}

// Asks for one more message each time until no bytes are left, deciphering from the start on each
// pass. It suits only files without raw point data, whose bytes would be taken for record lengths.
std::vector<std::string> AllMessages(const std::string& file) {
  std::vector<std::string> messages;
  for (std::size_t n = 1;; ++n) {
    std::string tail;
    messages = Messages(file, n, &tail);
    if (tail.empty()) return messages;
  }
}

// Takes the values as they lie in memory, so the expected bytes follow the host's byte order and T
// must have no padding.
template <class T>
std::string RawBytes(const T* values, std::size_t count) {
  return std::string(reinterpret_cast<const char*>(values), count * sizeof(T));
}

class WriterTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Process id and test name keep tests running at the same time in separate folders.
    folder = fs::temp_directory_path() /
             ("tavo-writer-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override {
    // Owner rights are added back first, since a folder without them cannot be emptied.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(folder);
  }
  // Files in the folder other than those named.
  std::vector<std::string> Leftovers(std::initializer_list<std::string> known) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (std::find(known.begin(), known.end(), name) == known.end()) names.push_back(name);
    }
    return names;
  }
  fs::path folder;
};


// ones is read row by row and needs at least w * h characters; '1' sets a pixel and others clear
// it.
ZELPrivateData::PackedMask Mask(int w, int h, const std::string& ones) {
  ZELPrivateData::MaskImage mask(w, h);
  auto* p = mask.begin();
  for (int i = 0; i < w * h; ++i) p[i].value = ones[static_cast<std::size_t>(i)] == '1' ? 1 : 0;
  return ZELPrivateData::PackedMask(mask);
}

// A small project with one of everything the plain model path writes.
void MakeSmallProject(ZEL& engine) {
  ZELPrivateData& d = engine.Data();
  SetEverySetting(d, SettingValues::Golden);
  d.textureMapSize = 512;
  ZELCameraLink link;
  link.weight = 0.5;
  const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double t[3] = {1, 2, 3};
  link.relativeMotion = CVGEuclideanTransformation3D(I, t);
  link.inlierMarkerIds.push_back(4);
  link.inlierMarkerIds.push_back(7);
  // Links images 0 and 1 before they exist; only the state at the save counts, and both are added
  // below.
  d.cameraLinks[{0, 1}] = link;

  engine.AddImage("/photos/A b:c.JPG");
  d.names[0] = "Left side";
  // Together these flags are saved as STATUS: 3; HasMask alone, on the second photograph, as 2.
  d.flags[0] = ZELPrivateData::CameraSolved | ZELPrivateData::HasMask;
  const double R[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};  // column by column: rows (0 -1 0) (1 0 0) (0 0 1)
  const double t0[3] = {0.25, -1, 10};
  d.cameras[0] = CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(R, t0),
                                           CVGIntrinsicMatrix(1000, 1000.5, 320, 240));
  d.weights[0] = 1.5;
  d.patternMatPoints[0].push_back(CVGPoint3D(1, 2, 0));
  d.patternImagePoints[0].push_back(CVGPoint2D(10.5, 20.25));
  d.markup[0].markerIds.push_back(3);
  d.markup[0].markerPositions.push_back(ZELFloatVector2{5.5f, 6.25f});
  d.markup[0].markerFlags.push_back(0);
  d.markup[0].clusterId = 2;
  d.masks[0] = Mask(3, 2, "001110");

  engine.AddImage("/photos/b.png");
  d.silhouettePaths[1] = "/photos/b_sil.png";
  d.flags[1] = ZELPrivateData::HasMask;
  d.weights[1] = 1;
  d.masks[1] = Mask(10, 1, "1010101010");

  d.vertices.push_back(ZELFloatVector3{0, 0, 0});
  d.vertices.push_back(ZELFloatVector3{1, 0, 0});
  d.vertices.push_back(ZELFloatVector3{0, 1, 0.1f});
  d.triangles.push_back(ZELSimpleTriangle(0, 1, 2));
  d.hasModel = true;
  d.textured = true;
  d.texCoords.push_back(ZELFloatVector2{0, 0});
  d.texCoords.push_back(ZELFloatVector2{1, 0});
  d.texCoords.push_back(ZELFloatVector2{0, 1});
  d.texCoordTriangles.push_back(ZELSimpleTriangle(0, 1, 2));
  d.mapTriangleCounts.push_back(1);
  ZELPrivateData::RGBImage map(2, 1);
  const std::uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
  std::memcpy(map.begin(), pixels, 6);
  d.textureMaps.push_back(map);
  // Run after the maps are filled, and again in a test that replaces a map.
  d.BuildTextureArrays();

  d.pointCloudPositions.push_back(ZELFloatVector3{1, 2, 3});
  d.pointCloudPositions.push_back(ZELFloatVector3{-1, 0.5f, 4});
  d.pointCloudColours.push_back(ZELPrivateData::RGBPixel(7, 8, 9));
  d.pointCloudColours.push_back(ZELPrivateData::RGBPixel(10, 11, 12));
}

template <class F>
std::string WriterThrownText(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

}  // namespace

TEST_F(WriterTest, GoldenPlaintext) {
  ZEL engine;
  MakeSmallProject(engine);
  const fs::path file = folder / "small.zel";
  engine.SaveProject(file);

  // One string per message, so the table fixes the split into messages as well as the text. The
  // float 0.1 appears with 11 significant digits as 0.10000000149, while 0.25, exact in binary,
  // stays short.
  const char* text[] = {
      "[VERSION]\n", "ZEL: 3.1\n\n",
      "[LENS]\n", "DATA_SOURCE: 0\n", "MAT_THICKNESS: 0.5\n", "LENS_MM: 35\n", "CCD_MAX_MM: 7.5\n",
      "CAMERAS_RECALCULATED: 1\n\n", "MAT_UNITS_MM: 210.5\n",
      "[MASKING]\n", "BACKGROUND_THRESHOLD: 0.25\n", "USE_COLOUR_NORMALISATION: true\n",
      "USE_SUBSAMPLED_IMAGES: false\n",
      "[SURFACE]\n", "NX: 50\n", "NY: 60\n", "NZ: 70\n", "MAX_VERTICES: 1000\n", "START_HEIGHT: 0.3\n",
      "LOWER_BOUND: 0\n", "N_TEXTURES: 8\n\n", "MAX_TRIANGLES: 4000\n\n", "INIT_TRIANGLES: 12\n\n",
      "[TEXTURE]\n", "TEXT_QUALITY: 75\n\n", "TONE_CORRECT_TEXTURE: true\n",
      "USE_GL_HARDWARE_ACCELERATION: false\n", "BACKGROUND_COLOUR: 0\n\n", "CLIPPLANE_COLOUR: 16744576\n\n",
      "LINE_COLOUR: 16777215\n\n", "MASK_COLOUR: 16711680\n\n", "TEXTURE_MAP_SIZE: 512\n\n",
      "[SOLVER]\n", "N_CORRESPONDENCES: 8\n\n",
      "[THRESHOLDS]\n", "PATTERN_THRESHOLD: 0.10000000149\n", "DECIMATION_THRESHOLD: 2\n\n",
      "[CAMERALINKS]\n", "CAMERALINK: 0 1 0.5 1 0 0 0 1 0 0 0 1 1 2 3\n", "INLIER_ID: 4\n", "INLIER_ID: 7\n",
      "[IMAGE]\n", "PATH: \"/photos/A b:c.JPG\"\n", "NAME: \"Left side\"\n", "STATUS: 3\n", "FX: 1000\n",
      "FY: 1000.5\n", "X0: 320\n", "Y0: 240\n\n", "WEIGHT: 1.5\n", "ROTATION: \n", "0 -1 0\n", "1 0 0\n",
      "0 0 1\n\n", "DISPLACEMENT: \n", "0.25 -1 10\n\n", "PATTERN_POINT: 1 2 0 10.5 20.25\n",
      "MARKER_POINT: 3 5.5 6.25\n\n", "CLUSTER_ID: 2\n", "WIDTH: 3 HEIGHT: 2\n\n", "DATA: \n",
      "0\t1\t2\t0\n\n",
      "[IMAGE]\n", "PATH: \"/photos/b.png\"\n", "SILHOUETTE: \"/photos/b_sil.png\"\n", "STATUS: 2\n",
      "FX: 0\n", "FY: 0\n", "X0: 0\n", "Y0: 0\n\n", "WEIGHT: 1\n", "ROTATION: \n", "1 0 0\n", "0 1 0\n",
      "0 0 1\n\n", "DISPLACEMENT: \n", "0 0 0\n\n", "WIDTH: 10 HEIGHT: 1\n\n", "DATA: \n",
      "1\t0\t0\t0\t0\t0\t0\t0\t\n", "0\t0\n\n",
      "[POINT_CLOUD]\n", "NUM_POINTS: 2\n\n", "NUM_POINT_NORMALS: 0\n\n", "NUM_POINT_COLS: 2\n\n",
      "[VERTICES]\n", "DATA:\n", "0 0 0\n", "1 0 0\n", "0 1 0.10000000149\n",
      "[TRIANGLES]\n", "DATA:\n", "0 1 2\n",
      "[TEXTURES]\n", "NUMBER_OF_TEXTURES: 1\n", "NUMBER_OF_TEXTURE_COORDS: 3\n",
      "NUMBER_OF_TRIANGLES_IN_EACH_TEXTURE: \n", "1 \n", "WIDTH_AND_HEIGHT_OF_EACH_TEXTURE: \n", "2 1\n",
      "END_ASCII\n",
  };
  std::vector<std::string> expected(std::begin(text), std::end(text));
  // After the text comes a message holding the single byte 0x1a, then the texture coordinates,
  // their triangles and the map's pixels as one binary message each.
  expected.push_back("\x1a");
  const float uv[6] = {0, 0, 1, 0, 0, 1};
  expected.push_back(RawBytes(uv, 6));
  const std::int32_t tri[3] = {0, 1, 2};
  expected.push_back(RawBytes(tri, 3));
  expected.push_back(std::string("\x01\x02\x03\x04\x05\x06", 6));

  std::string tail;
  // The count is exact because the raw point data after the last message is not made of records.
  const std::vector<std::string> messages = Messages(ReadFileText(file), expected.size(), &tail);
  ASSERT_EQ(messages.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(messages[i], expected[i]) << "message " << i;
  const float points[6] = {1, 2, 3, -1, 0.5f, 4};
  // Positions come first, then colours: the bytes 7 to 12 are the two pixels, three channels each.
  EXPECT_EQ(tail, RawBytes(points, 6) + "\x07\x08\x09\x0a\x0b\x0c");
}

TEST_F(WriterTest, OmittedAndConditionalLines) {
  ZEL engine;
  ZELPrivateData& d = engine.Data();
  SetEverySetting(d, SettingValues::Golden);
  d.textureMapSize = 512;
  // Changed from the golden settings: that file has no line for the first four of these, and here
  // each must appear. The fifth merely turns its line from 1 to 0.
  d.maxError = 0.25f;
  d.geomQuality = 80;
  d.solidColour = 1;
  d.usingUserIntrinsics = true;
  d.camerasRecalculated = false;
  const fs::path file = folder / "settings.zel";
  engine.SaveProject(file);
  const std::vector<std::string> messages = AllMessages(ReadFileText(file));
  auto has = [&](const std::string& m) { return std::find(messages.begin(), messages.end(), m) != messages.end(); };
  EXPECT_TRUE(has("MAX_ERROR: 0.25\n\n"));
  EXPECT_TRUE(has("GEOM_QUALITY: 80\n\n"));
  EXPECT_TRUE(has("SOLID_COLOUR: 1\n\n"));
  EXPECT_TRUE(has("USING_USER_INTRINSICS: 1\n"));
  EXPECT_TRUE(has("CAMERAS_RECALCULATED: 0\n\n"));
  // No model, textures or points: the file ends after the last text line.
  EXPECT_EQ(messages.back(), "DECIMATION_THRESHOLD: 2\n\n");
}

TEST_F(WriterTest, MaskLines) {
  struct Case {
    int w, h;
    std::string ones;
    std::string data;
  };
  // The first number is the length of a leading run of ones, 0 if the mask starts with a zero.
  // Each later number is a run's length less one, the values alternating. So 0111 gives 0 for no
  // leading ones, 0 for one zero and 2 for three ones.
  const Case cases[] = {
      {3, 1, "111", "3\n\n"},
      {3, 1, "000", "0\t2\n\n"},
      {2, 2, "0111", "0\t0\t2\n\n"},
      {0, 0, "", "0\n\n"},
  };
  for (const Case& c : cases) {
    ZEL engine;
    engine.AddImage("p");
    engine.Data().flags[0] = ZELPrivateData::HasMask;
    engine.Data().masks[0] = Mask(c.w, c.h, c.ones);
    const fs::path file = folder / "mask.zel";
    engine.SaveProject(file);
    const std::vector<std::string> messages = AllMessages(ReadFileText(file));
    EXPECT_EQ(messages.back(), c.data) << c.ones;
  }
  // Runs above 255 are stored split; the file holds one number per run.
  ZEL engine;
  engine.AddImage("p");
  engine.Data().flags[0] = ZELPrivateData::HasMask;
  engine.Data().masks[0] = Mask(1, 300, std::string(300, '1'));
  const fs::path file = folder / "mask.zel";
  engine.SaveProject(file);
  // Run lengths are hexadecimal: 12c is 300, in one number although it was stored as more than one
  // run.
  EXPECT_EQ(AllMessages(ReadFileText(file)).back(), "12c\n\n");
}

TEST_F(WriterTest, PhotographWithoutAPathOrNameIsSavedWithAnEmptyPath) {
  // A photograph added with a null path (as a synthetic or pasted image can
  // be) writes an empty PATH and no NAME instead of reading through null.
  ZEL engine;
  engine.AddImage("p");
  engine.Data().paths[0] = CVGString();
  engine.Data().silhouettePaths[0] = CVGString();
  engine.Data().names[0] = CVGString();
  const fs::path file = folder / "nopath.zel";
  ASSERT_NO_THROW(engine.SaveProject(file));
  const std::string text = [&] {
    std::string all;
    for (const std::string& m : AllMessages(ReadFileText(file))) all += m;
    return all;
  }();
  EXPECT_NE(text.find("PATH: \"\"\n"), std::string::npos);
  EXPECT_EQ(text.find("SILHOUETTE:"), std::string::npos);
  EXPECT_EQ(text.find("NAME:"), std::string::npos);
}

// The flag word is stored as the unsigned 32-bit number it is, and reads
// back as the same bits; a word read as 4294967295 is written so again.
TEST_F(WriterTest, FlagWordsAreWrittenUnsigned) {
  const fs::path file = folder / "flags.zel";
  {
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is loaded.
    std::ofstream(file) << "[VERSION]\nZEL: 3.1\n[IMAGE]\nPATH: \"a.jpg\"\nSTATUS: 4294967292\n[IMAGE]\n"
                           "PATH: \"b.jpg\"\nSTATUS: 0x80000000\n[IMAGE]\nPATH: \"c.jpg\"\nSTATUS: 4\n";
  }
  // The first round loads the plain text and saves over it, so the second loads the enciphered
  // file under the same name.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "read from a plain file" : "read from the file the writer wrote");
    ZEL engine;
    engine.LoadProject(file);
    const ZELPrivateData& d = engine.Data();
    ASSERT_EQ(d.flags.size(), 3u);
    // Compared as 32 bits: 4294967292 is 0xFFFFFFFC, which a signed 32-bit number holds as -4.
    EXPECT_EQ(static_cast<std::uint32_t>(d.flags[0]), 0xFFFFFFFCu);
    EXPECT_EQ(static_cast<std::uint32_t>(d.flags[1]), 0x80000000u);
    EXPECT_EQ(d.flags[2], 4);
    engine.SaveProject(file);
    std::vector<std::string> statuses;
    for (const std::string& m : AllMessages(ReadFileText(file)))
      if (m.rfind("STATUS: ", 0) == 0) statuses.push_back(m);
    // The hexadecimal 0x80000000 is accepted on loading but saved in decimal, 2147483648.
    EXPECT_EQ(statuses, (std::vector<std::string>{"STATUS: 4294967292\n", "STATUS: 2147483648\n", "STATUS: 4\n"}));
  }
}

TEST_F(WriterTest, CurrentMaskIsSavedWithItsImage) {
  ZEL engine;
  for (int i = 0; i < 3; ++i) {
    engine.AddImage(CVGString(("p" + std::to_string(i)).c_str()));
    engine.Data().flags[static_cast<std::size_t>(i)] = ZELPrivateData::HasMask;
  }
  // The stored mask is all ones and would be saved as 2; the edited one is a zero and a one, saved
  // as 0 0 0. The result thus tells which was written. Image 2 is the last, so its data is the
  // last message.
  engine.Data().masks[2] = Mask(2, 1, "11");
  engine.Data().currentImageIndex = 2;
  ZELPrivateData::MaskImage edited(2, 1);
  edited.begin()[0].value = 0;
  edited.begin()[1].value = 1;
  engine.Data().currentMask = edited;
  const fs::path file = folder / "current.zel";
  engine.SaveProject(file);
  EXPECT_EQ(AllMessages(ReadFileText(file)).back(), "0\t0\t0\n\n");
}

TEST_F(WriterTest, SavesThatCouldNotBeReadBackAreRefusedBeforeTheTarget) {
  const fs::path file = folder / "old.zel";
  const std::string old = "old contents";
  const std::string prefix = "Cannot save " + file.string() + ": ";
  struct Case {
    const char* what;
    void (*damage)(ZEL&);
    std::string message;
  };
  // A case damages a project in one way and expects the full message. In the first, 991 characters
  // plus PATH, quotes and line feed make a line of 1000; the message shows the first and last 100
  // characters around an ellipsis.
  const Case cases[] = {
      {"path too long",
       [](ZEL& e) { e.AddImage(CVGString(std::string(991, 'p').c_str())); },
       prefix + "PATH of image 0 is too long: " + std::string(100, 'p') + "\u2026" + std::string(100, 'p')},
      {"name with a quote", [](ZEL& e) { e.AddImage("p"); e.Data().names[0] = "a\"b"; },
       prefix + "NAME of image 0 cannot be stored: a\"b"},
      {"path with a line feed", [](ZEL& e) { e.AddImage("p\nq"); },
       prefix + "PATH of image 0 cannot be stored: p\\nq"},
      {"mask runs short",
       [](ZEL& e) {
         e.AddImage("p");
         e.Data().flags[0] = ZELPrivateData::HasMask;
         ZELPrivateData::PackedMask mask(ZELPrivateData::MaskImage(4, 4));
         mask.WritableBody()->AppendRun(1, 3);
         e.Data().masks[0] = mask;
       },
       prefix + "mask of image 0 does not cover its image"},
      {"mask wider than a reader takes",
       [](ZEL& e) {
         e.AddImage("p");
         e.Data().flags[0] = ZELPrivateData::HasMask;
         e.Data().masks[0] = ZELPrivateData::PackedMask(ZELPrivateData::MaskImage(65536, 1));
       },
       prefix + "mask of image 0 is too large"},
      {"grid of no cells", [](ZEL& e) { e.Data().nx = 0; }, prefix + "NX is not positive: 0"},
      {"negative initial triangles", [](ZEL& e) { e.Data().initTriangles = -1; }, prefix + "INIT_TRIANGLES is negative: -1"},
      {"sensor of no size", [](ZEL& e) { e.Data().ccdMaxMM = 0; }, prefix + "CCD_MAX_MM is not positive: 0"},
      {"solved camera without a focal length",
       [](ZEL& e) {
         e.AddImage("p");
         // The focal length is still 0 as AddImage leaves it. That is accepted for an unsolved
         // photograph, which is saved with FX: 0.
         e.Data().flags[0] = ZELPrivateData::CameraSolved;
       },
       prefix + "focal length of solved image 0 is not positive"},
      {"masks of more pixels than the file's size holds",
       [](ZEL& e) {
         e.AddImage("p");
         e.Data().flags[0] = ZELPrivateData::HasMask;
         // The packed body is built directly, one run standing for 400,000,000 pixels, so the test
         // needs no image of that size. The file would be tiny, while reading it back would need
         // the full mask.
         ZELPrivateData::PackedMask mask(new __CVGPackedArray2D<char>(20000, 20000), nullptr);
         mask.WritableBody()->AppendRun(0, 20000u * 20000u);
         e.Data().masks[0] = mask;
       },
       prefix + "masks take more memory than a file of its size may ask for"},
      {"triangle index",
       [](ZEL& e) {
         e.Data().vertices.push_back(ZELFloatVector3{});
         e.Data().triangles.push_back(ZELSimpleTriangle(0, 0, 1));
         e.Data().hasModel = true;
       },
       prefix + "triangle index 1 outside the vertices"},
      {"negative triangle index",
       [](ZEL& e) {
         e.Data().vertices.push_back(ZELFloatVector3{});
         e.Data().triangles.push_back(ZELSimpleTriangle(0, -1, 0));
         e.Data().hasModel = true;
       },
       prefix + "triangle index -1 outside the vertices"},
      {"texture index",
       [](ZEL& e) {
         e.Data().textured = true;
         e.Data().texCoords.push_back(ZELFloatVector2{});
         e.Data().texCoordTriangles.push_back(ZELSimpleTriangle(0, 0, 1));
         // The triangle count and the map agree, which leaves index 1 as the one thing to refuse.
         e.Data().mapTriangleCounts.push_back(1);
         e.Data().textureMaps.push_back(ZELPrivateData::RGBImage(1, 1));
       },
       prefix + "texture triangle index 1 outside the texture coordinates"},
      {"repeated marker id",
       [](ZEL& e) {
         e.AddImage("p");
         // The two 4s are kept apart, so comparing neighbours would not find the repeat.
         for (int id : {4, 9, 4}) {
           e.Data().markup[0].markerIds.push_back(id);
           e.Data().markup[0].markerPositions.push_back(ZELFloatVector2{});
           e.Data().markup[0].markerFlags.push_back(0);
         }
       },
       prefix + "marker id 4 of image 0 repeated"},
      {"camera link to a missing image",
       [](ZEL& e) {
         e.AddImage("p");
         e.AddImage("q");
         e.Data().cameraLinks[{0, 2}] = ZELCameraLink();
       },
       prefix + "camera link 0 2 names no pair of images"},
      {"camera link in the wrong order",
       [](ZEL& e) {
         e.AddImage("p");
         e.AddImage("q");
         // Both images exist, but a link's key holds the lower index first.
         e.Data().cameraLinks[{1, 0}] = ZELCameraLink();
       },
       prefix + "camera link 1 0 names no pair of images"},
      {"point colours",
       [](ZEL& e) {
         e.Data().pointCloudPositions.push_back(ZELFloatVector3{});
         e.Data().pointCloudColours.push_back(ZELPrivateData::RGBPixel());
         e.Data().pointCloudColours.push_back(ZELPrivateData::RGBPixel());
       },
       prefix + "point cloud normals or colours do not match its points"},
      {"calibration identity with a quote",
       [](ZEL& e) {
         ZELCalibrationData::ItemList items;
         items.push_back({});
         e.Calibration().StageCalibration("Maker \"X\" 5", 10, 10, items);
         e.Calibration().ApplyCalibration();
       },
       prefix + "CALIB_IDENTITY cannot be stored: Maker \"X\" 5"},
      {"calibration identity too long",
       [](ZEL& e) {
         ZELCalibrationData::ItemList items;
         items.push_back({});
         e.Calibration().StageCalibration(CVGString(std::string(990, 'c').c_str()), 10, 10, items);
         e.Calibration().ApplyCalibration();
       },
       prefix + "CALIB_IDENTITY is too long: " + std::string(200, 'c') + "\u2026"},
      {"textured subdivision model with two maps",
       [](ZEL& e) {
         // This refusal is worded without the prefix, so its text does not name the target.
         e.Data().baseVertices.push_back(ZELFloatVector3{});
         e.Data().baseTriangles.push_back(ZELSimpleTriangle(0, 0, 0));
         e.Data().textured = true;
         e.Data().textureMaps.push_back(ZELPrivateData::RGBImage(1, 1));
         e.Data().textureMaps.push_back(ZELPrivateData::RGBImage(1, 1));
       },
       "inconsistent zel data"},
  };
  for (const Case& c : cases) {
    WriteFile(file, old);
    ZEL engine;
    c.damage(engine);
    EXPECT_EQ(WriterThrownText([&] { engine.SaveProject(file); }), c.message) << c.what;
    EXPECT_EQ(ReadFileText(file), old) << c.what;
    EXPECT_TRUE(Leftovers({"old.zel"}).empty()) << c.what;
  }
  // The longest path is saved: its line is one record of 1000.
  ZEL engine;
  // 990 characters make a line of 999, one fewer than the refused 991.
  const std::string longPath(990, 'p');
  engine.AddImage(CVGString(longPath.c_str()));
  engine.SaveProject(file);
  std::istringstream in(ReadFileText(file));
  // Read through the engine's own layer because Messages takes a 1000-byte record to continue and
  // would join it to the next message.
  ZELEncryptedFStream layer;
  layer.SetEnciphered(true);
  layer.OpenForReading(in, ZELDefaultProjectFilePassword);
  bool found = false;
  // The comma condition tests the stream after the read, so text from a failed read is not
  // compared. ReadLine drops the line feed, hence none in the wanted text.
  for (std::string text; layer.ReadLine(in, text, '\n'), in;) found = found || text == "PATH: \"" + longPath + "\"";
  EXPECT_TRUE(found);
}

TEST_F(WriterTest, ReadOnlyTargetIsRefusedAndUntouched) {
  const fs::path file = folder / "read-only.zel";
  WriteFile(file, "keep me");
  // The folder stays writable, so replacing the file by a rename would still succeed; the refusal
  // has to come from the target's own permissions.
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ZEL engine;
  EXPECT_EQ(WriterThrownText([&] { engine.SaveProject(file); }), "Cannot save " + file.string() + ": the file is read-only");
  EXPECT_EQ(ReadFileText(file), "keep me");
  EXPECT_TRUE(Leftovers({"read-only.zel"}).empty());
}

TEST_F(WriterTest, FailureHalfWayLeavesTheOldFileWhole) {
  const fs::path file = folder / "project.zel";
  ZEL engine;
  MakeSmallProject(engine);
  engine.SaveProject(file);
  const std::string old = ReadFileText(file);
  // A large map, then a file size limit below what it needs.
  ZELPrivateData& d = engine.Data();
  // 300 x 300 pixels of 3 bytes are 270,000 bytes, well above the limit of 65,536 set below.
  d.textureMaps[0] = ZELPrivateData::RGBImage(300, 300);
  d.BuildTextureArrays();
  // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write fail with EFBIG instead, the error named in the expected message.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit limit{}, saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  limit = saved;
  // Only the soft limit is lowered; a process may raise it back up to its hard limit without
  // privileges.
  limit.rlim_cur = 64 * 1024;
  setrlimit(RLIMIT_FSIZE, &limit);
  const std::string message = WriterThrownText([&] { engine.SaveProject(file); });
  // Restored before the checks, so that the test's own output is not limited.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(message, "Cannot save " + file.string() + ": write error: " + std::strerror(EFBIG));
  EXPECT_EQ(ReadFileText(file), old);
  EXPECT_TRUE(Leftovers({"project.zel"}).empty());
}

TEST_F(WriterTest, ModeBitsAndSymbolicLinksSurviveASave) {
  const fs::path file = folder / "real.zel";
  WriteFile(file, "old");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const fs::path link = folder / "link.zel";
  fs::create_symlink(file, link);
  ZEL engine;
  engine.AddImage("p");
  // Saving by the link's name must change the file behind it. Renaming a new file onto the link
  // would replace the link itself.
  engine.SaveProject(link);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), file);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::vector<std::string> messages = AllMessages(ReadFileText(file));
  EXPECT_EQ(messages.front(), "[VERSION]\n");
  EXPECT_TRUE(Leftovers({"real.zel", "link.zel"}).empty());

  // A new file gets 0666 less the umask.
  const mode_t mask = ::umask(027);
  const fs::path fresh = folder / "fresh.zel";
  engine.SaveProject(fresh);
  ::umask(mask);
  // 0666 less 027 is 0640: read and write for the owner, read for the group.
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(WriterTest, UnwritableFolderFailsToOpen) {
  // The folder is never created, so opening a file in it fails with ENOENT.
  const fs::path sub = folder / "missing" / "x.zel";
  ZEL engine;
  EXPECT_EQ(WriterThrownText([&] { engine.SaveProject(sub); }),
            "** Cannot open file: " + sub.string() + " for writing...: " + std::strerror(ENOENT));
}

namespace {
// With this facet a stream writes 1000.5 as 1.000,5: the grouping character 3 makes groups of
// three digits.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};
}  // namespace

TEST_F(WriterTest, SameBytesUnderACommaDecimalLocale) {
  ZEL engine;
  MakeSmallProject(engine);
  const fs::path plain = folder / "plain.zel";
  engine.SaveProject(plain);
  // Streams made from here on take the global locale by default. The locale owns the new facet and
  // deletes it. The project holds both fractions and numbers above 999, so either separator would
  // change the file.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  const fs::path comma = folder / "comma.zel";
  engine.SaveProject(comma);
  std::locale::global(previous);
  EXPECT_EQ(ReadFileText(plain), ReadFileText(comma));
}
