/*
 * Shows a 24-bit bitmap in a scrollable viewport at a variable zoom, with a selection, a rubber
 * band and outlines drawn over it. The scroll bars themselves hold the scroll position, and
 * Geometry() gathers them with the zoom, image and viewport sizes into one value that does the
 * coordinate conversions. Scrolling and zooming compute a new position from that value and write
 * it back to the bars, which leads to a repaint. A change of image, zoom or viewport size has to
 * refresh the scroll ranges before a new position is set, because the bars clamp to their range.
 */
#include "views/ZoomView.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <algorithm>

#include "app/core/DIBSectionDrawing.h"
#include "app/core/QtText.h"
#include "app/core/StringTable.h"
#include "imaging/CDIBSection.h"

using paint::Point;
using paint::Rect;

CZoomView::CZoomView(QWidget* parent) : QAbstractScrollArea(parent) {
  // Qt then skips clearing the background, so paintEvent has to fill the whole clip box itself.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  UpdateScrollSizes();
}

CZoomView::~CZoomView() = default;

// A snapshot: after a scroll, zoom or resize it is out of date and must be fetched again.
paint::ZoomGeometry CZoomView::Geometry() const {
  paint::ZoomGeometry g;
  g.zoom = zoom_;
  if (dib_) {
    g.imageWidth = dib_->Width();
    g.imageHeight = dib_->Height();
  }
  g.clientWidth = viewport()->width();
  g.clientHeight = viewport()->height();
  g.scrollX = horizontalScrollBar()->value();
  g.scrollY = verticalScrollBar()->value();
  return g;
}

Point CZoomView::GetScrollPosition() const { return {horizontalScrollBar()->value(), verticalScrollBar()->value()}; }

void CZoomView::SetScrollPosition(Point position) {
  horizontalScrollBar()->setValue(position.x);
  verticalScrollBar()->setValue(position.y);
}

// ---- image and scrolling

void CZoomView::SetImageSize(int width, int height) {
  // A bitmap that already has the right size is kept together with its pixels; only a different
  // size makes a new one.
  if (dib_ && (dib_->Width() != width || dib_->Height() != height)) dib_.reset();
  if (!dib_) {
    dib_ = std::make_unique<CDIBSection>();
    dib_->Create(width, height, 24);
  }
  UpdateScrollSizes();
}

void CZoomView::DiscardImage() {
  if (!dib_) return;
  dib_.reset();
  UpdateScrollSizes();
  selection_ = {};
  currentOutline_.clear();
  outlines_.clear();
  currentOutlineOpen_ = false;
}

// For a scaled width of 2000 in a viewport of 800, the range is 0 to 1200, the page step 200 and
// the single step 20. The lower limit of 1 keeps the arrows working when the scaled size is under
// 100, where the division gives 0.
void CZoomView::UpdateScrollSizes() {
  const paint::ZoomGeometry g = Geometry();
  const int totalW = dib_ ? g.ScaledWidth() : 100, totalH = dib_ ? g.ScaledHeight() : 100;
  horizontalScrollBar()->setRange(0, std::max(0, totalW - g.clientWidth));
  verticalScrollBar()->setRange(0, std::max(0, totalH - g.clientHeight));
  horizontalScrollBar()->setPageStep(std::max(1, totalW / 10));
  verticalScrollBar()->setPageStep(std::max(1, totalH / 10));
  horizontalScrollBar()->setSingleStep(std::max(1, totalW / 100));
  verticalScrollBar()->setSingleStep(std::max(1, totalH / 100));
}

void CZoomView::ScrollBy(int dx, int dy) {
  if (!dib_) return;
  SetScrollPosition(Geometry().ScrolledBy(dx, dy));
}

void CZoomView::MoveImagePointTo(Point image, Point client) {
  if (!dib_) return;
  SetScrollPosition(Geometry().MoveImagePointTo(image, client));
}

void CZoomView::CentreOn(Point image) {
  if (!dib_) return;
  SetScrollPosition(Geometry().CentreOn(image));
}

void CZoomView::EnsureVisible(Point image, int margin) {
  if (!dib_) return;
  SetScrollPosition(Geometry().EnsureVisible(image, margin));
}

// ---- zoom

void CZoomView::SetZoomCentred(float zoom, Point image) {
  if (zoom == zoom_) return;
  // Stored before the test for an image, so a zoom chosen while the view is empty applies to the
  // next image.
  zoom_ = zoom;
  if (!dib_) return;
  // The ranges must grow first. Going from a scaled width of 1000 to 2000 in a viewport of 800,
  // the old limit of 200 would cut off the centring, while the new one is 1200.
  UpdateScrollSizes();
  CentreOn(image);
  viewport()->update();
}

void CZoomView::SetZoomAtPoint(float zoom, Point image) {
  if (zoom == zoom_) return;
  // Taken while zoom_ still has the old value, since the conversion reads it; this is the place on
  // screen the image point returns to below.
  const Point client = ImageToClient(image);
  zoom_ = zoom;
  if (!dib_) return;
  UpdateScrollSizes();
  MoveImagePointTo(image, client);
  viewport()->update();
}

// ---- selection and outlines

void CZoomView::SetSelection(Rect rect) {
  // Normalising lets a rectangle be dragged out in any direction.
  selection_ = rect.Normalized();
  viewport()->update();
}

void CZoomView::ClearSelection() {
  selection_ = {};
  viewport()->update();
}

void CZoomView::ClearCurrentOutline() {
  currentOutline_.clear();
  currentOutlineOpen_ = false;
  viewport()->update();
}

void CZoomView::SetRubberBand(std::optional<Rect> band) {
  rubberBand_ = band;
  viewport()->update();
}

void CZoomView::CopyImage() {
  if (dib_) CopyToClipboard(*dib_);
}

// ---- drawing

void CZoomView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollSizes();
}

// The distances are not needed, as paintEvent works out everything from the scroll bars' current
// values.
void CZoomView::scrollContentsBy(int, int) { viewport()->update(); }

void CZoomView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QRect clip = event->rect();
  painter.fillRect(clip, Qt::white);
  if (!dib_ || !isVisible()) {
    painter.setPen(QColor(128, 128, 128));
    painter.drawText(viewport()->rect(), Qt::AlignCenter, Q(LoadString(kNoMaskText)));
    return;
  }
  const paint::ZoomGeometry g = Geometry();
  const int w = dib_->Width(), h = dib_->Height();

  // The image pixels under the clip box, one pixel more on every side,
  // stretched without smoothing. The bitmap's rows lie bottom up in memory.
  const Point a = g.ClientToImage({clip.left(), clip.top()});
  // QRect::right() and bottom() name the last pixel inside, so 1 is added to get the exclusive
  // edge.
  const Point b = g.ClientToImage({clip.right() + 1, clip.bottom() + 1});
  const Rect source{std::max(0, a.x - 1), std::max(0, a.y - 1), std::min(w, b.x + 1), std::min(h, b.y + 1)};
  // Empty when the clip box lies wholly beside the image.
  if (!source.IsEmpty()) {
    const QImage memory = DIBMemoryImage(*dib_);
    if (!memory.isNull()) {
      // With a height of 100, image rows 10 to 29 lie in memory rows 70 to 89, so the copy starts
      // at 100 - 30 = 70. The vertical flip then puts row 10 on top.
      const QImage part = memory.copy(source.left, h - source.bottom, source.Width(), source.Height()).mirrored(false, true);
      // Both corners are converted, rather than a size scaled, so a partial repaint lines up with
      // what is already on screen.
      const Point d0 = g.ImageToClient({source.left, source.top}), d1 = g.ImageToClient({source.right, source.bottom});
      painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
      painter.drawImage(QRect(d0.x, d0.y, d1.x - d0.x, d1.y - d0.y), part);
    }
  }

  // A one-pixel black frame just outside the image.
  const Point tl = g.ImageToClient({0, 0}), br = g.ImageToClient({w, h});
  painter.setPen(QPen(Qt::black, 0));
  painter.setBrush(Qt::NoBrush);
  // drawRect puts its right and bottom lines at left + width and top + height. For an image
  // covering columns 10 to 109, tl.x is 10 and br.x 110, so the lines fall on 9 and 110.
  painter.drawRect(QRect(tl.x - 1, tl.y - 1, br.x - tl.x + 1, br.y - tl.y + 1));

  auto dashed = [&](const Rect& r) {
    QPen pen(Qt::black, 1, Qt::DashLine);
    painter.setPen(pen);
    painter.drawRect(QRect(r.left, r.top, r.Width(), r.Height()));
  };
  // The selection is held in image pixels and follows scroll and zoom, while the rubber band is
  // already in viewport coordinates.
  if (!selection_.IsEmpty()) dashed(g.ImageToClientRect(selection_));
  if (rubberBand_) dashed(rubberBand_->Normalized());

  // Finished outlines: green lines two pixels wide.
  auto pathOf = [&](const std::vector<SubPixelPoint>& polyline) {
    QPainterPath path;
    for (std::size_t i = 0; i < polyline.size(); ++i) {
      const Point c = g.SubpixelToClient({polyline[i].x, polyline[i].y});
      if (i == 0) path.moveTo(c.x, c.y);
      else path.lineTo(c.x, c.y);
    }
    return path;
  };
  for (const auto& polyline : outlines_)
    if (!polyline.empty()) painter.strokePath(pathOf(polyline), QPen(QColor(0, 255, 0), 2));

  // The outline being drawn or selected inverts the pixels under it, so it
  // shows on any photograph; an open one has a box on its first point.
  if (!currentOutline_.empty()) {
    // XOR with white flips each colour bit. The outline is stroked as a single path, so the joints
    // between segments are not flipped twice and lost.
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.strokePath(pathOf(currentOutline_), QPen(Qt::white, 2));
    if (currentOutlineOpen_) {
      const Point c = g.SubpixelToClient({currentOutline_.front().x, currentOutline_.front().y});
      painter.setPen(QPen(Qt::white, 0));
      painter.drawRect(QRect(c.x - 5, c.y - 5, 9, 9));
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
}
