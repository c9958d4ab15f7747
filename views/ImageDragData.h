#pragma once
// Dragging project images between the program's views and out to other
// programs. The source offers the images as a payload of item ids (see
// app/core/ImageDrag.h) under CZELApp::ImageMimeType() and as the URLs of
// their stored file names; a target view keeps a CImageDropSupport, calls it
// from its drag handlers and draws its feedback in its paint.

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <qnamespace.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CZELDoc;
class CZELProjectImage;
class QMimeData;
class QPainter;

class CImageDragData {
public:
  // Source side: the images of doc (none may be null).
  CImageDragData(const CZELDoc& doc, const std::vector<const CZELProjectImage*>& images);
  // Target side: the images that data names, when it carries a well-formed
  // payload of this process; none otherwise.
  static std::unique_ptr<CImageDragData> Attach(const QMimeData* data);

  // A new mime data for a drag (the caller owns it): the payload, and each
  // image's stored file name as a URL.
  QMimeData* MakeMimeData() const;

  // The images were dragged from doc.
  bool BelongsTo(const CZELDoc& doc) const;
  int GetCount() const { return static_cast<int>(ids_.size()); }
  const std::vector<std::uint64_t>& GetIds() const { return ids_; }
  // The dragged items, in order; empty unless doc holds every one.
  std::vector<CZELProjectImage*> GetImages(const CZELDoc& doc) const;

  // The feedback at a point of the target: one 60 x 80 rectangle centred
  // there, a second one at +10, +10 for several images.
  void BeginFeedback(QPoint point) { feedback_ = point; }
  // False when the point did not change.
  bool MoveFeedback(QPoint point);
  void EndFeedback() { feedback_.reset(); }
  std::optional<QPoint> FeedbackPoint() const { return feedback_; }
  std::vector<QRect> FeedbackRects(QPoint point) const;
  // Inverts the outlines where the painter's device can, else draws them
  // black with a white outline inside (GL views).
  void DrawFeedback(QPainter& painter, QPoint point) const;

private:
  CImageDragData() = default;

  std::uint64_t serial_ = 0;
  std::vector<std::uint64_t> ids_;
  std::vector<std::string> files_;
  std::optional<QPoint> feedback_;
};

// A drop target's side of dragged project images. Points are in the
// target's own coordinates (where it paints).
class CImageDropSupport {
public:
  CImageDropSupport() = default;
  ~CImageDropSupport() { Reset(); }
  CImageDropSupport(const CImageDropSupport&) = delete;
  CImageDropSupport& operator=(const CImageDropSupport&) = delete;

  // Accepts a drag of this process's project images (of document only,
  // when one is given, and only when it holds every dragged image); the
  // feedback begins at point and view repaints. False refuses the drag and
  // shows nothing.
  bool DragEnter(QWidget* view, const QMimeData* data, QPoint point, const CZELDoc* document);
  // False without an accepted drag; otherwise the feedback follows.
  bool DragOver(QPoint point);
  // Removes the feedback and forgets the drag.
  void DragLeave();
  // The accepted drag's data for the caller to read, with the feedback
  // removed; none without an accepted drag.
  std::unique_ptr<CImageDragData> Drop(QPoint point);
  // Forgets any drag (the owning view goes).
  void Reset();

  bool IsDragging() const { return data_ != nullptr; }
  QWidget* GetWindow() const { return window_; }
  const CImageDragData* GetData() const { return data_.get(); }
  // The area the feedback covers, empty without one.
  QRect FeedbackBounds() const;
  // Draws the feedback of the drag in progress, if any.
  void PaintFeedback(QPainter& painter) const;

  // The drop action a target answers with: link, or copy with Ctrl.
  static Qt::DropAction DropActionFor(Qt::KeyboardModifiers modifiers);

private:
  void Repaint() const;

  std::unique_ptr<CImageDragData> data_;
  QPointer<QWidget> window_;
};
