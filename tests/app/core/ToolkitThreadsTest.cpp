// The toolkit's drawing threads kept from the start: whatever handing a task
// to the pool throws, no task is left held (the pool would wait for it for
// ever when the program ends), and the toolkit's messages go where they went.

#include <gtest/gtest.h>

#include <QThreadPool>
#include <QtGlobal>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/core/ToolkitThreads.h"

namespace {

void OwnHandler(QtMsgType, const QMessageLogContext&, const QString&) {}

TEST(ToolkitThreads, AStartThatThrowsAfterTheFirstTaskLeavesNoTaskHeld) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string cause;  // empty: the exception goes on to the caller
  };
  const Case cases[] = {
      {"no memory", [] { throw std::bad_alloc(); },
       "the toolkit's drawing threads could not be started (1 of 2): not enough memory or no thread left"},
      {"no thread", [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
       "the toolkit's drawing threads could not be started (1 of 2): not enough memory or no thread left"},
      {"another failure", [] { throw std::runtime_error("odd"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Left behind when a task stays held: its destructor would wait for ever.
    auto* pool = new QThreadPool;
    int starts = 0;
    const ToolkitTaskStart start = [&](QThreadPool& p, std::function<void()> task) {
      if (starts++ > 0) c.fail();
      p.start(std::move(task));
    };
    const QtMessageHandler before = qInstallMessageHandler(OwnHandler);
    std::string cause;
    std::string thrown;
    try {
      cause = KeepToolkitThreads(*pool, 2, start);
    } catch (const std::exception& e) {
      thrown = e.what();
    }
    EXPECT_EQ(qInstallMessageHandler(before), &OwnHandler) << "the message handler is put back";
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(cause, c.cause);
    EXPECT_EQ(thrown.empty(), !c.cause.empty()) << thrown;
    const bool done = pool->waitForDone(10000);
    EXPECT_TRUE(done) << "a task is still held";
    if (done) delete pool;
  }
}

}  // namespace
