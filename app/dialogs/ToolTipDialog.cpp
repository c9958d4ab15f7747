// Tool tips of dialogs and bars.

#include "app/dialogs/ToolTipDialog.h"

#include <QFontMetrics>
#include <algorithm>
#include <QStringList>
#include <QToolTip>

#include "app/core/LabelMnemonics.h"
#include "app/core/StringTable.h"

namespace {

// Fetches a control's tip from the string table and turns it into rich text that Qt breaks at a
// bounded width, and gives dialogs a base whose set-up step binds mnemonics, adds tips and enables
// controls.
constexpr int kMaxTipWidth = 350;

}  // namespace

std::string LoadTipText(int id, bool secondLineOnly) {
  const std::string text = LoadString(id);
  if (!secondLineOnly) return text;
  const auto cut = text.find('\n');
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

QString TipRichText(const std::string& text) {
  const QString plain = QString::fromStdString(text);
  const QFontMetrics metrics(QToolTip::font());
  int widest = 0;
  // The widest single line decides, so a tip of many short lines keeps its own breaks and gets no
  // table.
  for (const QString& line : plain.split('\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
  // Escaping comes first; done after the replacement it would turn the inserted breaks into
  // visible text.
  const QString body = plain.toHtmlEscaped().replace('\n', "<br>");
  // A fixed-width table makes the label wrap its words at that width.
  if (widest > kMaxTipWidth)
    return QString("<table width=\"%1\"><tr><td>%2</td></tr></table>").arg(kMaxTipWidth).arg(body);
  // The enclosing tag makes Qt read the tip as rich text, so escaped characters show as
  // themselves.
  return "<qt>" + body + "</qt>";
}

bool AddToolTip(QWidget* control, int id, bool secondLineOnly) {
  if (!control) return false;
  const std::string text = LoadTipText(id, secondLineOnly);
  if (text.empty()) return false;
  control->setToolTip(TipRichText(text));
  return true;
}

CToolTipDialog::CToolTipDialog(QWidget* parent) : QDialog(parent) {}

void CToolTipDialog::OnInitDialog() {
  BindLabelMnemonics(this);
  AddToolTips();
  EnableControls();
}
