/*
 * Tests the correction of lens distortion, from choosing a calibration item to the remapped pixels
 * and stored copies. Calibration data holds a staged set and an active one; items must be staged
 * before they are applied. CorrectImage picks an active item by the photograph's camera and focal
 * length, or a database record, and a distortion model made from it drives the remap. Forward and
 * Sample repeat that remap in double precision as a reference. Other tests build photographs with
 * known metadata or known bent lines, and check that previews and failed writes leave existing
 * state alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cameras/ZELCalibrationData.h"
#include "core/CVGException.h"
#include "imaging/CVGImageIO.h"
#include "tests/support/PhotoFixtures.h"
#include "tests/support/CameraInfoFixtures.h"

// Hands out a reference to the record itself, not a copy. It stands outside the unnamed namespace,
// so its name has external linkage and the class can refer to it.
struct ZELCalibrationDataTestAccess {
  static auto& CorrectedCopies(ZELCalibrationData& data) { return data.correctedCopies; }
};

namespace {

namespace fs = std::filesystem;
using namespace photo_test;
using namespace camerainfo_test;
using Item = ZELCalibrationData::ZELFixedIntrinsics;
using Grey = CVGMemoryArray2D<char>;

// Goes from a corrected position to the place in the photograph that supplies its pixel. With
// centre 0, g = 1, ax = 100, k1 = -0.1 and k2 = 0, the point (100, 0) has r2 = 1 and d = 0.9, so
// it is read at X = 90.
void Forward(const ZELDistortionModel& m, double x, double y, double& X, double& Y) {
  const double u = m.g * (x - m.cx) / m.ax;
  const double v = m.g * (y - m.cy) / m.ay;
  const double r2 = u * u + v * v;
  const double d = 1 + m.k1 * r2 + m.k2 * r2 * r2;
  X = m.cx + m.g * d * (x - m.cx);
  Y = m.cy + m.g * d * (y - m.cy);
}

// Bilinear sample with the correction's edge rule (clamped taps).
double Sample(const Grey& image, double X, double Y) {
  const int w = image.Width();
  const int h = image.Height();
  // Beyond an edge both taps fall on the edge pixel. For p = -0.5 the floor is -1, a and b are
  // both 0 and f is 0.5; for p = 100.5 at size 101 both are 100. The separate tests for negative p
  // keep the indices from going below 0.
  auto tap = [](double p, int size, int& a, int& b, double& f) {
    const double fl = std::floor(p);
    a = p < 0 ? 0 : std::min(static_cast<int>(fl), size - 1);
    b = p < -1 ? 0 : std::min(static_cast<int>(fl) + 1, size - 1);
    f = p - fl;
  };
  int x0, x1, y0, y1;
  double fx, fy;
  tap(X, w, x0, x1, fx);
  tap(Y, h, y0, y1, fy);
  auto at = [&](int x, int y) { return static_cast<double>(image.GetPixel(x, y).value); };
  // The four weights add up to 1, so clamped taps repeat the edge value and do not darken it.
  return at(x1, y1) * fx * fy + at(x0, y1) * (1 - fx) * fy + at(x1, y0) * fx * (1 - fy) +
         at(x0, y0) * (1 - fx) * (1 - fy);
}

// Slow waves keep neighbouring pixels close, so small rounding differences in position cost
// little. Values stay between 68 and 255 for x below 680; a wider image would overflow the 8 bits.
Grey SmoothGrey(int w, int h) {
  Grey image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.SetPixel(x, y, CVGPixelOf<CVGItCl, char>(static_cast<std::uint8_t>(
                               128 + 60 * std::sin(x / 37.0) * std::cos(y / 29.0) + 0.1 * x)));
  return image;
}

Item MakeItem(double exifF, double k1, double k2 = 0.0) {
  Item item;
  item.exifF = exifF;
  item.k1Norm = k1;
  item.k2Norm = k2;
  item.rescale = ComputeRescaleFactor(k1, k2);
  // Aspect and centre depend on the focal length, so picking the wrong item shows in the pixels.
  // Focal length 20 gives aspect 1.02 and x0 = 0.51, while 0 gives the neutral 1, 0.5 and 0.5.
  item.aspect = 1.0 + exifF / 1000.0;
  item.x0 = 0.5 + exifF / 2000.0;
  item.y0 = 0.5 - exifF / 3000.0;
  return item;
}

// Staging has to come first, since applying takes over what is staged. The items are proportions,
// so 64 by 48 need not match the photographs corrected later.
void Activate(ZELCalibrationData& data, const char* identity, const std::vector<Item>& items) {
  ZELCalibrationData::ItemList list;
  for (const Item& item : items) list.push_back(item);
  data.StageCalibration(identity, 64, 48, list);
  data.ApplyCalibration();
}

// A JPEG carrying make, model, focal length and a comment (each optional).
void Photo(const std::string& path, const std::string& make, const std::string& model, double focal,
           const std::string& comment = "") {
  if (make.empty() && comment.empty()) return;  // no file: no camera information
  std::vector<std::pair<int, Bytes>> markers;
  // With a comment but no make, the file has no Exif block and the focal length is dropped.
  if (!comment.empty()) markers.emplace_back(0xFE, ToBytes(comment));
  if (!make.empty()) {
    ExifBuilder exif;
    exif.Ascii(0, 271, make);
    exif.Ascii(0, 272, model);
    const int sub = exif.AddDirectory();
    exif.Link(0, 34665, sub);
    // Stored as hundredths, so 7.2 becomes 720 / 100 and decimals beyond the second are cut off.
    // The value sits in the linked sub-directory, while make and model are in directory 0.
    exif.Rational(sub, 37386, {{static_cast<std::int64_t>(focal * 100), 100}});
    markers.emplace_back(0xE1, ExifApp1(exif.Build()));
  }
  WriteJpeg(path, 16, 8, markers);
}

TEST(DistortionCorrection, ModelOfAnItem) {
  // Aspect, centre and rescale are exact in binary, which is why the results can be compared for
  // equality.
  Item item;
  item.k1Norm = -0.18;
  item.k2Norm = 0.03;
  item.rescale = 0.875;
  item.aspect = 1.25;
  item.x0 = 0.5;
  item.y0 = 0.25;
  // The half taken off the centre turns a distance from the image border into pixel-centre
  // coordinates, where the first pixel is 0.
  const ZELDistortionModel m = DistortionModelOf(item, 101, 80);
  EXPECT_EQ(m.k1, -0.18);
  EXPECT_EQ(m.k2, 0.03);
  EXPECT_EQ(m.g, 0.875);
  EXPECT_EQ(m.cx, 50.0);  // 101 * 0.5 - 0.5
  EXPECT_EQ(m.cy, 19.5);  // 80 * 0.25 - 0.5
  EXPECT_EQ(m.ax, 40.0);  // the shorter side over two
  EXPECT_EQ(m.ay, 50.0);  // times the aspect
  // Portrait: the shorter side is the width.
  EXPECT_EQ(DistortionModelOf(item, 60, 90).ax, 30.0);
}

TEST(DistortionCorrection, IdentityIsExactAtMultiplesOfEight) {
  // Noise makes neighbouring pixels differ, so even a small shift or blend would break the exact
  // comparison.
  const RGBImage source = NoisyPhoto(64, 48, 3);
  RGBImage target(64, 48);
  ZELDistortionModel m = DistortionModelOf(MakeItem(0, 0), 64, 48);
  // Focal length 0 already gives these values, 31.5 and 23.5 for the centre; setting them keeps
  // the check independent of the item's formulas. The factor g is left as computed and has to be 1
  // for an identity.
  m.ay = m.ax;
  m.cx = 64 * 0.5 - 0.5;
  m.cy = 48 * 0.5 - 0.5;
  UndistortImage(source, target, m);
  EXPECT_TRUE(SamePixels(source, target));

  // Through CorrectImage, RGB and grey, for a photograph without metadata.
  PrivateTmpDir tmp;
  ZELCalibrationData data;
  // A default item must describe a lens without distortion, or the images below would change.
  Item identity;
  Activate(data, "", {identity});
  CVGGenericImage2D image = source;
  ASSERT_TRUE(data.CorrectImage(image, tmp.File("none.jpg").c_str(), 64, 48, false));
  EXPECT_TRUE(SamePixels(RGBImage(image), source));
  const Grey grey = SmoothGrey(32, 16);
  CVGGenericImage2D greyImage = grey;
  ASSERT_TRUE(data.CorrectImage(greyImage, tmp.File("none.jpg").c_str(), 32, 16, false));
  EXPECT_TRUE(std::equal(grey.cbegin(), grey.cend(), Grey(greyImage).cbegin()));
  // Images that are not 8-bit memory images are left alone.
  CVGGenericImage2D wide = CVGMemoryArray2D<float>(8, 8);
  // The refusal is reported by the return value and not by an exception.
  EXPECT_FALSE(data.CorrectImage(wide, tmp.File("none.jpg").c_str(), 8, 8, false));
}

TEST(DistortionCorrection, MatchesADoublePrecisionRemapMarginsIncluded) {
  const Grey source = SmoothGrey(101, 77);
  Item item = MakeItem(0, -0.18, 0.03);
  item.aspect = 1.05;
  item.x0 = 0.52;
  // Same size, smaller and larger than the source, none of the sides a multiple of eight except
  // 120-like cases aside.
  for (auto [wo, ho] : {std::pair{101, 77}, std::pair{90, 70}, std::pair{123, 85}}) {
    // The model belongs to the source size, whatever the target size. Target pixels are scaled to
    // source units first: at width 90 one step is 101 / 90, about 1.12 source pixels.
    const ZELDistortionModel m = DistortionModelOf(item, 101, 77);
    Grey target(wo, ho);
    UndistortImage(source, target, m);
    const double sx = 101.0 / wo;
    const double sy = 77.0 / ho;
    int worst = 0;
    for (int y = 0; y < ho; ++y)
      for (int x = 0; x < wo; ++x) {
        double X, Y;
        Forward(m, x * sx, y * sy, X, Y);
        const double expected = Sample(source, X, Y);
        // The difference is rounded before it is compared, so anything below 2.5 grey levels
        // passes the limit of 2.
        worst = std::max(worst, static_cast<int>(std::lround(std::abs(expected - target.GetPixel(x, y).value))));
      }
    EXPECT_LE(worst, 2) << wo << " x " << ho;
  }
}

TEST(DistortionCorrection, StraightLinesComeBackStraight) {
  const int w = 256;
  const int h = 192;
  const Item item = MakeItem(0, -0.12, 0.015);
  const ZELDistortionModel m = DistortionModelOf(item, w, h);
  const double rows[] = {30.0, 95.5, 160.25};
  const double columns[] = {40.0, 128.5, 210.75};
  // White is 250 and a line's middle is 50. At 1.2 pixels from it the darkness is exp(-0.5), about
  // 0.61, which gives 129. Taking the larger darkness and not the sum keeps crossings at 50 and
  // inside the 8-bit range.
  auto chart = [&](double x, double y) {
    double dark = 0;
    for (double r : rows) dark = std::max(dark, std::exp(-(y - r) * (y - r) / 2.88));
    for (double c : columns) dark = std::max(dark, std::exp(-(x - c) * (x - c) / 2.88));
    return 250.0 - 200.0 * dark;
  };
  // The photograph: each pixel shows the chart at the corrected position
  // that the model maps onto it (solved by fixed-point iteration).
  Grey photo(w, h);
  for (int Y = 0; Y < h; ++Y)
    for (int X = 0; X < w; ++X) {
      double x = X, y = Y;
      // The guess starts at the pixel itself and moves by the error that is left in each round. It
      // stands still once Forward leads from (x, y) to (X, Y), which mild distortion allows.
      for (int k = 0; k < 60; ++k) {
        double fx, fy;
        Forward(m, x, y, fx, fy);
        x += X - fx;
        y += Y - fy;
      }
      photo.SetPixel(X, Y, CVGPixelOf<CVGItCl, char>(static_cast<std::uint8_t>(std::lround(chart(x, y)))));
    }
  Grey corrected(w, h);
  UndistortImage(photo, corrected, m);

  // Finds how far a line strays from straight: the line's middle is measured at each position
  // along it, a straight line is fitted, and the largest gap is returned. It reads corrected by
  // reference, which the last check relies on.
  auto worstResidual = [&](bool horizontal, double at) {
    std::vector<double> s, t;
    const int length = horizontal ? w : h;
    // The outer 24 pixels are left out, where clamped edge pixels could disturb the measurement.
    for (int p = 24; p < length - 24; ++p) {
      double sum = 0, weighted = 0;
      // Fourteen pixels across the line; for 95.5 they run from 89 to 102. The mean position
      // weighted by darkness gives the middle to a fraction of a pixel.
      for (int q = static_cast<int>(at) - 6; q <= static_cast<int>(at) + 7; ++q) {
        const int value = horizontal ? corrected.GetPixel(p, q).value : corrected.GetPixel(q, p).value;
        const double d = std::max(0, 250 - value);
        sum += d;
        weighted += d * q;
      }
      // A whole line adds up to about 600 in darkness (200 * 1.2 * sqrt(2 pi)), so 200 is a third
      // of it.
      if (sum < 200) continue;  // a crossing line or nothing
      s.push_back(p);
      t.push_back(weighted / sum);
    }
    // Least-squares line t = a + b s, then the largest residual.
    const double n = static_cast<double>(s.size());
    double ms = 0, mt = 0;
    for (std::size_t k = 0; k < s.size(); ++k) ms += s[k] / n, mt += t[k] / n;
    double sst = 0, sss = 0;
    for (std::size_t k = 0; k < s.size(); ++k) sst += (s[k] - ms) * (t[k] - mt), sss += (s[k] - ms) * (s[k] - ms);
    // The slope is the covariance over the variance of s, and the fitted line passes through the
    // two means.
    const double b = sst / sss;
    double worst = 0;
    for (std::size_t k = 0; k < s.size(); ++k) {
      // Skip samples near crossings, where the other line adds darkness.
      bool nearCrossing = false;
      // Lines of the other direction are the ones that cross. Choosing between the arrays like
      // this compiles because both have the same length; adding a value to one means adding one to
      // the other.
      for (double c : horizontal ? columns : rows) nearCrossing |= std::abs(s[k] - c) < 6;
      if (nearCrossing) continue;
      worst = std::max(worst, std::abs(t[k] - (mt + b * (s[k] - ms))));
    }
    // With no samples the residual would stay 0 and look perfect, so at least half the length must
    // have been measured.
    EXPECT_GT(s.size(), static_cast<std::size_t>(length / 2));
    return worst;
  };
  for (double r : rows) EXPECT_LE(worstResidual(true, r), 0.25) << "row " << r;
  for (double c : columns) EXPECT_LE(worstResidual(false, c), 0.25) << "column " << c;

  // The photograph itself is visibly bent: the check can fail.
  Grey same = photo;
  // After the swap the lambda measures the uncorrected photograph. Row 30 is used because it lies
  // far from the centre at 95.5, and a line through the centre would not be bent.
  std::swap(corrected, same);
  EXPECT_GT(worstResidual(true, rows[0]), 1.0);
}

TEST(DistortionCorrection, ItemChoiceTable) {
  PrivateTmpDir tmp;
  const std::string database = tmp.File("cameras.txt").string();
  // One record, for a camera that none of the staged items belong to, so a correction based on it
  // can be told apart.
  std::ofstream(database) << "exif_make: Other\nexif_model: Y 7\nccd_width: 7.2\ncalib_measurements: 1\n"
                             "f_k1_k2: 7.2 -0.05 0.01\n";
  const std::vector<Item> three = {MakeItem(10, -0.05), MakeItem(20, -0.10, 0.01), MakeItem(30, -0.2, 0.02)};
  // The expected item for 15 mm, halfway between 10 and 20: k1 is -0.075, k2 is 0.005 and the
  // aspect is 1.015.
  const Item interpolated = [&] {
    Item it = three[0];
    const double t = 0.5;
    auto mix = [t](double a, double b) { return (1 - t) * a + t * b; };
    it.aspect = mix(three[0].aspect, three[1].aspect);
    it.x0 = mix(three[0].x0, three[1].x0);
    it.y0 = mix(three[0].y0, three[1].y0);
    it.k1Norm = mix(three[0].k1Norm, three[1].k1Norm);
    it.k2Norm = mix(three[0].k2Norm, three[1].k2Norm);
    // The rescale factor is not blended but taken from the item with the longer focal length.
    it.rescale = three[1].rescale;
    return it;
  }();
  // Focal length 0 is no real neighbour to blend with. At 20 mm the 35 mm item is expected
  // unchanged; blending would have given k1 of about -0.17.
  const std::vector<Item> zeroAnd35 = {MakeItem(0, -0.3), MakeItem(35, -0.07)};

  struct Case {
    const char* name;
    const char* identity;
    std::vector<Item> items;
    std::string make, model, comment;
    double focal;
    // The expected return value. When it is false the image must stay as it was, and the expected
    // item is not used.
    bool corrected;
    Item expected;
  };
  // An identity is the model followed by the make in capitals, so "Acme" in a file matches "ACME"
  // here. Without camera information the middle one of the three items is expected, and the
  // comments that mark a photograph as needing no correction win even over an identity that fits
  // all.
  const std::vector<Case> cases = {
      {"below the first", "X 100 (ACME)", three, "Acme", "X 100", "", 5, true, three[0]},
      {"above the last", "X 100 (ACME)", three, "Acme", "X 100", "", 40, true, three[2]},
      {"on an item", "X 100 (ACME)", three, "Acme", "X 100", "", 20, true, three[1]},
      {"between two", "X 100 (ACME)", three, "Acme", "X 100", "", 15, true, interpolated},
      {"0 mm and 35 mm", "X 100 (ACME)", zeroAnd35, "Acme", "X 100", "", 20, true, zeroAnd35[1]},
      {"no camera information", "X 100 (ACME)", three, "", "", "", 0, true, three[1]},
      {"no lens distortion", "", three, "Acme", "X 100", "No lens distortion", 20, false, {}},
      {"own images", "", three, "", "", "Tarsuvian Image", 0, false, {}},
      {"another camera", "X 100 (ACME)", three, "Third", "Z 1", "", 20, false, {}},
      {"empty identity fits all", "", three, "Third", "Z 1", "", 20, true, three[1]},
  };
  const RGBImage source = SmoothPhoto(96, 64);
  for (const Case& c : cases) {
    const std::string file = tmp.File(std::string(c.name) + ".jpg").string();
    Photo(file, c.make, c.model, c.focal, c.comment);
    // A fresh object for each case, because a database record can become active and would affect
    // the cases after it.
    ZELCalibrationData data;
    data.SetCameraDatabasePath(database);
    Activate(data, c.identity, c.items);
    CVGGenericImage2D image = source;
    EXPECT_EQ(data.CorrectImage(image, file.c_str(), 96, 64, false), c.corrected) << c.name;
    if (!c.corrected) {
      EXPECT_TRUE(SamePixels(RGBImage(image), source)) << c.name;
      continue;
    }
    RGBImage expected(96, 64);
    UndistortImage(source, expected, DistortionModelOf(c.expected, 96, 64));
    EXPECT_TRUE(SamePixels(RGBImage(image), expected)) << c.name;
    // A blended item serves the one photograph and must not be added to the active list.
    EXPECT_EQ(data.ActiveItems().size(), c.items.size()) << c.name;
  }

  // A camera the database knows is corrected with its record for this
  // photograph only; the active calibration stays.
  const std::string other = tmp.File("other.jpg").string();
  Photo(other, "Other", "Y 7", 7.2);
  ZELCalibrationData fromDatabase;  // none active: the record becomes active
  fromDatabase.SetCameraDatabasePath(database);
  CVGGenericImage2D reference = source;
  // With nothing else active this result can come from the database record alone, so it is the
  // reference for the second object.
  ASSERT_TRUE(fromDatabase.CorrectImage(reference, other.c_str(), 96, 64, false));
  EXPECT_STREQ(fromDatabase.ActiveIdentity().CStr(), "Y 7 (OTHER)");
  ZELCalibrationData data;
  data.SetCameraDatabasePath(database);
  Activate(data, "X 100 (ACME)", three);
  CVGGenericImage2D image = source;
  ASSERT_TRUE(data.CorrectImage(image, other.c_str(), 96, 64, false));
  EXPECT_TRUE(SamePixels(RGBImage(image), RGBImage(reference)));
  EXPECT_STREQ(data.ActiveIdentity().CStr(), "X 100 (ACME)");
  EXPECT_EQ(data.ActiveItems().size(), 3u);
  // Nothing active and no metadata: nothing to apply.
  ZELCalibrationData empty;
  // Set back to the source, because the correction above changed the image in place.
  image = source;
  EXPECT_FALSE(empty.CorrectImage(image, tmp.File("none.jpg").c_str(), 96, 64, false));
}

TEST(DistortionCorrection, CorrectedCopiesArePrivateAndOnlyTheyAreDeleted) {
  PrivateTmpDir tmp;
  const RGBImage source = SmoothPhoto(64, 48);
  const std::string photo = tmp.File("holiday.photo.jpg").string();
  // Without make and comment nothing is written, so this path names a photograph that does not
  // exist. Correction works on the image in memory and takes the name for the lookup and the copy.
  Photo(photo, "", "", 0);
  ZELCalibrationData data;
  Activate(data, "", {MakeItem(0, -0.1)});
  CVGGenericImage2D image = source;
  // The last argument asks for a copy of the result to be stored and recorded under the
  // photograph's path.
  ASSERT_TRUE(data.CorrectImage(image, photo.c_str(), 64, 48, true));
  bool found = false;
  const CVGString copy = data.GetCorrectedImagePath(photo.c_str(), found);
  ASSERT_TRUE(found);
  const fs::path copyPath(copy.CStr());
  EXPECT_EQ(copyPath.parent_path(), tmp.Private());
  EXPECT_EQ(copyPath.extension(), ".jpg");
  // A result of 0 means the name starts with this text. Just the last extension is cut off, so the
  // inner dot survives.
  EXPECT_EQ(copyPath.filename().string().rfind("holiday.photo", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(copyPath.c_str(), &st), 0);
  // Readable and writable by the owner alone, with no rights for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const CVGGenericImage2D reread = CVGImageIO::Load(copyPath);
  EXPECT_EQ(reread.Width(), 64);

  // An unknown path is answered with itself.
  EXPECT_STREQ(data.GetCorrectedImagePath("elsewhere.jpg", found).CStr(), "elsewhere.jpg");
  EXPECT_FALSE(found);

  // A failed write leaves no file and no record.
  const auto before = fs::directory_iterator(tmp.Private());
  // The failure must not throw: the missing record is how a caller learns of it, and the lookup
  // then answers with found set to false.
  data.SaveCorrectedImage(image, tmp.File("mask.pgm").c_str());  // RGB into a ".pgm"
  data.GetCorrectedImagePath(tmp.File("mask.pgm").c_str(), found);
  EXPECT_FALSE(found);
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(tmp.Private())) ++files;
  // The one file left is the first copy, so the failed write has not left a partial file behind.
  EXPECT_EQ(files, 1);

  // A second copy of the same photograph replaces the first.
  data.SaveCorrectedImage(image, photo.c_str());
  const CVGString second = data.GetCorrectedImagePath(photo.c_str(), found);
  EXPECT_FALSE(fs::exists(copyPath));

  // Deleting removes exactly the recorded copies.
  const fs::path bystander = tmp.Private() / "holiday.photoABCDEF.jpg";
  std::ofstream(bystander) << "x";
  data.DeleteCorrectedImages();
  EXPECT_FALSE(fs::exists(second.CStr()));
  EXPECT_TRUE(fs::exists(bystander));
  EXPECT_TRUE(ZELCalibrationDataTestAccess::CorrectedCopies(data).empty());
}

TEST(DistortionCorrection, PreviewLeavesTheActiveCalibration) {
  PrivateTmpDir tmp;
  const std::string photo = tmp.File("grid.ppm").string();
  CVGImageIO::Save(SmoothPhoto(160, 120), photo, 100);
  ZELCalibrationData data;
  // The index goes in and out: the call brings it into range and writes back the one it used.
  int index = 0;
  RGBImage preview, corrected;
  // With no calibration images there is no valid index to bring it to, so the call has to throw.
  EXPECT_THROW(data.GetCorrectedCalibrationImage(index, 96, preview, corrected), CVGException);

  Activate(data, "X 100 (ACME)", {MakeItem(0, -0.02)});
  ZELCalibrationData::ItemList staged;
  // Much stronger than the active item, so a preview made with the wrong set would differ clearly.
  staged.push_back(MakeItem(0, -0.25, 0.05));
  data.StageCalibration("", 160, 120, staged);
  // A missing file is accepted here and is a problem later, when that image is asked for.
  data.AddCalibrationImage(tmp.File("missing.ppm").c_str());
  data.AddCalibrationImage(photo.c_str());
  index = -1;
  const CVGString path = data.GetCorrectedCalibrationImage(index, 96, preview, corrected);
  // Of two images, -1 wraps around to the last one, index 1.
  EXPECT_EQ(index, 1);
  EXPECT_STREQ(path.CStr(), photo.c_str());
  // The height is brought to 96 and the width follows in proportion: 160 * 96 / 120 = 128.
  EXPECT_EQ(preview.Width(), 128);
  EXPECT_EQ(preview.Height(), 96);
  RGBImage expected(128, 96);
  // The model is built for the size of the preview, not of the photograph, as the item's values
  // are proportions.
  UndistortImage(preview, expected, DistortionModelOf(staged[0], 128, 96));
  EXPECT_TRUE(SamePixels(corrected, expected));
  // Guards the check above, which would pass without any correction if the staged item had no
  // visible effect.
  EXPECT_FALSE(SamePixels(corrected, preview));
  EXPECT_TRUE(data.IsCalibrated());
  EXPECT_STREQ(data.ActiveIdentity().CStr(), "X 100 (ACME)");
  ASSERT_EQ(data.ActiveItems().size(), 1u);
  EXPECT_EQ(data.ActiveItems()[0].k1Norm, -0.02);
  EXPECT_EQ(data.StagedItems().size(), 1u);

  // A grey photograph is previewed as RGB.
  const std::string grey = tmp.File("grid.pgm").string();
  const RGBImage colour = SmoothPhoto(160, 120);
  CVGMemoryArray2D<CVGPixelOf<CVGItCl, char>> greyImage(160, 120);
  auto* out = greyImage.begin();
  // Both pointers advance together, so the two images must have the same number of pixels. Green
  // stands in for the brightness.
  for (const auto* p = colour.cbegin(); p != colour.cend(); ++p, ++out) out->value = p->g;
  CVGImageIO::Save(greyImage, grey, 100);
  ZELCalibrationData greyData;
  greyData.AddCalibrationImage(grey.c_str());
  index = 0;
  // Nothing is staged or active in this object, and a preview must still be produced.
  EXPECT_STREQ(greyData.GetCorrectedCalibrationImage(index, 96, preview, corrected).CStr(), grey.c_str());
  EXPECT_EQ(preview.Width(), 128);

  // Index 2 of two wraps to 0, whose file is missing.
  index = 2;
  EXPECT_ANY_THROW(data.GetCorrectedCalibrationImage(index, 96, preview, corrected));
  // The index is already brought into range when loading fails, so the caller can tell which image
  // was at fault.
  EXPECT_EQ(index, 0);
  EXPECT_STREQ(data.ActiveIdentity().CStr(), "X 100 (ACME)");
}

}  // namespace
