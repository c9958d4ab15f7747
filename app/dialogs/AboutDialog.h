#pragma once
// The about box: the program's picture with the version line and two
// picture buttons (dismiss, more information); and the more-information
// dialog with the program's notices.

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <string>
#include <vector>

#include "app/dialogs/ToolTipDialog.h"

class QLabel;
class QListWidget;

// Moves every child of dialog so that the offset of its centre from the
// centre of client is scaled by picture.width() / client.width() across and
// picture.height() / client.height() down, about the picture's centre; each
// child keeps its size.
void FitChildrenToPicture(QWidget& dialog, QSize client, QSize picture);

class CAboutDialog : public CToolTipDialog {
public:
  // The client size the controls are laid out for.
  static const QSize kTemplateClient;
  // The brush behind the controls.
  static const QColor kControlBrush;

  explicit CAboutDialog(QWidget* parent = nullptr, QPixmap picture = QPixmap(QStringLiteral(":/pictures/splash.png")),
                        QSize templateClient = kTemplateClient);

  void OnInitDialog() override;
  // 1200: the more-information dialog, modally.
  void OnMoreInfo();

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QPixmap picture_;
  QSize templateClient_;
  QLabel* version_ = nullptr;
  QAbstractButton* dismiss_ = nullptr;
  QAbstractButton* moreInfo_ = nullptr;
};

// The program's notices, one list entry per line, in the list's order: the
// trademark line, the development line, the legal notices, an empty entry,
// the acknowledgements of the libraries the program uses, an empty entry,
// the trademark notices, an empty entry, the credits.
std::vector<std::string> NoticeLines();

class CMoreInfoDialog : public CToolTipDialog {
public:
  explicit CMoreInfoDialog(QWidget* parent = nullptr);

  void OnInitDialog() override;

  std::string product;
  std::string header;
  std::string build;

private:
  QLabel* product_ = nullptr;
  QLabel* header_ = nullptr;
  QLabel* build_ = nullptr;
  QListWidget* list_ = nullptr;
};
