#pragma once
// A scrolled view of one 24-bit bitmap at a free zoom, centred while it is
// smaller than the window, with a selection rectangle and two lists of
// outline polylines drawn over it. It knows nothing of what the bitmap
// shows: a subclass renders into it. The coordinate mappings are those of
// paint::ZoomGeometry at the current client size and scroll position.

#include <QAbstractScrollArea>

#include <memory>
#include <optional>
#include <vector>

#include "app/document/MaskEdits.h"
#include "views/PaintGeometry.h"

class CDIBSection;

class CZoomView : public QAbstractScrollArea {
public:
  static constexpr int kCopyCommand = 57634;
  static constexpr int kNoMaskText = 35002;

  explicit CZoomView(QWidget* parent = nullptr);
  ~CZoomView() override;

  float GetZoom() const { return zoom_; }
  CDIBSection* GetDIB() const { return dib_.get(); }
  bool HasImage() const { return dib_ != nullptr; }

  // ---- geometry at the current client size and scroll position
  paint::ZoomGeometry Geometry() const;
  paint::Point GetOrigin() const { return Geometry().Origin(); }
  paint::Point ClientToImage(paint::Point client) const { return Geometry().ClientToImage(client); }
  paint::PointF ClientToImageF(paint::Point client) const { return Geometry().ClientToImageF(client); }
  paint::Point ImageToClient(paint::Point image) const { return Geometry().ImageToClient(image); }
  paint::Point SubpixelToClient(paint::Point subpixel) const { return Geometry().SubpixelToClient(subpixel); }
  float GetFitZoom(int width, int height) const { return Geometry().FitZoom(width, height); }
  paint::Point GetScrollPosition() const;

  // ---- image and scrolling
  // A bitmap of another size is replaced by a zeroed one of width x height.
  void SetImageSize(int width, int height);
  // Drops the bitmap, the selection and both outline lists.
  void DiscardImage();
  void UpdateScrollSizes();
  void ScrollBy(int dx, int dy);
  void MoveImagePointTo(paint::Point image, paint::Point client);
  void CentreOn(paint::Point image);
  void EnsureVisible(paint::Point image, int margin);

  // ---- zoom
  void SetZoomCentred(float zoom, paint::Point image);
  void SetZoomAtPoint(float zoom, paint::Point image);

  // ---- selection and outlines
  void SetSelection(paint::Rect rect);
  void ClearSelection();
  const paint::Rect& GetSelection() const { return selection_; }
  void ClearCurrentOutline();
  std::vector<SubPixelPoint>& CurrentOutline() { return currentOutline_; }
  std::vector<std::vector<SubPixelPoint>>& Outlines() { return outlines_; }
  const std::vector<SubPixelPoint>& GetCurrentOutline() const { return currentOutline_; }
  const std::vector<std::vector<SubPixelPoint>>& GetOutlines() const { return outlines_; }
  // Whether the current outline is still being drawn: its first point then
  // carries a box.
  void SetCurrentOutlineOpen(bool open) { currentOutlineOpen_ = open; }
  // The dashed rubber band of a drag in client coordinates, or none.
  void SetRubberBand(std::optional<paint::Rect> band);

  // Copies the bitmap, at its own size, to the clipboard (57634).
  void CopyImage();

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void SetScrollPosition(paint::Point position);

private:
  float zoom_ = 1.0f;
  std::unique_ptr<CDIBSection> dib_;
  paint::Rect selection_;
  std::vector<SubPixelPoint> currentOutline_;
  std::vector<std::vector<SubPixelPoint>> outlines_;
  bool currentOutlineOpen_ = false;
  std::optional<paint::Rect> rubberBand_;
};
