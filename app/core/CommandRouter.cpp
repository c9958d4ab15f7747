// Command routing, posting and the enabling pass.

#include "app/core/CommandRouter.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMetaObject>
#include <QString>

#include <chrono>

#include "app/core/StringTable.h"

namespace {

// Finds the handler of a command id by walking the command levels in order, and runs it at once or
// from the event loop. Send goes straight to Dispatch; Post queues a call that moves the command
// into held_, which Drain empties in order while pumpDepth_ is zero. A long operation opens a
// CPumpScope, so events are handled while posted commands and quit requests wait for LeavePump.
// After a dispatched handler, UpdateAll sets the actions' states again and calls the listeners.
// The free functions reach the router through g_current.
CCommandRouter* g_current = nullptr;

constexpr CommandLevel kChain[] = {CommandLevel::Workspace, CommandLevel::CurrentView, CommandLevel::Document,
                                   CommandLevel::Frame, CommandLevel::Application};

bool GoesToMatViewFirst(int id) { return id == 40007 || id == 57605 || id == 57609; }

}  // namespace

// Keeps the router that was current before, so that destroying this one can put it back.
CCommandRouter::CCommandRouter(QObject* parent) : QObject(parent), previous_(g_current) {
  g_current = this;
  // The filter is what holds back quit events, so the application object has to exist before the
  // router is made.
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

CCommandRouter::~CCommandRouter() {
  if (g_current == this) g_current = previous_;
}

CCommandRouter* CCommandRouter::Current() { return g_current; }

void CCommandRouter::On(CommandLevel level, int id, Handler handler, UpdateHandler update, QObject* guard) {
  Entry entry;
  entry.handler = std::move(handler);
  entry.update = std::move(update);
  entry.guard = guard;
  // Recorded separately because a null guard pointer alone could mean either no guard was given or
  // the guard has been destroyed.
  entry.guarded = guard != nullptr;
  entries_[{level, id}] = std::move(entry);
  if (guard) {
    connect(guard, &QObject::destroyed, this, [this, level, id] {
      const auto it = entries_.find({level, id});
      // The slot may have been registered again since. An entry without a guard, or with a living
      // one, belongs to that later registration and stays.
      if (it != entries_.end() && it->second.guarded && !it->second.guard) entries_.erase(it);
    });
  }
}

void CCommandRouter::OnUpdate(CommandLevel level, int id, UpdateHandler update, QObject* guard) {
  // An empty handler makes an entry that only decides the state; Dispatch passes over it to the
  // next level.
  On(level, id, Handler(), std::move(update), guard);
}

void CCommandRouter::Remove(CommandLevel level, int id) { entries_.erase({level, id}); }

void CCommandRouter::RemoveLevel(CommandLevel level) {
  for (auto it = entries_.begin(); it != entries_.end();)
    it = it->first.first == level ? entries_.erase(it) : std::next(it);
}

const CCommandRouter::Entry* CCommandRouter::Find(CommandLevel level, int id) const {
  const auto it = entries_.find({level, id});
  // An entry whose guard is gone counts as absent, even if it has not been erased yet.
  if (it == entries_.end() || (it->second.guarded && !it->second.guard)) return nullptr;
  return &it->second;
}

std::vector<CommandLevel> CCommandRouter::Route(int id) const {
  std::vector<CommandLevel> route;
  // For 57605 the route is MatView, Workspace, CurrentView, Document, Frame, Application; for
  // 40041 it starts at Workspace.
  if (GoesToMatViewFirst(id)) route.push_back(CommandLevel::MatView);
  route.insert(route.end(), std::begin(kChain), std::end(kChain));
  return route;
}

CCmdUI CCommandRouter::Query(int id) const {
  // A target that let the next one decide, when none does, leaves the
  // command enabled when it handles it itself.
  bool handled = false;
  for (CommandLevel level : Route(id)) {
    const Entry* entry = Find(level, id);
    if (!entry) continue;
    if (entry->update) {
      CCmdUI ui(id);
      // Copy: the handler may change the registrations.
      const UpdateHandler update = entry->update;
      update(ui);
      if (!ui.continueRouting) return ui;
      handled = handled || static_cast<bool>(entry->handler);
      continue;
    }
    // A handler without an update handler means enabled, and ends the search at this level.
    if (entry->handler) return CCmdUI(id);
  }
  CCmdUI none(id);
  none.enabled = handled;
  return none;
}

bool CCommandRouter::Dispatch(int id) {
  // The state is asked again right before running, so a posted command that was disabled while it
  // waited is refused.
  if (!Query(id).enabled) return false;
  for (CommandLevel level : Route(id)) {
    const Entry* entry = Find(level, id);
    if (!entry || !entry->handler) continue;
    // Copied because the handler may remove or replace its own registration while it runs.
    const Handler handler = entry->handler;
    if (observer_) observer_(id, false);
    handler();
    // The enabling pass comes before the second observer call, so the observer sees the states
    // that result from the command.
    UpdateAll();
    if (observer_) observer_(id, true);
    return true;
  }
  return false;
}

bool CCommandRouter::Send(int id) { return Dispatch(id); }

void CCommandRouter::Post(int id, QObject* receiver, std::function<void()> onRefused,
                          std::function<void()> onReturned) {
  QPointer<QObject> target = receiver ? receiver : mainWindow_.data();
  // Remembers that there was no target to watch at all, as opposed to one that is destroyed before
  // the call arrives: the first still runs, the second drops the command.
  const bool toRouter = !receiver && !mainWindow_;
  QPointer<CCommandRouter> self(this);
  // Counts calls still in Qt's queue. On arrival the command moves from this count to held_, and
  // HasPostedCommands looks at both.
  ++posted_;
  QMetaObject::invokeMethod(
      this,
      [self, target, toRouter, id, onRefused = std::move(onRefused), onReturned = std::move(onReturned)] {
        if (!self) return;
        --self->posted_;
        if (!toRouter && !target) return;
        self->held_.push_back({toRouter ? QPointer<QObject>(self.data()) : target, id, onRefused, onReturned});
        // During a pump the command just stays in held_, and LeavePump schedules the draining.
        if (self->pumpDepth_ == 0) self->Drain();
      },
      Qt::QueuedConnection);
}

void CCommandRouter::Drain() {
  // Re-entered from a dispatched command's own event loop (a modal dialog)
  // it goes on with the next waiting command, in order.
  while (pumpDepth_ == 0 && !held_.empty()) {
    // Copied and removed before the dispatch, because a nested Drain inside the handler must find
    // the next command at the front, not this one again.
    const Held held = held_.front();
    held_.pop_front();
    // The receiver may have died while the command was held; then neither callback runs.
    if (!held.receiver) continue;
    if (Dispatch(held.id)) {
      if (held.onReturned) held.onReturned();
    } else if (held.onRefused) {
      held.onRefused();
    }
  }
}

void CCommandRouter::LeavePump() {
  // Only the outermost scope goes on: from depth 2 the first call leaves 1 and returns, the second
  // reaches 0 and continues. A call at depth 0 changes nothing.
  if (pumpDepth_ == 0 || --pumpDepth_ > 0) return;
  if (quitPending_) {
    // From the event loop: when that is another pump of the same
    // operation, the request stays recorded until the operation returns.
    quitPending_ = false;
    QMetaObject::invokeMethod(this, [this] { RequestQuit(); }, Qt::QueuedConnection);
    return;
  }
  // Queued, so the held commands run after the operation has returned to the event loop and not
  // inside its last pump.
  if (!held_.empty()) QMetaObject::invokeMethod(this, [this] { Drain(); }, Qt::QueuedConnection);
}

void CCommandRouter::RequestQuit() {
  if (pumpDepth_ > 0) {
    quitPending_ = true;
    return;
  }
  // Commands still waiting must not run while the program ends.
  held_.clear();
  QCoreApplication::quit();
}

bool CCommandRouter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() && pumpDepth_ > 0) {
    quitPending_ = true;
    // Returning true swallows the event; the recorded request takes its place.
    return true;
  }
  return QObject::eventFilter(watched, event);
}

QAction* CCommandRouter::Action(int id) {
  const auto it = actions_.find(id);
  // Each id has one action, shared by the menus and bars that ask for it, so a state set by
  // UpdateAll shows in all of them.
  if (it != actions_.end()) return it->second;
  const CommandText text = SplitCommandText(id);
  const std::string caption = LoadCaption(id);
  const auto tab = caption.find('\t');
  // The caption's part after the tab is the key text. Without a tab, find gives npos and substr
  // returns the whole caption.
  const std::string shown = !caption.empty() ? caption.substr(0, tab) : text.prompt;
  auto* action = new QAction(QString::fromStdString(shown), this);
  action->setStatusTip(QString::fromStdString(text.prompt));
  // Context help on a menu item shows its prompt.
  action->setWhatsThis(QString::fromStdString(text.prompt));
  action->setToolTip(QString::fromStdString(text.tip.empty() ? text.prompt : text.tip));
  if (accelerators_) {
    // Once a table is set, an id missing from it gets no shortcut, even if its caption names one.
    const auto keys = accelerators_->find(id);
    if (keys != accelerators_->end()) action->setShortcuts(keys->second);
  } else if (tab != std::string::npos) {
    action->setShortcut(QKeySequence::fromString(QString::fromStdString(caption.substr(tab + 1))));
  }
  connect(action, &QAction::triggered, this, [this, id] { Send(id); });
  actions_[id] = action;
  // Sets the enabled state at once; check mark, text and visibility follow with the next
  // UpdateAll.
  const CCmdUI ui = Query(id);
  action->setEnabled(ui.enabled);
  return action;
}

void CCommandRouter::UpdateAll() {
  for (const auto& [id, action] : actions_) {
    const CCmdUI ui = Query(id);
    action->setEnabled(ui.enabled);
    // The optional fields change the action only when the update handler set them; otherwise the
    // last state remains.
    if (ui.checked) {
      action->setCheckable(true);
      action->setChecked(*ui.checked);
    }
    if (ui.text) action->setText(QString::fromStdString(*ui.text));
    if (ui.visible) action->setVisible(*ui.visible);
  }
  // Listeners whose guard has been destroyed are dropped here, and so is one registered with a
  // null guard.
  std::erase_if(listeners_, [](const auto& listener) { return !listener.first; });
  // Works on a copy because a listener may add another one; the guard is tested again since an
  // earlier listener may have destroyed it.
  const auto listeners = listeners_;
  for (const auto& [guard, listener] : listeners)
    if (guard) listener();
}

void CCommandRouter::SetAccelerators(std::map<int, QList<QKeySequence>> keys) {
  accelerators_ = std::move(keys);
  for (const auto& [id, action] : actions_) {
    const auto found = accelerators_->find(id);
    // An empty list takes away keys that an action got earlier from its caption or a previous
    // table.
    action->setShortcuts(found != accelerators_->end() ? found->second : QList<QKeySequence>());
  }
}

void CCommandRouter::AddUpdateListener(std::function<void()> listener, QObject* guard) {
  listeners_.emplace_back(guard, std::move(listener));
}

void CCommandRouter::WatchMenu(QMenu* menu) { connect(menu, &QMenu::aboutToShow, this, [this] { UpdateAll(); }); }

bool SendCommand(int id) {
  CCommandRouter* router = CCommandRouter::Current();
  return router != nullptr && router->Send(id);
}

void PostCommand(int id, QObject* receiver) {
  if (CCommandRouter* router = CCommandRouter::Current()) router->Post(id, receiver);
}

CPumpScope::CPumpScope(CCommandRouter* router) : router_(router) {
  // Entering is skipped without a router. The QPointer also skips the matching LeavePump if the
  // router dies inside the scope.
  if (router_) router_->EnterPump();
}

CPumpScope::~CPumpScope() {
  if (router_) router_->LeavePump();
}

bool PumpWaitingMessages() {
  CCommandRouter* router = CCommandRouter::Current();
  CPumpScope scope(router);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (!router) return true;
  router->UpdateAll();
  // Read while scope is still open: its destructor may run the outermost LeavePump, which clears
  // the pending flag.
  return !router->QuitPending();
}

bool PumpWaitingMessagesForProgress() {
  using Clock = std::chrono::steady_clock;
  thread_local Clock::time_point last{};
  const Clock::time_point now = Clock::now();
  // The zero time marks a thread's first call, which pumps fully. After a pump that ended at 100
  // ms, a call at 130 ms delivers only queued calls and one at 145 ms pumps again.
  if (last != Clock::time_point{} && now - last < std::chrono::milliseconds(kProgressPumpIntervalMs)) {
    // Between pumps only the queued calls run (a pressed Cancel, a worker's
    // report), which paint nothing themselves.
    CCommandRouter* router = CCommandRouter::Current();
    CPumpScope scope(router);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    return !router || !router->QuitPending();
  }
  const bool result = PumpWaitingMessages();
  // Taken after the pump, so a slow repaint does not use up the interval before the next one.
  last = Clock::now();
  return result;
}

const char* RegisteredMessageName(RegisteredMessage message) {
  switch (message) {
    case RegisteredMessage::WizardClosed: return "ZEL Wizard Closed";
    case RegisteredMessage::WizardAutomate: return "ZEL Wizard Automate";
    case RegisteredMessage::WorkerThreadFinished: return "ZEL Worker Thread Finished";
    case RegisteredMessage::UpdateThreadProgress: return "ZEL Update Thread Progress";
    case RegisteredMessage::UpdateSubtaskComplete: return "ZEL Update Subtask Complete";
  }
  return "";
}

std::intptr_t SendRegisteredMessage(QObject* receiver, RegisteredMessage message, std::uintptr_t wparam,
                                    std::intptr_t lparam) {
  // QObject and CMessageReceiver are unrelated bases of a window, so the cast has to go through
  // the object's runtime type. A null receiver gives null and the answer 0.
  auto* target = dynamic_cast<CMessageReceiver*>(receiver);
  return target ? target->OnRegisteredMessage(message, wparam, lparam) : 0;
}

void PostRegisteredMessage(QPointer<QObject> receiver, RegisteredMessage message, std::uintptr_t wparam,
                           std::intptr_t lparam) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  // With the application object as context, the call runs on that object's thread, whichever
  // thread posted it.
  QMetaObject::invokeMethod(
      app,
      [receiver, message, wparam, lparam] {
        if (receiver) SendRegisteredMessage(receiver.data(), message, wparam, lparam);
      },
      Qt::QueuedConnection);
}
