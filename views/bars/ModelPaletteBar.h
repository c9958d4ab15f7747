#pragma once
// The model page's palette: viewpoint, display, window, triangle count,
// geometry and texture tools, and the send button. The triangle edit and
// slider follow the attached model view's target and change it.

#include <QPointer>

#include "views/bars/PaletteBar.h"

class CZELEditModelView;
class QLineEdit;
class QPushButton;
class QSlider;

class CModelPaletteBar : public CPaletteBar {
public:
  static constexpr int kTemplate = 845;
  static constexpr int kTriangleEdit = 2300;
  static constexpr int kTriangleSlider = 2301;
  static constexpr int kDecimateCommand = 40105;
  static constexpr int kSendCommand = 5059;

  explicit CModelPaletteBar(QWidget* parent = nullptr);
  bool Create();

  // Attaches the view (replacing any other) and brings the controls up to
  // date; a view that goes away is simply detached.
  void SetView(CZELEditModelView* view);
  void ClearView() { SetView(nullptr); }
  CZELEditModelView* GetView() const { return view_; }

  QLineEdit* TriangleEdit() const { return edit_; }
  QSlider* TriangleSlider() const { return slider_; }
  QPushButton* DecimateButton() const { return decimate_; }

  void InitControls() override;
  void OnUpdateCmdUI() override;

private:
  void UpdateSlider();
  void OnEditChanged(const QString& text);
  void OnSliderMoved(int position);

  QPointer<CZELEditModelView> view_;
  QLineEdit* edit_ = nullptr;
  QSlider* slider_ = nullptr;
  QPushButton* decimate_ = nullptr;
  unsigned lastTarget_ = 0;
};
