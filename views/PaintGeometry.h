#pragma once
// The geometry of the mask painting view, apart from any window: the zoom
// view's coordinate mappings and scrolling, the zoom presets, the brush
// (span table, size keys, outline cursor size), the swept brush of a
// stroke as one span per row, and the outline curves (flattening, the open
// outline, snapping onto its start).
//
// Coordinates:
//  - client: window pixels of the viewport;
//  - image: pixels of the shown (display) image, column x, row y from the
//    top;
//  - subpixel: image coordinates times 16.
// Every conversion from a real value to an integer truncates towards zero.

#include <cstdint>
#include <vector>

#include "app/document/MaskEdits.h"

namespace paint {

// ---- tools and commands of the mask painting view
constexpr int kPaintMask = 41100;
constexpr int kUnpaintMask = 41101;
constexpr int kZoomIn = 41102;
constexpr int kZoomOut = 41103;
constexpr int kSelectRegion = 41104;
constexpr int kFillPolygon = 41105;
constexpr int kOutlineCurve = 41106;
constexpr int kPanImage = 41107;
constexpr int kFillMask = 41108;
constexpr int kRoundBrush = 41109;
constexpr int kSquareBrush = 41110;

constexpr int kFirstPreset = 41133;  // 1/8
constexpr int kActualSize = 41140;   // 1
constexpr int kLastPreset = 41147;   // 8

constexpr int kMinBrushSize = 1;
constexpr int kMaxBrushSize = 128;

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct PointF {
  float x = 0;
  float y = 0;
};

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  Rect Normalized() const;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// ---- the zoom view's geometry

// What the coordinate mappings depend on. imageWidth and imageHeight are 0
// without an image.
struct ZoomGeometry {
  float zoom = 1.0f;
  int imageWidth = 0;
  int imageHeight = 0;
  int clientWidth = 0;
  int clientHeight = 0;
  int scrollX = 0;
  int scrollY = 0;

  bool HasImage() const { return imageWidth > 0 && imageHeight > 0; }
  // The scaled image size, trunc(W x zoom) and trunc(H x zoom).
  int ScaledWidth() const;
  int ScaledHeight() const;
  // The largest scroll positions (0 where the image fits).
  int MaxScrollX() const;
  int MaxScrollY() const;

  // The client position of the image's corner, negated: -(client - scaled)
  // / 2 on an axis where the scaled image is smaller than the client area,
  // otherwise the scroll position.
  Point Origin() const;
  Point ClientToImage(Point client) const;
  PointF ClientToImageF(Point client) const;
  Point ImageToClient(Point image) const;
  Point SubpixelToClient(Point subpixel) const;
  // The client rectangle of an image rectangle (both corners mapped).
  Rect ImageToClientRect(Rect image) const;

  // The scroll position after scrolling by (dx, dy): an axis on which the
  // image fits ignores its offset; the result is clamped to the range.
  Point ScrolledBy(int dx, int dy) const;
  // Scroll so that image point p comes to client point c.
  Point MoveImagePointTo(Point image, Point client) const;
  Point CentreOn(Point image) const;
  // Scroll so that the box of p +- margin (in image pixels) is in view: a
  // box overhanging both sides of an axis centres p, otherwise the view
  // moves by the overhang.
  Point EnsureVisible(Point image, int margin) const;
  // The geometry at another zoom with image point p kept at its client
  // position, or moved to the client centre.
  ZoomGeometry ZoomedAtPoint(float newZoom, Point image) const;
  ZoomGeometry ZoomedCentred(float newZoom, Point image) const;
  // min(client width / width, client height / height); infinite for a
  // zero width or height.
  float FitZoom(int width, int height) const;
};

// ---- zoom presets
float PresetZoom(int preset);
// The preset before the first whose factor exceeds zoom (from 41134
// upwards), 41147 when none does; never below 41133.
int FindPreset(float zoom);

// Wheel deltas summed to notches of 120: fine-grained wheels send less per
// event. Add returns the whole notches now due (signed) and keeps the rest.
class WheelNotches {
public:
  int Add(int delta);
  void Reset() { pending = 0; }

private:
  int pending = 0;
};

// ---- brush
int ClampBrushSize(int size);
// The half-width of each of the 2r - 1 brush rows, row j lying j - (r - 1)
// from the centre: trunc(sqrt(r^2 - i^2)) for the round brush, r for the
// square one. r is clamped first.
std::vector<std::int32_t> BrushSpans(int shape, int size);
// The brush size after one of the size keys: "," and "." step by one,
// "<[{" take (r - 1) x 2/3 and ">]}" (r + 1) x 1.5, clamped; other keys
// leave it.
int BrushSizeAfterKey(char key, int size);
// The side of the brush outline cursor for an on-screen radius n: 2n
// rounded up to a multiple of 16, for 1 < n <= 255; 0 (no outline cursor)
// otherwise. Its hot spot is (n, n).
int BrushCursorSide(int n);

// The swept brush of a stroke from q0 to q1 (image pixels): the brush is
// stamped at every point of the line and each touched row becomes one span
// [begin, end) clipped to the image. bounds is the rectangle of the spans
// (empty when none).
struct StrokeSpans {
  std::vector<MaskSpan> spans;
  Rect bounds;
};
StrokeSpans SweepBrush(Point q0, Point q1, const std::vector<std::int32_t>& brushSpans, int width, int height);

// The line from a to b as the stroke walks it: the major axis steps one
// pixel at a time, b included.
std::vector<Point> LinePoints(Point a, Point b);

// ---- outline curves

// Appends the cubic P0, C1, C2, P1 (image pixels) to target in subpixel
// coordinates, each coordinate trunc(16 v + 0.5): P0, then n - 1 inner
// points with n a quarter of the control polygon's length, then P1; a
// point equal to the last one appended is dropped.
void FlattenBezier(PointF p0, PointF c1, PointF c2, PointF p1, std::vector<SubPixelPoint>& target);

// The curves of an image as the item gives them: points with y upwards, an
// index list (start point, then three indices per segment; -1 ends a
// finished curve, a second -1 directly after one is skipped; an open curve
// comes last without -1) and one id per curve.
struct CurveLists {
  std::vector<DisplayPoint> points;
  std::vector<int> indices;
  std::vector<int> ids;
};

// The open outline: its id and first point in image coordinates (y down),
// or id -1 when the last curve is finished or there is none.
struct OpenOutline {
  int id = -1;
  PointF start;
};
OpenOutline ReadOutlineStart(const CurveLists& curves, int displayHeight);

// The display polylines of the curves: those of the open and selected ids
// go one after the other to current; the others each get a polyline of
// their own in others, unless onlyOpenAndSelected, when they are skipped
// and others is left alone.
void BuildOutlinePolylines(const CurveLists& curves, int displayHeight, int openId, int selectedId,
                           bool onlyOpenAndSelected, std::vector<SubPixelPoint>& current,
                           std::vector<std::vector<SubPixelPoint>>& others);

// A point within 5 / zoom image pixels of the open outline's start on both
// axes (strictly) becomes that start; without an open outline it stays.
PointF SnapToOutlineStart(PointF point, const OpenOutline& open, float zoom, bool& snapped);

}  // namespace paint
