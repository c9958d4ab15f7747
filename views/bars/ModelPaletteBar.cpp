/*
 * Builds the model tools and ties a triangle edit and slider to the target count kept by a
 * CZELEditModelView. Typing and sliding both go through SetTargetTriangles, and each handler then
 * brings the other control up to date. OnUpdateCmdUI reads the target back from the view and
 * leaves a control that has the focus at the user's value. Create comes before SetView, because a
 * refresh without the edit does nothing and Create does not refresh by itself.
 */
#include "views/bars/ModelPaletteBar.h"

#include <QGroupBox>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include "app/core/StringTable.h"
#include "views/ZELEditModelView.h"

namespace {

const ImageButtonEntry kViewpoint[] = {
    {41200, 0, "Rotate model"}, {41201, 1, "Move model"}, {41203, 2, "Spin model"}, {41202, 3, "Zoom model"},
    {41212, 4, "Last view"},    {41213, 5, "Next view"},  {41206, 6, "Reset view (Ctrl+H)"},
};
const ImageButtonEntry kDisplay[] = {
    {41220, 7, "View wireframe model (F5)"},
    {41221, 8, "View flat shaded model (F6)"},
    {41222, 9, "View textured model (F7)"},
};
const ImageButtonEntry kWindow[] = {{41205, 14, "Pan View"}, {41204, 15, "Magnify View"}, {41211, 17, "Full Image"}};
const ImageButtonEntry kGeometry[] = {
    {41207, 18, "Move clip plane"}, {41210, 19, "Clip model"}, {41242, 22, "Create silhouette"}};
const ImageButtonEntry kTexture[] = {{41245, 23, " Copy View (Ctrl+C)"}, {41246, 24, "Paste View (Ctrl+V)"}};

}  // namespace

CModelPaletteBar::CModelPaletteBar(QWidget* parent) : CPaletteBar(kTemplate, Qt::Vertical, parent) {
  setObjectName("ModelPaletteBar");
  setWindowTitle("Model");
  LoadButtonImages(501, 512, 21);
}

bool CModelPaletteBar::Create() {
  AddBitmapButton(kSendCommand, "TO_PS", Body());
  AddHoverButtons(kViewpoint, AddGroup("Viewpoint"));
  QGroupBox* display = AddGroup("Display");
  AddHoverButtons(kDisplay, display);
  AddCheckBox(41224, "Show Mat", display);
  AddCheckBox(41226, "Light Source", display);
  AddHoverButtons(kWindow, AddGroup("Window"));

  // The target triangle count: typed, or slid while decimation is set up;
  // "Decimate" in the slider's place until it is.
  QGroupBox* triangles = AddGroup("Triangles");
  edit_ = new QLineEdit(triangles);
  edit_->setObjectName("edit2300");
  // The upper limit is the largest int, since OnEditChanged reads the text with toInt.
  edit_->setValidator(new QIntValidator(0, 0x7fffffff, edit_));
  AddControl(edit_, triangles);
  slider_ = new QSlider(Qt::Horizontal, triangles);
  slider_->setObjectName("slider2301");
  AddControl(slider_, triangles);
  decimate_ = AddPushButton(kDecimateCommand, "Decimate", triangles);
  // Hidden until OnUpdateCmdUI finds that the view cannot decimate yet.
  decimate_->hide();
  QObject::connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) { OnEditChanged(text); });
  // valueChanged also fires when code moves the slider, which is why UpdateSlider blocks it;
  // textEdited above needs no such care, as setText does not emit it.
  QObject::connect(slider_, &QSlider::valueChanged, this, [this](int position) { OnSliderMoved(position); });

  AddHoverButtons(kGeometry, AddGroup("Edit Geometry"));
  AddHoverButtons(kTexture, AddGroup("Edit Texture"));
  InitControls();
  return true;
}

void CModelPaletteBar::InitControls() {
  CPaletteBar::InitControls();
  SetTip(edit_, LoadString(34016));
  SetTip(slider_, LoadString(34016));
  SetTip(CommandControl(kSendCommand), LoadString(34031));
}

void CModelPaletteBar::SetView(CZELEditModelView* view) {
  view_ = view;
  OnUpdateCmdUI();
}

void CModelPaletteBar::UpdateSlider() {
  if (!view_) return;
  unsigned minimum = 0, maximum = 0;
  const unsigned target = view_->GetTriangleCounts(minimum, maximum);
  // Both setRange, which pulls the value into the new limits, and setValue could otherwise reach
  // OnSliderMoved and change the view's target.
  const QSignalBlocker block(slider_);
  slider_->setRange(static_cast<int>(minimum), static_cast<int>(maximum));
  // A page is an eighth of the range: from 1000 to 9000 it is 1000 triangles.
  slider_->setPageStep(static_cast<int>((maximum - minimum) / 8));
  // A slider with the focus is in use, so its position is not pulled to the target.
  if (!slider_->hasFocus()) slider_->setValue(static_cast<int>(target));
}

void CModelPaletteBar::OnUpdateCmdUI() {
  CPaletteBar::OnUpdateCmdUI();
  if (!edit_ || !view_) return;
  unsigned minimum = 0, maximum = 0;
  const unsigned target = view_->GetTriangleCounts(minimum, maximum);
  UpdateSlider();
  const QString shown = QString::number(target);
  if (!edit_->hasFocus() && edit_->text() != shown) edit_->setText(shown);
  lastTarget_ = target;
  // One answer switches the whole group: either the slider shows and the edit takes input, or the
  // Decimate button shows and the edit is disabled.
  const bool decimating = view_->CanDecimate();
  slider_->setVisible(decimating);
  slider_->setEnabled(decimating);
  edit_->setEnabled(decimating);
  decimate_->setVisible(!decimating);
}

void CModelPaletteBar::OnEditChanged(const QString& text) {
  if (!view_) return;
  // An edit cleared for typing is no count yet.
  bool ok = false;
  const int count = text.toInt(&ok);
  if (!ok || count < 0) return;
  // This runs at each keystroke, so typing 1500 sets 1, 15, 150 and then 1500. The edit itself is
  // not rewritten here, which would disturb the typing.
  view_->SetTargetTriangles(static_cast<unsigned>(count));
  UpdateSlider();
}

void CModelPaletteBar::OnSliderMoved(int position) {
  if (!view_) return;
  // A negative position would turn into a huge unsigned count, so it is raised to 0 first. The
  // edit then shows the target the view returned, which need not be the position.
  const unsigned target = view_->SetTargetTriangles(static_cast<unsigned>(std::max(position, 0)));
  lastTarget_ = target;
  edit_->setText(QString::number(target));
}
