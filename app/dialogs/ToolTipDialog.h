#pragma once
// The dialog base with tool tips that the shell's dialogs share, and the
// tool-tip helpers that dialogs and bars use.

#include <QDialog>

#include <string>

// The string of id; with secondLineOnly and a line break in it, only the
// text after the first line break.
std::string LoadTipText(int id, bool secondLineOnly = false);

// A tip as shown: rich text, broken into lines no wider than 350 pixels.
QString TipRichText(const std::string& text);

// Sets the control's tool tip from LoadTipText; false when there is no
// control or no text.
bool AddToolTip(QWidget* control, int id, bool secondLineOnly = false);

class CToolTipDialog : public QDialog {
public:
  explicit CToolTipDialog(QWidget* parent = nullptr);

  // Gives the labels' mnemonics their controls, adds the tips, then sets
  // which controls can be used. Runs before the dialog first shows.
  virtual void OnInitDialog();

protected:
  virtual void AddToolTips() {}
  virtual void EnableControls() {}
};
