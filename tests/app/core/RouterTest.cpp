// Command routing, sent and posted commands, pumping and registered messages.

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QEventLoop>
#include <QKeySequence>
#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/core/CommandRouter.h"

namespace {

// Runs what is pending on the event loop. One pass may post further events, so several are made;
// processEvents does not wait, so a timer that is not yet due needs a loop of its own.
void Flush() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// The switch has no default, so a compiler can warn when a level is added without a name; the
// empty string covers a value outside the enumeration.
const char* Name(CommandLevel level) {
  switch (level) {
    case CommandLevel::MatView: return "mat view";
    case CommandLevel::Workspace: return "workspace";
    case CommandLevel::CurrentView: return "view";
    case CommandLevel::Document: return "document";
    case CommandLevel::Frame: return "frame";
    case CommandLevel::Application: return "application";
  }
  return "";
}

}  // namespace

// Each row registers one command at several levels and expects the level nearest the start of the
// chain to win, whatever the order of registration: with Frame registered before MatView, 57609
// still goes to the mat view. An empty expected name means that nobody takes the command.
TEST(CommandRouter, FirstHandlerAlongTheChainTakesTheCommand) {
  using L = CommandLevel;
  const struct {
    int id;
    std::vector<L> registered;
    const char* expected;
  } cases[] = {
      {40007, {L::MatView, L::Workspace, L::Document}, "mat view"},
      {57605, {L::MatView, L::Application}, "mat view"},
      {57609, {L::Frame, L::MatView}, "mat view"},
      {40007, {L::Document, L::Frame}, "document"},
      // Only the three print commands visit the mat view.
      {40101, {L::MatView, L::Document}, "document"},
      {40101, {L::MatView}, ""},
      {40100, {L::Workspace, L::CurrentView, L::Document}, "workspace"},
      {40100, {L::Application, L::CurrentView, L::Frame}, "view"},
      {40100, {L::Application, L::Frame}, "frame"},
      {40100, {L::Application}, "application"},
  };
  for (const auto& c : cases) {
    CCommandRouter router;
    std::string got;
    // The level is captured by value because the loop variable is gone by the time Send runs the
    // handler.
    for (L level : c.registered) router.On(level, c.id, [&got, level] { got = Name(level); });
    // The first character of an empty name is the terminating zero, so such a row expects Send to
    // return false.
    EXPECT_EQ(router.Send(c.id), *c.expected != 0) << c.id;
    EXPECT_EQ(got, c.expected) << c.id;
  }
}

TEST(CommandRouter, DisabledCommandsAreNeverDispatched) {
  CCommandRouter router;
  bool wizard = true;
  int added = 0;
  // The document disables Add Images while a wizard runs and otherwise lets
  // the next target decide.
  router.OnUpdate(CommandLevel::Document, 40004, [&](CCmdUI& ui) {
    // This settles the matter for the whole chain: the frame's updater below would enable the
    // command, but the document's refusal stands.
    if (wizard)
      ui.Enable(false);
    else
      ui.ContinueRouting();
  });
  router.On(CommandLevel::Frame, 40004, [&] { ++added; }, [](CCmdUI& ui) { ui.Enable(true); });
  EXPECT_FALSE(router.IsEnabled(40004));
  EXPECT_FALSE(router.Send(40004));
  // Posting is no way round the check: the disabled command is dropped, and the count is still 0
  // after the flush.
  router.Post(40004);
  Flush();
  EXPECT_EQ(added, 0);

  wizard = false;
  EXPECT_TRUE(router.IsEnabled(40004));
  EXPECT_TRUE(router.Send(40004));
  EXPECT_EQ(added, 1);

  // No handler anywhere: disabled.
  EXPECT_FALSE(router.IsEnabled(40005));
  EXPECT_FALSE(router.Send(40005));

  // A target that handles the command itself and lets the next decide:
  // when none does, the command runs there.
  int own = 0;
  router.On(CommandLevel::Document, 40109, [&] { ++own; }, [](CCmdUI& ui) { ui.ContinueRouting(); });
  EXPECT_TRUE(router.IsEnabled(40109));
  EXPECT_TRUE(router.Send(40109));
  EXPECT_EQ(own, 1);
}

// Commands 3 and 1 are posted before 4 is sent, yet 4 runs first because Send does not go through
// the queue. The posted ones follow in posting order once events are processed, giving 4, 3, 1, 2.
TEST(CommandRouter, SentCommandRunsBeforeTheCallReturnsPostedOnesInOrderLater) {
  CCommandRouter router;
  std::vector<int> ran;
  for (int id : {1, 2, 3, 4}) router.On(CommandLevel::Frame, id, [&ran, id] { ran.push_back(id); });
  router.Post(3);
  router.Post(1);
  EXPECT_TRUE(router.Send(4));
  router.Post(2);
  EXPECT_EQ(ran, (std::vector<int>{4}));
  Flush();
  EXPECT_EQ(ran, (std::vector<int>{4, 3, 1, 2}));
}

TEST(CommandRouter, PostedCommandsWaitWhileAnOperationPumps) {
  CCommandRouter router;
  std::vector<std::string> ran;
  router.On(CommandLevel::Frame, 2, [&] { ran.push_back("queued step"); });
  router.On(CommandLevel::Frame, 3, [&] { ran.push_back("later step"); });
  router.On(CommandLevel::Document, 1, [&] {
    ran.push_back("operation starts");
    router.Post(2);
    // The pump handles waiting events, but command 2 is held, because command 1 is still running.
    PumpWaitingMessages();
    {
      // A nested operation pumps as well.
      CPumpScope nested;
      router.Post(3);
      PumpWaitingMessages();
    }
    // The nested scope has ended, but the operation around it has not, so this pump must not
    // release commands 2 and 3 either.
    PumpWaitingMessages();
    ran.push_back("operation ends");
  });
  EXPECT_TRUE(router.Send(1));
  // Both are still held when Send returns; they run from the event loop, in the order they were
  // posted.
  EXPECT_EQ(router.HeldCommands(), 2u);
  Flush();
  EXPECT_EQ(ran, (std::vector<std::string>{"operation starts", "operation ends", "queued step", "later step"}));
  EXPECT_EQ(router.HeldCommands(), 0u);
}

TEST(CommandRouter, ProgressUpdatesPumpAtMostOncePerIntervalButDeliverQueuedCalls) {
  CCommandRouter router;
  struct Counter : QObject {
    int events = 0;
    // Counts only User events. Others go to QObject, which is what runs the queued call made
    // further down.
    bool event(QEvent* e) override {
      if (e->type() != QEvent::User) return QObject::event(e);
      ++events;
      return true;
    }
  } counter;
  int calls = 0;
  const auto interval = std::chrono::milliseconds(kProgressPumpIntervalMs);
  // Lets the interval run out, so that a pump made by an earlier test cannot hold back the first
  // one here.
  std::this_thread::sleep_for(interval + std::chrono::milliseconds(5));

  QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
  EXPECT_TRUE(PumpWaitingMessagesForProgress());
  const auto pumped = std::chrono::steady_clock::now();
  EXPECT_EQ(counter.events, 1);

  // Within the interval: a queued call (a pressed Cancel is one) runs, the
  // rest waits for the next pump.
  QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
  QMetaObject::invokeMethod(&counter, [&] { ++calls; }, Qt::QueuedConnection);
  EXPECT_TRUE(PumpWaitingMessagesForProgress());
  // On a slow machine the interval may already be over and the second call may pump in full, so
  // the count is checked only when the time is known to be short. The queued call must have run in
  // either case.
  if (std::chrono::steady_clock::now() - pumped < interval) {
    EXPECT_EQ(counter.events, 1);
  }
  EXPECT_EQ(calls, 1);

  std::this_thread::sleep_for(interval + std::chrono::milliseconds(5));
  EXPECT_TRUE(PumpWaitingMessagesForProgress());
  // The event held back was delayed, not lost: it arrives once, with the next full pump.
  EXPECT_EQ(counter.events, 2);
}

// Unlike an operation that pumps, a handler with its own event loop does not hold posted commands:
// "print" comes before "dialog closed" although command 1 is still running.
TEST(CommandRouter, AModalLoopIsNotPumping) {
  CCommandRouter router;
  std::vector<std::string> ran;
  router.On(CommandLevel::Frame, 2, [&] { ran.push_back("print"); });
  router.On(CommandLevel::Frame, 1, [&] {
    // A modal dialog runs its own loop; a command posted meanwhile runs in it.
    QEventLoop modal;
    router.Post(2);
    QTimer::singleShot(50, &modal, &QEventLoop::quit);
    modal.exec();
    ran.push_back("dialog closed");
  });
  router.Post(1);
  Flush();
  QEventLoop wait;
  // Longer than the dialog's 50 ms, so everything has run whether command 1 started in the flush
  // or in this loop.
  QTimer::singleShot(200, &wait, &QEventLoop::quit);
  wait.exec();
  EXPECT_EQ(ran, (std::vector<std::string>{"print", "dialog closed"}));
}

TEST(CommandRouter, PostedCommandToADestroyedWindowIsDropped) {
  CCommandRouter router;
  int ran = 0;
  router.On(CommandLevel::Frame, 7, [&] { ++ran; });
  auto window = std::make_unique<QObject>();
  router.SetMainWindow(window.get());
  // Posted without naming a window, and the next one naming it. Both are still pending when the
  // window is destroyed, and neither may run.
  router.Post(7);
  router.Post(7, window.get());
  window.reset();
  Flush();
  EXPECT_EQ(ran, 0);
}

TEST(CommandRouter, GuardedRegistrationEndsWithItsOwner) {
  CCommandRouter router;
  int view = 0, document = 0;
  auto owner = std::make_unique<QObject>();
  // The empty braces leave out the updater; the last argument ties the registration to the owner's
  // lifetime.
  router.On(CommandLevel::CurrentView, 9, [&] { ++view; }, {}, owner.get());
  router.On(CommandLevel::Document, 9, [&] { ++document; });
  router.Send(9);
  owner.reset();
  // With the owner gone the view's handler no longer counts, and the same command goes on to the
  // document.
  router.Send(9);
  EXPECT_EQ(view, 1);
  EXPECT_EQ(document, 1);
}

TEST(CommandRouter, ActionsCarryTheTextsAndFollowTheEnablingPass) {
  CCommandRouter router;
  QAction* make = router.Action(40100);
  EXPECT_EQ(make->text(), "&Make All");
  EXPECT_EQ(make->shortcut(), QKeySequence("Ctrl+M"));
  QAction* cameras = router.Action(40101);
  EXPECT_EQ(cameras->text(), "Calculate camera positions");
  EXPECT_EQ(cameras->statusTip(), "Calculate camera positions");
  EXPECT_EQ(cameras->toolTip(), "Calculate cameras");
  // The router keeps one action for an id, so everything that asks for it shares the same state.
  EXPECT_EQ(router.Action(40101), cameras);

  bool on = false;
  int ran = 0;
  // The handler flips the state and the updater reports it, so the action's check mark comes from
  // the updater and not from the trigger.
  router.On(CommandLevel::Document, 41116, [&] { ++ran; on = !on; }, [&](CCmdUI& ui) { ui.SetCheck(on); });
  QAction* normalise = router.Action(41116);
  EXPECT_TRUE(normalise->isEnabled());
  normalise->trigger();
  EXPECT_EQ(ran, 1);
  // The pass after the dispatch shows the new state.
  EXPECT_TRUE(normalise->isChecked());
  // Command 40100 has no handler in this router, so its action is disabled.
  EXPECT_FALSE(make->isEnabled());
}

namespace {

// Kept outside the receiver so that the count can still be read after the receiver is destroyed.
int g_delivered = 0;
std::thread::id g_deliveredOn;

class Receiver : public QObject, public CMessageReceiver {
public:
  std::intptr_t OnRegisteredMessage(RegisteredMessage message, std::uintptr_t wparam,
                                    std::intptr_t lparam) override {
    ++g_delivered;
    g_deliveredOn = std::this_thread::get_id();
    last = {message, wparam, lparam};
    // A value other than zero, which the test expects back from SendRegisteredMessage.
    return 1;
  }
  std::tuple<RegisteredMessage, std::uintptr_t, std::intptr_t> last{};
};

}  // namespace

TEST(RegisteredMessages, PostedFromAWorkerArriveOnTheGuiThreadAndNotAfterTheReceiverDied) {
  EXPECT_STREQ(RegisteredMessageName(RegisteredMessage::WizardClosed), "ZEL Wizard Closed");
  EXPECT_STREQ(RegisteredMessageName(RegisteredMessage::UpdateSubtaskComplete), "ZEL Update Subtask Complete");

  g_delivered = 0;
  auto receiver = std::make_unique<Receiver>();
  // The worker gets a copy of this pointer, which turns null when the receiver dies, instead of a
  // bare address.
  const QPointer<QObject> guard(receiver.get());
  std::thread worker(
      [guard] { PostRegisteredMessage(guard, RegisteredMessage::UpdateThreadProgress, 40, 2); });
  worker.join();
  // The worker has finished posting, yet nothing has arrived: delivery waits for this thread's
  // event loop.
  EXPECT_EQ(g_delivered, 0);
  Flush();
  EXPECT_EQ(g_delivered, 1);
  EXPECT_EQ(g_deliveredOn, std::this_thread::get_id());
  EXPECT_EQ(receiver->last, std::make_tuple(RegisteredMessage::UpdateThreadProgress, std::uintptr_t{40},
                                            std::intptr_t{2}));

  // A sent message is handled within the call, so the count reaches 2 without a flush.
  EXPECT_EQ(SendRegisteredMessage(receiver.get(), RegisteredMessage::WizardClosed, 0, 0), 1);
  EXPECT_EQ(g_delivered, 2);

  PostRegisteredMessage(guard, RegisteredMessage::WorkerThreadFinished, 0, 1);
  // Destroyed while the message is still pending; the flush must not deliver it, and the count
  // stays at 2.
  receiver.reset();
  Flush();
  EXPECT_EQ(g_delivered, 2);
}
