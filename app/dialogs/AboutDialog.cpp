// The about box and the more-information dialog.

#include "app/dialogs/AboutDialog.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

#include "app/core/ProgramFont.h"
#include "app/core/StringTable.h"

// ---- picture buttons

namespace {

// A button drawn from four faces: up, down, focused, disabled.
class CFacesButton : public QAbstractButton {
public:
  explicit CFacesButton(QWidget* parent = nullptr) : QAbstractButton(parent) {}
  // ":/pictures/<name>-up.png" and its -down, -focus and -disabled faces;
  // false when one is missing. The button takes the up face's size.
  bool LoadBitmaps(const QString& name) {
    const QString base = QStringLiteral(":/pictures/") + name;
    up_ = QPixmap(base + QStringLiteral("-up.png"));
    down_ = QPixmap(base + QStringLiteral("-down.png"));
    focus_ = QPixmap(base + QStringLiteral("-focus.png"));
    disabled_ = QPixmap(base + QStringLiteral("-disabled.png"));
    // A pixmap whose resource is missing is null. Without an up face the size given earlier by
    // setGeometry stays, and the result is false.
    if (!up_.isNull()) setFixedSize(up_.deviceIndependentSize().toSize());
    return !up_.isNull() && !down_.isNull() && !focus_.isNull() && !disabled_.isNull();
  }
  // Until an up face is loaded, 16 by 16 is what a layout gets to work with.
  QSize sizeHint() const override { return up_.isNull() ? QSize(16, 16) : up_.deviceIndependentSize().toSize(); }

protected:
  void paintEvent(QPaintEvent*) override {
    // Only the faces are painted, so the text set on the button does not appear on it. The order
    // of the tests sets the priority: disabled hides pressed, and pressed hides focused, since a
    // button held down usually has the focus as well.
    const QPixmap* face = &up_;
    if (!isEnabled())
      face = &disabled_;
    else if (isDown())
      face = &down_;
    else if (hasFocus())
      face = &focus_;
    // A missing state face falls back to the up face, so the button stays visible in that state.
    if (face->isNull()) face = &up_;
    QPainter painter(this);
    painter.drawPixmap(0, 0, *face);
  }

private:
  QPixmap up_, down_, focus_, disabled_;
};

}  // namespace

// ---- the about box

const QSize CAboutDialog::kTemplateClient(666, 530);
const QColor CAboutDialog::kControlBrush(12, 12, 12);

// The sizes come from the arguments, not from the dialog, so the dialog may be resized before or
// after. Example: client 666 by 530 and picture 1332 by 530 give sx 2 and sy 1. A child at (530,
// 470) sized 112 by 30 has its centre at (586, 485), which is 253 right of the old centre 333. The
// new centre is 666 + 253 * 2 = 1172 across, so the child moves to (1116, 470).
void FitChildrenToPicture(QWidget& dialog, QSize client, QSize picture) {
  // A client with no width or height would make the scales below divide by zero; the children then
  // stay where they are.
  if (client.isEmpty()) return;
  const double sx = static_cast<double>(picture.width()) / client.width();
  const double sy = static_cast<double>(picture.height()) / client.height();
  const QPointF oldCentre(client.width() / 2.0, client.height() / 2.0);
  const QPointF newCentre(picture.width() / 2.0, picture.height() / 2.0);
  for (QWidget* child : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // A child that is a window of its own is placed in screen coordinates, so the dialog's scaling
    // does not apply to it.
    if (child->isWindow()) continue;
    const QRect frame = child->geometry();
    // Taken in floating point because QRect::center() gives whole pixels; rounding is left to the
    // final move.
    const QPointF centre(frame.x() + frame.width() / 2.0, frame.y() + frame.height() / 2.0);
    const QPointF moved = newCentre + QPointF((centre.x() - oldCentre.x()) * sx, (centre.y() - oldCentre.y()) * sy);
    child->move(qRound(moved.x() - frame.width() / 2.0), qRound(moved.y() - frame.height() / 2.0));
  }
}

// The controls are made first at their template positions, then OnInitDialog fits them to the
// picture. It must come last because it uses version_, dismiss_ and moreInfo_. Called from a
// constructor, it runs this class's version even when a derived class overrides it.
CAboutDialog::CAboutDialog(QWidget* parent, QPixmap picture, QSize templateClient)
    : CToolTipDialog(parent), picture_(std::move(picture)), templateClient_(templateClient) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  // No title bar shows it; the window lists of the desktop do.
  setWindowTitle(QStringLiteral("About ") + QString::fromStdString(LoadString(57344)));
  // The controls as laid out for the template's client size; fitted to the
  // picture on initialisation.
  resize(templateClient_);
  version_ = new QLabel(QStringLiteral("Version: 2.1"), this);
  version_->setObjectName("5076");
  version_->setGeometry(20, 440, 200, 28);
  moreInfo_ = new CFacesButton(this);
  moreInfo_->setObjectName("1200");
  moreInfo_->setText(QStringLiteral("More Info"));
  moreInfo_->setGeometry(400, 470, 112, 30);
  dismiss_ = new CFacesButton(this);
  dismiss_->setObjectName("1");
  dismiss_->setText(QStringLiteral("Dismiss"));
  dismiss_->setGeometry(530, 470, 112, 30);
  // Focus set before the dialog shows takes effect when its window becomes active, so Space
  // presses this button from the start.
  dismiss_->setFocus();
  connect(dismiss_, &QAbstractButton::clicked, this, [this] { done(1); });
  connect(moreInfo_, &QAbstractButton::clicked, this, [this] { OnMoreInfo(); });
  OnInitDialog();
}

void CAboutDialog::OnInitDialog() {
  CToolTipDialog::OnInitDialog();
  // Without a picture the template size is used, which makes both scales 1 and leaves the controls
  // in place. The size is in device-independent units: a picture of 1332 by 1060 pixels with ratio
  // 2 counts as 666 by 530.
  const QSize pictureSize = picture_.isNull() ? templateClient_ : picture_.deviceIndependentSize().toSize();
  FitChildrenToPicture(*this, templateClient_, pictureSize);
  setFixedSize(pictureSize);
  // White text over the dark brush on every control.
  for (QWidget* child : findChildren<QWidget*>()) {
    // The child's own palette is copied and only these four roles are replaced, so its other
    // colours stay.
    QPalette palette = child->palette();
    palette.setColor(QPalette::Window, kControlBrush);
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Text, Qt::white);
    child->setPalette(palette);
  }
  // A label does not fill its background by default. Without this the brush would not show and the
  // white text would lie directly on the picture, or on paintEvent's white fill when there is
  // none.
  version_->setAutoFillBackground(true);
  QFont font = ProgramFont(20);
  font.setWeight(QFont::Normal);
  version_->setFont(font);
  // The members are plain QAbstractButton pointers because CFacesButton is known only in this
  // source file; the casts hold because the constructor made both objects. Loading comes after the
  // fit and resizes a button from its top left corner, so the position worked out for 112 by 30 is
  // kept whatever size the face has.
  static_cast<CFacesButton*>(dismiss_)->LoadBitmaps(QStringLiteral("dismiss"));
  static_cast<CFacesButton*>(moreInfo_)->LoadBitmaps(QStringLiteral("more-info"));
}

void CAboutDialog::OnMoreInfo() {
  // The about box is the parent and stays open behind; exec returns when the inner dialog closes,
  // and only then is the local object destroyed.
  CMoreInfoDialog info(this);
  info.exec();
}

void CAboutDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  if (!picture_.isNull()) {
    // OnInitDialog makes the dialog as wide as the picture, so x is normally 0; a wider dialog
    // would show the picture centred across and aligned to the top.
    const int x = (width() - static_cast<int>(picture_.deviceIndependentSize().width())) / 2;
    painter.drawPixmap(x, 0, picture_);
  }
}

// ---- the more-information dialog

namespace {

// The notices as the list shows them; none stands for an empty entry.
const char* const kNotices[] = {
    // The trademark line.
    "Zovrin Tavo 3D CX is a trademark of Brelmont, Inc.",
    // The development line.
    "Zovrin Tavo 3D CX was developed by Brelmont, Inc.",
    // The legal notices.
    "Copyright (C) Brelmont, Inc. All rights reserved.\n"
    "This program is protected by copyright law and international treaties.\n"
    "The program is provided \"as is\", without warranty of any kind, express or implied.",
    nullptr,
    // The libraries the program links, with the notices their licences ask for.
    "This program uses the following libraries:\n"
    "Qt 6, Copyright (C) The Qt Company Ltd. and other contributors,\n"
    "  used under the GNU Lesser General Public License version 3.\n"
    "zlib, Copyright (C) 1995-2024 Jean-loup Gailly and Mark Adler.\n"
    "libpng, Copyright (C) 1995-2024 The PNG Reference Library Authors.\n"
    "libtiff, Copyright (C) 1988-1997 Sam Leffler, Copyright (C) 1991-1997 Silicon Graphics, Inc.\n"
    "libjpeg-turbo: this software is based in part on the work of the Independent JPEG Group.\n"
    "lib3ds, Copyright (C) 1996-2008 Jan Eric Kyprianidis,\n"
    "  used under the GNU Lesser General Public License version 2.1.\n"
    "LAPACK and BLAS, Copyright (C) 1992-2023 The University of Tennessee and The University of\n"
    "  Tennessee Research Foundation, The University of California Berkeley and The University\n"
    "  of Colorado Denver, under the modified BSD license.\n"
    "Nettle, Copyright (C) Niels M\xC3\xB6ller and other contributors,\n"
    "  used under the GNU Lesser General Public License version 3.\n"
    "Mesa (OpenGL, GLU and EGL), Copyright (C) 1999-2024 Brian Paul and the Mesa contributors,\n"
    "  under the MIT license; GLU also under the SGI Free Software License B, version 2.0.\n"
    "The full license texts are installed with these libraries.",
    nullptr,
    // Trademark notices.
    "OpenGL and the oval logo are trademarks or registered trademarks of Hewlett Packard\n"
    "  Enterprise in the United States and/or other countries worldwide.\n"
    "Qt is a registered trademark of The Qt Company Ltd. and its subsidiaries.\n"
    "Linux is the registered trademark of Linus Torvalds in the U.S. and other countries.\n"
    "All other trademarks are the property of their respective owners.",
    nullptr,
    // Credits.
    "Credits:\n"
    "The Zovrin Tavo 3D CX team at Brelmont, Inc.\n"
    "With thanks to everyone who builds and maintains the libraries above.",
};

}  // namespace

std::vector<std::string> NoticeLines() {
  std::vector<std::string> lines;
  for (const char* notice : kNotices) {
    // This test must come before the std::string is made, which may not be built from a null
    // pointer.
    if (!notice) {
      lines.emplace_back();
      continue;
    }
    const std::string text = notice;
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = text.find('\n', start);
      // The last piece has no newline after it and runs to the end of the text. A notice ending in
      // a newline would therefore add an empty line.
      lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return lines;
}

CMoreInfoDialog::CMoreInfoDialog(QWidget* parent) : CToolTipDialog(parent) {
  setWindowTitle(QStringLiteral("More information about ") + QString::fromStdString(LoadString(57344)));
  auto* layout = new QVBoxLayout(this);
  product_ = new QLabel(this);
  product_->setObjectName("1301");
  header_ = new QLabel(this);
  header_->setObjectName("1302");
  build_ = new QLabel(this);
  build_->setObjectName("1303");
  QFont bold = product_->font();
  bold.setBold(true);
  product_->setFont(bold);
  layout->addWidget(product_);
  layout->addWidget(header_);
  layout->addWidget(build_);
  list_ = new QListWidget(this);
  list_->setObjectName("1300");
  // The rows must keep the order of NoticeLines, because the empty entries separate the groups.
  list_->setSortingEnabled(false);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  // With no focus on the list, the keyboard stays with the OK button.
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list_->setMinimumSize(640, 300);
  layout->addWidget(list_, 1);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName("1");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, [this] { done(1); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  layout->addLayout(buttons);
  // The labels and the list are still empty here; OnInitDialog fills them and so needs all of them
  // made.
  OnInitDialog();
}

void CMoreInfoDialog::OnInitDialog() {
  CToolTipDialog::OnInitDialog();
  product = LoadString(57344);
  header = "From photographs to textured 3D models";
  char text[64];
  std::snprintf(text, sizeof text, LoadString(109).c_str(), 2, 1);
  build = text;
  // Rows are added without clearing the list, which relies on this running once, from the
  // constructor.
  for (const std::string& line : NoticeLines()) {
    // Passing list_ as the parent both appends the item and hands its ownership to the list.
    auto* item = new QListWidgetItem(QString::fromStdString(line), list_);
    // Enabled alone keeps the text from being greyed while leaving out selecting and editing.
    item->setFlags(Qt::ItemIsEnabled);
  }
  // The labels take copies, so changing the public strings later does not alter what is shown.
  product_->setText(QString::fromStdString(product));
  header_->setText(QString::fromStdString(header));
  build_->setText(QString::fromStdString(build));
}
