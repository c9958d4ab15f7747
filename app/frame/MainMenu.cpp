// The menus and the accelerator table.

#include "app/frame/MainMenu.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include <map>
#include <utility>

#include "app/core/CommandRouter.h"

namespace {

// Keeps the menus as trees of MenuNode and builds Qt menus from them. BuildMenuBar walks one
// resource and has BuildPopupMenu make each popup, which calls itself for nested ones and takes
// its working items from the router. InstallAccelerators binds keys to commands through the same
// router, independently of the menus. A built menu is a snapshot: SetMenuPopup changes only the
// stored tree, so it has to run before the menu that should show the change is built.
MenuNode Item(std::string caption, int command) { return MenuNode{std::move(caption), command, {}}; }
// No command and no caption is what marks a separator, so a default node is enough.
MenuNode Separator() { return MenuNode{}; }
// Command 0 with a caption is what marks a popup. An empty caption would make the node read as a
// separator and its children would be skipped.
MenuNode Popup(std::string caption, std::vector<MenuNode> children) {
  return MenuNode{std::move(caption), 0, std::move(children)};
}

// The edit menu that every page brings: the page's view takes the commands.
std::vector<MenuNode> EditItems(const char* undo, const char* redo) {
  // Only the undo and redo captions differ between pages; the command numbers are the same, so one
  // set of handlers and keys can serve them.
  return {Item(undo, 57643), Item(redo, 57644), Separator(), Item("&Copy\tCtrl+C", 57634),
          Item("&Paste\tCtrl+V", 57637)};
}

// Made on first use and changed in place by SetMenuPopup. The text after a tab in a caption is
// only displayed; the working keys come from AcceleratorTable, so a changed key has to be changed
// in both. The empty popups at index 0 of 201, 203 and 864 keep the place for the pages' tools
// menus.
std::map<int, std::vector<MenuNode>>& Resources() {
  static std::map<int, std::vector<MenuNode>> resources = {
    {101,
     {
       Popup("&File", {Item("&New\tCtrl+N", 57600), Item("&Open...\tCtrl+O", 57601), Item("&Close", 57602),
                       Item("&Save\tCtrl+S", 57603), Item("Save &As...", 57604), Separator(),
                       Item("&Add Images...", 40004), Item("&Export...\tCtrl+E", 40005),
                       Item("Send Model to &ArtiosCAD", 41252), Separator(), Item("&Print Mat...\tCtrl+P", 40007),
                       Item("Print Pre&view", 57609), Item("Page Set&up...", 57605), Separator(),
                       Item("Recent File", 57616), Item("Recent File", 57617), Item("Recent File", 57618),
                       Item("Recent File", 57619), Separator(), Item("E&xit", 57665)}),
       Popup("&Edit", EditItems("&Undo\tCtrl+Z", "&Redo\tCtrl+Y")),
       Popup("&View", {Item("Mask Palette\tF2", 40041), Item("Model Palette\tF3", 40042),
                       Item("Edit Mar&kers", 40043), Separator(), Item("&Palette", 40030),
                       Item("&Dock Tool Bars", 40032)}),
       Popup("&Processing",
             {Item("&Make All\tCtrl+M", 40100), Separator(), Item("Mask All &Images...\tCtrl+B", 40103),
              Item("Generate &Wireframe...\tCtrl+G", 40104), Item("Generate &Texture Map...\tCtrl+T", 40106),
              Separator(), Item("Calibrate Lens...", 39008), Item("&Re-enter Camera Settings...", 41253),
              Item("&Normalize Colors", 41116), Item("Allow &Holes", 41117), Separator(),
              Item("Se&ttings...", 40006), Item("Recover &Undo History", 40009)}),
       Popup("&Images",
             {Item("&Select All\tCtrl+A", 40011), Item("Select &None", 40012), Separator(),
              Item("&Edit Mask\tEnter", 40220), Item("&View Camera", 40044), Item("&Copy Image", 40223),
              Item("Ali&gn Image...", 40109), Separator(),
              Popup("Image &Type", {Item("&Geometry Only", 40204), Item("&Texture Only", 40205),
                                    Item("&Both Geometry && Texture", 40206), Separator(),
                                    Item("&Reject Images", 40202), Item("&Include Images", 40203)}),
              Popup("Image &Order", {Item("&Highest User Priority", 40209), Item("H&igher User Priority", 40210),
                                     Item("L&ower User Priority", 40211), Item("&Lowest User Priority", 40212),
                                     Item("&Automatic Ordering", 40213)}),
              Popup("&Masking", {Item("&Mask Images...", 40200), Item("&Unmask Images", 40201),
                                 Item("&Clean Masks", 40208), Separator(), Item("&Save Masks...", 40221),
                                 Item("&Load Masks...", 40222)}),
              Separator(), Item("&Delete Images\tCtrl+Del", 40207), Item("&Load Thumbnails\tCtrl+L", 40107),
              Separator(), Item("View Image &Details", 40020), Item("&View Image Thumbnails", 40021)}),
       // The pages put their tools menu here.
       Popup("&Tools", {Item("Tools", -1)}),
       Popup("&Help", {Item("&User Guide...\tF1", 57667), Item("&Quick Start Guide...", 40015), Separator(),
                       Item("&Show the Welcome Dialog...", 41255), Separator(),
                       Item("&About Zovrin Tavo 3D CX...", 57664)}),
     }},
    {201, {Popup("Mask &Tools", {}), Popup("&Edit Mask", EditItems("&Undo Mask Edit\tCtrl+Z", "&Redo\tCtrl+Y"))}},
    {203, {Popup("Model &Tools", {}), Popup("&Edit Model", EditItems("&Undo Model Edit\tCtrl+Z", "&Redo\tCtrl+Y"))}},
    {864, {Popup("Mar&ker Tools", {}), Popup("&Edit Markers", EditItems("&Undo\tCtrl+Z", "&Redo\tCtrl+Y"))}},
  };
  return resources;
}

// Return and Enter in an edit box of the window belong to the edit box (a
// bar's number, a name being changed): they never reach the window's
// accelerators, where Return edits the selected image's mask.
class CEditBoxKeys : public QObject {
public:
  // Being a child of the window, the filter is deleted with it, and Qt then drops it from the
  // application's filters, so window_ is not used after the window is gone.
  explicit CEditBoxKeys(QWidget* window) : QObject(window), window_(window) {}

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Qt sends ShortcutOverride to the focused widget before it tries the shortcuts; this is the
    // one point where a key can still be kept from them.
    if (event->type() != QEvent::ShortcutOverride) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // The filter sees the events of the whole application, including objects that are not widgets
    // and the widgets of dialogs; those pass through untouched.
    if (!widget || widget->window() != window_) return false;
    // A spin box takes the focus itself in place of its inner line edit, and the two text editors
    // share no editor base class, so each kind needs its own test.
    if (!qobject_cast<QLineEdit*>(widget) && !qobject_cast<QAbstractSpinBox*>(widget) &&
        !qobject_cast<QTextEdit*>(widget) && !qobject_cast<QPlainTextEdit*>(widget))
      return false;
    // Accepting makes Qt deliver the key as an ordinary key press instead of a shortcut; returning
    // true keeps later handlers from changing that answer.
    event->accept();
    return true;
  }

private:
  QWidget* window_;
};

}  // namespace

// Looks up with find, as indexing would add an entry for an unknown id. The result refers to the
// live table, so do not hold references to its nodes across a SetMenuPopup, which may move them.
const std::vector<MenuNode>& MenuResource(int id) {
  static const std::vector<MenuNode> none;
  const auto& resources = Resources();
  const auto it = resources.find(id);
  return it == resources.end() ? none : it->second;
}

void SetMenuPopup(int id, std::size_t index, MenuNode popup) {
  std::vector<MenuNode>& popups = Resources()[id];
  // An index past the end fills the gap with blank nodes: index 3 on resource 201, which starts
  // with two popups, gives four entries, with entry 2 blank.
  if (popups.size() <= index) popups.resize(index + 1);
  popups[index] = std::move(popup);
}

QMenu* BuildPopupMenu(const MenuNode& popup, CCommandRouter& router, QWidget* parent) {
  auto* menu = new QMenu(QString::fromStdString(popup.caption), parent);
  for (const MenuNode& node : popup.children) {
    if (node.IsSeparator()) {
      menu->addSeparator();
    } else if (node.IsPopup()) {
      // addMenu does not take ownership; the submenu goes with its parent menu because that is
      // passed as its parent.
      menu->addMenu(BuildPopupMenu(node, router, menu));
    } else if (node.command < 0) {
      // A placeholder item: shown, never enabled.
      menu->addAction(QString::fromStdString(node.caption))->setEnabled(false);
    } else {
      // The action is the router's, not the menu's: the caption is set on it directly, and
      // deleting the menu leaves it alive.
      QAction* action = router.Action(node.command);
      action->setText(QString::fromStdString(node.caption));
      menu->addAction(action);
    }
  }
  // Nested popups get their own watch, since each is built by its own call.
  router.WatchMenu(menu);
  return menu;
}

// Appends to what the bar already holds, so building 201 after 101 puts the mask menus behind the
// main ones.
void BuildMenuBar(QMenuBar* bar, int id, CCommandRouter& router) {
  for (const MenuNode& popup : MenuResource(id)) bar->addMenu(BuildPopupMenu(popup, router, bar));
}

const std::vector<Accelerator>& AcceleratorTable() {
  static const std::vector<Accelerator> table = {
    {QKeySequence(Qt::CTRL | Qt::Key_A), 40011},      {QKeySequence(Qt::CTRL | Qt::Key_B), 40103},
    {QKeySequence(Qt::CTRL | Qt::Key_C), 57634},      {QKeySequence(Qt::CTRL | Qt::Key_Insert), 57634},
    {QKeySequence(Qt::CTRL | Qt::Key_E), 40005},      {QKeySequence(Qt::CTRL | Qt::Key_G), 40104},
    {QKeySequence(Qt::CTRL | Qt::Key_H), 41206},      {QKeySequence(Qt::CTRL | Qt::Key_L), 40107},
    {QKeySequence(Qt::CTRL | Qt::Key_M), 40100},      {QKeySequence(Qt::CTRL | Qt::Key_N), 57600},
    {QKeySequence(Qt::CTRL | Qt::Key_O), 57601},      {QKeySequence(Qt::CTRL | Qt::Key_P), 40007},
    {QKeySequence(Qt::CTRL | Qt::Key_S), 57603},      {QKeySequence(Qt::CTRL | Qt::Key_T), 40106},
    {QKeySequence(Qt::CTRL | Qt::Key_V), 57637},      {QKeySequence(Qt::SHIFT | Qt::Key_Insert), 57637},
    {QKeySequence(Qt::CTRL | Qt::Key_Y), 57644},      {QKeySequence(Qt::CTRL | Qt::Key_Z), 57643},
    {QKeySequence(Qt::ALT | Qt::Key_Backspace), 57643}, {QKeySequence(Qt::Key_F1), 57670},
    {QKeySequence(Qt::SHIFT | Qt::Key_F1), 57669},    {QKeySequence(Qt::Key_F2), 40041},
    {QKeySequence(Qt::Key_F3), 40042},                {QKeySequence(Qt::Key_F5), 41220},
    {QKeySequence(Qt::Key_F6), 41221},                {QKeySequence(Qt::Key_F7), 41222},
    {QKeySequence(Qt::Key_F8), 41223},                {QKeySequence(Qt::Key_F9), 41151},
    {QKeySequence(Qt::Key_F10), 41150},               {QKeySequence(Qt::Key_F11), 41152},
    {QKeySequence(Qt::Key_Return), 40220},            {QKeySequence(Qt::CTRL | Qt::Key_Delete), 40207},
  };
  return table;
}

void InstallAccelerators(QWidget* window, CCommandRouter& router) {
  // Keys are grouped by command because an action takes its shortcuts as one list: 57643 gets
  // Ctrl+Z and Alt+Backspace, in table order. Three commands have two keys, so 32 rows become 29
  // entries.
  std::map<int, QList<QKeySequence>> keys;
  for (const Accelerator& accelerator : AcceleratorTable()) keys[accelerator.command].append(accelerator.key);
  // The keypad's Enter is the same key as Return.
  for (auto& [command, sequences] : keys)
    if (sequences.contains(QKeySequence(Qt::Key_Return))) sequences.append(QKeySequence(Qt::Key_Enter));
  router.SetAccelerators(keys);
  for (const auto& [command, sequences] : keys) {
    QAction* action = router.Action(command);
    // The keys work only while this window is the active one, so a dialog in front does not
    // trigger them.
    action->setShortcutContext(Qt::WindowShortcut);
    // A shortcut fires only if its action is attached to a widget; attaching to the window makes
    // it independent of the menus.
    window->addAction(action);
  }
  // Installed on the application, so edit boxes created later are covered too. Each call adds
  // another filter, so call this once for a window.
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(new CEditBoxKeys(window));
}
