/*
 * Builds the marker controls and keeps the number edit in step with the attached view's selection.
 * The arrows, typing and the bar's New Marker button act on the view directly, while OnUpdateCmdUI
 * carries the selection back into the edit. Create has to run before the controls can be used. The
 * view is held by a QPointer, so it reads as null once destroyed and the handlers then do nothing.
 */
#include "views/bars/MarkerBar.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

#include "app/core/StringTable.h"
#include "views/ZELGLPhotoView.h"

namespace {

const ImageButtonEntry kImageControls[] = {{39023, 1, nullptr}, {39022, 0, nullptr}, {39021, 2, nullptr}};
const ImageButtonEntry kMarkerButtons[] = {{39020, 3, nullptr}, {5069, 4, nullptr}, {39024, 5, nullptr}};

QToolButton* MakeArrow(Qt::ArrowType arrow, const char* name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setArrowType(arrow);
  button->setObjectName(name);
  // A held arrow goes on emitting clicked, so it keeps stepping through the markers.
  button->setAutoRepeat(true);
  button->setFocusPolicy(Qt::NoFocus);
  button->setFixedSize(16, 11);
  return button;
}

}  // namespace

CMarkerBar::CMarkerBar(QWidget* parent) : CPaletteBar(kTemplate, Qt::Vertical, parent) {
  setObjectName("MarkerBar");
  setWindowTitle("Markers");
  LoadButtonImages(862, 883, 21);
}

bool CMarkerBar::Create() {
  AddBitmapButton(kSendCommand, "TO_PS", Body());
  QGroupBox* image = AddGroup("Image controls");
  AddHoverButtons(kImageControls, image);

  // The selected marker: its number with the up-down arrows beside it.
  QGroupBox* marker = AddGroup("Selected Marker");
  // The edit and both arrows sit in one widget, so AddControl gets them as a single control.
  auto* row = new QWidget(marker);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  edit_ = new QLineEdit(row);
  edit_->setObjectName("edit5068");
  edit_->setMaximumWidth(48);
  layout->addWidget(edit_);
  auto* arrows = new QWidget(row);
  auto* column = new QVBoxLayout(arrows);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  up_ = MakeArrow(Qt::UpArrow, "updown5070up", arrows);
  down_ = MakeArrow(Qt::DownArrow, "updown5070down", arrows);
  column->addWidget(up_);
  column->addWidget(down_);
  layout->addWidget(arrows);
  AddControl(row, marker);
  QObject::connect(up_, &QToolButton::clicked, this, [this] { OnDeltaPos(-1); });
  QObject::connect(down_, &QToolButton::clicked, this, [this] { OnDeltaPos(1); });
  // textEdited is not emitted by setText, so refreshing the number from the view selects nothing.
  QObject::connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) { OnEditChanged(text); });

  // The bar answers New Marker itself: the edit shows "none" at once.
  for (const ImageButtonEntry& entry : kMarkerButtons) {
    auto onClick = entry.id == kNewMarkerCommand ? std::function<void()>([this] { OnNewMarker(); }) : nullptr;
    SetTip(AddHoverButton(entry.id, entry.image, marker, std::move(onClick)), SplitCommandText(entry.id).tip);
  }
  InitControls();
  return true;
}

void CMarkerBar::InitControls() {
  CPaletteBar::InitControls();
  SetTip(CommandControl(kSendCommand), LoadString(34031));
}

void CMarkerBar::SetView(CZELGLPhotoView* view) {
  view_ = view;
  OnUpdateCmdUI();
}

void CMarkerBar::OnUpdateCmdUI() {
  CPaletteBar::OnUpdateCmdUI();
  // While the edit has the focus a refresh would overwrite a half-typed number. The edit is null
  // if a view is attached before Create.
  if (!view_ || !edit_ || edit_->hasFocus()) return;
  const int selected = view_->GetSelectedMarker();
  const QString text = selected == -1 ? QString::fromStdString(LoadString(30033)) : QString::number(selected);
  if (edit_->text() != text) edit_->setText(text);
}

void CMarkerBar::OnDeltaPos(int delta) {
  if (!view_) return;
  // The sign is turned round: the up arrow's -1 takes marker 3 to 4, and from -1, no marker, it
  // asks for 0.
  view_->SelectMarker(view_->GetSelectedMarker() - delta);
  OnUpdateCmdUI();
}

void CMarkerBar::OnNewMarker() {
  if (!view_) return;
  view_->OnNewMarker();
  edit_->setText(QString::fromStdString(LoadString(30033)));
  // The edit must lose the focus here, or OnUpdateCmdUI would go on skipping it and the new
  // selection would not show.
  view_->setFocus(Qt::OtherFocusReason);
}

void CMarkerBar::OnEditChanged(const QString& text) {
  if (!view_ || !edit_->hasFocus()) return;
  bool ok = false;
  const int number = text.trimmed().toInt(&ok);
  // Text that is no integer, an emptied edit included, selects marker 0.
  view_->SelectMarker(ok ? number : 0);
}
