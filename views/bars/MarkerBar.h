#pragma once
// The marker page's bar beside the image view: the view's mouse tools, the
// selected marker's number (typed, or stepped with the arrows), new,
// delete and merge, and the send button.

#include <QPointer>

#include "views/bars/PaletteBar.h"

class CZELGLPhotoView;
class QLineEdit;
class QToolButton;

class CMarkerBar : public CPaletteBar {
public:
  static constexpr int kTemplate = 861;
  static constexpr int kMarkerEdit = 5068;
  static constexpr int kNewMarkerCommand = 39020;
  static constexpr int kSendCommand = 5059;

  explicit CMarkerBar(QWidget* parent = nullptr);
  bool Create();

  void SetView(CZELGLPhotoView* view);
  void ClearView() { SetView(nullptr); }
  CZELGLPhotoView* GetView() const { return view_; }

  QLineEdit* MarkerEdit() const { return edit_; }
  QToolButton* UpArrow() const { return up_; }
  QToolButton* DownArrow() const { return down_; }

  void OnUpdateCmdUI() override;
  void InitControls() override;

  // The up-down control moved by delta (the up arrow gives -1).
  void OnDeltaPos(int delta);
  // 39020 from the bar's button.
  void OnNewMarker();

private:
  void OnEditChanged(const QString& text);

  QPointer<CZELGLPhotoView> view_;
  QLineEdit* edit_ = nullptr;
  QToolButton* up_ = nullptr;
  QToolButton* down_ = nullptr;
};
