#include "app/core/ToolkitThreads.h"

#include <QString>
#include <QThreadPool>
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

namespace {

// The toolkit says a thread it could not start, and goes on.
std::atomic<int> g_refusedThreads{0};
QtMessageHandler g_handlerBefore = nullptr;

void CountRefusedThreads(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QLatin1String("QThread::start: Thread creation error"))) ++g_refusedThreads;
  if (g_handlerBefore != nullptr)
    g_handlerBefore(type, context, message);
  else
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

struct Gate {
  std::mutex lock;
  std::condition_variable open;
  bool opened = false;
};

// Counts the refused threads while it lives; opens the gate, and puts the
// message handler back, on every way out.
class Hold {
public:
  Hold() { g_handlerBefore = qInstallMessageHandler(CountRefusedThreads); }
  ~Hold() {
    qInstallMessageHandler(g_handlerBefore);
    {
      const std::lock_guard<std::mutex> l(gate->lock);
      gate->opened = true;
    }
    gate->open.notify_all();
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  const std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

}  // namespace

std::string KeepToolkitThreads(QThreadPool& pool, int count, const ToolkitTaskStart& start) {
  pool.setExpiryTimeout(-1);
  pool.setMaxThreadCount(count);
  const int refusedBefore = g_refusedThreads.load();
  int unmade = 0;  // tasks the pool could not take: no memory for them, or no thread
  {
    const Hold hold;
    for (int i = 0; i < count; ++i) {
      std::function<void()> task = [gate = hold.gate] {
        std::unique_lock<std::mutex> l(gate->lock);
        gate->open.wait(l, [&] { return gate->opened; });
      };
      try {
        if (start)
          start(pool, std::move(task));
        else
          pool.start(std::move(task));
      } catch (const std::bad_alloc&) {
        ++unmade;
      } catch (const std::system_error&) {
        ++unmade;
      }
    }
  }
  const int refused = g_refusedThreads.load() - refusedBefore + unmade;
  if (refused == 0) return {};
  return "the toolkit's drawing threads could not be started (" + std::to_string(refused) + " of " +
         std::to_string(count) + "): not enough memory or no thread left";
}
