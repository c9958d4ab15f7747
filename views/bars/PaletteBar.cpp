/*
 * Builds tool bars whose controls are tied to command ids. Each function that adds a command
 * control places it in its holder's layout, connects its click and enters it in commands_, and at
 * each update pass OnUpdateCmdUI walks that map and hands every entry to ApplyCommandState. The
 * map holds plain pointers and nothing here removes an entry, so a control must live as long as
 * its bar gets updates. Image buttons keep references to the picture lists of the bar's images_
 * rather than lists of their own.
 */
#include "views/bars/PaletteBar.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>

#include "app/core/CommandRouter.h"
#include "app/core/StringTable.h"
#include "app/core/ZELApp.h"
#include "app/dialogs/ToolTipDialog.h"
#include "app/frame/MainStatusBar.h"
#include "app/frame/ZELAppFrame.h"

namespace {

// Image buttons of a palette's group go three to a row.
constexpr int kGroupColumns = 3;

// Null when there is no main window or it is not a CZELAppFrame, so callers must test the result.
CMainStatusBar* MainStatusBar() {
  auto* frame = dynamic_cast<CZELAppFrame*>(CZELApp::GetMainWindow());
  return frame ? frame->GetMainStatusBar() : nullptr;
}

// Puts a control at the next place of holder's layout.
void Append(QWidget* holder, QWidget* control, int span = 1) {
  // The tool bar is tested first because it has a layout() of its own too, but takes widgets only
  // through addWidget. A holder with no layout leaves the control a mere child, placed nowhere.
  if (auto* bar = dynamic_cast<QToolBar*>(holder)) {
    bar->addWidget(control);
  } else if (auto* grid = dynamic_cast<QGridLayout*>(holder->layout())) {
    const int used = holder->property("placesUsed").toInt();
    const int column = used % kGroupColumns;
    // A control that would run past the row's end starts the next row. With 2 places used, a span
    // of 3 gives column 2, start 2 + 3 - 2 = 3, so row 1, column 0, and placesUsed becomes 6. The
    // property reads as 0 until first set.
    const int start = column + span > kGroupColumns ? used + kGroupColumns - column : used;
    grid->addWidget(control, start / kGroupColumns, start % kGroupColumns, 1, span);
    holder->setProperty("placesUsed", start + span);
  } else if (holder->layout()) {
    holder->layout()->addWidget(control);
  }
}

}  // namespace

QString BarPicturePath(int id) { return BarPicturePath(QString::number(id)); }
QString BarPicturePath(const QString& name) { return ":/bars/" + name + ".png"; }

void ApplyCommandState(QAbstractButton* control, int id) {
  CCommandRouter* router = CCommandRouter::Current();
  if (!router || !control) return;
  const CCmdUI ui = router->Query(id);
  if (control->isEnabled() != ui.enabled) control->setEnabled(ui.enabled);
  if (!ui.checked) return;
  // An image button keeps its check in checked_ and is not made checkable, so the isCheckable()
  // branch would pass it over. Neither branch emits clicked, so showing a state does not send the
  // command again.
  if (auto* button = dynamic_cast<CHoverImageButton*>(control))
    button->SetCheck(*ui.checked);
  else if (control->isCheckable() && control->isChecked() != *ui.checked)
    control->setChecked(*ui.checked);
}

// ---- CHoverImageButton

CHoverImageButton::CHoverImageButton(int id, const QList<QPixmap>& normal, const QList<QPixmap>& disabled,
                                     int image, QWidget* parent)
    : QAbstractButton(parent), id_(id), normal_(normal), disabled_(disabled), image_(image) {
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
  setObjectName(QString("button%1").arg(id));
}

// A button deleted under the mouse may get no leave event, so its prompt is taken back here. The
// bar's child widgets are deleted after its members, images_ among them, so this must not touch
// normal_ or disabled_.
CHoverImageButton::~CHoverImageButton() { EndHover(); }

void CHoverImageButton::SetCheck(bool checked) {
  if (checked == checked_) return;
  checked_ = checked;
  update();
}

QSize CHoverImageButton::sizeHint() const {
  // The image with the frame around it.
  const QPixmap* image = image_ >= 0 && image_ < normal_.size() ? &normal_[image_] : nullptr;
  const QSize inner = image ? image->deviceIndependentSize().toSize() : QSize(21, 16);
  // The 7 pixels match the arithmetic in paintEvent. A 21 wide image makes a 28 wide button: the
  // inside is 24, dx is (24 - 21 - 1) / 2 = 1, and the image starts at 3 with 4 pixels to its
  // right. Pushed, it starts at 4 with 3 left over.
  return inner + QSize(7, 7);
}

void CHoverImageButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const bool enabled = isEnabled();
  const bool pushed = enabled && (checked_ || isDown());

  // The frame: raised, pushed, or inactive.
  QStyleOptionButton option;
  option.initFrom(this);
  // Without the hover state the style draws the same frame whether or not the mouse is over the
  // button.
  option.state &= ~QStyle::State_MouseOver;
  option.state |= pushed ? QStyle::State_Sunken : QStyle::State_Raised;
  if (pushed) option.state |= QStyle::State_On;
  option.features = QStyleOptionButton::None;
  style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &option, &painter, this);

  // The image, centred inside the frame.
  const QList<QPixmap>& list = !enabled && !disabled_.isEmpty() ? disabled_ : normal_;
  // An index outside the chosen list, or an empty list, leaves just the frame.
  if (image_ < 0 || image_ >= list.size()) return;
  const QPixmap& image = list[image_];
  const QSize size = image.deviceIndependentSize().toSize();
  QRect inside = rect().adjusted(2, 2, -2, -2);
  const int dx = (inside.width() - size.width() - 1) / 2;
  const int dy = (inside.height() - size.height() - 1) / 2;
  inside.adjust(dx, dy, -dx, -dy);
  QPoint at = inside.topLeft();
  if (pushed) at += QPoint(1, 1);
  painter.drawPixmap(at, image);
}

void CHoverImageButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  // The flag pairs each PushText with one PopText, even if enter events repeat.
  if (hovering_) return;
  hovering_ = true;
  if (CMainStatusBar* bar = MainStatusBar()) {
    bar->PushText(id_);
    // The bar is remembered so that the pop goes to the one that got the push. The QPointer turns
    // null if that bar is destroyed first.
    pushedOn_ = bar;
  }
  update();
}

void CHoverImageButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  EndHover();
  update();
}

void CHoverImageButton::EndHover() {
  if (!hovering_) return;
  hovering_ = false;
  if (pushedOn_) pushedOn_->PopText(id_);
  pushedOn_ = nullptr;
}

// ---- CBitmapButton

CBitmapButton::CBitmapButton(int id, const QString& name, QWidget* parent) : QAbstractButton(parent), id_(id) {
  // The order fixes the face numbers that paintEvent uses: 0 up, 1 down, 2 focused, 3 disabled.
  const char* suffixes[4] = {"U", "D", "F", "X"};
  for (int i = 0; i < 4; ++i) faces_[i] = QPixmap(BarPicturePath(name + suffixes[i]));
  setText(name);
  setObjectName(QString("button%1").arg(id));
  setFocusPolicy(Qt::TabFocus);
}

QSize CBitmapButton::sizeHint() const {
  return HasFaces() ? faces_[0].deviceIndependentSize().toSize() : QSize(60, 24);
}

void CBitmapButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  int face = 0;
  if (!isEnabled())
    face = 3;
  else if (isDown())
    face = 1;
  else if (hasFocus())
    face = 2;
  // A missing face falls back to the up picture. If that is missing as well, the style draws a
  // plain push button with the name as its text.
  const QPixmap& picture = faces_[face].isNull() ? faces_[0] : faces_[face];
  if (picture.isNull()) {
    QStyleOptionButton option;
    option.initFrom(this);
    option.text = text();
    style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
    return;
  }
  // Centred, so the button's middle stays where the control's was.
  const QSize size = picture.deviceIndependentSize().toSize();
  painter.drawPixmap((width() - size.width()) / 2, (height() - size.height()) / 2, picture);
}

// ---- CPaletteBar

CPaletteBar::CPaletteBar(int templateId, Qt::Orientation orientation, QWidget* parent)
    : QToolBar(parent), templateId_(templateId) {
  setProperty("templateId", templateId);
  setOrientation(orientation);
  setAllowedAreas(orientation == Qt::Vertical ? (Qt::LeftToolBarArea | Qt::RightToolBarArea)
                                              : (Qt::TopToolBarArea | Qt::BottomToolBarArea));
  setFloatable(true);
  // The call is virtual, so a derived bar's override runs at each pass. The router must exist
  // before the bar is built, as the listener is added nowhere else in this class.
  if (CCommandRouter* router = CCommandRouter::Current()) router->AddUpdateListener([this] { OnUpdateCmdUI(); }, this);
}

bool CPaletteBar::LoadButtonImages(int stripId, int maskId, int cellWidth) {
  return LoadButtonImages(BarPicturePath(stripId), BarPicturePath(maskId), cellWidth);
}

bool CPaletteBar::LoadButtonImages(const QString& stripFile, const QString& maskFile, int cellWidth) {
  const QImage strip(stripFile);
  if (strip.isNull()) {
    images_.Create(0, 0, 0);
    return false;
  }
  // The division drops a partial cell at the end: a strip of 215 by 16 gives 10 cells at width 21,
  // and 13 square cells of 16 at width 0.
  const int cell = cellWidth > 0 ? cellWidth : strip.height();
  if (!images_.Create(cell, strip.height(), strip.width() / cell)) return false;
  return images_.Build(strip, QImage(maskFile));
}

CHoverImageButton* CPaletteBar::AddHoverButton(int id, int image, QWidget* holder, std::function<void()> onClick) {
  auto* button = new CHoverImageButton(id, images_.GetList(false), images_.GetList(true), image, holder);
  Append(holder, button);
  if (!onClick)
    onClick = [id] {
      SendCommand(id);
    };
  QObject::connect(button, &QAbstractButton::clicked, button, std::move(onClick));
  buttons_.push_back(button);
  // A later control with the same id takes over the entry and alone gets the router's state, while
  // Button() still finds the first image button in buttons_.
  commands_[id] = button;
  return button;
}

void CPaletteBar::AddHoverButtons(std::span<const ImageButtonEntry> entries, QWidget* holder) {
  for (const ImageButtonEntry& entry : entries) {
    CHoverImageButton* button = AddHoverButton(entry.id, entry.image, holder);
    SetTip(button, entry.tip ? std::string(entry.tip) : SplitCommandText(entry.id).tip);
  }
}

CHoverImageButton* CPaletteBar::Button(int id) const {
  for (CHoverImageButton* button : buttons_)
    if (button->Id() == id) return button;
  return nullptr;
}

QCheckBox* CPaletteBar::AddCheckBox(int id, const QString& text, QWidget* holder) {
  auto* box = new QCheckBox(text, holder);
  box->setObjectName(QString("check%1").arg(id));
  box->setFocusPolicy(Qt::NoFocus);
  Append(holder, box, kGroupColumns);
  // The router's state decides the check, not the click.
  QObject::connect(box, &QCheckBox::clicked, box, [box, id] {
    SendCommand(id);
    // Qt has already flipped the box when clicked arrives, so the router is asked again at once
    // instead of at the next pass. If the command reports no check state, the flip stands.
    ApplyCommandState(box, id);
  });
  commands_[id] = box;
  return box;
}

QPushButton* CPaletteBar::AddPushButton(int id, const QString& text, QWidget* holder) {
  auto* button = new QPushButton(text, holder);
  button->setObjectName(QString("button%1").arg(id));
  button->setFocusPolicy(Qt::NoFocus);
  Append(holder, button, kGroupColumns);
  QObject::connect(button, &QAbstractButton::clicked, button, [id] {
    SendCommand(id);
  });
  commands_[id] = button;
  return button;
}

void CPaletteBar::AddControl(QWidget* control, QWidget* holder) { Append(holder, control, kGroupColumns); }

CBitmapButton* CPaletteBar::AddBitmapButton(int id, const QString& base, QWidget* holder) {
  auto* button = new CBitmapButton(id, base, holder);
  // Append passes no alignment, so a box layout is served here to keep the button centred at its
  // own size.
  if (auto* box = dynamic_cast<QBoxLayout*>(holder->layout()))
    box->addWidget(button, 0, Qt::AlignHCenter);
  else
    Append(holder, button, kGroupColumns);
  QObject::connect(button, &QAbstractButton::clicked, button, [id] {
    SendCommand(id);
  });
  commands_[id] = button;
  return button;
}

QAbstractButton* CPaletteBar::CommandControl(int id) const {
  const auto it = commands_.find(id);
  return it == commands_.end() ? nullptr : it->second;
}

QWidget* CPaletteBar::Body() {
  // A bar that puts its buttons straight on itself, as CProcessingBar does, never gets a body.
  if (!body_) {
    body_ = new QWidget(this);
    auto* layout = new QVBoxLayout(body_);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(4);
    addWidget(body_);
  }
  return body_;
}

QGroupBox* CPaletteBar::AddGroup(const QString& title, QWidget* holder) {
  if (!holder) holder = Body();
  auto* group = new QGroupBox(title, holder);
  auto* grid = new QGridLayout(group);
  grid->setContentsMargins(3, 3, 3, 3);
  grid->setSpacing(1);
  // Only a box layout takes the group here. In any other holder the group is just a child, and the
  // caller has to place it.
  if (auto* box = dynamic_cast<QBoxLayout*>(holder->layout())) box->addWidget(group);
  return group;
}

void CPaletteBar::SetTip(QWidget* control, const std::string& text) {
  // An empty text leaves the control's present tip alone.
  if (control && !text.empty()) control->setToolTip(TipRichText(text));
}

void CPaletteBar::InitControls() {}

void CPaletteBar::OnUpdateCmdUI() {
  for (const auto& [id, control] : commands_) ApplyCommandState(control, id);
}

// An ignored event would pass to the parent, and a QMainWindow answers it with its own menu of
// bars.
void CPaletteBar::contextMenuEvent(QContextMenuEvent* event) {
  // The bar's own surface has no menu.
  event->accept();
}
