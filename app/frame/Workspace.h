#pragma once
// The workspace: the lower pane of the project frame. It holds the three
// working views (mask painting, model editing, markers), one shown at a
// time, the palette bar of each, and the tab bar that switches between them;
// a page switch also brings the page's two menus to the main window. It
// hands its views and bars the project document and command router it was
// made with.

#include <QMainWindow>
#include <QPointer>

class CCommandRouter;
class CZELDoc;
class QStackedWidget;
class QToolBar;

class CWorkspace : public QMainWindow {
public:
  // The page commands, in the order of the views.
  static constexpr int kPages[3] = {40041, 40042, 40043};
  // The tab of each page, left to right: markers, mask, model.
  static constexpr int kTabPages[3] = {40043, 40041, 40042};
  // The menu resource each page brings to the main window.
  static int MenuResourceOfPage(int page);

  // document and router: the project frame's (none when it has none).
  CWorkspace(CZELDoc* document, CCommandRouter* router, QWidget* parent = nullptr);
  ~CWorkspace() override;

  // Makes the views, the tab bar and the palette bars; false when one of
  // them cannot be made.
  bool Create();

  // 40041 mask, 40042 model, 40043 markers; the same page again does
  // nothing.
  void OnShowPage(int page);
  int GetCurrentPage() const { return currentPage_; }
  QWidget* GetCurrentView() const { return currentView_; }
  QToolBar* GetCurrentPaletteBar() const;
  // The view and palette bar of a page; none for another id.
  QWidget* ViewOfPage(int page) const;
  QToolBar* PaletteBarOfPage(int page) const;
  QWidget* TabBar() const { return tabBar_; }
  QToolBar* TabToolBar() const { return tabToolBar_; }

  // 40030: shows or hides the current palette bar.
  void TogglePalette();
  bool IsPaletteVisible() const { return paletteVisible_; }
  // 40032: the palette bars and the tab bar back at their places.
  void DockToolBars();

  // The context menu: the main menu's "&View".
  QMenu* createPopupMenu() override;

protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

private:
  static int IndexOfPage(int page);
  void RegisterCommands();

  CZELDoc* document_;
  CCommandRouter* router_;
  QStackedWidget* stack_ = nullptr;
  QWidget* views_[3] = {nullptr, nullptr, nullptr};
  QToolBar* palettes_[3] = {nullptr, nullptr, nullptr};
  QWidget* tabBar_ = nullptr;
  QToolBar* tabToolBar_ = nullptr;
  int currentPage_ = 0;
  QPointer<QWidget> currentView_;
  QPointer<QToolBar> currentPalette_;
  bool paletteVisible_ = true;
};
