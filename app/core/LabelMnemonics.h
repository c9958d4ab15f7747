#pragma once
// Mnemonic marks ("&") in the texts of labels. A label shows its mark as a
// mnemonic only when it has a buddy, the control its key moves to; without
// one Qt draws the "&" as it is.

#include <QString>

class QLabel;
class QWidget;

// Whether a plain text carries a mnemonic mark: an "&" before another
// character than "&" ("&&" is an ampersand).
bool HasMnemonicMark(const QString& text);
// The text as it reads without its marks: "&x" becomes "x", "&&" "&".
QString WithoutMnemonicMarks(const QString& text);

// Every label under root whose plain text carries a mark and that has no
// buddy gets as its buddy the control that follows it in its layout (the
// next cell of its grid row, the next item of its box, its form row's
// field), as a dialog's static text moves the focus to the control after
// it. A label with nothing to take its key loses its marks.
void BindLabelMnemonics(QWidget* root);
