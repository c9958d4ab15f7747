// Save then load of fully populated projects: everything the file stores
// comes back, single-precision fields rounded and names in lower case.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cameras/ZELCalibrationData.h"
#include "core/CVGException.h"
#include "engine/ZEL.h"
#include "engine/ZELPatchStore.h"
#include "engine/ZELReader.h"
#include "engine/ZELTexturedLoad.h"
#include "tests/engine/ProjectFileFixtures.h"
#include "tests/support/FileText.h"

namespace {

namespace fs = std::filesystem;

// value as the file keeps it: 12 significant digits.
double Twelve(double value) {
  // 64 characters leave ample room: 12 digits, a sign, a point and an exponent take about 20.
  // Applying the function again changes nothing, since a decimal of 12 digits survives a trip
  // through double. One third, for example, becomes 0.333333333333 and stays there, so a rounded
  // value can be compared exactly after a save and a load.
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 12).ptr;
  double back = 0;
  std::from_chars(text, end, back);
  return back;
}

// Gives the expected value of a field the file keeps in single precision, widened again so that it
// can be compared exactly with the double that was loaded.
double Single(double value) { return static_cast<double>(static_cast<float>(value)); }

// The texture stage as a double: records its calls and disturbs
// INIT_TRIANGLES, which the load must restore.
class TexturedLoadDouble : public ZELTexturedLoad {
public:
  void RebuildFromPatches(ZEL& engine) override {
    calls.push_back("rebuild");
    // A value no test expects: if the load let it stand, the later checks for 321 would fail.
    engine.SetInitTriangles(-5);
  }
  std::vector<ZELOwned<ZELTextureRenderModel>> MakeOrthographicModels(
      const hvector<ZELFloatVector3>&, const hvector<ZELSimpleTriangle>&, const hvector<unsigned int>& widths,
      const hvector<unsigned int>& heights) override {
    calls.push_back("ortho");
    // Reads entries 0 to 5 of both lists, so the caller must pass at least six widths and heights.
    for (int k = 0; k < 6; ++k) orthoSizes.push_back({widths[static_cast<std::size_t>(k)], heights[static_cast<std::size_t>(k)]});
    return {};
  }
  ZELOwned<ZELTextureRenderModel> MakeMapModel(int width, int height,
                                               std::shared_ptr<const ZELTriangleCornerMap> map) override {
    calls.push_back("map");
    mapSize = {width, height};
    // Shares ownership of the map, so the test can still look into it after the load has returned.
    corners = std::move(map);
    return {};
  }
  void ConvertToTexturePatches(ZELPrivateData& data) override {
    calls.push_back("convert");
    // Differs from the -5 of RebuildFromPatches, so a failing check tells which of the two calls
    // left its mark.
    data.initTriangles = -7;
  }

  // Names of the calls in the order they came. The tests compare the whole list, so an extra,
  // absent or misplaced call fails.
  std::vector<std::string> calls;
  std::vector<std::pair<unsigned, unsigned>> orthoSizes;
  std::pair<int, int> mapSize{0, 0};
  std::shared_ptr<const ZELTriangleCornerMap> corners;
};

// A 0/1 mask of random runs, many longer than 255.
ZELPrivateData::MaskImage RandomMask(int w, int h, std::mt19937& random) {
  // Fills the image as one flat array, so runs pass over row ends. The value flips after each run,
  // so neighbouring runs never merge, and the minimum cuts the last run to the pixels left.
  ZELPrivateData::MaskImage mask(w, h);
  auto* p = mask.begin();
  const std::size_t total = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  std::uint8_t value = random() % 2;
  for (std::size_t at = 0; at < total;) {
    // A run is 1 to 900 or 1 to 12 pixels long, chosen by chance, so long stretches and fine
    // detail occur in the same mask.
    const std::size_t run = std::min<std::size_t>(total - at, 1 + random() % (random() % 2 ? 900 : 12));
    for (std::size_t k = 0; k < run; ++k) p[at + k].value = value;
    at += run;
    value ^= 1;
  }
  return mask;
}

std::vector<std::uint8_t> Pixels(const ZELPrivateData::PackedMask& mask) {
  // The unpacked image is held in a local because the loop walks pointers into it.
  const auto image = mask.Unpack();
  std::vector<std::uint8_t> out;
  for (const auto* p = image.cbegin(); p != image.cend(); ++p) out.push_back(p->value);
  return out;
}

// A rotation from three angles, each element rounded to what the file keeps.
CVGFixedSizeMatrix<3, 3> Rotation(double a, double b, double c) {
  // The matrix is the product of turns about x by a, y by b and z by c, the z turn acting first;
  // three zero angles give the identity. Rounding leaves it a rotation only to about 12 digits,
  // which is enough here because the tests compare single elements.
  const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c),
               sc = std::sin(c);
  const double rows[3][3] = {{cb * cc, -cb * sc, sb},
                             {sa * sb * cc + ca * sc, -sa * sb * sc + ca * cc, -sa * cb},
                             {-ca * sb * cc + sa * sc, ca * sb * sc + sa * cc, ca * cb}};
  CVGFixedSizeMatrix<3, 3> R;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) R(r, k) = Twelve(rows[r][k]);
  return R;
}


void ExpectSameSettings(const ZELPrivateData& a, const ZELPrivateData& b) {
  // ForEverySetting hands over a pointer to member for each setting, and the same pointer reads
  // both projects. The name goes into the failure message, as the values alone would not tell
  // which setting differs.
  ForEverySetting([&](const char* name, auto member, auto, auto) { EXPECT_EQ(a.*member, b.*member) << name; });
  // Compared apart from the loop; the tests that add a model set this size themselves after
  // Populate has run.
  EXPECT_EQ(a.textureMapSize, b.textureMapSize);
}

ZELPrivateData::RGBImage RandomMap(int w, int h, std::mt19937& random) {
  ZELPrivateData::RGBImage map(w, h);
  // Treats the pixels as a plain run of bytes, three to a pixel with no padding; MapBytes and the
  // colour comparison rely on the same layout.
  auto* bytes = reinterpret_cast<std::uint8_t*>(map.begin());
  for (std::size_t k = 0; k < static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3; ++k)
    bytes[k] = static_cast<std::uint8_t>(random());
  return map;
}

std::string MapBytes(const ZELPrivateData::RGBImage& map) {
  // The length is passed explicitly because random pixels contain zero bytes, which would
  // otherwise end the string early.
  return std::string(reinterpret_cast<const char*>(map.cbegin()),
                     static_cast<std::size_t>(map.Width()) * static_cast<std::size_t>(map.Height()) * 3);
}

// Photographs, cameras, markers, masks, links, calibration, cloud and
// settings; the image whose mask is being edited is image 2.
void Populate(ZEL& engine, std::mt19937& random, const std::string& longPath) {
  // Expects an engine without images, since the loop below uses its own counter as the index of
  // the image just added. Values that are later compared exactly are rounded with Twelve or stored
  // as float; the pattern points are left as full doubles and are compared through Single.
  ZELPrivateData& d = engine.Data();
  SetEverySetting(d, SettingValues::RoundTrip);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);

  ZELCalibrationData::ItemList items;
  ZELCalibrationData::ZELFixedIntrinsics item;
  item.f = 1.25;
  item.aspect = 1.0025;
  item.k1 = -0.0625;
  item.k2 = 0.015625;
  item.x0 = 0.501;
  item.y0 = 0.499;
  item.exifF = 18;
  item.k1Norm = -0.031;
  item.k2Norm = 0.0041;
  item.rescale = 1.05;
  items.push_back(item);
  // The second item keeps all other values of the first, so the two differ in f and exifF alone.
  item.f = 2.5;
  item.exifF = 55;
  items.push_back(item);
  engine.Calibration().StageCalibration("Canon EOS 5D Mark II", 5616, 3744, items);
  // Applying follows staging because ExpectSameProject reads the active calibration, not the
  // staged one.
  engine.Calibration().ApplyCalibration();
  d.lensCorrectionEnabled = true;

  // The paths mix both kinds of slash, spaces, upper case and letters outside ASCII. Unlike names,
  // paths must come back with their case unchanged.
  const std::vector<std::string> paths = {"C:\\Fotos\\Straße am Fluß\\IMG_0001.JPG", longPath,
                                          "/home/Ana/Été/Vue Côté.png", "d:/x/Mixed_Case.TIF"};
  for (std::size_t n = 0; n < paths.size(); ++n) {
    engine.AddImage(CVGString(paths[n].c_str()));
    // Image 1 is the unsolved one and gets the identity pose with no translation. The flags come
    // out as solved and mask for image 0, mask alone for 1, solved, mask and top view for 2, and
    // solved alone for 3.
    const bool solved = n != 1;
    d.flags[n] = (solved ? ZELPrivateData::CameraSolved : 0) | (n != 3 ? ZELPrivateData::HasMask : 0) |
                 (n == 2 ? ZELPrivateData::TopView : 0);
    const CVGFixedSizeMatrix<3, 3> R =
        solved ? Rotation(unit(random) * 3, unit(random) * 1.5, unit(random) * 3) : CVGFixedSizeMatrix<3, 3>::Identity();
    // The third component lies between 59 and 61, the first within 40 of zero and the second
    // within 1.
    const CVGVector3 t = solved ? CVGVector3(Twelve(unit(random) * 40), Twelve(unit(random)), Twelve(60 + unit(random)))
                                : CVGVector3(0, 0, 0);
    d.cameras[n] = CVGPerspectiveCameraModel(
        CVGEuclideanTransformation3D(R, t),
        CVGIntrinsicMatrix(Twelve(3000 + 100 * unit(random)), Twelve(3000 + 100 * unit(random)),
                           Twelve(1500 + unit(random)), Twelve(1000 + unit(random))));
    // Lies between 0 and 2, rounded because ExpectSameProject compares weights exactly.
    d.weights[n] = Twelve(1 + unit(random));
    for (int k = 0; k < 5; ++k) {
      d.patternMatPoints[n].push_back(CVGPoint3D(unit(random) * 100, unit(random) * 100, 0));
      d.patternImagePoints[n].push_back(CVGPoint2D(1500 + unit(random) * 1000, 1000 + unit(random) * 900));
    }
  }
  d.silhouettePaths[0] = "C:\\Fotos\\Masken\\IMG_0001 Maske.PNG";
  // The capitals matter: this name must come back as "left side". Images 1 and 3 keep the name
  // AddImage gave them.
  d.names[0] = "Left Side";
  d.names[2] = "top";
  // Markers on images 0 and 2; a cluster on 0 and 3.
  const int ids[2][3] = {{0, 5, 17}, {5, 17, 40}};
  for (int m = 0; m < 2; ++m) {
    auto& markup = d.markup[m == 0 ? 0 : 2];
    for (int id : ids[m]) {
      markup.markerIds.push_back(id);
      markup.markerFlags.push_back(0);
      markup.markerPositions.push_back(ZELFloatVector2{static_cast<float>(1000 * unit(random)),
                                                       static_cast<float>(800 * unit(random))});
    }
  }
  // One above the highest id in use, 40.
  d.nextMarkerId = 41;
  d.markup[0].clusterId = 3;
  d.markup[3].clusterId = 0;

  // 210000 pixels here and a small mask of odd width next. Image 3 gets none, in step with its
  // flags, which lack HasMask.
  d.masks[0] = ZELPrivateData::PackedMask(RandomMask(700, 300, random));
  d.masks[1] = ZELPrivateData::PackedMask(RandomMask(33, 17, random));
  d.masks[2] = ZELPrivateData::PackedMask(RandomMask(400, 250, random));
  // Image 2 is being edited: its current mask is what must be saved.
  d.currentImageIndex = 2;
  // Has the same size as the stored mask of image 2 but its own random pixels, so the test can
  // tell which of the two was saved.
  d.currentMask = RandomMask(400, 250, random);

  // Link {0, 2} has no inlier markers, while {1, 3} and {2, 3} both list 8 and 20, which are 5 and
  // 17 plus j. An empty list and filled ones thus go through the file side by side.
  for (auto [i, j] : {std::pair{0, 2}, std::pair{1, 3}, std::pair{2, 3}}) {
    ZELCameraLink link;
    link.weight = Twelve(std::abs(unit(random)) * 10);
    // Rounded to 12 digits and not to single precision: the motion of a link is compared exactly,
    // unlike the pose of a camera.
    link.relativeMotion = CVGEuclideanTransformation3D(
        Rotation(unit(random), unit(random), unit(random)),
        CVGVector3(Twelve(unit(random)), Twelve(unit(random)), Twelve(unit(random))));
    if (i != 0)
      for (int id : {5, 17}) link.inlierMarkerIds.push_back(id + j);
    d.cameraLinks[{i, j}] = link;
  }

  for (int k = 0; k < 5; ++k) {
    // Cast to float before storing, so the comparison after the load needs no rounding.
    d.pointCloudPositions.push_back(ZELFloatVector3{static_cast<float>(unit(random)), static_cast<float>(unit(random)),
                                                    static_cast<float>(unit(random))});
    d.pointCloudNormals.push_back(ZELFloatVector3{0, 0, static_cast<float>(unit(random))});
    d.pointCloudColours.push_back(ZELPrivateData::RGBPixel(static_cast<char>(random()), static_cast<char>(random()),
                                                           static_cast<char>(random())));
  }
}

// A plain textured model with seven maps: map k holds k + 1 triangles.
void SevenMapModel(ZELPrivateData& d, std::mt19937& random) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int v = 0; v < 12; ++v) d.vertices.push_back(ZELFloatVector3{unit(random), unit(random), unit(random)});
  // Maps the range from -1 to 1 onto 0 to 1.
  for (int c = 0; c < 40; ++c) d.texCoords.push_back(ZELFloatVector2{(unit(random) + 1) / 2, (unit(random) + 1) / 2});
  // The maps hold 1 + 2 + ... + 7 = 28 triangles. The first six take numbers 0 to 20, so the
  // seventh map starts at triangle 21, which the test looks for in the corner map.
  for (int k = 0; k < 7; ++k) {
    for (int t = 0; t <= k; ++t) {
      // A triangle may name the same corner twice; the lists are only compared entry by entry,
      // never used as a surface.
      d.triangles.push_back(ZELSimpleTriangle(static_cast<int>(random() % 12), static_cast<int>(random() % 12),
                                              static_cast<int>(random() % 12)));
      d.texCoordTriangles.push_back(ZELSimpleTriangle(static_cast<int>(random() % 40),
                                                      static_cast<int>(random() % 40),
                                                      static_cast<int>(random() % 40)));
    }
    d.mapTriangleCounts.push_back(static_cast<unsigned>(k + 1));
    // The first six maps run from 4 by 3 to 9 by 13, all of different sizes, so maps swapped on
    // the way would show. The seventh is 64 by 48.
    d.textureMaps.push_back(k < 6 ? RandomMap(4 + k, 3 + 2 * k, random) : RandomMap(64, 48, random));
  }
  // Comes after the loop, when all seven maps are in place; its result is the size the project
  // stores.
  d.textureMapSize = d.BuildTextureArrays();
  d.hasModel = true;
  d.textured = true;
}

void ExpectSameProject(ZEL& savedEngine, ZEL& loadedEngine) {
  // Must run after the save, which writes the edited mask into the saved engine. Expected values
  // are derived from the saved side by lowering names and rounding to single precision. A failed
  // ASSERT leaves this helper only, so the calling test goes on with its own checks.
  const ZELPrivateData& a = savedEngine.Data();
  const ZELPrivateData& b = loadedEngine.Data();
  ExpectSameSettings(a, b);

  const ZELCalibrationData& ca = savedEngine.Calibration();
  const ZELCalibrationData& cb = loadedEngine.Calibration();
  EXPECT_TRUE(cb.IsCalibrated());
  EXPECT_EQ(b.lensCorrectionEnabled, a.lensCorrectionEnabled);
  EXPECT_STREQ(cb.ActiveIdentity().CStr(), ca.ActiveIdentity().CStr());
  EXPECT_EQ(cb.ActiveWidth(), ca.ActiveWidth());
  EXPECT_EQ(cb.ActiveHeight(), ca.ActiveHeight());
  // Fatal, because the loop below indexes both lists by the size of one; the other size checks
  // before loops serve the same end.
  ASSERT_EQ(cb.ActiveItems().size(), ca.ActiveItems().size());
  for (std::size_t k = 0; k < ca.ActiveItems().size(); ++k) {
    const auto& x = ca.ActiveItems()[k];
    const auto& y = cb.ActiveItems()[k];
    // Whole lists are compared, so a failure prints all ten values of the item at once.
    EXPECT_EQ(std::vector<double>({x.f, x.aspect, x.k1, x.k2, x.x0, x.y0, x.exifF, x.k1Norm, x.k2Norm, x.rescale}),
              std::vector<double>({y.f, y.aspect, y.k1, y.k2, y.x0, y.y0, y.exifF, y.k1Norm, y.k2Norm, y.rescale}))
        << "item " << k;
  }

  ASSERT_EQ(b.GetImageCount(), a.GetImageCount());
  for (std::size_t n = 0; n < static_cast<std::size_t>(a.GetImageCount()); ++n) {
    SCOPED_TRACE("image " + std::to_string(n));
    EXPECT_STREQ(b.paths[n].CStr(), a.paths[n].CStr());
    EXPECT_STREQ(b.silhouettePaths[n].CStr(), a.silhouettePaths[n].CStr());
    std::string name = a.names[n].CStr();
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 can be where char is signed.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(b.names[n].CStr(), name);
    EXPECT_EQ(b.flags[n], a.flags[n]);
    EXPECT_EQ(b.weights[n], a.weights[n]);
    const CVGIntrinsicMatrix& ka = a.cameras[n].Intrinsics();
    const CVGIntrinsicMatrix& kb = b.cameras[n].Intrinsics();
    // Exact comparison works because Populate rounded these four to the 12 digits the file keeps.
    EXPECT_EQ(kb.Fx(), ka.Fx());
    EXPECT_EQ(kb.Fy(), ka.Fy());
    EXPECT_EQ(kb.PrincipalPoint()[0], ka.PrincipalPoint()[0]);
    EXPECT_EQ(kb.PrincipalPoint()[1], ka.PrincipalPoint()[1]);
    // The pose is kept in single precision.
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(b.cameras[n].Pose().Rotation()(r, c), Single(a.cameras[n].Pose().Rotation()(r, c)));
      EXPECT_EQ(b.cameras[n].Pose().Translation()[r], Single(a.cameras[n].Pose().Translation()[r]));
    }
    ASSERT_EQ(b.patternMatPoints[n].size(), a.patternMatPoints[n].size());
    ASSERT_EQ(b.patternImagePoints[n].size(), a.patternImagePoints[n].size());
    for (std::size_t k = 0; k < a.patternMatPoints[n].size(); ++k) {
      // The stored points have full double precision, so the saved side is rounded here before
      // comparing.
      for (int c = 0; c < 3; ++c) EXPECT_EQ(b.patternMatPoints[n][k][c], Single(a.patternMatPoints[n][k][c]));
      for (int c = 0; c < 2; ++c) EXPECT_EQ(b.patternImagePoints[n][k][c], Single(a.patternImagePoints[n][k][c]));
    }
    const auto& ma = a.markup[n];
    const auto& mb = b.markup[n];
    EXPECT_EQ(std::vector<int>(mb.markerIds.begin(), mb.markerIds.end()),
              std::vector<int>(ma.markerIds.begin(), ma.markerIds.end()));
    EXPECT_EQ(std::vector<unsigned char>(mb.markerFlags.begin(), mb.markerFlags.end()),
              std::vector<unsigned char>(ma.markerFlags.begin(), ma.markerFlags.end()));
    ASSERT_EQ(mb.markerPositions.size(), ma.markerPositions.size());
    for (std::size_t k = 0; k < ma.markerPositions.size(); ++k) {
      EXPECT_EQ(mb.markerPositions[k].x, ma.markerPositions[k].x);
      EXPECT_EQ(mb.markerPositions[k].y, ma.markerPositions[k].y);
    }
    EXPECT_EQ(mb.clusterId, ma.clusterId);
    // Images without the flag are passed over, as they need not have a mask body to look at.
    if ((a.flags[n] & ZELPrivateData::HasMask) != 0) {
      const auto* ra = a.masks[n].Body();
      const auto* rb = b.masks[n].Body();
      ASSERT_NE(rb, nullptr);
      EXPECT_EQ(rb->Width(), ra->Width());
      EXPECT_EQ(rb->Height(), ra->Height());
      // The pixels must agree, and so must the runs below, so a mask packed differently but
      // showing the same picture would still fail.
      EXPECT_EQ(Pixels(b.masks[n]), Pixels(a.masks[n]));
      EXPECT_EQ(rb->Runs(), ra->Runs());
    }
  }
  EXPECT_EQ(b.nextMarkerId, a.nextMarkerId);

  // Equal sizes, together with each saved key being found in the loaded map, prove that both hold
  // the same set of links.
  ASSERT_EQ(b.cameraLinks.size(), a.cameraLinks.size());
  for (const auto& [key, la] : a.cameraLinks) {
    ASSERT_EQ(b.cameraLinks.count(key), 1u);
    const ZELCameraLink& lb = b.cameraLinks.at(key);
    EXPECT_EQ(lb.weight, la.weight);
    EXPECT_EQ(std::vector<int>(lb.inlierMarkerIds.begin(), lb.inlierMarkerIds.end()),
              std::vector<int>(la.inlierMarkerIds.begin(), la.inlierMarkerIds.end()));
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(lb.relativeMotion.Rotation()(r, c), la.relativeMotion.Rotation()(r, c));
      EXPECT_EQ(lb.relativeMotion.Translation()[r], la.relativeMotion.Translation()[r]);
    }
  }

  ASSERT_EQ(b.pointCloudPositions.size(), a.pointCloudPositions.size());
  ASSERT_EQ(b.pointCloudNormals.size(), a.pointCloudNormals.size());
  ASSERT_EQ(b.pointCloudColours.size(), a.pointCloudColours.size());
  for (std::size_t k = 0; k < a.pointCloudPositions.size(); ++k)
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(b.pointCloudPositions[k][c], a.pointCloudPositions[k][c]);
      EXPECT_EQ(b.pointCloudNormals[k][c], a.pointCloudNormals[k][c]);
    }
  for (std::size_t k = 0; k < a.pointCloudColours.size(); ++k)
    EXPECT_EQ(std::memcmp(&b.pointCloudColours[k], &a.pointCloudColours[k], 3), 0);

  EXPECT_EQ(b.hasModel, a.hasModel);
  EXPECT_EQ(b.textured, a.textured);
  ASSERT_EQ(b.textureMaps.size(), a.textureMaps.size());
  for (std::size_t k = 0; k < a.textureMaps.size(); ++k) {
    EXPECT_EQ(b.textureWidths[k], a.textureWidths[k]);
    EXPECT_EQ(b.textureHeights[k], a.textureHeights[k]);
    EXPECT_EQ(MapBytes(b.textureMaps[k]), MapBytes(a.textureMaps[k])) << "map " << k;
  }
}

// Keeps the order of the triangles and of their corners, so comparing two results also checks both
// orders.
template <class T>
std::vector<std::array<int, 3>> Corners(const hvector<T>& triangles) {
  std::vector<std::array<int, 3>> out;
  for (const T& t : triangles) out.push_back({t[0], t[1], t[2]});
  return out;
}

// Every triangle with its smallest index first, the list sorted.
std::vector<std::array<int, 3>> Sorted(const hvector<ZELSimpleTriangle>& triangles) {
  std::vector<std::array<int, 3>> out = Corners(triangles);
  // Turns the corners round instead of sorting them, so the winding is kept: {2, 0, 5} becomes {0,
  // 5, 2}, while the same face seen from behind would give {0, 2, 5}.
  for (auto& t : out) std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
  std::sort(out.begin(), out.end());
  return out;
}

const std::string kLongPath = "/" + std::string(973, 'a') + "/Z.jpg";  // 980 bytes, a 990-byte line

TEST(ProjectRoundTrip, FullyPopulatedPlainModelWithSevenMaps) {
  ASSERT_EQ(kLongPath.size(), 980u);
  ScratchFolder folder;
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 random(2024);
  ZEL source;
  Populate(source, random, kLongPath);
  SevenMapModel(source.Data(), random);
  const fs::path file = folder.path / "full.zel";
  source.SaveProject(file);
  // The edited mask went into image 2's stored mask before the write.
  EXPECT_EQ(Pixels(source.Data().masks[2]),
            Pixels(ZELPrivateData::PackedMask(source.Data().currentMask)));

  ZEL loaded;
  auto texture = std::make_shared<TexturedLoadDouble>();
  // Must be set before LoadProject, which calls it. The test keeps its own pointer to read the
  // record afterwards.
  loaded.Data().texturedLoad = texture;
  loaded.LoadProject(file);
  ExpectSameProject(source, loaded);
  const ZELPrivateData& a = source.Data();
  const ZELPrivateData& b = loaded.Data();
  EXPECT_EQ(Corners(b.triangles), Corners(a.triangles));
  ASSERT_EQ(b.vertices.size(), a.vertices.size());
  for (std::size_t v = 0; v < a.vertices.size(); ++v)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(b.vertices[v][c], a.vertices[v][c]);
  ASSERT_EQ(b.texCoords.size(), a.texCoords.size());
  for (std::size_t k = 0; k < a.texCoords.size(); ++k) {
    EXPECT_EQ(b.texCoords[k].x, a.texCoords[k].x);
    EXPECT_EQ(b.texCoords[k].y, a.texCoords[k].y);
  }
  EXPECT_EQ(Corners(b.texCoordTriangles), Corners(a.texCoordTriangles));
  EXPECT_EQ(std::vector<unsigned>(b.mapTriangleCounts.begin(), b.mapTriangleCounts.end()),
            std::vector<unsigned>(a.mapTriangleCounts.begin(), a.mapTriangleCounts.end()));
  // The texture stage saw six orthographic maps, then one map model over the
  // seventh map's triangles; INIT_TRIANGLES is the file's whatever it did.
  EXPECT_EQ(texture->calls, (std::vector<std::string>{"ortho", "map", "convert"}));
  ASSERT_EQ(texture->orthoSizes.size(), 6u);
  EXPECT_EQ(texture->orthoSizes[0], (std::pair<unsigned, unsigned>{4, 3}));
  EXPECT_EQ(texture->mapSize, (std::pair<int, int>{64, 48}));
  // The seventh map holds triangles 21 to 27, so the corner map has seven entries and its first
  // key is 21.
  ASSERT_EQ(texture->corners->size(), 7u);
  EXPECT_EQ(texture->corners->begin()->first, 21);
  // Populate's value, although the double set -7 during the conversion.
  EXPECT_EQ(b.initTriangles, 321);
  EXPECT_EQ(loaded.Reader().VersionMajor(), 3u);
  EXPECT_EQ(loaded.Reader().VersionMinor(), 1u);

  // Once loaded (names lowered, poses rounded), a project saves the same
  // bytes however often it goes round.
  const fs::path again = folder.path / "again.zel";
  loaded.SaveProject(again);
  ZEL third;
  // The same double is used again and its record grows, which does no harm as its checks are all
  // done by now.
  third.Data().texturedLoad = texture;
  third.LoadProject(again);
  const fs::path thrice = folder.path / "thrice.zel";
  third.SaveProject(thrice);
  EXPECT_EQ(ReadFileText(thrice), ReadFileText(again));
  // Removed so that the folder listing at the end of the test has just two files to name.
  fs::remove(thrice);

  // A 1000-byte path cannot be stored: the save is refused, the old file kept.
  const std::string before = ReadFileText(file);
  // 1 + 993 + 6 = 1000 bytes, against the 980 of kLongPath, which was stored without trouble.
  source.AddImage(CVGString(("/" + std::string(993, 'b') + "/Z.jpg").c_str()));
  EXPECT_THROW(source.SaveProject(file), CVGException);
  EXPECT_EQ(ReadFileText(file), before);
  // Lists the folder to show that the refused save left no extra file behind. The names are sorted
  // because a directory iterator gives no fixed order.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"again.zel", "full.zel"}));
}

// Splits every triangle into four at its edge midpoints, levels times.
void Subdivide(const hvector<ZELFloatVector3>& baseVertices, const hvector<ZELSimpleTriangle>& baseTriangles,
               hvector<ZELFloatVector3>& control, int levels, hvector<ZELFloatVector3>& vertices,
               hvector<ZELSimpleTriangle>& triangles) {
  // An empty control list is filled with the base vertices; one that already has points is left as
  // it is and does not affect the result.
  if (control.empty()) control = baseVertices;
  // Works on copies and appends new vertices at the end, so the base vertices keep their indices
  // at every level. With zero levels the result is the base mesh itself.
  std::vector<ZELFloatVector3> v(baseVertices.begin(), baseVertices.end());
  std::vector<std::array<int, 3>> t;
  for (const ZELSimpleTriangle& b : baseTriangles) t.push_back({b[0], b[1], b[2]});
  for (int level = 0; level < levels; ++level) {
    // Remembers the midpoint of each edge within one level. The key puts the smaller index first,
    // so two triangles that run along an edge in opposite directions share one vertex; without it
    // each would add its own and the surface would come apart. The octahedron grows from 6 to 18
    // to 66 vertices.
    std::map<std::pair<int, int>, int> middle;
    const auto mid = [&](int a, int b) {
      const std::pair<int, int> key{std::min(a, b), std::max(a, b)};
      const auto found = middle.find(key);
      if (found != middle.end()) return found->second;
      v.push_back((v[static_cast<std::size_t>(a)] + v[static_cast<std::size_t>(b)]) * 0.5);
      return middle[key] = static_cast<int>(v.size()) - 1;
    };
    std::vector<std::array<int, 3>> finer;
    for (const auto& f : t) {
      const int ab = mid(f[0], f[1]), bc = mid(f[1], f[2]), ca = mid(f[2], f[0]);
      // Three corner triangles and the middle one, all with the winding of their parent.
      finer.push_back({f[0], ab, ca});
      finer.push_back({ab, f[1], bc});
      finer.push_back({ca, bc, f[2]});
      finer.push_back({ab, bc, ca});
    }
    t = finer;
  }
  vertices = hvector<ZELFloatVector3>();
  for (const auto& p : v) vertices.push_back(p);
  triangles = hvector<ZELSimpleTriangle>();
  for (const auto& f : t) triangles.push_back(ZELSimpleTriangle(f[0], f[1], f[2]));
}

TEST(ProjectRoundTrip, SubdividedModelAsBinaryModel) {
  for (const bool textured : {true, false}) {
    SCOPED_TRACE(textured ? "textured" : "untextured");
    ScratchFolder folder;
    std::mt19937 random(99);
    ZEL source;
    Populate(source, random, "/short/Path.jpg");
    ZELPrivateData& d = source.Data();
    // The loading engine gets the same function below, so both sides refine a base mesh alike.
    d.subdivider = Subdivide;
    // An octahedron, subdivided twice: 8 base triangles, 128 in the model.
    const float corners[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& c : corners) d.baseVertices.push_back(ZELFloatVector3{c[0], c[1], c[2]});
    // Four faces around the top vertex 4 and four around the bottom vertex 5, each
    // counter-clockwise seen from outside.
    const int faces[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    for (const auto& f : faces) d.baseTriangles.push_back(ZELSimpleTriangle(f[0], f[1], f[2]));
    // Starts empty, so Subdivide fills it with the six base vertices.
    hvector<ZELFloatVector3> control;
    Subdivide(d.baseVertices, d.baseTriangles, control, 2, d.vertices, d.triangles);
    d.baseControlPoints = control;
    d.hasModel = true;
    if (textured) {
      auto store = std::make_unique<ZELPatchRecordSet>();
      ZELPatchRecord record;
      for (const auto& c : corners) record.directions.push_back({c[0], c[1], c[2]});
      record.mapSize = 64;
      record.blockSize = 4;
      for (int p = 0; p < 4; ++p) {
        record.patchSizes.push_back(2);
        // Gives {0, 2}, {1, 3}, {2, 4} and {3, 5}, so each index stays within the six directions.
        record.bases.push_back({p % 6, (p + 2) % 6});
        ZELRect r;
        // The four tiles stand side by side, 16 wide, and end at 64, the map size. The last one
        // starts at 48, the number checked after the load.
        r[0] = 16 * p;
        r[1] = 16 * p + 16;
        r[2] = 32;
        r[3] = 0;
        record.tileRects.push_back(r);
      }
      store->SetPatchRecord(record);
      // Ownership passes from the unique_ptr to the project here, so store must not be used after
      // this line.
      d.texturePatches = ZELOwned<ZELPatchStore>(store.release());
      d.textured = true;
      d.textureMaps.push_back(RandomMap(64, 64, random));
      d.textureMapSize = d.BuildTextureArrays();
    } else {
      // There are no maps to take a size from, so it is set by hand.
      d.textureMapSize = 512;
    }
    const fs::path file = folder.path / "subdivided.zel";
    source.SaveProject(file);

    ZEL loaded;
    auto texture = std::make_shared<TexturedLoadDouble>();
    loaded.Data().texturedLoad = texture;
    loaded.Data().subdivider = Subdivide;
    loaded.LoadProject(file);
    ExpectSameProject(source, loaded);
    const ZELPrivateData& b = loaded.Data();
    // The loaded list may start a triangle at another corner or order the triangles differently;
    // the faces and their winding must still agree.
    EXPECT_EQ(Sorted(b.baseTriangles), Sorted(d.baseTriangles));
    ASSERT_EQ(b.baseVertices.size(), d.baseVertices.size());
    // Vertices must keep their order but may differ slightly, so they are not compared exactly.
    for (std::size_t v = 0; v < d.baseVertices.size(); ++v)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(b.baseVertices[v][c], d.baseVertices[v][c], 1e-6);
    EXPECT_EQ(b.triangles.size(), 128u);
    // Two levels split each of the 8 base triangles into 4 * 4 = 16.
    EXPECT_EQ(b.maxDetail, 16 * 8);
    // Asks for the very same storage, so an equal copy would not pass.
    EXPECT_TRUE(b.controlTriangles.SharesBodyWith(b.baseTriangles));
    EXPECT_EQ(b.initTriangles, 321);
    // With stored patches only the rebuild may be called, none of the steps used for a plain
    // model.
    if (textured) {
      // Rebuilt from the stored patches by the texture stage.
      EXPECT_EQ(texture->calls, std::vector<std::string>{"rebuild"});
      ASSERT_TRUE(b.texturePatches);
      const ZELPatchRecord back = b.texturePatches->GetPatchRecord();
      EXPECT_EQ(std::vector<int>(back.patchSizes.begin(), back.patchSizes.end()), std::vector<int>(4, 2));
      ASSERT_EQ(back.tileRects.size(), 4u);
      EXPECT_EQ(back.tileRects[3][0], 48);
      EXPECT_EQ(b.textureMapSize, 64);
    } else {
      EXPECT_TRUE(texture->calls.empty());
      EXPECT_TRUE(b.textureMaps.empty());
    }
  }
}

// A load that fails before the project is cleared keeps the image being
// edited: its mask still goes into the next save.
TEST(ProjectRoundTrip, FailedOpenKeepsTheMaskBeingEdited) {
  ScratchFolder folder;
  std::mt19937 random(5);
  ZEL engine;
  for (const char* path : {"a.jpg", "b.jpg", "c.jpg"}) engine.AddImage(path);
  ZELPrivateData& d = engine.Data();
  for (std::size_t n = 0; n < 3; ++n) {
    d.flags[n] = ZELPrivateData::HasMask;
    d.masks[n] = ZELPrivateData::PackedMask(ZELPrivateData::MaskImage(30, 20));
  }
  d.currentImageIndex = 2;
  // Only the current mask holds these pixels until the save, so a failed load that reset the index
  // would lose them.
  d.currentMask = RandomMask(30, 20, random);
  {
    // The inner block closes the file, so its text is on disk before the load reads it. The text
    // breaks off within the section header.
    std::ofstream shortFile(folder.path / "short.zel", std::ios::binary);
    shortFile << "[VERSION";
  }
  // One file cannot be opened and the other ends too soon, so the load fails in two different ways
  // on the same engine.
  for (const char* name : {"missing.zel", "short.zel"}) EXPECT_THROW(engine.LoadProject(folder.path / name), CVGException);
  EXPECT_EQ(d.currentImageIndex, 2);
  engine.SaveProject(folder.path / "kept.zel");
  ZEL loaded;
  loaded.LoadProject(folder.path / "kept.zel");
  EXPECT_EQ(Pixels(loaded.Data().masks[2]), Pixels(ZELPrivateData::PackedMask(d.currentMask)));
}

// The writer's own forms of the settings the reader holds to: every
// true/false and 1/0 setting both ways, and every count and size at the
// least the reader takes.
TEST(ProjectRoundTrip, EveryTrueFalseSettingAndTheLeastCountsReadBack) {
  ScratchFolder folder;
  // Pointers to members let one loop set these fields and another check them; a new setting of
  // either kind needs only an entry here.
  bool ZELPrivateData::*const flags[] = {&ZELPrivateData::useColourNormalisation, &ZELPrivateData::useSubsampledImages,
                                         &ZELPrivateData::toneCorrectTexture, &ZELPrivateData::useGLHardwareAcceleration,
                                         &ZELPrivateData::camerasRecalculated, &ZELPrivateData::usingUserIntrinsics};
  int ZELPrivateData::*const counts[] = {&ZELPrivateData::nx, &ZELPrivateData::ny, &ZELPrivateData::nz,
                                         &ZELPrivateData::maxVertices, &ZELPrivateData::nTextures,
                                         &ZELPrivateData::textQuality, &ZELPrivateData::geomQuality,
                                         &ZELPrivateData::nCorrespondences, &ZELPrivateData::maxTriangles,
                                         &ZELPrivateData::textureMapSize};
  for (const bool value : {false, true}) {
    ZEL engine;
    ZELPrivateData& d = engine.Data();
    engine.AddImage("a.jpg");
    for (auto flag : flags) d.*flag = value;
    // Counts are 1 in one pass and 2 in the other, so a load that ignored a count and kept a fixed
    // value would fail at least one pass.
    for (auto count : counts) d.*count = value ? 1 : 2;
    d.initTriangles = 0;
    // Has a short decimal form, so it reads back as the same double and can be compared exactly.
    d.lensMM = 1e-6;
    d.ccdMaxMM = 1e-6;
    const fs::path file = folder.path / "flags.zel";
    engine.SaveProject(file);
    ZEL loaded;
    loaded.LoadProject(file);
    for (auto flag : flags) EXPECT_EQ(loaded.Data().*flag, value);
    for (auto count : counts) EXPECT_EQ(loaded.Data().*count, value ? 1 : 2);
    EXPECT_EQ(loaded.Data().initTriangles, 0);
    EXPECT_EQ(loaded.Data().lensMM, 1e-6);
    EXPECT_EQ(loaded.Data().ccdMaxMM, 1e-6);
  }
}

// Saves carry the version of the file last read: a fresh engine writes 3.1,
// a file without a version line is saved again as 1.1.
TEST(ProjectRoundTrip, VersionsCarriedBySaves) {
  ScratchFolder folder;
  ZEL fresh;
  fresh.AddImage("a.jpg");
  fresh.SaveProject(folder.path / "fresh.zel");
  ZEL check;
  check.LoadProject(folder.path / "fresh.zel");
  EXPECT_EQ(check.Reader().VersionMajor(), 3u);
  EXPECT_EQ(check.Reader().VersionMinor(), 1u);

  {
    std::ofstream old(folder.path / "old.zel", std::ios::binary);
    // The [VERSION] section is there but holds no version line.
    old << "[VERSION]\n[LENS]\nLENS_MM: 2.5\n[IMAGE]\nPATH: \"a.jpg\"\nSTATUS: 0\n";
  }
  ZEL engine;
  engine.LoadProject(folder.path / "old.zel");
  engine.SaveProject(folder.path / "resaved.zel");
  // The same engine loaded a 3.1 file before, so this also shows that a load replaces the version
  // held from the last one.
  check.LoadProject(folder.path / "resaved.zel");
  EXPECT_EQ(check.Reader().VersionMajor(), 1u);
  EXPECT_EQ(check.Reader().VersionMinor(), 1u);
  EXPECT_EQ(check.Data().lensMM, 2.5);
}

// A project made after another was opened owes nothing to the opened file:
// saved, it is byte for byte the same project made in a fresh engine (the
// opened file's version, lens, grid, counts, start height, pattern threshold
// and shown triangles gone with it). The file holds the user's settings at
// a fresh engine's values: those stay with the user, not with a project.
TEST(ProjectRoundTrip, ANewProjectAfterAnOpenedOneIsSavedAsInAFreshEngine) {
  ScratchFolder folder;
  // Serves as the reference: one image in an engine that has never read a file.
  ZEL fresh;
  fresh.AddImage("a.jpg");
  fresh.SaveProject(folder.path / "fresh.zel");
  {
    std::ofstream old(folder.path / "old.zel", std::ios::binary);
    // NX, LENS_MM and the version differ from what a fresh engine saves, as the checks at the end
    // show, so any left over would change the bytes of the new file.
    old << "[VERSION]\nZEL: 2.0\n[LENS]\nLENS_MM: 2.5\nCCD_MAX_MM: 7.25\n"
           "[SURFACE]\nNX: 33\nNY: 34\nNZ: 35\nMAX_VERTICES: 77\nSTART_HEIGHT: 0.75\nN_TEXTURES: 3\n"
           "INIT_TRIANGLES: 99\n[TEXTURE]\nUSE_GL_HARDWARE_ACCELERATION: TRUE\n[SOLVER]\nN_CORRESPONDENCES: 5\n"
           "[THRESHOLDS]\nPATTERN_THRESHOLD: 0.25\nBACKGROUND_THRESHOLD: 1.5\nTEXT_QUALITY: 90\n"
           "TEXTURE_MAP_SIZE: 768\n[IMAGE]\nPATH: \"b.jpg\"\nSTATUS: 0\n";
  }
  ZEL engine;
  engine.LoadProject(folder.path / "old.zel");
  // Proves that the opened file took effect; without it the comparison below could pass although
  // nothing had been loaded.
  ASSERT_EQ(engine.Data().nx, 33);
  engine.ClearProject();
  engine.AddImage("a.jpg");
  engine.SaveProject(folder.path / "new.zel");
  // Compares inside EXPECT_TRUE, so a failure does not print both files in full.
  EXPECT_TRUE(ReadFileText(folder.path / "new.zel") == ReadFileText(folder.path / "fresh.zel"));
  ZEL check;
  check.LoadProject(folder.path / "new.zel");
  EXPECT_EQ(check.Reader().VersionMajor(), 3u);
  EXPECT_EQ(check.Reader().VersionMinor(), 1u);
  // Fixed numbers stand beside the byte comparison, which by itself shows only that both files
  // agree, not what they hold.
  EXPECT_EQ(check.Data().nx, 80);
  EXPECT_EQ(check.Data().lensMM, 1.04);
}

}  // namespace
