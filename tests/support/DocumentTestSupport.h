#pragma once
// Shared pieces of the project document and view tests: a view that records the hints
// it is told, a log of the commands posted to the main frame, and flat
// photographs written with Qt.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "app/core/CommandRouter.h"
#include "app/document/Framework.h"

namespace doctest_support {

// Records every hint it is told, with its object; onHint, when set, sees
// each one as it comes.
class RecordingView : public CFrameworkView {
public:
  struct Hint {
    long hint;
    CFrameworkObject* object;
  };
  void OnUpdate(CFrameworkView*, long hint, CFrameworkObject* object) override {
    hints.push_back({hint, object});
    if (onHint) onHint(hint, object);
  }
  std::vector<long> Numbers() const {
    std::vector<long> numbers;
    for (const Hint& h : hints) numbers.push_back(h.hint);
    return numbers;
  }
  std::vector<Hint> hints;
  std::function<void(long, CFrameworkObject*)> onHint;
};

// Records the commands the document posts to the main frame, ahead of the
// document's own handlers. The ruled ones are recorded only when the
// document's enabling rules let them run (a refused one is not recorded).
// onRecorded, when set, runs after each: a test that runs a queued step
// itself keeps the document's step open with it (CZELDoc::KeepStepOpen).
struct PostedCommands {
  explicit PostedCommands(std::vector<int> recorded = {40041, 40042, 40101, 40107, 41251}, std::vector<int> ruled = {}) {
    router.SetMainWindow(&frame);
    for (int id : recorded) router.On(CommandLevel::Workspace, id, [this, id] { Record(id); });
    for (int id : ruled)
      router.On(CommandLevel::Workspace, id, [this, id] { Record(id); }, [](CCmdUI& ui) { ui.ContinueRouting(); });
  }
  void Record(int id) {
    ids.push_back(id);
    if (onRecorded) onRecorded();
  }
  std::vector<int> Take() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    return std::exchange(ids, {});
  }
  QObject frame;
  CCommandRouter router;
  std::vector<int> ids;
  std::function<void()> onRecorded;
};

// A PNG photograph of one flat colour.
inline std::filesystem::path WriteFlatPhoto(const std::filesystem::path& path, int width, int height) {
  QImage image(width, height, QImage::Format_RGB888);
  image.fill(Qt::darkCyan);
  EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
  return path;
}

}  // namespace doctest_support
