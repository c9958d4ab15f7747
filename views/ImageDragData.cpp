// Dragged project images: the source's offer, the target's check and the
// drop feedback.

#include "views/ImageDragData.h"

#include <QMimeData>
#include <QPaintEngine>
#include <QPainter>
#include <QUrl>

#include "app/core/ImageDrag.h"
#include "app/core/ZELApp.h"
#include "app/document/ZELDoc.h"
#include "core/Trace.h"

// Carries project images through a drag as a document serial and image ids, and shows where they
// would land. The source builds the data from its document and MakeMimeData encodes it; on the
// target, CImageDropSupport::DragEnter decodes it with Attach and holds it until the drag leaves,
// drops or is reset. Moves change the feedback point and ask the view to repaint, and the view's
// painting draws the outlines from that point. GetImages turns the ids back into images of the
// matching document.
CImageDragData::CImageDragData(const CZELDoc& doc, const std::vector<const CZELProjectImage*>& images)
    : serial_(doc.GetSerial()) {
  for (const CZELProjectImage* image : images) {
    ids_.push_back(image->GetId());
    std::string name = image->GetFilePath().string();
    ::Trace("Drag file '%s'", name.c_str());
    files_.push_back(std::move(name));
  }
}

std::unique_ptr<CImageDragData> CImageDragData::Attach(const QMimeData* data) {
  if (data == nullptr || !data->hasFormat(CZELApp::ImageMimeType())) return nullptr;
  std::optional<ImageDragPayload> payload = DecodeImageDragPayload(data->data(CZELApp::ImageMimeType()));
  // The payload names the process that made it; offers from any other are refused.
  if (!payload || payload->process != ImageDragProcessId()) return nullptr;
  std::unique_ptr<CImageDragData> wrapper(new CImageDragData());
  wrapper->serial_ = payload->serial;
  // Only serial and ids travel in this format, so files_ stays empty on the target's side.
  wrapper->ids_ = std::move(payload->ids);
  return wrapper;
}

QMimeData* CImageDragData::MakeMimeData() const {
  auto* data = new QMimeData();
  data->setData(CZELApp::ImageMimeType(), EncodeImageDragPayload(serial_, ids_));
  QList<QUrl> urls;
  // The file URLs let other programs accept the drag. Images without a path are left out here but
  // keep their id in the payload.
  for (const std::string& file : files_)
    if (!file.empty()) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file)));
  if (!urls.isEmpty()) data->setUrls(urls);
  return data;
}

bool CImageDragData::BelongsTo(const CZELDoc& doc) const {
  return serial_ == doc.GetSerial();
}

std::vector<CZELProjectImage*> CImageDragData::GetImages(const CZELDoc& doc) const {
  std::vector<CZELProjectImage*> images;
  if (!BelongsTo(doc)) return images;
  for (std::uint64_t id : ids_) {
    CZELProjectImage* item = doc.FindImageById(id);
    // All or nothing: one id that is no longer found empties the result, so a caller never works
    // on part of the drag.
    if (item == nullptr) return {};
    images.push_back(item);
  }
  return images;
}

bool CImageDragData::MoveFeedback(QPoint point) {
  // An unmoved pointer reports false, which spares DragOver a repaint.
  if (feedback_ && *feedback_ == point) return false;
  feedback_ = point;
  return true;
}

std::vector<QRect> CImageDragData::FeedbackRects(QPoint point) const {
  // Outlines of 60 x 80 pixels: QRect's right and bottom are inclusive.
  std::vector<QRect> rects{QRect(QPoint(point.x() - 30, point.y() - 40), QPoint(point.x() + 29, point.y() + 39))};
  // A second outline stands for several images, however many. At point (100, 100) the first covers
  // x 70..129 and y 60..139, the second x 80..139 and y 70..149.
  if (ids_.size() > 1) rects.push_back(rects.front().translated(10, 10));
  return rects;
}

void CImageDragData::DrawFeedback(QPainter& painter, QPoint point) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(Qt::NoPen);
  const QPaintEngine* engine = painter.paintEngine();
  const bool inverting = engine != nullptr && engine->hasFeature(QPaintEngine::RasterOpModes);
  // This mode inverts what is already painted and ignores the fill colour. Engines without it get
  // black outlines with white ones inside, visible on light and dark pictures.
  if (inverting) painter.setCompositionMode(QPainter::RasterOp_NotDestination);
  // The four sides as rectangles that do not overlap, so that inverting
  // touches each pixel of an outline once.
  const auto outline = [&painter](const QRect& r, const QColor& colour) {
    if (r.width() < 1 || r.height() < 1) return;
    painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), colour);
    // In a rectangle one pixel high, top and bottom are the same row; inverting it twice would
    // make it vanish.
    if (r.height() > 1) painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), colour);
    if (r.height() > 2) {
      painter.fillRect(QRect(r.left(), r.top() + 1, 1, r.height() - 2), colour);
      if (r.width() > 1) painter.fillRect(QRect(r.right(), r.top() + 1, 1, r.height() - 2), colour);
    }
  };
  for (const QRect& rect : FeedbackRects(point)) {
    outline(rect, Qt::black);
    if (!inverting) outline(rect.adjusted(1, 1, -1, -1), Qt::white);
  }
  painter.restore();
}

// ---- the target's side

bool CImageDropSupport::DragEnter(QWidget* view, const QMimeData* data, QPoint point, const CZELDoc* document) {
  // Drops what an earlier drag left, so a refused drag leaves no data behind.
  Reset();
  std::unique_ptr<CImageDragData> wrapper = CImageDragData::Attach(data);
  if (!wrapper) return false;
  // With a document given, the drag must resolve to images in it; without one, this check is
  // skipped.
  if (document != nullptr && wrapper->GetImages(*document).empty()) return false;
  data_ = std::move(wrapper);
  window_ = view;
  data_->BeginFeedback(point);
  Repaint();
  return true;
}

bool CImageDropSupport::DragOver(QPoint point) {
  if (!data_) return false;
  if (data_->MoveFeedback(point)) Repaint();
  return true;
}

void CImageDropSupport::DragLeave() {
  if (!data_) return;
  data_->EndFeedback();
  // Must come before window_ is cleared, as Repaint needs it. The feedback has ended by then, so
  // the repaint removes the outlines.
  Repaint();
  window_ = nullptr;
  data_.reset();
}

std::unique_ptr<CImageDragData> CImageDropSupport::Drop(QPoint) {
  if (!data_) return nullptr;
  data_->EndFeedback();
  Repaint();
  window_ = nullptr;
  // Ownership passes to the caller and data_ becomes null, so later calls act as if no drag were
  // present.
  return std::move(data_);
}

void CImageDropSupport::Reset() {
  if (data_ && data_->FeedbackPoint()) Repaint();
  data_.reset();
  window_ = nullptr;
}

QRect CImageDropSupport::FeedbackBounds() const {
  QRect bounds;
  if (!data_ || !data_->FeedbackPoint()) return bounds;
  // Uniting with the initial null rectangle yields the first outline itself; a second one widens
  // it.
  for (const QRect& rect : data_->FeedbackRects(*data_->FeedbackPoint())) bounds |= rect;
  return bounds;
}

void CImageDropSupport::PaintFeedback(QPainter& painter) const {
  if (data_ && data_->FeedbackPoint()) data_->DrawFeedback(painter, *data_->FeedbackPoint());
}

Qt::DropAction CImageDropSupport::DropActionFor(Qt::KeyboardModifiers modifiers) {
  return modifiers.testFlag(Qt::ControlModifier) ? Qt::CopyAction : Qt::LinkAction;
}

void CImageDropSupport::Repaint() const {
  if (window_) window_->update();
}
