/*
 * Builds the mask tools and links the zoom list, threshold and brush sliders with a CPaintView in
 * both directions. A change by the user goes from the control's signal straight to the view.
 * OnUpdateCmdUI goes the other way, reading zoom, threshold and brush size from the view with the
 * controls' signals blocked, so that a refresh is not sent back as a command. SetView and Create
 * both end in that refresh, so they may come in either order.
 */
#include "views/bars/MaskPaletteBar.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QWheelEvent>

#include "app/core/StringTable.h"
#include "views/PaintView.h"

namespace {

const ImageButtonEntry kZoomPan[] = {
    {41102, 0, "Zoom in"}, {41103, 1, "Zoom out"}, {41130, 2, "Zoom to fit"}, {41107, 3, "Pan image"}};
const ImageButtonEntry kAutoMask[] = {
    {41114, 4, "Regenerate mask"}, {41118, 5, "Shrink-wrap Mask"}, {41119, 6, "Clean Mask"}, {41115, 7, "Unmask image"}};
const ImageButtonEntry kPaintMask[] = {
    {41104, 10, "region select"}, {41109, 11, "Round Brush"},  {41110, 12, "Square Brush"},
    {41100, 13, "Paint mask"},    {41101, 14, "Unpaint mask"}, {41108, 15, "Fill mask"},
    {41105, 16, "Outline polygon"}, {41106, 17, "Outline curve"},
};
// The order is tied to the command numbers: an item's index is added to kFirstZoomCommand, so
// "100%" at index 7 is 41140 and "800%" at 14 is 41147. An item inserted or moved here shifts the
// commands of those after it.
const char* const kZoomItems[] = {"12%",  "14%",  "16%",  "20%",  "25%",  "33%",  "50%", "100%",
                                  "200%", "300%", "400%", "500%", "600%", "700%", "800%"};

QSlider* MakeSlider(const char* name, QWidget* parent) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setObjectName(name);
  slider->setFocusPolicy(Qt::NoFocus);
  return slider;
}

}  // namespace

CMaskPaletteBar::CMaskPaletteBar(QWidget* parent) : CPaletteBar(kTemplate, Qt::Vertical, parent) {
  setObjectName("MaskPaletteBar");
  setWindowTitle("Mask");
  LoadButtonImages(502, 809, 21);
}

bool CMaskPaletteBar::Create() {
  AddBitmapButton(kSendCommand, "TO_PS", Body());

  QGroupBox* zoomPan = AddGroup("Zoom/Pan");
  AddHoverButtons(kZoomPan, zoomPan);
  zoom_ = new QComboBox(zoomPan);
  zoom_->setObjectName("combo2100");
  zoom_->setFocusPolicy(Qt::NoFocus);
  for (const char* item : kZoomItems) zoom_->addItem(item);
  AddControl(zoom_, zoomPan);
  // activated comes from a choice by the user and not from setCurrentIndex, so showing the view's
  // zoom does not set it again.
  QObject::connect(zoom_, &QComboBox::activated, this, [this](int index) {
    zoomIndex_ = index;
    if (view_ && index >= 0) view_->OnCommand(kFirstZoomCommand + index);
  });

  // The threshold of the automatic mask, or a picture where the photograph
  // has none.
  QGroupBox* autoMask = AddGroup("Auto Mask");
  AddHoverButtons(kAutoMask, autoMask);
  threshold_ = MakeSlider("slider2105", autoMask);
  AddControl(threshold_, autoMask);
  picture_ = new QLabel(autoMask);
  picture_->setObjectName("picture5040");
  picture_->setPixmap(QPixmap(BarPicturePath(811)));
  picture_->hide();
  AddControl(picture_, autoMask);
  AddCheckBox(41117, "Holes", autoMask);
  AddCheckBox(41116, "Shadows", autoMask);
  // Each change is applied with false, and followed by true unless the slider is being held. A
  // drag from 50 to 60 thus sends false at each step and gets its true from sliderReleased, while
  // a click beside the handle sends both at once.
  QObject::connect(threshold_, &QSlider::valueChanged, this, [this](int position) {
    if (!view_) return;
    view_->ApplyAutoMaskThreshold(position, false);
    if (!threshold_->isSliderDown()) view_->ApplyAutoMaskThreshold(position, true);
  });
  QObject::connect(threshold_, &QSlider::sliderReleased, this, [this] {
    if (view_) view_->ApplyAutoMaskThreshold(threshold_->value(), true);
  });

  QGroupBox* paintMask = AddGroup("Paint Mask");
  AddHoverButtons(kPaintMask, paintMask);
  brush_ = MakeSlider("slider2101", paintMask);
  brush_->setRange(1, 128);
  AddControl(brush_, paintMask);
  brushText_ = new QLabel(paintMask);
  brushText_->setObjectName("text2106");
  brushText_->setAlignment(Qt::AlignCenter);
  AddControl(brushText_, paintMask);
  QObject::connect(brush_, &QSlider::valueChanged, this, [this](int position) {
    if (!view_) return;
    view_->SetBrushSize(position);
    // The label shows the size read back from the view, not the slider's position, so it agrees
    // with what the view really holds.
    brushText_->setText(QString::number(view_->GetBrushSize()));
  });

  InitControls();
  // Picks up a view attached before the controls existed, or disables the controls that need one.
  OnUpdateCmdUI();
  return true;
}

void CMaskPaletteBar::InitControls() {
  CPaletteBar::InitControls();
  SetTip(brush_, LoadString(34015));
  SetTip(brushText_, LoadString(34015));
  SetTip(threshold_, LoadString(34000));
  SetTip(CommandControl(41116), LoadString(34001));
  SetTip(CommandControl(kSendCommand), LoadString(34031));
  // Setting the range and the starting value would otherwise run the valueChanged handler and
  // apply 50 to an attached view. The refresh that follows in Create replaces 50 by the view's own
  // threshold, if it has one.
  const QSignalBlocker block(threshold_);
  threshold_->setRange(0, 100);
  threshold_->setValue(50);
}

void CMaskPaletteBar::SetView(CPaintView* view) {
  view_ = view;
  OnUpdateCmdUI();
}

void CMaskPaletteBar::OnUpdateCmdUI() {
  CPaletteBar::OnUpdateCmdUI();
  // No controls yet: SetView was called before Create.
  if (!zoom_) return;
  const QSignalBlocker blockZoom(zoom_);
  const QSignalBlocker blockThreshold(threshold_);
  const QSignalBlocker blockBrush(brush_);
  // With no view the list and the brush text are emptied, but the two sliders keep their last
  // positions while disabled.
  if (!view_) {
    zoomIndex_ = -1;
    zoom_->setCurrentIndex(-1);
    brushText_->clear();
    zoom_->setEnabled(false);
    threshold_->setEnabled(false);
    brush_->setEnabled(false);
    return;
  }
  // The reverse of the command sent by the list: preset 41140 gives index 7.
  zoomIndex_ = view_->GetZoomPreset() - kFirstZoomCommand;
  if (zoom_->currentIndex() != zoomIndex_) zoom_->setCurrentIndex(zoomIndex_);
  zoom_->setEnabled(true);

  const int threshold = view_->GetAutoMaskThreshold();
  // A negative threshold means that the view has none; the picture then takes the slider's place.
  if (threshold >= 0) {
    if (threshold_->value() != threshold) threshold_->setValue(threshold);
    threshold_->setEnabled(true);
    threshold_->show();
    picture_->hide();
  } else {
    threshold_->setEnabled(false);
    threshold_->hide();
    picture_->show();
  }

  const int size = view_->GetBrushSize();
  if (brush_->value() != size) brush_->setValue(size);
  brush_->setEnabled(true);
  const QString text = QString::number(size);
  if (brushText_->text() != text) brushText_->setText(text);
}

void CMaskPaletteBar::wheelEvent(QWheelEvent* event) {
  // The wheel over the bar zooms the view about its middle.
  if (!view_) return CPaletteBar::wheelEvent(event);
  const QWidget* area = view_->viewport();
  // The event's own position belongs to the bar, not the view, so the middle of the viewport is
  // passed instead: {400, 300} for one of 801 x 600.
  view_->WheelAt(event->angleDelta().y(), {area->width() / 2, area->height() / 2});
  event->accept();
}
