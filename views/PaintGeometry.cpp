/*
 * Computes the mask painting view's geometry from plain values and draws nothing itself. The zoom
 * mappings all go through Origin, and the scroll and zoom methods build on ScrolledBy, which does
 * the limiting; they return a new position or geometry and leave the current one alone, so the
 * caller must store the result. A stroke takes its row table from BrushSpans and passes it to
 * SweepBrush, which stamps it along LinePoints. For outline curves, ReadOutlineStart supplies the
 * id and start point that BuildOutlinePolylines and SnapToOutlineStart work with. Only
 * WheelNotches carries state from one call to the next.
 */
#include "views/PaintGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace paint {

Rect Rect::Normalized() const {
  return {std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
}

// ---- zoom view

int ZoomGeometry::ScaledWidth() const { return HasImage() ? static_cast<int>(imageWidth * zoom) : 0; }
int ZoomGeometry::ScaledHeight() const { return HasImage() ? static_cast<int>(imageHeight * zoom) : 0; }
// Never negative, so that zero up to this value is always a valid range for std::clamp.
int ZoomGeometry::MaxScrollX() const { return std::max(0, ScaledWidth() - clientWidth); }
int ZoomGeometry::MaxScrollY() const { return std::max(0, ScaledHeight() - clientHeight); }

// With a client width of 800 and a scaled width of 500, x is -150: the image is centred and its
// left edge lies at client x 150. Each axis decides for itself, so one may be centred while the
// other scrolls.
Point ZoomGeometry::Origin() const {
  if (!HasImage()) return {scrollX, scrollY};
  const int sw = ScaledWidth(), sh = ScaledHeight();
  return {sw < clientWidth ? -(clientWidth - sw) / 2 : scrollX, sh < clientHeight ? -(clientHeight - sh) / 2 : scrollY};
}

Point ZoomGeometry::ClientToImage(Point c) const {
  const Point o = Origin();
  // Truncation makes a position less than one image pixel left of or above the image give 0 as
  // well, not -1: at zoom 8 an offset of -3 is -0.375, hence 0.
  return {static_cast<int>((c.x + o.x) / zoom), static_cast<int>((c.y + o.y) / zoom)};
}

PointF ZoomGeometry::ClientToImageF(Point c) const {
  const Point o = Origin();
  return {static_cast<float>(c.x + o.x) / zoom, static_cast<float>(c.y + o.y) / zoom};
}

Point ZoomGeometry::ImageToClient(Point p) const {
  const Point o = Origin();
  return {static_cast<int>(static_cast<float>(p.x) * zoom - static_cast<float>(o.x)),
          static_cast<int>(static_cast<float>(p.y) * zoom - static_cast<float>(o.y))};
}

Point ZoomGeometry::SubpixelToClient(Point p) const {
  const Point o = Origin();
  // Subpixels are sixteenths of an image pixel, so x = 40 at zoom 2 lies 5 client pixels from the
  // image's left edge.
  return {static_cast<int>(static_cast<float>(p.x) * zoom / 16.0f - static_cast<float>(o.x)),
          static_cast<int>(static_cast<float>(p.y) * zoom / 16.0f - static_cast<float>(o.y))};
}

Rect ZoomGeometry::ImageToClientRect(Rect r) const {
  const Point a = ImageToClient({r.left, r.top}), b = ImageToClient({r.right, r.bottom});
  return Rect{a.x, a.y, b.x, b.y}.Normalized();
}

Point ZoomGeometry::ScrolledBy(int dx, int dy) const {
  if (!HasImage()) return {scrollX, scrollY};
  if (clientWidth > ScaledWidth()) dx = 0;
  if (clientHeight > ScaledHeight()) dy = 0;
  return {std::clamp(scrollX + dx, 0, MaxScrollX()), std::clamp(scrollY + dy, 0, MaxScrollY())};
}

// The distance from the point's present client position to the wanted one is the scroll offset: a
// point at x = 300 wanted at 100 needs +200. Near the image's edges the clamping in ScrolledBy may
// stop it short of the target.
Point ZoomGeometry::MoveImagePointTo(Point image, Point client) const {
  if (!HasImage()) return {scrollX, scrollY};
  const Point now = ImageToClient(image);
  return ScrolledBy(now.x - client.x, now.y - client.y);
}

Point ZoomGeometry::CentreOn(Point image) const {
  return MoveImagePointTo(image, {clientWidth / 2, clientHeight / 2});
}

Point ZoomGeometry::EnsureVisible(Point p, int m) const {
  if (!HasImage()) return {scrollX, scrollY};
  const Point a = ImageToClient({p.x - m, p.y - m}), b = ImageToClient({p.x + m, p.y + m});
  const Rect box = Rect{a.x, a.y, b.x, b.y}.Normalized();
  // The union of the box and the client area; an edge beyond the client area shows an overhang on
  // that side.
  const Rect u{std::min(box.left, 0), std::min(box.top, 0), std::max(box.right, clientWidth),
               std::max(box.bottom, clientHeight)};
  if ((u.left < 0 && u.right > clientWidth) || (u.top < 0 && u.bottom > clientHeight)) return CentreOn(p);
  // After the test above at most one side of each axis overhangs, so one of the two terms is zero
  // and the sum is the signed offset. For a client width of 400, a box from 380 to 430 gives +30
  // and one from -20 to 30 gives -20.
  const int dx = (u.right - clientWidth) + u.left, dy = (u.bottom - clientHeight) + u.top;
  if (dx == 0 && dy == 0) return {scrollX, scrollY};
  return ScrolledBy(dx, dy);
}

ZoomGeometry ZoomGeometry::ZoomedAtPoint(float newZoom, Point image) const {
  if (newZoom == zoom) return *this;
  // Must be measured at the old zoom, before g changes. Zooming from 1 to 2 with scroll 100, image
  // point x = 300 is at client 200; at the new zoom it would be at 500, so the scroll grows by 300
  // to 400 and the point is at 200 again.
  const Point c = ImageToClient(image);
  ZoomGeometry g = *this;
  g.zoom = newZoom;
  if (!HasImage()) return g;
  g.scrollX = std::clamp(g.scrollX, 0, g.MaxScrollX());
  g.scrollY = std::clamp(g.scrollY, 0, g.MaxScrollY());
  const Point s = g.MoveImagePointTo(image, c);
  g.scrollX = s.x;
  g.scrollY = s.y;
  return g;
}

ZoomGeometry ZoomGeometry::ZoomedCentred(float newZoom, Point image) const {
  if (newZoom == zoom) return *this;
  ZoomGeometry g = *this;
  g.zoom = newZoom;
  if (!HasImage()) return g;
  g.scrollX = std::clamp(g.scrollX, 0, g.MaxScrollX());
  g.scrollY = std::clamp(g.scrollY, 0, g.MaxScrollY());
  const Point s = g.CentreOn(image);
  g.scrollX = s.x;
  g.scrollY = s.y;
  return g;
}

float ZoomGeometry::FitZoom(int width, int height) const {
  if (width == 0 || height == 0) return std::numeric_limits<float>::infinity();
  return std::min(static_cast<float>(clientWidth) / static_cast<float>(width),
                  static_cast<float>(clientHeight) / static_cast<float>(height));
}

// ---- presets

float PresetZoom(int preset) {
  // Whole factors from 41140 (1) to 41147 (8); below that the reciprocals, 41139 being 1/2 and
  // 41133 being 1/8. Taking this branch first also keeps 41141 away from a division by zero.
  if (preset > 41139) return static_cast<float>(preset - 41139);
  return 1.0f / static_cast<float>(41141 - preset);
}

int FindPreset(float zoom) {
  // Relies on the factors rising with the preset number. Zoom 1.5 stops at 41141 (factor 2) and
  // gives 41140; an exact 2 stops at 41142 and gives 41141.
  for (int p = kFirstPreset + 1; p <= kLastPreset; ++p)
    if (PresetZoom(p) > zoom) return p - 1;
  return kLastPreset;
}

int WheelNotches::Add(int delta) {
  pending += delta;
  // Division truncates towards zero, so the rest keeps its sign in both directions: three deltas
  // of 50 give 0, 0 and 1 with 30 left, and -150 gives -1 with -30 left.
  const int notches = pending / 120;
  pending -= notches * 120;
  return notches;
}

// ---- brush

int ClampBrushSize(int size) { return std::clamp(size, kMinBrushSize, kMaxBrushSize); }

std::vector<std::int32_t> BrushSpans(int shape, int size) {
  const int r = ClampBrushSize(size);
  std::vector<std::int32_t> spans(static_cast<std::size_t>(2 * r - 1));
  for (int j = 0; j < 2 * r - 1; ++j) {
    // The offset i never exceeds r - 1 in size, so the root is taken of a positive number. A round
    // brush of 3 gives 2, 2, 3, 2, 2.
    const int i = j - (r - 1);
    spans[static_cast<std::size_t>(j)] =
        shape == kSquareBrush ? r : static_cast<std::int32_t>(std::sqrt(static_cast<double>(r * r - i * i)));
  }
  return spans;
}

int BrushSizeAfterKey(char key, int size) {
  switch (key) {
    case ',': return ClampBrushSize(size - 1);
    case '.': return ClampBrushSize(size + 1);
    case '<':
    case '[':
    // From 10 this gives 6, and the growing keys give 16. Size 1 would shrink to 0 and is clamped
    // back to 1.
    case '{': return ClampBrushSize(static_cast<int>((size - 1) * 2.0 / 3.0));
    case '>':
    case ']':
    case '}': return ClampBrushSize(static_cast<int>((size + 1) * 1.5));
    default: return size;
  }
}

int BrushCursorSide(int n) {
  if (n <= 1 || n > 255) return 0;
  return (2 * n + 15) / 16 * 16;
}

std::vector<Point> LinePoints(Point a, Point b) {
  std::vector<Point> points;
  const int dx = b.x - a.x, dy = b.y - a.y;
  const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  const bool xMajor = std::abs(dx) >= std::abs(dy);
  const int major = xMajor ? std::abs(dx) : std::abs(dy), minor = xMajor ? std::abs(dy) : std::abs(dx);
  points.reserve(static_cast<std::size_t>(major) + 1);
  // An integer error term decides when the minor axis steps too. From (0, 0) to (4, 2) the points
  // are (0, 0), (1, 1), (2, 1), (3, 2), (4, 2).
  int error = 2 * minor - major;
  Point p = a;
  for (int i = 0; i < major; ++i) {
    points.push_back(p);
    if (error >= 0) {
      if (xMajor) p.y += sy;
      else p.x += sx;
      error -= 2 * major;
    }
    error += 2 * minor;
    if (xMajor) p.x += sx;
    else p.y += sy;
  }
  // The loop stops one short of b, so equal end points yield a single point.
  points.push_back(b);
  return points;
}

StrokeSpans SweepBrush(Point q0, Point q1, const std::vector<std::int32_t>& brushSpans, int width, int height) {
  StrokeSpans out;
  // Recovers r from the table's 2r - 1 rows: 5 rows give 3. An empty table gives 0 and ends in the
  // empty result below.
  const int r = (static_cast<int>(brushSpans.size()) + 1) / 2;
  const int firstRow = std::max(0, std::min(q0.y, q1.y) - r);
  const int lastRow = std::min(height - 1, std::max(q0.y, q1.y) + r);
  if (r == 0 || firstRow > lastRow || width <= 0) return out;
  const std::size_t rows = static_cast<std::size_t>(lastRow - firstRow + 1);
  // Start values that no stamp has touched yield an empty span, so such rows are skipped below.
  std::vector<int> rowMin(rows, width + 1), rowMax(rows, -1);
  for (const Point& p : LinePoints(q0, q1)) {
    for (int j = 0; j < 2 * r - 1; ++j) {
      const int row = p.y - r + 1 + j;
      if (row < firstRow || row > lastRow) continue;
      const int h = brushSpans[static_cast<std::size_t>(j)];
      const std::size_t k = static_cast<std::size_t>(row - firstRow);
      rowMin[k] = std::min(rowMin[k], p.x - h);
      rowMax[k] = std::max(rowMax[k], p.x + h);
    }
  }
  Rect bounds{width, 0, 0, 0};
  bool any = false;
  for (int row = firstRow; row <= lastRow; ++row) {
    const std::size_t k = static_cast<std::size_t>(row - firstRow);
    // The half-width is exclusive on both sides: a stamp at x = 10 with half-width 3 covers
    // columns 8 to 12, the span [8, 13). A half-width of 1 thus paints one pixel.
    const int begin = std::max(0, rowMin[k] + 1), end = std::min(width, rowMax[k]);
    if (begin >= end) continue;
    out.spans.push_back({row, begin, end});
    if (!any) bounds.top = row;
    any = true;
    bounds.bottom = row + 1;
    bounds.left = std::min(bounds.left, begin);
    bounds.right = std::max(bounds.right, end);
  }
  out.bounds = any ? bounds : Rect{};
  return out;
}

// ---- outline curves

namespace {

SubPixelPoint Rounded(double x, double y) {
  return {static_cast<std::int32_t>(16.0 * x + 0.5), static_cast<std::int32_t>(16.0 * y + 0.5)};
}

// Also merges the joint of two segments, where one ends at the point the next starts from.
void AppendDistinct(std::vector<SubPixelPoint>& target, SubPixelPoint p) {
  if (!target.empty() && target.back().x == p.x && target.back().y == p.y) return;
  target.push_back(p);
}

double Distance(PointF a, PointF b) { return std::hypot(double(a.x) - b.x, double(a.y) - b.y); }

}  // namespace

void FlattenBezier(PointF p0, PointF c1, PointF c2, PointF p1, std::vector<SubPixelPoint>& target) {
  AppendDistinct(target, Rounded(p0.x, p0.y));
  // A control polygon 40 pixels long gives n = 10, so nine inner points. Below 8 pixels n is at
  // most 1, the loop does not run, and just the end points remain.
  const int n = static_cast<int>((Distance(p1, c2) + Distance(c2, c1) + Distance(c1, p0)) * 0.25);
  for (int k = 1; k < n; ++k) {
    const double t = static_cast<double>(k) / n, s = 1.0 - t;
    const double a = s * s * s, b = 3 * t * s * s, c = 3 * t * t * s, d = t * t * t;
    AppendDistinct(target, Rounded(a * p0.x + b * c1.x + c * c2.x + d * p1.x, a * p0.y + b * c1.y + c * c2.y + d * p1.y));
  }
  AppendDistinct(target, Rounded(p1.x, p1.y));
}

namespace {

bool ValidIndex(const CurveLists& curves, int index) {
  return index >= 0 && static_cast<std::size_t>(index) < curves.points.size();
}

// Calls visit(curve number, first entry, entry count) for each curve of the
// index list.
template <typename Visit>
void ForEachCurve(const std::vector<int>& indices, Visit visit) {
  // For the list 5, 6, 7, 8, -1, -1, 9 this visits curve 0 with four entries from 0, then curve 1
  // with one entry from 6.
  std::size_t curve = 0, i = 0;
  while (i < indices.size()) {
    const std::size_t first = i;
    while (i < indices.size() && indices[i] != -1) ++i;
    // An empty run is not visited but still uses up a curve number, which keeps later curves
    // matched to their ids.
    if (i > first) visit(curve, first, i - first);
    if (i < indices.size()) {
      ++i;  // the -1 ending the curve
      if (i < indices.size() && indices[i] == -1) ++i;
    }
    ++curve;
  }
}

}  // namespace

OpenOutline ReadOutlineStart(const CurveLists& curves, int displayHeight) {
  OpenOutline open;
  if (curves.ids.empty() || curves.indices.empty() || curves.indices.back() == -1) return open;
  open.id = curves.ids.back();
  bool found = false;
  ForEachCurve(curves.indices, [&](std::size_t curve, std::size_t first, std::size_t) {
    // The search is by id, not by position: when several curves share the open id, the start comes
    // from the first of them with a valid first index.
    if (found || curve >= curves.ids.size() || curves.ids[curve] != open.id) return;
    const int index = curves.indices[first];
    if (!ValidIndex(curves, index)) return;
    const DisplayPoint& p = curves.points[static_cast<std::size_t>(index)];
    // Flips y to count downwards: with a display height of 480, y = 100 becomes 380.
    open.start = {p.x, static_cast<float>(displayHeight) - p.y};
    found = true;
  });
  return open;
}

void BuildOutlinePolylines(const CurveLists& curves, int displayHeight, int openId, int selectedId,
                           bool onlyOpenAndSelected, std::vector<SubPixelPoint>& current,
                           std::vector<std::vector<SubPixelPoint>>& others) {
  current.clear();
  if (!onlyOpenAndSelected) others.clear();
  const float h = static_cast<float>(displayHeight);
  auto at = [&](std::size_t entry) {
    const DisplayPoint& p = curves.points[static_cast<std::size_t>(curves.indices[entry])];
    return PointF{p.x, h - p.y};
  };
  ForEachCurve(curves.indices, [&](std::size_t curve, std::size_t first, std::size_t count) {
    if (curve >= curves.ids.size()) return;
    // One bad index drops the whole curve. This has to come before a target is chosen, since at()
    // does not check its index and a dropped curve must not leave an empty polyline in others.
    for (std::size_t e = first; e < first + count; ++e)
      if (!ValidIndex(curves, curves.indices[e])) return;
    const int id = curves.ids[curve];
    std::vector<SubPixelPoint>* target = nullptr;
    // Id -1 is excluded because it also stands for no open outline, and would otherwise match
    // openId then.
    if (id != -1 && (id == openId || id == selectedId)) target = &current;
    else if (!onlyOpenAndSelected) target = &others.emplace_back();
    else return;
    // Segments share their end points, hence steps of 3: seven entries make segments from 0 and
    // from 3. Entries too few for a full segment are not drawn.
    for (std::size_t e = first; e + 3 < first + count; e += 3) FlattenBezier(at(e), at(e + 1), at(e + 2), at(e + 3), *target);
    // A lone start point at the very end of the list, with no -1 after it, is an open curve
    // without segments yet; the loop above adds nothing for it.
    if (count == 1 && first + 1 == curves.indices.size()) {
      const PointF p = at(first);
      target->push_back({static_cast<std::int32_t>(16.0f * p.x), static_cast<std::int32_t>(16.0f * p.y)});
    }
  });
}

PointF SnapToOutlineStart(PointF point, const OpenOutline& open, float zoom, bool& snapped) {
  snapped = false;
  if (open.id == -1) return point;
  // Dividing by the zoom keeps the reach at 5 screen pixels: 2.5 image pixels at zoom 2, 10 at
  // zoom 1/2.
  const float reach = 5.0f / zoom;
  if (std::fabs(point.x - open.start.x) < reach && std::fabs(point.y - open.start.y) < reach) {
    snapped = true;
    return open.start;
  }
  return point;
}

}  // namespace paint
