#include "app/ZELDoc.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QObject>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "app/CommandRouter.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"

namespace {

// Records every hint it is told, with its object.
class RecordingView : public CFrameworkView {
public:
  struct Hint {
    long hint;
    CFrameworkObject* object;
  };
  void OnUpdate(CFrameworkView*, long hint, CFrameworkObject* object) override { hints.push_back({hint, object}); }
  std::vector<long> Numbers() const {
    std::vector<long> numbers;
    for (const Hint& h : hints) numbers.push_back(h.hint);
    return numbers;
  }
  std::vector<Hint> hints;
};

// Records the commands posted to the main frame.
struct PostedCommands {
  PostedCommands() {
    router.SetMainWindow(&frame);
    for (int id : {40041, 40042, 40101, 40107, 41251})
      router.On(CommandLevel::Application, id, [this, id] { ids.push_back(id); });
  }
  std::vector<int> Take() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    return std::exchange(ids, {});
  }
  QObject frame;
  CCommandRouter router;
  std::vector<int> ids;
};

std::filesystem::path WritePhoto(const std::filesystem::path& path, int width, int height) {
  QImage image(width, height, QImage::Format_RGB888);
  image.fill(Qt::darkCyan);
  EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
  return path;
}

class ProjectDocument : public ::testing::Test {
protected:
  void SetUp() override {
    doc.AddView(&view);
    view.hints.clear();
  }
  void TearDown() override { doc.RemoveView(&view); }

  // Adds photographs of the given sizes and forgets the hints they sent.
  void AddPhotos(const std::vector<std::pair<int, int>>& sizes) {
    for (const auto& [w, h] : sizes) {
      const auto name = "photo" + std::to_string(doc.GetImageItems().size()) + ".png";
      ASSERT_TRUE(doc.AddImageFile(WritePhoto(scratch.path / name, w, h)));
    }
    view.hints.clear();
  }
  CZELProjectImage* Item(int i) const { return doc.GetImageItem(i); }

  ScratchFolder scratch;
  PostedCommands posted;
  CZELDoc doc;
  RecordingView view;
};

TEST_F(ProjectDocument, AddingAndDeletingPhotographsKeepsItemsAndEngineInStep) {
  ASSERT_TRUE(doc.AddImageFile(WritePhoto(scratch.path / "a.png", 32, 24)));
  ASSERT_EQ(view.hints.size(), 1u);
  EXPECT_EQ(view.hints[0].hint, kHintImageAdded);
  EXPECT_EQ(view.hints[0].object, Item(0));
  EXPECT_TRUE(doc.IsModified());
  EXPECT_FALSE(doc.IsFresh());
  AddPhotos({{32, 24}, {32, 24}});
  ASSERT_EQ(doc.GetEngine().GetImageCount(), 3);

  // Deleting the current photograph: 3 with it, then 4 with none; the later
  // items follow their engine images down.
  ASSERT_TRUE(doc.MakeImageCurrent(Item(1)));
  EXPECT_EQ(Item(1)->GetWidth(), 32);
  CZELProjectImage* doomed = Item(1);
  CZELProjectImage* last = Item(2);
  view.hints.clear();
  doc.DeleteImages({doomed});
  ASSERT_GE(view.hints.size(), 2u);
  EXPECT_EQ(view.hints[0].hint, kHintImageRemoving);
  EXPECT_EQ(view.hints[0].object, doomed);
  EXPECT_EQ(view.hints[1].hint, kHintCurrentImage);
  EXPECT_EQ(view.hints[1].object, nullptr);
  EXPECT_EQ(doc.GetImageItems().size(), 2u);
  EXPECT_EQ(Item(1), last);
  EXPECT_EQ(last->GetImageIndex(), 1);
  EXPECT_EQ(doc.GetCurrentImageItem(), nullptr);
}

TEST_F(ProjectDocument, ResetRemovesItemsLastFirstAndEndsABusyState) {
  AddPhotos({{32, 24}, {32, 24}});
  std::vector<CFrameworkObject*> items = {Item(0), Item(1)};
  doc.SetBusyState(kBusyMasking);
  view.hints.clear();
  doc.DeleteContents();
  EXPECT_EQ(view.Numbers(), (std::vector<long>{kHintBusyStateChanged, kHintImageRemoving, kHintImageRemoving,
                                               kHintModelReplaced, kHintProjectCleared}));
  EXPECT_EQ(view.hints[1].object, items[1]);
  EXPECT_EQ(view.hints[2].object, items[0]);
  EXPECT_EQ(view.hints[3].object, nullptr);
  EXPECT_EQ(doc.GetBusyState(), kBusyIdle);
  EXPECT_TRUE(doc.GetImageItems().empty());
  EXPECT_EQ(doc.GetEngine().GetImageCount(), 0);
  EXPECT_TRUE(doc.IsFresh());
}

TEST_F(ProjectDocument, HintsFromAnItemSkipTheSendingView) {
  RecordingView other;
  doc.AddView(&other);
  AddPhotos({{32, 24}});
  other.hints.clear();
  doc.UpdateAllViews(static_cast<const void*>(static_cast<CFrameworkView*>(&view)), kHintCamerasMoved, nullptr);
  EXPECT_TRUE(view.hints.empty());
  EXPECT_EQ(other.Numbers(), std::vector<long>{kHintCamerasMoved});
  doc.RemoveView(&other);
}

TEST_F(ProjectDocument, OpeningASavedProjectAnnouncesEveryPhotographThenTheModel) {
  AddPhotos({{32, 24}, {32, 24}, {32, 24}});
  const auto project = scratch.path / "three.zel";
  ASSERT_TRUE(doc.OnSaveDocument(project));
  posted.Take();
  view.hints.clear();

  ASSERT_TRUE(doc.OnOpenDocument(project));
  const std::vector<long> numbers = view.Numbers();
  const std::vector<long> head = {kHintImageRemoving, kHintImageRemoving, kHintImageRemoving, kHintModelReplaced,
                                  kHintProjectCleared, kHintImageAdded, kHintImageAdded, kHintImageAdded,
                                  kHintModelReplaced};
  ASSERT_GE(numbers.size(), head.size());
  EXPECT_EQ(std::vector<long>(numbers.begin(), numbers.begin() + static_cast<long>(head.size())), head);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(view.hints[5 + static_cast<std::size_t>(i)].object, Item(i));
  // No photograph has a camera or a mask: none was made current.
  EXPECT_EQ(doc.GetCurrentImageItem(), nullptr);
  EXPECT_EQ(posted.Take(), (std::vector<int>{40041, 40107}));
  EXPECT_FALSE(doc.IsModified());
  EXPECT_FALSE(doc.IsFresh());
}

TEST_F(ProjectDocument, HandOverListThroughOpenAsksForNoPhotographs) {
  // Lower-case "3in" starts a hand-over without any image question; the
  // script fails the test on any prompt.
  CScriptedPrompter prompter;
  ASSERT_TRUE(doc.OnOpenDocument(scratch.path / "list.zel_3in"));
  EXPECT_FALSE(doc.GetSkipImageDialog());
  EXPECT_EQ(posted.Take(), (std::vector<int>{40041, 41251}));
  // Upper case is a project file, which does not exist here.
  prompter.Expect(35022);
  EXPECT_FALSE(doc.OnOpenDocument(scratch.path / "list.zel_3IN"));
}

// The engine priorities and ranks against a plain reference: a stable sort
// of image numbers by priority, ranks given from the end.
std::vector<int> ReferenceRanks(const std::vector<double>& priorities) {
  std::vector<int> order(priorities.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return priorities[a] < priorities[b]; });
  std::vector<int> ranks(priorities.size());
  for (std::size_t k = 0; k < order.size(); ++k) ranks[order[k]] = static_cast<int>(order.size() - 1 - k);
  return ranks;
}

TEST_F(ProjectDocument, PriorityStepsRenumberUserPrioritiesAndRankLikeAStableSort) {
  struct Case {
    std::vector<float> start;
    int step;
    std::vector<int> selected;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      // +2 on two: both above the rest, the second above the first.
      {{-1, -1, -1, -1}, 2, {1, 3}, {-1, 1, -1, 2}},
      {{1, 2, 3, -1}, 2, {0}, {3, 1, 2, -1}},
      // +1 passes one neighbour; -1 drops below one; -1 at the bottom stays.
      {{1, 2, 3, -1}, 1, {0}, {2, 1, 3, -1}},
      {{1, 2, 3, -1}, -1, {2}, {1, 3, 2, -1}},
      {{1, 2, 3, -1}, -1, {0}, {1, 2, 3, -1}},
      // -2 lowest of the user's priorities, 0 back to automatic.
      {{1, 2, 3, -1}, -2, {2}, {2, 3, 1, -1}},
      {{1, 2, 3, -1}, 0, {1}, {1, -1, 2, -1}},
      // Gaps close up.
      {{5, -1, 9, 7}, -1, {1}, {1, -1, 3, 2}},
  };
  AddPhotos({{32, 24}, {32, 24}, {32, 24}, {32, 24}});
  ZEL& engine = doc.GetEngine();
  for (const Case& c : cases) {
    for (int i = 0; i < 4; ++i) engine.SetImagePriority(i, c.start[static_cast<std::size_t>(i)]);
    std::vector<CZELProjectImage*> selection;
    for (int i : c.selected) selection.push_back(Item(i));
    doc.ChangeImagePriority(c.step, selection);
    // Automatic priorities are the engine's own after the texture views are
    // chosen again; only the user's are compared.
    std::vector<double> got, user;
    for (int i = 0; i < 4; ++i) {
      got.push_back(engine.GetImagePriority(i));
      user.push_back(got.back() > 0 ? got.back() : -1);
    }
    EXPECT_EQ(user, c.expected) << "step " << c.step;
    const std::vector<int> ranks = ReferenceRanks(got);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Item(i)->GetProcessingRank(), ranks[static_cast<std::size_t>(i)]);
  }
}

TEST_F(ProjectDocument, RanksChangeOnlyWhereTheOrderMovesAndTiesRankTheLaterFirst) {
  AddPhotos({{32, 24}, {32, 24}, {32, 24}});
  ZEL& engine = doc.GetEngine();
  for (int i = 0; i < 3; ++i) engine.SetImagePriority(i, -1);
  doc.UpdateImageOrder();
  EXPECT_EQ(Item(0)->GetProcessingRank(), 2);
  EXPECT_EQ(Item(1)->GetProcessingRank(), 1);
  EXPECT_EQ(Item(2)->GetProcessingRank(), 0);
  view.hints.clear();
  engine.SetImagePriority(0, 4);
  doc.UpdateImageOrder();
  // Image 0 rises to rank 0; the others move down one each.
  EXPECT_EQ(view.hints.size(), 3u);
  EXPECT_EQ(Item(0)->GetProcessingRank(), 0);
  view.hints.clear();
  doc.UpdateImageOrder();
  EXPECT_TRUE(view.hints.empty());
}

TEST_F(ProjectDocument, MissingPhotographsAskToLocateThemOnceARun) {
  AddPhotos({{32, 24}, {32, 24}, {32, 24}});
  for (int i = 0; i < 3; ++i) std::filesystem::remove(scratch.path / ("photo" + std::to_string(i) + ".png"));
  CScriptedPrompter prompter;

  // No: false, nothing changes.
  prompter.Expect(35005, MessageAnswer::No);
  EXPECT_FALSE(doc.MakeImageCurrent(Item(0)));
  EXPECT_EQ(prompter.asked.back().buttons, MessageButtons::YesNo);
  EXPECT_EQ(prompter.asked.back().args, std::vector<std::string>{(scratch.path / "photo0.png").string()});
  EXPECT_FALSE(doc.GetEngine().IsImageRejected(0));

  // Cancel with a stop-asking flag silences the rest of the run.
  bool stop = false;
  prompter.Expect(35005, MessageAnswer::Cancel);
  EXPECT_FALSE(doc.MakeImageCurrent(Item(0), &stop, false));
  EXPECT_EQ(prompter.asked.back().buttons, MessageButtons::YesNoCancel);
  EXPECT_TRUE(stop);
  EXPECT_FALSE(doc.MakeImageCurrent(Item(1), &stop, false));

  // Yes, then Cancel in the locate dialog: the photograph is rejected, never
  // deleted, with hint 5.
  view.hints.clear();
  prompter.Expect(35005, MessageAnswer::Yes).ExpectFiles(std::nullopt);
  EXPECT_FALSE(doc.MakeImageCurrent(Item(2)));
  EXPECT_EQ(prompter.fileRequests.back().type, kFileLocateImage);
  EXPECT_TRUE(doc.GetEngine().IsImageRejected(2));
  EXPECT_EQ(doc.GetEngine().GetImageCount(), 3);
  ASSERT_EQ(view.hints.size(), 1u);
  EXPECT_EQ(view.hints[0].hint, kHintImageItemChanged);
  EXPECT_EQ(view.hints[0].object, Item(2));
}

TEST_F(ProjectDocument, APhotographOfAnotherSizeIsRejectedWhenMadeCurrent) {
  AddPhotos({{32, 24}, {40, 30}});
  ASSERT_TRUE(doc.MakeImageCurrent(Item(0)));
  EXPECT_EQ(doc.CountIncludedImages(), 2);
  CScriptedPrompter prompter;
  prompter.Expect(35003);
  view.hints.clear();
  EXPECT_TRUE(doc.MakeImageCurrent(Item(1)));
  EXPECT_TRUE(doc.GetEngine().IsImageRejected(1));
  EXPECT_EQ(doc.CountIncludedImages(), 1);
  ASSERT_FALSE(view.hints.empty());
  EXPECT_EQ(view.hints.back().hint, kHintCurrentImage);
  EXPECT_EQ(view.hints.back().object, Item(1));
  // Already current: nothing is asked again.
  EXPECT_TRUE(doc.MakeImageCurrent(Item(1)));
}

}  // namespace
