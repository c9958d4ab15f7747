/*
 * Lays out four small buttons for one pane and turns each press into a call of step_ with a signed
 * step count and the pane's index. The outer buttons act on a click, while the inner two hand
 * their command to the auto-repeat button. The bar keeps no position of its own.
 */
#include "views/PaneNavigationBar.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "views/MarkerArtwork.h"
#include "views/bars/AutoRepeatButton.h"

namespace {

void DressNavigationButton(QPushButton* button, int id, int icon, const char* caption) {
  // The control id doubles as the object name, so a button can be found by its number as text.
  button->setObjectName(QString::number(id));
  button->setAccessibleName(QString::fromLatin1(caption));
  button->setToolTip(QString::fromLatin1(caption));
  button->setIcon(NavigationIcon(icon));
  // Without focus of its own, a clicked button leaves the keyboard with the view.
  button->setFocusPolicy(Qt::NoFocus);
  button->setFixedSize(20, 18);
}

}  // namespace

CPaneNavigationBar::CPaneNavigationBar(QWidget* parent, int paneIndex, std::function<void(int, int)> step)
    : QWidget(parent), pane_(paneIndex), step_(std::move(step)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  first_ = new QPushButton(this);
  previous_ = new CAutoRepeatButton(QString(), this);
  next_ = new CAutoRepeatButton(QString(), this);
  last_ = new QPushButton(this);
  DressNavigationButton(first_, kFirstButton, 887, "|<");
  DressNavigationButton(previous_, kPreviousButton, 890, "<");
  DressNavigationButton(next_, kNextButton, 888, ">");
  DressNavigationButton(last_, kLastButton, 889, ">|");
  for (QPushButton* button : {static_cast<QPushButton*>(first_), static_cast<QPushButton*>(previous_),
                              static_cast<QPushButton*>(next_), last_})
    layout->addWidget(button);
  const auto send = [this](int steps) {
    // An empty step function is allowed; the buttons then do nothing.
    if (step_) step_(steps, pane_);
  };
  // The bar does not know how many photographs there are, so it sends a large count and leaves
  // limiting it to the receiver.
  QObject::connect(first_, &QPushButton::clicked, this, [send] { send(-9999); });
  QObject::connect(last_, &QPushButton::clicked, this, [send] { send(9999); });
  previous_->SetCommand([send] { send(-1); });
  next_->SetCommand([send] { send(1); });
  adjustSize();
}

QPushButton* CPaneNavigationBar::Button(int id) const {
  switch (id) {
    case kFirstButton:
      return first_;
    case kPreviousButton:
      return previous_;
    case kNextButton:
      return next_;
    case kLastButton:
      return last_;
    default:
      return nullptr;
  }
}
