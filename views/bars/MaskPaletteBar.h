#pragma once
// The mask page's palette: zoom and pan, the automatic mask with its
// threshold, the paint tools with the brush size, and the send button. The
// zoom list and the sliders follow the attached mask painting view and
// drive it.

#include <QPointer>

#include "views/bars/PaletteBar.h"

class CPaintView;
class QComboBox;
class QLabel;
class QSlider;

class CMaskPaletteBar : public CPaletteBar {
public:
  static constexpr int kTemplate = 1543;
  static constexpr int kZoomBox = 2100;
  static constexpr int kBrushSlider = 2101;
  static constexpr int kThresholdSlider = 2105;
  static constexpr int kBrushText = 2106;
  static constexpr int kNoThresholdPicture = 5040;
  static constexpr int kSendCommand = 5059;
  // The zoom list's first item, "12%", is this command; the others follow.
  static constexpr int kFirstZoomCommand = 41133;

  explicit CMaskPaletteBar(QWidget* parent = nullptr);
  bool Create();

  void SetView(CPaintView* view);
  void ClearView() { SetView(nullptr); }
  CPaintView* GetView() const { return view_; }

  QComboBox* ZoomBox() const { return zoom_; }
  QSlider* ThresholdSlider() const { return threshold_; }
  QSlider* BrushSlider() const { return brush_; }
  QLabel* BrushText() const { return brushText_; }
  QLabel* NoThresholdPicture() const { return picture_; }
  int GetZoomIndex() const { return zoomIndex_; }

  void InitControls() override;
  void OnUpdateCmdUI() override;

protected:
  void wheelEvent(QWheelEvent* event) override;

private:
  QPointer<CPaintView> view_;
  QComboBox* zoom_ = nullptr;
  QSlider* threshold_ = nullptr;
  QSlider* brush_ = nullptr;
  QLabel* brushText_ = nullptr;
  QLabel* picture_ = nullptr;
  int zoomIndex_ = -1;
};
