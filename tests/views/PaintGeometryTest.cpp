/*
 * Checks the arithmetic behind painting on a photograph: mapping between client, image and
 * sixteenth-of-a-pixel coordinates, brush strokes as row spans, and outlines flattened to
 * polylines. A stroke runs from a brush table through SweepBrush, which clips it to the image, and
 * its spans are then written to a mask by SetMaskSpans. Outline points are stored with y counted
 * from the bottom, so the expected values are flipped with the image height. Expectations are
 * worked by hand or come from slow, direct reference code kept beside the tests.
 */
#include "views/PaintGeometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "app/document/ZELProjectImage.h"
#include "engine/ZELPrivateData.h"

using namespace paint;

namespace {

// Arguments go in the order zoom, image size, client size, scroll position, which keeps each case
// on one line.
ZoomGeometry Geometry(float zoom, int w, int h, int cw, int ch, int sx = 0, int sy = 0) {
  ZoomGeometry g;
  g.zoom = zoom;
  g.imageWidth = w;
  g.imageHeight = h;
  g.clientWidth = cw;
  g.clientHeight = ch;
  g.scrollX = sx;
  g.scrollY = sy;
  return g;
}

}  // namespace

TEST(ZoomGeometry, SmallImagesAreCentredAndIgnoreScrollingOnThatAxis) {
  // 40 x 30 at 2x in 300 x 50: centred across, scrolled down.
  const ZoomGeometry g = Geometry(2.0f, 40, 30, 300, 50, 7, 5);
  // At 2x the image measures 80 x 60. Across, 300 - 80 leaves 110 on each side, so the origin is
  // -110 and the scroll of 7 has no effect; down, 60 exceeds 50 and the scroll of 5 holds.
  EXPECT_EQ(g.Origin(), (Point{-(300 - 80) / 2, 5}));
  EXPECT_EQ(g.ScrolledBy(30, 3), (Point{0, 8})) << "across, the image fits: the offset is ignored";
  EXPECT_EQ(g.ScrolledBy(0, 100), (Point{0, 10})) << "clamped to the range 60 - 50";
  // Odd leftovers truncate towards zero.
  EXPECT_EQ(Geometry(1.0f, 10, 10, 15, 5).Origin(), (Point{-2, 0}));
  // Without an image the origin is the scroll position.
  EXPECT_EQ(Geometry(2.0f, 0, 0, 300, 50, 3, 4).Origin(), (Point{3, 4}));
}

TEST(ZoomGeometry, ClientAndImageMappingsAreInverseUpToTruncation) {
  for (const float zoom : {0.125f, 1.0f, 8.0f}) {
    // Scrolling is set only at 8x, where the image grows to 5120 x 3840; at 1/8 it measures 80 x
    // 60 and is centred in the client instead.
    const ZoomGeometry g = Geometry(zoom, 640, 480, 320, 200, zoom > 1 ? 1000 : 0, zoom > 1 ? 777 : 0);
    for (const Point p : {Point{0, 0}, Point{17, 33}, Point{300, 101}, Point{639, 479}}) {
      const Point c = g.ImageToClient(p);
      // Zoomed in, every image pixel has client pixels of its own; zoomed
      // out, every client pixel over the image has image pixels.
      if (zoom >= 1) {
        EXPECT_EQ(g.ClientToImage(c), p) << "zoom " << zoom << " at " << p.x << "," << p.y;
      } else {
        // At 1/8 eight image pixels share a client pixel, so only the trip that starts from the
        // client returns exactly. Image x = 17 goes to client 122 and comes back as 16.
        EXPECT_EQ(g.ImageToClient(g.ClientToImage(c)), c) << "zoom " << zoom << " at " << p.x << "," << p.y;
      }
      // The loss is at most 7 image pixels at 1/8, one less than the eight a client pixel covers,
      // and nothing from 1x upwards.
      EXPECT_LE(std::abs(g.ClientToImage(c).x - p.x), zoom < 1 ? 7 : 0);
      // Sub-pixel coordinates count sixteenths of an image pixel.
      EXPECT_EQ(g.SubpixelToClient({p.x * 16, p.y * 16}), c);
      const PointF f = g.ClientToImageF(c);
      // The fractional mapping may differ by up to one client pixel, which is 1 / zoom image
      // pixels.
      EXPECT_NEAR(f.x, static_cast<float>(p.x), 1.0f / zoom);
    }
  }
}

TEST(ZoomGeometry, ZoomingAboutAPointKeepsItAndCentringMovesIt) {
  const ZoomGeometry g = Geometry(1.0f, 640, 480, 200, 150, 100, 60);
  const Point p{250, 130};
  // (250 - 100, 130 - 60) = (150, 70). At 2x the point lies at (500, 260), so the scroll must
  // become (350, 190) to keep it there.
  const Point before = g.ImageToClient(p);
  for (const float zoom : {2.0f, 4.0f, 8.0f}) {
    const ZoomGeometry z = g.ZoomedAtPoint(zoom, p);
    const Point after = z.ImageToClient(p);
    EXPECT_EQ(after, before) << zoom;
    const ZoomGeometry c = g.ZoomedCentred(zoom, p);
    // Half of the 200 x 150 client. At 2x the scroll becomes (400, 185), still inside the scroll
    // range, so clamping does not disturb the result.
    EXPECT_EQ(c.ImageToClient(p), (Point{100, 75})) << zoom;
  }
  // The same zoom again changes nothing.
  EXPECT_EQ(g.ZoomedAtPoint(1.0f, {0, 0}).scrollX, 100);
}

TEST(ZoomGeometry, EnsureVisibleCentresOrScrollsByTheOverhang) {
  // The client shows x 100..300 and y 100..200. The second argument of EnsureVisible is half the
  // side of a box around the point: 295 + 20 = 315 is 15 beyond the right edge.
  const ZoomGeometry g = Geometry(1.0f, 640, 480, 200, 100, 100, 100);
  // Inside: nothing moves.
  EXPECT_EQ(g.EnsureVisible({200, 150}, 10), (Point{100, 100}));
  // Overhanging the right by 15 and the bottom by 5.
  EXPECT_EQ(g.EnsureVisible({295, 185}, 20), (Point{115, 105}));
  // Overhanging the top by 30.
  EXPECT_EQ(g.EnsureVisible({150, 110}, 40), (Point{100, 70}));
  // A box overhanging the top and the bottom: the point is centred on both
  // axes.
  EXPECT_EQ(g.EnsureVisible({260, 150}, 60), (Point{160, 100}));
}

TEST(ZoomPresets, FactorsAndSearch) {
  EXPECT_FLOAT_EQ(PresetZoom(41133), 0.125f);
  EXPECT_FLOAT_EQ(PresetZoom(41138), 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(PresetZoom(41140), 1.0f);
  EXPECT_FLOAT_EQ(PresetZoom(41147), 8.0f);
  const std::pair<float, int> cases[] = {
      {0.01f, 41133}, {0.125f, 41133}, {0.14f, 41133}, {0.3f, 41137}, {1.0f, 41140}, {1.99f, 41140},
      {2.5f, 41141},  {7.99f, 41146},  {8.0f, 41147},  {100.0f, 41147}, {std::numeric_limits<float>::infinity(), 41147}};
  // The search takes the largest preset not above the zoom and stays at the first or last one
  // beyond the ends: 0.3 is below 1/3 and gives 41137, 7.99 gives 41146, and infinity the last.
  for (const auto& [zoom, preset] : cases) EXPECT_EQ(FindPreset(zoom), preset) << zoom;
  // A selection without width fits at an infinite zoom; the search above accepts that value.
  EXPECT_TRUE(std::isinf(Geometry(1, 10, 10, 100, 100).FitZoom(0, 10)));
  EXPECT_FLOAT_EQ(Geometry(1, 10, 10, 100, 50).FitZoom(20, 20), 2.5f);
}

TEST(ZoomPresets, WheelDeltasAreSummedToNotches) {
  WheelNotches wheel;
  // A notch is 120, and what is left over is carried to the next call: three deltas of 40 make one
  // notch.
  EXPECT_EQ(wheel.Add(120), 1);
  EXPECT_EQ(wheel.Add(40), 0);
  EXPECT_EQ(wheel.Add(40), 0);
  EXPECT_EQ(wheel.Add(40), 1);
  EXPECT_EQ(wheel.Add(-240), -2);
  // Remainders are cut towards zero, so -119 is no notch yet and the following -1 completes it.
  EXPECT_EQ(wheel.Add(-119), 0);
  EXPECT_EQ(wheel.Add(-1), -1);
}

TEST(Brush, SpanTables) {
  EXPECT_EQ(BrushSpans(kRoundBrush, 1), std::vector<std::int32_t>{1});
  // A size r gives 2r - 1 rows, and an entry s paints 2s - 1 pixels. For r = 2 the outer rows hold
  // trunc(sqrt(4 - 1)) = 1 and the middle row 2.
  EXPECT_EQ(BrushSpans(kRoundBrush, 2), (std::vector<std::int32_t>{1, 2, 1}));
  const auto r20 = BrushSpans(kRoundBrush, 20);
  ASSERT_EQ(r20.size(), 39u);
  EXPECT_EQ(r20[19], 20);
  EXPECT_EQ(r20[0], 6);  // trunc(sqrt(400 - 361))
  const auto r128 = BrushSpans(kRoundBrush, 128);
  ASSERT_EQ(r128.size(), 255u);
  EXPECT_EQ(r128[0], 15);  // trunc(sqrt(16384 - 16129))
  // Size 200 is held at 128, giving 255 rows; a square uses the same half-width in each of them.
  EXPECT_EQ(BrushSpans(kSquareBrush, 200), std::vector<std::int32_t>(255, 128));
  EXPECT_EQ(BrushSpans(kRoundBrush, 0).size(), 1u);
  // Size 20 at one point paints 39 pixels on the centre row.
  const StrokeSpans dot = SweepBrush({100, 100}, {100, 100}, r20, 640, 480);
  for (const MaskSpan& s : dot.spans) {
    if (s.row == 100) {
      // Centre entry 20 covers 2 * 20 - 1 pixels, and a single point produces one span per table
      // row.
      EXPECT_EQ(s.end - s.begin, 39);
    }
  }
  EXPECT_EQ(dot.spans.size(), 39u);
}

TEST(Brush, SizeKeysAndCursorSide) {
  struct Case {
    char key;
    int size, expected;
  };
  // Comma takes one off, '<' and '[' jump from 20 to 12, '>' and '}' from 20 to 31. Results are
  // held within 1..128, and an unknown key leaves the size alone.
  for (const Case c : {Case{',', 1, 1}, Case{'.', 128, 128}, Case{'<', 20, 12}, Case{'[', 20, 12}, Case{'>', 20, 31},
                       Case{'}', 20, 31}, Case{'>', 128, 128}, Case{'<', 1, 1}, Case{',', 20, 19}, Case{'x', 20, 20}})
    EXPECT_EQ(BrushSizeAfterKey(c.key, c.size), c.expected) << c.key << " at " << c.size;
  // 0 is returned at both ends, for sizes 1 and 256.
  EXPECT_EQ(BrushCursorSide(1), 0);
  EXPECT_EQ(BrushCursorSide(256), 0);
  // The side grows in steps of 16 large enough for the brush: twice 20 is 40, which needs 48,
  // while twice 160 is 320 and fits exactly.
  EXPECT_EQ(BrushCursorSide(20), 48);
  EXPECT_EQ(BrushCursorSide(2), 16);
  EXPECT_EQ(BrushCursorSide(160), 320);
  EXPECT_EQ(BrushCursorSide(255), 512);
}

namespace {

// The line by exact rounding: on the major axis step i, the minor offset is
// the nearest integer to i x minor / major, halves away from the start.
std::vector<Point> ReferenceLine(Point a, Point b) {
  const int dx = b.x - a.x, dy = b.y - a.y;
  const int n = std::max(std::abs(dx), std::abs(dy));
  std::vector<Point> points;
  // Start and end coincide; returning here also keeps the division by major below away from zero.
  if (n == 0) return {a};
  const bool xMajor = std::abs(dx) >= std::abs(dy);
  const int major = xMajor ? std::abs(dx) : std::abs(dy), minor = xMajor ? std::abs(dy) : std::abs(dx);
  for (int i = 0; i <= n; ++i) {
    // Rounds i * minor / major to the nearest integer without floating point. From (50, 40) to
    // (53, 41), major is 3 and minor 1, so steps 0 to 3 give offsets 0, 0, 1, 1.
    const int off = (2 * i * minor + major) / (2 * major);
    const int ma = i, mi = off;
    // Offsets are magnitudes and get their sign only here, so halves round away from the start in
    // every direction.
    const int x = a.x + (dx < 0 ? -1 : 1) * (xMajor ? ma : mi);
    const int y = a.y + (dy < 0 ? -1 : 1) * (xMajor ? mi : ma);
    points.push_back({x, y});
  }
  return points;
}

// Every pixel of the brush stamped at each point of the line, clipped.
std::set<std::pair<int, int>> ReferenceStroke(Point a, Point b, int shape, int r, int w, int h) {
  // A set, because stamps at neighbouring points overlap and a pixel must count once.
  std::set<std::pair<int, int>> pixels;
  for (const Point p : ReferenceLine(a, b)) {
    for (int dy = -(r - 1); dy <= r - 1; ++dy) {
      // Must follow the same rule as the brush table: for r = 20 and dy = 19 the half-width is
      // trunc(sqrt(39)) = 6. Without it the comparison would test two different brushes.
      const int span = shape == kSquareBrush ? r : static_cast<int>(std::sqrt(double(r * r - dy * dy)));
      for (int dx = -(span - 1); dx <= span - 1; ++dx) {
        const int x = p.x + dx, y = p.y + dy;
        // The stroke may start or end off the image, so clipping happens per pixel, not per point.
        if (x >= 0 && y >= 0 && x < w && y < h) pixels.insert({x, y});
      }
    }
  }
  return pixels;
}

}  // namespace

TEST(BrushStroke, SweptSpansMatchTheUnionOfStamps) {
  // The line's points lie one pixel apart and every stamp row is solid, so
  // the union of the stamps is one span per row.
  const int w = 120, h = 90;
  struct Case {
    Point a, b;
  };
  // Shallow, steep, diagonal and vertical lines, some running backwards and two with ends outside
  // the image, so both major axes and clipping are exercised.
  const Case cases[] = {{{50, 40}, {53, 41}},  {{5, 10}, {110, 70}}, {{10, 10}, {70, 70}}, {{60, 5}, {60, 85}},
                        {{-30, 20}, {40, 100}}, {{100, 80}, {140, -5}}, {{30, 60}, {29, 10}}};
  for (const int shape : {kRoundBrush, kSquareBrush})
    for (const int r : {1, 2, 7, 20})
      for (const Case& c : cases) {
        const StrokeSpans swept = SweepBrush(c.a, c.b, BrushSpans(shape, r), w, h);
        std::set<std::pair<int, int>> got;
        // The end of a span is exclusive. Expanding spans into pixels makes the comparison
        // independent of how they are ordered.
        for (const MaskSpan& s : swept.spans)
          for (int x = s.begin; x < s.end; ++x) got.insert({x, s.row});
        EXPECT_EQ(got, ReferenceStroke(c.a, c.b, shape, r, w, h))
            << "shape " << shape << " r " << r << " from " << c.a.x << "," << c.a.y << " to " << c.b.x << "," << c.b.y;
        // Starts inside out, so the first pixel sets all sides; right and bottom lie one past the
        // last pixel.
        Rect box{w, h, 0, 0};
        for (const auto& [x, y] : got) box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                                              std::max(box.bottom, y + 1)};
        // A stroke that misses the image is expected to report the default rectangle, not the
        // inverted one.
        if (got.empty()) box = {};
        EXPECT_EQ(swept.bounds, box);
      }
}

namespace {

class CountingOwner : public CZELProjectImageOwner {
public:
  // Only calls that set the flag are counted; clearing it leaves the number unchanged.
  void SetModifiedFlag(bool modified) override { modifiedCalls += modified ? 1 : 0; }
  void UpdateAllViews(const void*, int, CZELProjectImage*) override {}
  void GetProjectImageSize(int& w, int& h) override { w = h = 0; }
  bool CalculateCameras(const std::vector<CZELProjectImage*>&) override { return true; }
  bool MakeImageCurrent(CZELProjectImage*) override { return true; }
  int modifiedCalls = 0;
};

// An engine with one blank photograph and an empty mask, plus the project image that works on
// them, so masks can be painted without a file being read here.
struct MaskedPhoto {
  MaskedPhoto(int w, int h, int orientation) {
    engine.AddImage("/shots/photo.png");
    ZELPrivateData& d = engine.Data();
    d.currentImage = ZELPrivateData::RGBImage(w, h);
    d.currentImageIndex = 0;
    d.currentMask = ZELPrivateData::MaskImage(w, h);
    // Both photographs of a comparison must start from the same empty mask.
    std::memset(Mask(), 0, static_cast<std::size_t>(w) * h);
    item = std::make_unique<CZELProjectImage>(&owner, &engine, 0);
    item->UpdateSizeFromCurrentImage();
    item->SetOrientation(orientation);
    // Reset last, so the count covers only what a test does and not the set-up above.
    owner.modifiedCalls = 0;
  }
  std::uint8_t* Mask() {
    std::uint8_t* p = nullptr;
    int w, h;
    engine.GetCurrentMaskBuffer(p, w, h);
    return p;
  }
  ZEL engine;
  CountingOwner owner;
  // Declared after engine and owner, whose addresses it is given, so it is destroyed before them.
  std::unique_ptr<CZELProjectImage> item;
};

}  // namespace

TEST(BrushStroke, SpansGiveTheSameMaskAsSinglePixels) {
  const int w = 48, h = 32;
  for (const int orientation : {0, 1, 2, 3}) {
    MaskedPhoto spans(w, h, orientation), pixels(w, h, orientation);
    // Strokes are given in display coordinates, so the size is asked for after the orientation has
    // been applied.
    const int dw = spans.item->GetDisplayWidth(), dh = spans.item->GetDisplayHeight();
    // Starts left of the image and ends right of it, so the swept spans are already clipped at
    // both sides.
    const StrokeSpans swept = SweepBrush({-5, 3}, {dw + 4, dh - 6}, BrushSpans(kRoundBrush, 6), dw, dh);
    std::vector<MaskSpan> all = swept.spans;
    all.push_back({-1, 0, 10});      // rows outside are ignored
    all.push_back({2, -20, dw + 20});  // columns are clipped
    spans.item->SetMaskSpans(all, 1);
    // The same list goes in pixel by pixel, including the row and columns outside, so both ways
    // must ignore the same positions.
    for (const MaskSpan& s : all)
      for (int x = s.begin; x < s.end; ++x) pixels.item->SetMaskPixel(x, s.row, 1);
    EXPECT_EQ(std::vector<std::uint8_t>(spans.Mask(), spans.Mask() + w * h),
              std::vector<std::uint8_t>(pixels.Mask(), pixels.Mask() + w * h))
        << "orientation " << orientation;
    EXPECT_TRUE(spans.engine.HasMask(0));
    EXPECT_EQ(spans.owner.modifiedCalls, 1) << "told once per call";
    // Setting them again changes nothing and tells nobody.
    spans.item->SetMaskSpans(all, 1);
    EXPECT_EQ(spans.owner.modifiedCalls, 1);
    // Begin equals end, so the span is empty and must not count as a change.
    spans.item->SetMaskSpans({{0, 0, 0}}, 0);
    EXPECT_EQ(spans.owner.modifiedCalls, 1);
  }
  // An untouched image keeps its has-mask flag off.
  MaskedPhoto clean(8, 8, 0);
  clean.engine.SetCurrentImageHasMask(false);
  // Clearing pixels that are already 0 changes nothing, so neither the has-mask flag nor the owner
  // hears of it.
  clean.item->SetMaskSpans({{3, 0, 8}}, 0);
  EXPECT_FALSE(clean.engine.HasMask(0));
  EXPECT_EQ(clean.owner.modifiedCalls, 0);
}

namespace {

// The curve from its Bernstein weights in double precision, the reference for the flattened
// points.
PointF Cubic(PointF p0, PointF c1, PointF c2, PointF p1, double t) {
  const double s = 1 - t;
  auto f = [&](double a, double b, double c, double d) {
    return s * s * s * a + 3 * t * s * s * b + 3 * t * t * s * c + t * t * t * d;
  };
  return {static_cast<float>(f(p0.x, c1.x, c2.x, p1.x)), static_cast<float>(f(p0.y, c1.y, c2.y, p1.y))};
}

}  // namespace

TEST(Outlines, FlattenedCurveFollowsTheCubic) {
  const PointF p0{10.25f, 20.5f}, c1{30, 60}, c2{70, -10}, p1{90.75f, 40};
  std::vector<SubPixelPoint> out;
  FlattenBezier(p0, c1, c2, p1, out);
  const double length = std::hypot(p1.x - c2.x, p1.y - c2.y) + std::hypot(c2.x - c1.x, c2.y - c1.y) +
                        std::hypot(c1.x - p0.x, c1.y - p0.y);
  // One step per four pixels of the control polygon: 44.2 + 80.6 + 54.1 is about 178.9, which
  // gives 44 steps and 45 points.
  const int n = static_cast<int>(length * 0.25);
  ASSERT_EQ(out.size(), static_cast<std::size_t>(n + 1));
  EXPECT_EQ(out.front().x, 164);  // trunc(16 x 10.25 + 0.5)
  EXPECT_EQ(out.front().y, 328);
  for (int k = 0; k <= n; ++k) {
    const PointF b = Cubic(p0, c1, c2, p1, static_cast<double>(k) / n);
    // Output is in sixteenths, so a difference of 1.0 is a sixteenth of a pixel and covers the
    // rounding to integers.
    EXPECT_NEAR(out[static_cast<std::size_t>(k)].x, 16.0 * b.x, 1.0) << k;
    EXPECT_NEAR(out[static_cast<std::size_t>(k)].y, 16.0 * b.y, 1.0) << k;
  }
  // A straight, short segment repeats no point; the next segment does not
  // repeat the shared end.
  std::vector<SubPixelPoint> line;
  // The control polygon is 1 long, and a quarter of that is cut to 0 steps, yet both ends are
  // expected. The second call lies wholly on the shared end and adds nothing.
  FlattenBezier({0, 0}, {0, 0}, {1, 0}, {1, 0}, line);
  FlattenBezier({1, 0}, {1, 0}, {1, 0}, {1, 0}, line);
  ASSERT_EQ(line.size(), 2u);
  EXPECT_EQ(line[1].x, 16);
}

TEST(Outlines, OpenOutlineStartFromCraftedLists) {
  // Stored y counts from the bottom: point 0 at y = 90 starts at 100 - 90 = 10, and point 4 at 50
  // stays at 50.
  const int H = 100;
  CurveLists curves;
  curves.points = {{1, 90}, {2, 80}, {3, 70}, {4, 60}, {11, 50}, {12, 40}, {13, 30}, {14, 20}};
  struct Case {
    // Indices refer to the points, with -1 closing a curve; ids holds one entry per curve. A list
    // that does not end in -1 leaves its last curve open.
    std::vector<int> indices, ids;
    int openId;
    float startX, startY;
  };
  const Case cases[] = {
      // Two curves, the last one open.
      {{0, 1, 2, 3, -1, 4, 5, 6, 7}, {3, 8}, 8, 11, 50},
      // All closed.
      {{0, 1, 2, 3, -1, 4, 5, 6, 7, -1}, {3, 8}, -1, 0, 0},
      // A doubled -1 still moves to the next curve once.
      {{0, 1, 2, 3, -1, -1, 4, 5, 6, 7}, {3, 8}, 8, 11, 50},
      // An open curve of one point.
      {{0, 1, 2, 3, -1, 4}, {3, 9}, 9, 11, 50},
      // The same id twice: the first curve with it gives the start.
      {{0, 1, 2, 3, -1, 4}, {5, 5}, 5, 1, 10},
      // Nothing at all.
      {{}, {}, -1, 0, 0},
  };
  for (const Case& c : cases) {
    curves.indices = c.indices;
    curves.ids = c.ids;
    const OpenOutline open = ReadOutlineStart(curves, H);
    EXPECT_EQ(open.id, c.openId);
    // Without an open curve the start has no meaning, so it is compared only when an id is
    // expected.
    if (c.openId != -1) {
      EXPECT_FLOAT_EQ(open.start.x, c.startX);
      EXPECT_FLOAT_EQ(open.start.y, c.startY);
    }
  }
}

TEST(Outlines, SnappingIsStrictlyWithinFivePixelsOnScreen) {
  const OpenOutline open{4, {100, 50}};
  bool snapped = false;
  for (const float zoom : {0.5f, 1.0f, 4.0f}) {
    // The distance is measured on screen, so it shrinks in image pixels as the zoom grows: at 4x,
    // 1.225 snaps and 1.25 does not.
    const float near = 4.9f / zoom, far = 5.0f / zoom;
    PointF p = SnapToOutlineStart({100 + near, 50 - near}, open, zoom, snapped);
    EXPECT_TRUE(snapped) << zoom;
    // A snapped point becomes the start itself, so the outline can close exactly.
    EXPECT_FLOAT_EQ(p.x, 100);
    EXPECT_FLOAT_EQ(p.y, 50);
    SnapToOutlineStart({100 + far, 50}, open, zoom, snapped);
    EXPECT_FALSE(snapped) << zoom;
    SnapToOutlineStart({100 + near, 50 + far}, open, zoom, snapped);
    EXPECT_FALSE(snapped) << "both axes count, zoom " << zoom;
  }
  SnapToOutlineStart({100, 50}, OpenOutline{}, 1.0f, snapped);
  EXPECT_FALSE(snapped) << "no open outline";
}

TEST(Outlines, PolylinesGoToTheCurrentOrTheirOwnList) {
  const int H = 64;
  CurveLists curves;
  curves.points = {{1, 60}, {1, 60}, {20, 60}, {20, 60}, {20, 40}, {20, 40}, {5, 5}};
  curves.indices = {0, 1, 2, 3, -1, 3, 4, 5, 4, -1, 6};
  curves.ids = {1, 2, 3};
  std::vector<SubPixelPoint> current;
  // Holds an old polyline, which has to be gone after a full build.
  std::vector<std::vector<SubPixelPoint>> others{{{1, 1}}};
  // Curve 3 is passed as the open one and curve 1 as the selected one; both go to current, and
  // curve 2 goes to others.
  BuildOutlinePolylines(curves, H, 3, 1, false, current, others);
  // Curve 1 (selected) then curve 3 (open, a single point, not rounded).
  ASSERT_GE(current.size(), 3u);
  EXPECT_EQ(current.front().x, 16);
  EXPECT_EQ(current.front().y, 64);
  EXPECT_EQ(current.back().x, 80);
  // The single point (5, 5) becomes (5 * 16, (64 - 5) * 16) = (80, 944).
  EXPECT_EQ(current.back().y, 944);
  ASSERT_EQ(others.size(), 1u);
  // Curve 2 runs from (20, 60) to (20, 40), so x stays at 320 while y goes from 4 * 16 = 64 to 24
  // * 16 = 384.
  EXPECT_EQ(others[0].front().x, 320);
  EXPECT_EQ(others[0].front().y, 64);
  EXPECT_EQ(others[0].back().y, 384);
  // Only the open and selected ones: the others stay as they were.
  const auto kept = others;
  // The flag limits the build to the open and selected curves. Current is still rebuilt and now
  // begins with curve 2, at x = 320.
  BuildOutlinePolylines(curves, H, -1, 2, true, current, others);
  EXPECT_EQ(others.size(), kept.size());
  EXPECT_EQ(current.front().x, 320);
  // A damaged index is skipped, not read.
  curves.indices = {0, 1, 2, 99, -1};
  curves.ids = {7};
  BuildOutlinePolylines(curves, H, -1, -1, false, current, others);
  // Index 99 lies beyond the seven points, and what is left of that curve yields no polyline. The
  // earlier contents of others are cleared as well.
  EXPECT_TRUE(others.empty());
}
