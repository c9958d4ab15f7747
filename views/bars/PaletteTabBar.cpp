/*
 * Shows a row of tabs and turns clicks on them into commands. Tab i belongs to commands_[i], and
 * clicks, selection and lookup all rely on that pairing, so tabs must be added through AddTab and
 * not moved or removed by other means.
 */
#include "views/bars/PaletteTabBar.h"

#include <QContextMenuEvent>
#include <QMenu>

#include "app/core/CommandRouter.h"
#include "app/core/StringTable.h"
#include "app/frame/MainMenu.h"

CPaletteTabBar::CPaletteTabBar(QWidget* parent) : QTabBar(parent) {
  setObjectName("PaletteTabBar");
  setProperty("templateId", kTemplate);
  setFocusPolicy(Qt::NoFocus);
  setDrawBase(true);
  setExpanding(false);
}

// Call it once: a second call would connect again and post each command twice.
bool CPaletteTabBar::Create() {
  // The user's choice goes to the frame as the tab's command; the page
  // switch then selects the tab.
  connect(this, &QTabBar::tabBarClicked, this, [this](int index) {
    // Qt reports -1 for a click beside the tabs.
    if (index < 0 || index >= static_cast<int>(commands_.size())) return;
    PostCommand(commands_[static_cast<std::size_t>(index)]);
  });
  return true;
}

void CPaletteTabBar::AddTab(int labelId, int command) {
  const int index = addTab(QString::fromStdString(LoadString(labelId)));
  commands_.push_back(command);
  // After several calls the tab added last is the selected one.
  setCurrentIndex(index);
}

void CPaletteTabBar::SelectTab(int command) {
  for (std::size_t i = 0; i < commands_.size(); ++i)
    if (commands_[i] == command) setCurrentIndex(static_cast<int>(i));
  update();
}

int CPaletteTabBar::GetSelectedCommand() const {
  const int index = currentIndex();
  return index < 0 || index >= static_cast<int>(commands_.size()) ? 0 : commands_[static_cast<std::size_t>(index)];
}

void CPaletteTabBar::contextMenuEvent(QContextMenuEvent* event) {
  CCommandRouter* router = CCommandRouter::Current();
  const auto& popups = MenuResource(101);
  // Accepted before the checks, so the event stops here even when no menu can be shown.
  event->accept();
  if (!router || popups.size() < 3) return;
  auto* owner = qobject_cast<QWidget*>(router->MainWindow());
  QMenu* menu = BuildPopupMenu(popups[2], *router, owner ? owner : window());
  // popup() returns at once, so the menu must outlive this function and deletes itself when
  // closed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setObjectName("TabBarViewMenu");
  menu->popup(event->globalPos());
}
