// Buddies for the mnemonic marks of labels.

#include "app/core/LabelMnemonics.h"

#include <QBoxLayout>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QTextDocument>
#include <QWidget>

namespace {

// Ties marked labels to the control their key should focus, judging by layout position alone.
// BindLabelMnemonics picks the labels, ControlAfter finds the layout that holds one and looks
// onward from it by the rules of that layout's kind, and FocusTaker decides whether an item there
// qualifies. A search that finds nothing leads to the marks being removed from the text.
bool IsPlain(const QLabel& label) {
  switch (label.textFormat()) {
    case Qt::PlainText: return true;
    case Qt::AutoText: return !Qt::mightBeRichText(label.text());
    default: return false;
  }
}

// A control that can take the focus, itself or inside the item.
QWidget* FocusTaker(QLayoutItem* item) {
  if (!item) return nullptr;
  // A widget item is settled here: one that takes no focus gives null, and its own children are
  // not searched.
  if (QWidget* widget = item->widget())
    return widget->focusPolicy() != Qt::NoFocus && !qobject_cast<QLabel*>(widget) ? widget : nullptr;
  if (QLayout* layout = item->layout())
    for (int i = 0; i < layout->count(); ++i)
      if (QWidget* widget = FocusTaker(layout->itemAt(i))) return widget;
  return nullptr;
}

// The layout that holds widget directly, searched from layout down.
QLayout* Holder(QLayout* layout, QWidget* widget) {
  if (!layout) return nullptr;
  if (layout->indexOf(widget) >= 0) return layout;
  // Only nested layouts are followed; for a widget or spacer item layout() is null, which ends
  // that branch at the first test.
  for (int i = 0; i < layout->count(); ++i)
    if (QLayout* found = Holder(layout->itemAt(i)->layout(), widget)) return found;
  return nullptr;
}

QWidget* ControlAfter(QLabel& label) {
  QWidget* parent = label.parentWidget();
  QLayout* layout = parent ? Holder(parent->layout(), &label) : nullptr;
  if (!layout) return nullptr;
  const int index = layout->indexOf(&label);
  if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(index, &row, &column, &rows, &columns);
    // The search starts past the label's whole span: a label at column 1 that spans 2 columns
    // starts it at 3. An empty cell gives a null item, which FocusTaker accepts.
    for (int c = column + columns; c < grid->columnCount(); ++c)
      if (QWidget* widget = FocusTaker(grid->itemAtPosition(row, c))) return widget;
    return nullptr;
  }
  if (auto* form = qobject_cast<QFormLayout*>(layout)) {
    int row = 0;
    QFormLayout::ItemRole role = QFormLayout::LabelRole;
    form->getWidgetPosition(&label, &row, &role);
    return role == QFormLayout::LabelRole ? FocusTaker(form->itemAt(row, QFormLayout::FieldRole)) : nullptr;
  }
  for (int i = index + 1; i < layout->count(); ++i)
    if (QWidget* widget = FocusTaker(layout->itemAt(i))) return widget;
  return nullptr;
}

}  // namespace

bool HasMnemonicMark(const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'&') continue;
    if (text[i + 1] != u'&') return true;
    // Steps over the second half of a pair, so that "&&x" has no mark while "&&&x" has one, found
    // at its third character.
    ++i;
  }
  return false;
}

QString WithoutMnemonicMarks(const QString& text) {
  QString plain;
  plain.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Skips the mark and keeps what follows it, so "&&&x" becomes "&x"; an "&" at the very end
    // stays.
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    plain.append(text[i]);
  }
  return plain;
}

void BindLabelMnemonics(QWidget* root) {
  if (!root) return;
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (label->buddy() || !IsPlain(*label) || !HasMnemonicMark(label->text())) continue;
    if (QWidget* control = ControlAfter(*label))
      label->setBuddy(control);
    else
      label->setText(WithoutMnemonicMarks(label->text()));
  }
}
