#pragma once
// Commands by id: one QAction each, handlers along a fixed chain of command
// targets, sent (direct) and posted (queued) commands, the enabling pass, and
// the program's registered messages.

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QMenu;

// The state an update handler gives its command.
class CCmdUI {
public:
  explicit CCmdUI(int id) : id_(id) {}
  int Id() const { return id_; }
  void Enable(bool on = true) { enabled = on; }
  void SetCheck(bool on = true) { checked = on; }
  void SetText(std::string value) { text = std::move(value); }
  // Shows or hides the command's menu items.
  void SetVisible(bool on = true) { visible = on; }
  // Lets the next command target of the chain decide.
  void ContinueRouting() { continueRouting = true; }

  bool enabled = true;
  std::optional<bool> checked;
  std::optional<std::string> text;
  std::optional<bool> visible;
  bool continueRouting = false;

private:
  int id_;
};

// The chain, in routing order. The mat view comes first only for print mat
// (40007), page set-up (57605) and print preview (57609).
enum class CommandLevel { MatView, Workspace, CurrentView, Document, Frame, Application };

class CCommandRouter : public QObject {
public:
  using Handler = std::function<void()>;
  using UpdateHandler = std::function<void(CCmdUI&)>;

  explicit CCommandRouter(QObject* parent = nullptr);
  ~CCommandRouter() override;

  // The router of the running program (the last one made), or none.
  static CCommandRouter* Current();

  // Registers a handler and/or an update handler for id at one place of the
  // chain, replacing what was there. With a guard, the registration ends
  // when the guard is destroyed.
  void On(CommandLevel level, int id, Handler handler, UpdateHandler update = {}, QObject* guard = nullptr);
  void OnUpdate(CommandLevel level, int id, UpdateHandler update, QObject* guard = nullptr);
  void Remove(CommandLevel level, int id);
  void RemoveLevel(CommandLevel level);

  // The state of id after its update chain; a command without any handler
  // is disabled.
  CCmdUI Query(int id) const;
  bool IsEnabled(int id) const { return Query(id).enabled; }

  // Dispatches id now; false when it is disabled or nobody handles it.
  bool Send(int id);
  // Dispatches id from the event loop, in posting order, while receiver (by
  // default the main window) still exists. While an operation pumps the
  // event loop, posted commands wait until the outermost pump has ended.
  // onRefused, when given, runs in place of a command that turns out
  // disabled or unhandled when its turn comes; onReturned, when given, runs
  // once a dispatched command's handler has returned.
  void Post(int id, QObject* receiver = nullptr, std::function<void()> onRefused = {},
            std::function<void()> onReturned = {});
  // Commands posted and not dispatched (or dropped) yet.
  bool HasPostedCommands() const { return posted_ > 0 || !held_.empty(); }
  // Told before (done false) and after (done true) every dispatched
  // command; one observer, an empty function removes it.
  void SetDispatchObserver(std::function<void(int id, bool done)> observer) { observer_ = std::move(observer); }
  void SetMainWindow(QObject* window) { mainWindow_ = window; }
  QObject* MainWindow() const { return mainWindow_.data(); }

  // The action of id, made on first use: text from its menu caption or
  // prompt, tool tip, status tip and shortcut from the string table.
  QAction* Action(int id);
  // Updates every action from its update chain; also when menu is shown.
  void UpdateAll();
  void WatchMenu(QMenu* menu);
  // The accelerator table: once set, every action takes its keys from it
  // alone, and the keys in menu captions are only text.
  void SetAccelerators(std::map<int, QList<QKeySequence>> keys);

  // Called after each enabling pass while guard exists (the status bar's
  // panes follow their commands' texts).
  void AddUpdateListener(std::function<void()> listener, QObject* guard);

  // Counting of operations that pump the event loop.
  void EnterPump() { ++pumpDepth_; }
  void LeavePump();
  int PumpDepth() const { return pumpDepth_; }
  std::size_t HeldCommands() const { return held_.size(); }

  // A request to end the program. Met while an operation pumps, it is
  // recorded (the pumps then answer false) and carried out from the event
  // loop once the operation has returned; commands held meanwhile are
  // dropped. Otherwise the program quits at once.
  void RequestQuit();
  bool QuitPending() const { return quitPending_; }

protected:
  // Holds back the application's quit event while an operation pumps.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  struct Entry {
    Handler handler;
    UpdateHandler update;
    QPointer<QObject> guard;
    bool guarded = false;
  };
  const Entry* Find(CommandLevel level, int id) const;
  std::vector<CommandLevel> Route(int id) const;
  bool Dispatch(int id);
  void Drain();

  std::map<std::pair<CommandLevel, int>, Entry> entries_;
  std::map<int, QAction*> actions_;
  std::optional<std::map<int, QList<QKeySequence>>> accelerators_;
  std::vector<std::pair<QPointer<QObject>, std::function<void()>>> listeners_;
  struct Held {
    QPointer<QObject> receiver;
    int id;
    std::function<void()> onRefused;
    std::function<void()> onReturned;
  };
  std::deque<Held> held_;
  QPointer<QObject> mainWindow_;
  int pumpDepth_ = 0;
  int posted_ = 0;
  std::function<void(int, bool)> observer_;
  bool quitPending_ = false;
  CCommandRouter* previous_ = nullptr;
};

// Sends id now, or posts it as CCommandRouter::Post does, on the running
// program's router; nothing happens without one. SendCommand answers as
// CCommandRouter::Send, false without a router.
bool SendCommand(int id);
void PostCommand(int id, QObject* receiver = nullptr);

// Marks an operation that pumps the event loop for its lifetime.
class CPumpScope {
public:
  explicit CPumpScope(CCommandRouter* router = CCommandRouter::Current());
  ~CPumpScope();
  CPumpScope(const CPumpScope&) = delete;
  CPumpScope& operator=(const CPumpScope&) = delete;

private:
  QPointer<CCommandRouter> router_;
};

// Handles the waiting events, then runs the enabling pass, so that a long
// GUI-thread operation stays painted and cancellable; posted commands wait
// until the operation has ended. False once a quit request was met: the
// program then quits after the operation.
bool PumpWaitingMessages();

// PumpWaitingMessages for a progress update: an operation may report many
// times a second and every pump repaints (on the GL path a whole-window
// flush), so updates pump at most once per kProgressPumpIntervalMs on their
// thread; between pumps only the queued calls are delivered (a pressed
// Cancel is one).
inline constexpr int kProgressPumpIntervalMs = 40;
bool PumpWaitingMessagesForProgress();

// The registered messages, by name: "ZEL Wizard Closed", "ZEL Wizard
// Automate", "ZEL Worker Thread Finished", "ZEL Update Thread Progress",
// "ZEL Update Subtask Complete".
enum class RegisteredMessage {
  WizardClosed,
  WizardAutomate,
  WorkerThreadFinished,
  UpdateThreadProgress,
  UpdateSubtaskComplete
};
const char* RegisteredMessageName(RegisteredMessage message);

// A window that takes registered messages.
class CMessageReceiver {
public:
  virtual ~CMessageReceiver() = default;
  virtual std::intptr_t OnRegisteredMessage(RegisteredMessage message, std::uintptr_t wparam,
                                            std::intptr_t lparam) = 0;
};

// Synchronous delivery on the GUI thread; 0 when the receiver is gone or
// takes no registered messages.
std::intptr_t SendRegisteredMessage(QObject* receiver, RegisteredMessage message, std::uintptr_t wparam,
                                    std::intptr_t lparam);
// Queued delivery from any thread to the GUI thread; dropped when the
// receiver is gone by then. The guard must have been made on the GUI thread.
void PostRegisteredMessage(QPointer<QObject> receiver, RegisteredMessage message, std::uintptr_t wparam,
                           std::intptr_t lparam);
