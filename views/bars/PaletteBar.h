#pragma once
// The base of the program's bars: a tool bar holding grouped controls, whose
// image buttons are cut from one strip per bar. The buttons and check boxes
// take their enabled and check states from the command router after each
// enabling pass and send their commands through it, so they reach the
// current view, the document or the frame as the menus do.

#include <QAbstractButton>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QToolBar>

#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "views/bars/ButtonImageSet.h"

class CMainStatusBar;
class QBoxLayout;
class QCheckBox;
class QGroupBox;
class QPushButton;

// The resource of a bar picture by its id (":/bars/<id>.png").
QString BarPicturePath(int id);
QString BarPicturePath(const QString& name);

// An image button that draws itself: raised, pushed (checked or pressed,
// with the image one pixel right and down), or inactive with the disabled
// image. While hovered it shows its command's prompt on the status bar.
class CHoverImageButton : public QAbstractButton {
public:
  CHoverImageButton(int id, const QList<QPixmap>& normal, const QList<QPixmap>& disabled, int image,
                    QWidget* parent = nullptr);
  ~CHoverImageButton() override;

  int Id() const { return id_; }
  int ImageIndex() const { return image_; }
  void SetCheck(bool checked);
  bool GetCheck() const { return checked_; }
  bool IsHovering() const { return hovering_; }

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  void EndHover();

  int id_;
  const QList<QPixmap>& normal_;
  const QList<QPixmap>& disabled_;
  int image_;
  bool checked_ = false;
  bool hovering_ = false;
  QPointer<CMainStatusBar> pushedOn_;
};

// A push button drawn from four pictures named by its text followed by "U"
// (up), "D" (down), "F" (focused) and "X" (disabled), sized to them.
class CBitmapButton : public QAbstractButton {
public:
  CBitmapButton(int id, const QString& name, QWidget* parent = nullptr);
  int Id() const { return id_; }
  bool HasFaces() const { return !faces_[0].isNull(); }
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  int id_;
  QPixmap faces_[4];
};

// An image button of a bar's table: its command, its image in the strip,
// and its tip (the string table's when none).
struct ImageButtonEntry {
  int id;
  int image;
  const char* tip = nullptr;
};

class CPaletteBar : public QToolBar {
public:
  // The bar's window id is its template id.
  CPaletteBar(int templateId, Qt::Orientation orientation, QWidget* parent = nullptr);

  int TemplateId() const { return templateId_; }

  // Cuts the strip into cells of cellWidth (square cells of the strip's
  // height when 0); false, with the buttons left blank, when the pictures
  // cannot be read.
  bool LoadButtonImages(int stripId, int maskId, int cellWidth);
  bool LoadButtonImages(const QString& stripFile, const QString& maskFile, int cellWidth);
  const CButtonImageSet& GetImages() const { return images_; }

  // The column of groups and controls of a palette, made on first use.
  QWidget* Body();
  // A titled group of controls, three image buttons to a row, in holder
  // (the body when none).
  QGroupBox* AddGroup(const QString& title, QWidget* holder = nullptr);
  // A new image button for command id in holder's layout; a click sends the
  // command, or runs onClick when given.
  CHoverImageButton* AddHoverButton(int id, int image, QWidget* holder, std::function<void()> onClick = {});
  // The buttons of a table, with their tips.
  void AddHoverButtons(std::span<const ImageButtonEntry> entries, QWidget* holder);
  CHoverImageButton* Button(int id) const;
  const std::vector<CHoverImageButton*>& Buttons() const { return buttons_; }
  // A check box for command id.
  QCheckBox* AddCheckBox(int id, const QString& text, QWidget* holder);
  // A text push button for command id.
  QPushButton* AddPushButton(int id, const QString& text, QWidget* holder);
  // Any other control, at the next place of holder's layout, a whole row
  // wide.
  void AddControl(QWidget* control, QWidget* holder);
  // The send button (5059) from the pictures named base.
  CBitmapButton* AddBitmapButton(int id, const QString& base, QWidget* holder);
  QAbstractButton* CommandControl(int id) const;

  // The tips of the controls; the default gives each image button its tip.
  virtual void InitControls();
  // After each enabling pass: the command controls from the router's state.
  virtual void OnUpdateCmdUI();

protected:
  void SetTip(QWidget* control, const std::string& text);
  void contextMenuEvent(QContextMenuEvent* event) override;

private:
  int templateId_;
  CButtonImageSet images_;
  QWidget* body_ = nullptr;
  std::vector<CHoverImageButton*> buttons_;
  std::map<int, QAbstractButton*> commands_;
};

// The command router's answer for id applied to a control: enabled, and the
// check state when the command gives one.
void ApplyCommandState(QAbstractButton* control, int id);
