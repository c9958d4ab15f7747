// The main window's status bar.

#include "app/frame/MainStatusBar.h"

#include <QFontMetrics>
#include <QLabel>

#include <algorithm>

#include "app/core/QtText.h"
#include "app/core/StringTable.h"
#include "app/dialogs/ToolTipDialog.h"

namespace {

// Shows a stretching message label and one permanent label per nonzero indicator. ids_ and panes_
// run in parallel, so an index means the same pane in both. The message label follows stack_, but
// ShowText and SetPaneText on the message pane write to it without touching the stack, so the next
// push or effective pop replaces their text.
constexpr int kPanePadding = 3;

}  // namespace

CMainStatusBar::CMainStatusBar(QWidget* parent) : QStatusBar(parent) {
  message_ = new QLabel(this);
  message_->setObjectName("0");
  addWidget(message_, 1);
}

bool CMainStatusBar::Create(QWidget* parent, const int* indicators, int count) {
  if (parent && parentWidget() != parent) setParent(parent);
  setObjectName("59393");
  return SetIndicators(indicators, count);
}

bool CMainStatusBar::SetIndicators(const int* indicators, int count) {
  for (QLabel* pane : panes_)
    if (pane) {
      removeWidget(pane);
      // removeWidget only hides the label, so it has to be deleted as well.
      delete pane;
    }
  ids_.assign(indicators, indicators + std::max(count, 0));
  panes_.assign(ids_.size(), nullptr);
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    // The message pane keeps its index with a null entry, which Pane() turns into message_.
    if (ids_[i] == 0) continue;
    const CommandText text = SplitCommandText(ids_[i]);
    auto* pane = new QLabel(Q(text.prompt), this);
    pane->setObjectName(QString::number(ids_[i]));
    pane->setContentsMargins(kPanePadding, 0, kPanePadding, 0);
    // Without a second line, the whole string serves as the tip.
    const std::string tip = text.tip.empty() ? LoadString(ids_[i]) : text.tip;
    pane->setToolTip(TipRichText(tip));
    addPermanentWidget(pane);
    panes_[i] = pane;
    SizePane(static_cast<int>(i));
  }
  return true;
}

std::string CMainStatusBar::LoadStatusText(int id) {
  const std::string text = LoadString(id == 0 ? 57345 : id);
  return text.substr(0, text.find('\n'));
}

void CMainStatusBar::PushText(int id) {
  stack_.push_back(LoadStatusText(id));
  ShowText(stack_.back());
}

void CMainStatusBar::PopText(int id) {
  if (stack_.size() < 2) return;
  auto remove = std::prev(stack_.end());
  if (id != 0) {
    const std::string text = LoadStatusText(id);
    const auto found = std::find(stack_.rbegin(), stack_.rend(), text);
    // A reverse iterator's base lies one past its element: in A, B, C a search for B has its base
    // at C, so one step back erases B, and C stays shown.
    if (found != stack_.rend()) remove = std::prev(found.base());
  }
  stack_.erase(remove);
  ShowText(stack_.back());
}

void CMainStatusBar::SetBaseText(int id) { SetBaseWords(LoadStatusText(id)); }

void CMainStatusBar::SetBaseWords(const std::string& text) {
  if (stack_.empty())
    stack_.push_back(text);
  else
    stack_.front() = text;
  // With texts pushed above, the new base shows only once they are popped.
  if (stack_.size() == 1) ShowText(text);
}

std::string CMainStatusBar::ShowText(const std::string& text) {
  const std::string previous = message_->text().toStdString();
  message_->setText(Q(text));
  return previous;
}

int CMainStatusBar::GetItemId(int index) const {
  return index >= 0 && index < PaneCount() ? ids_[static_cast<std::size_t>(index)] : -1;
}

int CMainStatusBar::CommandToIndex(int id) const {
  const auto it = std::find(ids_.begin(), ids_.end(), id);
  return it == ids_.end() ? -1 : static_cast<int>(it - ids_.begin());
}

QLabel* CMainStatusBar::Pane(int index) const {
  // Lets index 0 work before any indicators are set.
  if (index == 0 && ids_.empty()) return message_;
  if (index < 0 || index >= PaneCount()) return nullptr;
  QLabel* pane = panes_[static_cast<std::size_t>(index)];
  return pane ? pane : message_;
}

void CMainStatusBar::SetPaneText(int index, const std::string& text) {
  QLabel* pane = Pane(index);
  if (!pane) return;
  pane->setText(Q(text));
  if (pane != message_) SizePane(index);
}

std::string CMainStatusBar::GetPaneText(int index) const {
  QLabel* pane = Pane(index);
  return pane ? pane->text().toStdString() : std::string();
}

void CMainStatusBar::SizePane(int index) {
  QLabel* pane = panes_[static_cast<std::size_t>(index)];
  if (!pane) return;
  // Measured with the bar's own font.
  const QFontMetrics metrics(font());
  // Fixed, so the pane also shrinks with its text: 40 pixels of text give 46.
  pane->setFixedWidth(metrics.horizontalAdvance(pane->text()) + 2 * kPanePadding);
}
