// The workspace's pages, palette bars and tab bar.

#include "app/frame/Workspace.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolBar>

#include "app/core/CommandRouter.h"
#include "app/core/StringTable.h"
#include "app/core/ZELApp.h"
#include "app/frame/FrameSlots.h"
#include "app/frame/MainMenu.h"
#include "app/frame/ZELAppFrame.h"

namespace {

// These tables and kPages share one index: 0 is page 40041, 1 is 40042 and 2 is 40043. IndexOfPage
// turns a page id into that index, so a new order must be made in all of them together. The tabs
// follow an order of their own, kTabPages.
constexpr FrameSlot kViewSlots[3] = {FrameSlot::MaskView, FrameSlot::ModelView, FrameSlot::MarkerView};
constexpr FrameSlot kPaletteSlots[3] = {FrameSlot::MaskPalette, FrameSlot::ModelPalette, FrameSlot::MarkerPalette};
constexpr int kMenuResources[3] = {201, 203, 864};
constexpr const char* kPaletteNames[3] = {"MaskPaletteBar", "ModelPaletteBar", "MarkerBar"};

// A palette bar is a tool bar of the workspace; a widget of another kind is
// carried by one.
QToolBar* AsToolBar(QWidget* widget, QWidget* parent, const char* name) {
  auto* bar = dynamic_cast<QToolBar*>(widget);
  if (!bar) {
    bar = new QToolBar(parent);
    // The new bar becomes the widget's parent, so hiding or docking the bar carries the widget
    // along.
    bar->addWidget(widget);
  }
  // Qt tells tool bars apart by object name when a main window's state is saved or restored, so
  // each bar needs a name of its own.
  bar->setObjectName(name);
  return bar;
}

// A view that is not a CWorkspacePage, or a null one, is passed over without notice.
void Activate(QWidget* view, bool activate) {
  if (auto* page = dynamic_cast<CWorkspacePage*>(view)) page->OnActivateView(activate);
}

}  // namespace

// Gives -1 for an id that is no page; callers test for it before they index a table.
int CWorkspace::IndexOfPage(int page) {
  for (int i = 0; i < 3; ++i)
    if (kPages[i] == page) return i;
  return -1;
}

int CWorkspace::MenuResourceOfPage(int page) {
  const int index = IndexOfPage(page);
  return index < 0 ? 0 : kMenuResources[index];
}

CWorkspace::CWorkspace(CZELDoc* document, CCommandRouter* router, QWidget* parent)
    : QMainWindow(parent), document_(document), router_(router) {
  // A QMainWindow makes itself a top-level window; this turns it back into a plain child that can
  // sit as a pane in its parent.
  setWindowFlags(Qt::Widget);
  setObjectName("Workspace");
}

CWorkspace::~CWorkspace() {
  // Runs before the base class deletes the child widgets, so a view that is a child still exists
  // here. Should the view have gone earlier, the QPointer is null.
  if (currentView_) Activate(currentView_, false);
}

bool CWorkspace::Create() {
  // The client: the mask view current and visible, the others hidden.
  stack_ = new QStackedWidget(this);
  for (int i = 0; i < 3; ++i) {
    views_[i] = MakeFrameSlot(kViewSlots[i], {stack_, nullptr, document_, router_});
    if (!views_[i]) return false;
    stack_->addWidget(views_[i]);
  }
  stack_->setCurrentWidget(views_[0]);
  currentView_ = views_[0];
  setCentralWidget(stack_);

  // The tab bar, then the marker, mask and model palette bars, all hidden
  // until the first page is chosen.
  tabBar_ = MakeFrameSlot(FrameSlot::TabBar, {this, nullptr, document_, router_});
  if (!tabBar_) return false;
  // With no tab bar registered, the widget just made is dropped and a plain QTabBar takes its
  // place.
  if (!IsFrameSlotRegistered(FrameSlot::TabBar)) {
    delete tabBar_;
    auto* tabs = new QTabBar(this);
    for (int page : kTabPages) {
      const int text = page == 40043 ? 30307 : page == 40041 ? 30300 : 30301;
      tabs->addTab(QString::fromStdString(LoadString(text)));
    }
    tabs->setCurrentIndex(-1);
    // tabBarClicked comes from the mouse only, not from setCurrentIndex, and gives -1 beside the
    // tabs. The click is sent as a command: tab 0 sends 40043, which reaches OnShowPage through
    // the router.
    QObject::connect(tabs, &QTabBar::tabBarClicked, this, [this](int index) {
      if (index >= 0 && index <= 2 && router_) router_->Send(kTabPages[index]);
    });
    tabBar_ = tabs;
  }
  tabToolBar_ = AsToolBar(tabBar_, this, "PaletteTabBar");
  tabToolBar_->setMovable(false);
  addToolBar(Qt::TopToolBarArea, tabToolBar_);
  for (int i : {2, 0, 1}) {
    // The views must be made before this loop, as each palette is handed the view of its own page.
    QWidget* bar = MakeFrameSlot(kPaletteSlots[i], {this, views_[i], document_, router_});
    if (!bar) return false;
    palettes_[i] = AsToolBar(bar, this, kPaletteNames[i]);
    addToolBar(Qt::LeftToolBarArea, palettes_[i]);
    palettes_[i]->hide();
  }
  // Zero means no page chosen yet, although the mask view is already current. A first
  // OnShowPage(40041) therefore passes the same-page test and brings the palette and menus, while
  // the view switch is skipped.
  currentPage_ = 0;
  RegisterCommands();
  return true;
}

void CWorkspace::RegisterCommands() {
  CCommandRouter* router = router_;
  if (!router) return;
  for (int page : kPages)
    router->On(
        CommandLevel::Workspace, page, [this, page] { OnShowPage(page); },
        [this, page](CCmdUI& ui) { ui.SetCheck(currentPage_ == page); }, this);
  router->On(
      CommandLevel::Workspace, 40030, [this] { TogglePalette(); },
      [this](CCmdUI& ui) {
        // Before the first page is shown there is no current palette, so the command is disabled
        // and unchecked.
        ui.Enable(currentPalette_ != nullptr);
        ui.SetCheck(currentPalette_ != nullptr && paletteVisible_);
      },
      this);
  router->On(CommandLevel::Workspace, 40032, [this] { DockToolBars(); }, {}, this);
}

QToolBar* CWorkspace::GetCurrentPaletteBar() const { return currentPalette_; }

QWidget* CWorkspace::ViewOfPage(int page) const {
  const int index = IndexOfPage(page);
  return index < 0 ? nullptr : views_[index];
}

QToolBar* CWorkspace::PaletteBarOfPage(int page) const {
  const int index = IndexOfPage(page);
  return index < 0 ? nullptr : palettes_[index];
}

void CWorkspace::OnShowPage(int page) {
  const int index = IndexOfPage(page);
  if (index < 0 || page == currentPage_) return;
  QWidget* view = views_[index];
  QToolBar* palette = palettes_[index];

  // The view.
  QWidget* previous = currentView_;
  if (previous != view) {
    // The old view is told before the stack switches; the new one is told only after its palette
    // and menus are in place.
    if (previous) Activate(previous, false);
    stack_->setCurrentWidget(view);
    currentView_ = view;
  }
  // Set before UpdateAll runs at the end, because the page commands take their check marks from
  // it.
  currentPage_ = page;

  // The palette bar: shown only while the palette is visible, but the
  // page's bar becomes current either way.
  if (palette != currentPalette_) {
    if (paletteVisible_) {
      if (currentPalette_) currentPalette_->hide();
      palette->show();
      palette->update();
    }
    currentPalette_ = palette;
  }

  // The page's menus on the main window.
  if (auto* frame = dynamic_cast<CZELAppFrame*>(window())) frame->SetPaletteMenus(kMenuResources[index]);

  // The view becomes the active one, and the tab follows.
  if (previous != view) Activate(view, true);
  view->setFocus(Qt::OtherFocusReason);
  if (auto* tabs = dynamic_cast<QTabBar*>(tabBar_)) {
    for (int i = 0; i < 3; ++i)
      if (kTabPages[i] == page) {
        // Keeps the tab bar's currentChanged from going out for a change that follows the page.
        // The tab is looked up by id: page 40042 is view 1 but tab 2.
        const QSignalBlocker block(tabs);
        tabs->setCurrentIndex(i);
      }
  }
  view->update();
  if (router_) router_->UpdateAll();
}

void CWorkspace::TogglePalette() {
  // The flag changes even without a current palette; OnShowPage reads it when it brings the next
  // page's bar.
  paletteVisible_ = !paletteVisible_;
  if (currentPalette_) currentPalette_->setVisible(paletteVisible_);
}

void CWorkspace::DockToolBars() {
  const auto dock = [this](QToolBar* bar, Qt::ToolBarArea area) {
    // isHidden gives the bar's own state. isVisible would also be false while the workspace is off
    // screen, and the bar would then be left hidden.
    const bool visible = !bar->isHidden();
    addToolBar(area, bar);
    bar->setVisible(visible);
  };
  dock(tabToolBar_, Qt::TopToolBarArea);
  for (int i : {2, 0, 1}) dock(palettes_[i], Qt::LeftToolBarArea);
}

QMenu* CWorkspace::createPopupMenu() {
  // The third popup of menu 101 is the one used; without it or a router there is no context menu.
  const auto& popups = MenuResource(101);
  if (!router_ || popups.size() < 3) return nullptr;
  return BuildPopupMenu(popups[2], *router_, this);
}

void CWorkspace::contextMenuEvent(QContextMenuEvent* event) {
  // The "&View" menu of the main menu, owned by the main window.
  QMenu* menu = createPopupMenu();
  if (!menu) return;
  // popup returns at once, so the menu must outlive this call and deletes itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
  event->accept();
}
