#include "app/document/ZELDoc.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QObject>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/DocumentTestSupport.h"
#include "app/core/CommandRouter.h"
#include "app/core/StringTable.h"
#include "cameras/ZELCalibrationData.h"
#include "core/CVGRandom.h"
#include "engine/ZELEncryptedFStream.h"
#include "engine/ZELPrivateData.h"
#include "tests/support/FileText.h"
#include "tests/support/MatFixture.h"
#include "tests/support/PlacedCamera.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScratchMount.h"
#include "tests/support/ScriptedPrompter.h"

namespace {

// The text lines of a project file as its reader reads them (deciphered when
// the file is enciphered), up to the binary model's tail.
std::vector<std::string> ProjectTextLines(const std::filesystem::path& project) {
  std::istringstream in(ReadFileText(project));
  ZELEncryptedFStream layer;
  layer.SetEnciphered(in.str().rfind("[VERSION]", 0) != 0);
  layer.OpenForReading(in, ZELDefaultProjectFilePassword);
  std::vector<std::string> lines;
  for (std::string line; layer.ReadLine(in, line, '\n'), in && line != "END_ASCII";) lines.push_back(line);
  return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

using doctest_support::PostedCommands;
using doctest_support::RecordingView;

std::filesystem::path WritePhoto(const std::filesystem::path& path, int width, int height) {
  return doctest_support::WriteFlatPhoto(path, width, height);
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

// Ids are handed out by the document and never again while it lives: each
// step of the table changes the list, then every item must be found by its
// id, the items named by the step keep the ids they had, a kept id stays
// with its item, any other id is new, and a dropped id finds nothing.
TEST_F(ProjectDocument, ImageIdsStayWithTheirItemsAndAreNeverHandedOutTwice) {
  const auto project = scratch.path / "ids.zel";
  struct Step {
    const char* name;
    std::function<void()> run;
    std::vector<int> keep;  // positions (before the step) whose items stay, in their new order
  };
  int added = 0;
  auto add = [&] { AddPhotos({{32, 24}}); ++added; };
  const std::vector<Step> steps = {
      {"add three", [&] { add(); add(); add(); }, {}},
      {"delete the second", [&] { doc.DeleteImages({Item(1)}); }, {0, 2}},
      {"add again", [&] { add(); }, {0, 1}},
      {"raise the last", [&] { doc.ChangeImagePriority(2, {Item(2)}); }, {0, 1, 2}},
      {"save", [&] { ASSERT_TRUE(doc.OnSaveDocument(project)); }, {0, 1, 2}},
      {"open the saved project", [&] { ASSERT_TRUE(doc.OnOpenDocument(project)); }, {}},
      {"delete the first", [&] { doc.DeleteImages({Item(0)}); }, {1, 2}},
  };
  std::map<std::uint64_t, const void*> seen;  // every id handed out, with its item
  std::vector<std::uint64_t> ids;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::vector<std::uint64_t> before = ids;
    step.run();
    ids.clear();
    for (const auto& item : doc.GetImageItems()) {
      const std::uint64_t id = item->GetId();
      EXPECT_NE(id, 0u);
      EXPECT_EQ(doc.FindImageById(id), item.get());
      if (std::find(before.begin(), before.end(), id) != before.end()) {
        EXPECT_EQ(seen[id], item.get()) << "id " << id << " moved to another item";
      } else {
        EXPECT_TRUE(seen.emplace(id, item.get()).second) << "id " << id << " handed out twice";
      }
      ids.push_back(id);
    }
    for (std::size_t k = 0; k < step.keep.size(); ++k) EXPECT_EQ(ids.at(k), before.at(static_cast<std::size_t>(step.keep[k])));
    for (std::uint64_t id : before) {
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
        EXPECT_EQ(doc.FindImageById(id), nullptr);
      }
    }
  }
  EXPECT_EQ(added, 4);
  EXPECT_EQ(seen.size(), 7u);  // four added, three made by the open
  EXPECT_EQ(doc.FindImageById(0), nullptr);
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

// Mat photographs rendered at 640 x 480 from known cameras, the second one
// located by the engine: saved and opened again, the document makes it
// current, and its answers to the views follow the renderer's camera.
TEST_F(ProjectDocument, AMatPhotographLocatedSavedAndOpenedAnswersForItsCamera) {
  constexpr int kW = 640, kH = 480;
  const double focal = matfixture::FocalPixelsFrom35mm(35, kW);
  const double azimuths[3] = {30, 150, 270}, elevations[3] = {35, 45, 55};
  std::vector<matfixture::Camera> truth;
  for (int i = 0; i < 3; ++i) {
    matfixture::Scene scene;
    scene.width = kW;
    scene.height = kH;
    scene.camera = matfixture::LookAtCamera(
        kW, kH, focal, azimuths[i], elevations[i], 2,
        matfixture::DistanceForMatWidth(kW, kH, focal, azimuths[i], elevations[i], 2, 0.8));
    scene.boxes.push_back(matfixture::Box{});
    truth.push_back(scene.camera);
    const auto file = scratch.path / ("mat" + std::to_string(i) + ".png");
    matfixture::WriteImage(matfixture::RenderScene(scene), scene, file);
    ASSERT_TRUE(doc.AddImageFile(file));
  }
  ASSERT_TRUE(doc.MakeImageCurrent(Item(1)));
  CVGRandom::Seed(1);
  doc.GetEngine().CalculateCameraLocation();
  ASSERT_TRUE(doc.GetEngine().IsCameraSolved(1));
  const auto project = scratch.path / "mat.zel";
  ASSERT_TRUE(doc.OnSaveDocument(project));
  posted.Take();

  ASSERT_TRUE(doc.OnOpenDocument(project));
  EXPECT_EQ(doc.GetCurrentImageItem(), Item(1));
  EXPECT_EQ(doc.GetReferenceImage(), Item(1));
  EXPECT_EQ(posted.Take(), (std::vector<int>{40041, 40107}));
  int w = 0, h = 0;
  doc.GetProjectImageSize(w, h);
  EXPECT_EQ(w, kW);
  EXPECT_EQ(h, kH);

  // Focal length over the width, and the principal point near the centre.
  EXPECT_NEAR(doc.GetFocalLength(nullptr), focal / kW, 0.02 * focal / kW);
  double x = 9, y = 9;
  ASSERT_TRUE(doc.GetPrincipalPoint(x, y, nullptr));
  EXPECT_NEAR(x, 0, 0.05);
  EXPECT_NEAR(y, 0, 0.05);

  // Looking the way the true camera looks finds the photograph; looking
  // the way another true camera looks does not.
  auto viewDirection = [](const matfixture::Camera& c) {
    // The optical axis is the third row of R, in world coordinates.
    return std::array<double, 3>{c.R[6], c.R[7], c.R[8]};
  };
  EXPECT_EQ(doc.FindImageForViewDirection(viewDirection(truth[1]).data()), Item(1));
  EXPECT_EQ(doc.FindImageForViewDirection(viewDirection(truth[0]).data()), nullptr);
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
  // The reader's refusal follows the question.
  EXPECT_EQ(prompter.asked.back().cause, "Could not open file: No such file or directory");
  EXPECT_TRUE(prompter.asked.back().text.ends_with("?\nCould not open file: No such file or directory"))
      << prompter.asked.back().text;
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

  // Yes, and the photograph found in another folder: it becomes the
  // image's file, the other missing photographs found there follow without
  // asking, and the project keeps its folder.
  const auto moved = scratch.path / "moved";
  std::filesystem::create_directory(moved);
  for (int i = 0; i < 2; ++i) WritePhoto(moved / ("photo" + std::to_string(i) + ".png"), 32, 24);
  const std::size_t asked = prompter.asked.size();
  prompter.Expect(35005, MessageAnswer::Yes).ExpectFiles(std::vector<std::filesystem::path>{moved / "photo0.png"});
  const std::filesystem::path folder = doc.GetEngine().GetProjectFolder();
  EXPECT_TRUE(doc.MakeImageCurrent(Item(0)));
  EXPECT_EQ(doc.GetEngine().GetProjectFolder(), folder);
  EXPECT_EQ(std::filesystem::path(TextOf(doc.GetEngine().GetImagePath(0))), moved / "photo0.png");
  EXPECT_EQ(std::filesystem::path(TextOf(doc.GetEngine().GetImagePath(1))), moved / "photo1.png");
  EXPECT_TRUE(doc.IsModified());
  EXPECT_EQ(doc.GetCurrentImageItem(), Item(0));
  EXPECT_TRUE(doc.MakeImageCurrent(Item(1)));
  EXPECT_EQ(prompter.asked.size(), asked + 1);
}

// A project moved without its photographs: each automatic load of the
// same open asks about a missing photograph once, and a Cancel holds for
// the rest of the open, its own thumbnail load included. The user's own
// load asks again about every photograph still missing, whatever was
// answered before, until its own Cancel.
TEST_F(ProjectDocument, AMissingPhotographIsAskedAboutOnceAnOpenAndAgainByTheUsersLoad) {
  AddPhotos({{32, 24}, {32, 24}, {32, 24}});
  // Masks on the first two, so that the open tries to make them current.
  ZELPrivateData& data = doc.GetEngine().Data();
  for (std::size_t i : {0u, 1u}) {
    data.masks[i] = ZELPrivateData::PackedMask(ZELPrivateData::MaskImage(32, 24));
    data.flags[i] |= ZELPrivateData::HasMask;
  }
  const auto project = scratch.path / "moved.zel";
  ASSERT_TRUE(doc.OnSaveDocument(project));
  for (int i = 0; i < 3; ++i) std::filesystem::remove(scratch.path / ("photo" + std::to_string(i) + ".png"));
  CScriptedPrompter prompter;
  const auto items = [this] {
    std::vector<CZELProjectImage*> all;
    for (const auto& item : doc.GetImageItems()) all.push_back(item.get());
    return all;
  };
  // The photographs named by the questions from the first-th on.
  const auto askedAbout = [&prompter](std::size_t first) {
    std::vector<std::string> names;
    for (std::size_t k = first; k < prompter.asked.size(); ++k) {
      EXPECT_EQ(prompter.asked[k].textId, 35005);
      for (const char* name : {"photo0.png", "photo1.png", "photo2.png"})
        if (prompter.asked[k].text.find(name) != std::string::npos) names.push_back(name);
    }
    return names;
  };

  // No to each: the open tries the masked photographs in turn.
  prompter.Expect(35005, MessageAnswer::No).Expect(35005, MessageAnswer::No);
  ASSERT_TRUE(doc.OnOpenDocument(project));
  EXPECT_EQ(askedAbout(0), (std::vector<std::string>{"photo0.png", "photo1.png"}));
  // The open's own load asks only about the photograph the open did not.
  ASSERT_TRUE(doc.TakeOpenThumbnailLoad());
  EXPECT_FALSE(doc.TakeOpenThumbnailLoad());
  prompter.Expect(35005, MessageAnswer::No);
  EXPECT_EQ(doc.LoadMissingThumbnails(items(), true), 3);
  EXPECT_EQ(askedAbout(2), std::vector<std::string>{"photo2.png"});
  // The user's load asks about each again; so does the user pointing at one.
  const std::vector<std::string> all = {"photo0.png", "photo1.png", "photo2.png"};
  prompter.Expect(35005, MessageAnswer::No).Expect(35005, MessageAnswer::No).Expect(35005, MessageAnswer::No);
  EXPECT_EQ(doc.LoadMissingThumbnails(items()), 3);
  EXPECT_EQ(askedAbout(3), all);
  prompter.Expect(35005, MessageAnswer::No);
  EXPECT_FALSE(doc.MakeImageCurrent(Item(1)));
  EXPECT_EQ(askedAbout(6), std::vector<std::string>{"photo1.png"});

  // The next open asks again. Cancel silences the rest of the open and its
  // own load; the user's load asks about all of them, and its own Cancel
  // ends its questions.
  prompter.Expect(35005, MessageAnswer::Cancel);
  ASSERT_TRUE(doc.OnOpenDocument(project));
  EXPECT_EQ(doc.LoadMissingThumbnails(items(), doc.TakeOpenThumbnailLoad()), 3);
  EXPECT_EQ(askedAbout(7), std::vector<std::string>{"photo0.png"});
  prompter.Expect(35005, MessageAnswer::No).Expect(35005, MessageAnswer::No).Expect(35005, MessageAnswer::No);
  doc.LoadThumbnails(items());
  EXPECT_EQ(askedAbout(8), all);
  prompter.Expect(35005, MessageAnswer::No).Expect(35005, MessageAnswer::Cancel);
  doc.LoadThumbnails(items());
  EXPECT_EQ(askedAbout(11), (std::vector<std::string>{"photo0.png", "photo1.png"}));
  EXPECT_FALSE(doc.GetEngine().IsImageRejected(0));
}

// The Load Thumbnails an open posts that turns out refused (nothing takes
// it) is no longer the open's: the user's next one is the user's.
TEST(ProjectDocumentOpen, ARefusedThumbnailLoadIsNoLongerTheOpens) {
  ScratchFolder scratch;
  doctest_support::PostedCommands posted({40041});
  CZELDoc doc;
  ASSERT_TRUE(doc.AddImageFile(WritePhoto(scratch.path / "photo.png", 32, 24)));
  const auto project = scratch.path / "one.zel";
  ASSERT_TRUE(doc.OnSaveDocument(project));
  ASSERT_TRUE(doc.OnOpenDocument(project));
  EXPECT_EQ(posted.Take(), std::vector<int>{40041});
  EXPECT_FALSE(doc.TakeOpenThumbnailLoad());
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

TEST_F(ProjectDocument, IncludingAndRejectingWarnOncePerSelection) {
  AddPhotos({{32, 24}, {32, 24}, {40, 30}, {40, 30}});
  for (int i = 0; i < 4; ++i) Item(i)->SetSize(i < 2 ? 32 : 40, i < 2 ? 24 : 30);
  ZEL& engine = doc.GetEngine();
  CScriptedPrompter prompter;

  // Rejecting asks nothing.
  doc.SetImagesRejected({Item(1), Item(2), Item(3)}, true, true);
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(engine.IsImageRejected(i));
  EXPECT_EQ(view.Numbers(), std::vector<long>(3, kHintImageItemChanged));

  // Two of another size stay rejected behind one 35003; the one taken back
  // has no camera: 33011 with warn only.
  prompter.Expect(35003).Expect(33011);
  doc.SetImagesRejected({Item(1), Item(2), Item(3)}, false, true);
  EXPECT_FALSE(engine.IsImageRejected(1));
  EXPECT_TRUE(engine.IsImageRejected(2));
  EXPECT_TRUE(engine.IsImageRejected(3));
  EXPECT_EQ(prompter.asked[0].title, LoadString(30101));

  // With a camera, or without warn, nothing more is said.
  PlaceCamera(engine, 0, {0, 0, 5}, {0, 0, -1}, {0, 1, 0});
  doc.SetImagesRejected({Item(0)}, false, true);
  doc.SetImagesRejected({Item(1)}, false, false);
  EXPECT_EQ(prompter.asked.size(), 2u);

  // Clearing the top view of a photograph without a camera: 35001.
  doc.SetImagesTopView({Item(0), Item(1)}, true);
  EXPECT_TRUE(engine.IsTopView(1));
  prompter.Expect(35001);
  doc.SetImagesTopView({Item(0), Item(1)}, false);
  EXPECT_FALSE(engine.IsTopView(0));
  EXPECT_FALSE(engine.IsTopView(1));
}

TEST_F(ProjectDocument, ImageUseCopiesTheFileIntoAnEmptyWantedSlot) {
  struct Case {
    const char* geometry;
    const char* texture;
    bool wantGeometry, wantTexture;
    const char* geometryAfter;
    const char* textureAfter;
  };
  const Case cases[] = {
      {"", "t.png", true, true, "t.png", "t.png"},    {"g.png", "", true, true, "g.png", "g.png"},
      {"g.png", "t.png", true, false, "g.png", ""},   {"g.png", "t.png", false, true, "", "t.png"},
      {"", "t.png", true, false, "t.png", ""},        {"g.png", "", false, true, "", "g.png"},
  };
  AddPhotos({{32, 24}});
  ZEL& engine = doc.GetEngine();
  auto text = [](const CVGString& s) { return std::string(s.CStr() ? s.CStr() : ""); };
  for (const Case& c : cases) {
    engine.SetSilhouettePath(0, c.geometry);
    engine.SetImagePath(0, c.texture);
    view.hints.clear();
    doc.SetImageUse({Item(0)}, c.wantGeometry, c.wantTexture);
    EXPECT_EQ(text(engine.GetSilhouettePath(0)), c.geometryAfter) << c.geometry << " " << c.texture;
    EXPECT_EQ(text(engine.GetImagePath(0)), c.textureAfter) << c.geometry << " " << c.texture;
    EXPECT_EQ(view.Numbers(), std::vector<long>{kHintImageItemChanged});
  }
}

TEST_F(ProjectDocument, CameraQueriesMatchHandComputation) {
  AddPhotos({{640, 480}, {640, 480}});
  ZEL& engine = doc.GetEngine();
  double x = 9, y = 9;

  // Without any camera: the lens over its CCD, no principal point.
  engine.SetLensFocalLength(35);
  engine.SetCcdSize(7);
  EXPECT_EQ(doc.GetReferenceImage(), nullptr);
  EXPECT_DOUBLE_EQ(doc.GetFocalLength(nullptr), 5.0);
  EXPECT_FALSE(doc.GetPrincipalPoint(x, y, nullptr));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);

  PlaceCamera(engine, 1, {0, 0, 5}, {0, 0, -1}, {0, 1, 0}, 1200, 1200, 400, 300);
  Item(0)->SetSize(640, 480);
  Item(1)->SetSize(640, 480);
  EXPECT_EQ(doc.GetReferenceImage(), Item(1));
  EXPECT_DOUBLE_EQ(doc.GetFocalLength(nullptr), 1200.0 / 640);
  ASSERT_TRUE(doc.GetPrincipalPoint(x, y, nullptr));
  EXPECT_NEAR(x, 2.0 * 400 / 640 - 1, 1e-6);
  EXPECT_NEAR(y, 2.0 * 300 / 480 - 1, 1e-6);

  // Landscape and portrait scales.
  doc.GetImageAspectScale(x, y, Item(1));
  EXPECT_DOUBLE_EQ(x, 1.0);
  EXPECT_DOUBLE_EQ(y, 0.75);
  Item(0)->SetSize(480, 640);
  doc.GetImageAspectScale(x, y, Item(0));
  EXPECT_DOUBLE_EQ(x, 0.75);
  EXPECT_DOUBLE_EQ(y, 1.0);

  // The larger of the two angles.
  const double f = 1200.0 / 640, toDegrees = 180.0 / 3.1415927;
  EXPECT_NEAR(doc.GetFieldOfView(1.0, Item(1), true), 2 * std::atan(0.5 / f) * toDegrees, 1e-9);
  EXPECT_NEAR(doc.GetFieldOfView(2.0, Item(1), true), 2 * std::atan(0.375 / f) * toDegrees, 1e-9);

  // A camera within 45 degrees of the view direction.
  const double deg = 3.1415927 / 180;
  const double at44[3] = {std::sin(44 * deg), 0, -std::cos(44 * deg)};
  const double at46[3] = {std::sin(46 * deg), 0, -std::cos(46 * deg)};
  EXPECT_EQ(doc.FindImageForViewDirection(at44), Item(1));
  EXPECT_EQ(doc.FindImageForViewDirection(at46), nullptr);
}

TEST_F(ProjectDocument, ModelViewImageIsForgottenWithItsItem) {
  AddPhotos({{32, 24}, {32, 24}});
  doc.SetModelViewImage(Item(1));
  EXPECT_EQ(doc.GetModelViewImage(), Item(1));
  doc.DeleteImages({Item(1)});
  EXPECT_EQ(doc.GetModelViewImage(), nullptr);
}

TEST_F(ProjectDocument, CameraFromAViewRedrawsEveryOtherView) {
  RecordingView other;
  doc.AddView(&other);
  AddPhotos({{640, 480}});
  PlaceCamera(doc.GetEngine(), 0, {0, 0, 5}, {0, 0, -1}, {0, 1, 0});
  other.hints.clear();
  const double position[3] = {0, 0, 6}, target[3] = {0, 0, 0}, up[3] = {0, 1, 0};
  doc.SetImageCameraFromView(Item(0), position, target, up, &view);
  EXPECT_TRUE(view.hints.empty());
  EXPECT_EQ(other.Numbers(), std::vector<long>{kHintCamerasMoved});
  doc.RemoveView(&other);
}

// A new project owes nothing to the one before it: the lens calibration
// that an opened project installed, and the Allow Holes switch the user
// turned off in it, are a fresh engine's again after File > New.
TEST_F(ProjectDocument, ANewProjectHasNeitherTheLastProjectsLensCalibrationNorItsAllowHoles) {
  AddPhotos({{32, 24}});
  ZEL& engine = doc.GetEngine();
  ZELCalibrationData::ItemList items(1, ZELCalibrationData::ZELFixedIntrinsics{});
  items[0].f = 1.25;
  items[0].exifF = 35.0;
  items[0].k1Norm = -0.125;
  engine.Calibration().StageCalibration(CVGString("X 100 (ACME)"), 3000, 2000, items);
  engine.ApplyLensCalibration();
  const auto project = scratch.path / "calibrated.zel";
  ASSERT_TRUE(doc.OnSaveDocument(project));
  // The file's text, read as the reader reads it, shows a calibration.
  ASSERT_TRUE(HasLine(ProjectTextLines(project), "[CALIBRATION]"));

  ASSERT_TRUE(doc.OnOpenDocument(project));
  ASSERT_TRUE(engine.HasLensCalibration());
  ASSERT_STREQ(TextOf(engine.Calibration().ActiveIdentity()), "X 100 (ACME)");
  doc.ToggleAllowHoles();
  ASSERT_FALSE(engine.GetAllowHoles());

  doc.SetSkipImageDialog(true);
  ASSERT_TRUE(doc.OnNewDocument());
  const ZEL fresh;
  EXPECT_FALSE(engine.HasLensCalibration());
  const ZELCalibrationData& c = engine.Calibration();
  const ZELCalibrationData& f = fresh.Calibration();
  EXPECT_EQ(c.IsCalibrated(), f.IsCalibrated());
  EXPECT_EQ(c.ActiveItems().size(), f.ActiveItems().size());
  EXPECT_EQ(c.ActiveWidth(), f.ActiveWidth());
  EXPECT_EQ(c.ActiveHeight(), f.ActiveHeight());
  EXPECT_STREQ(TextOf(c.ActiveIdentity()), TextOf(f.ActiveIdentity()));
  EXPECT_EQ(c.StagedItems().size(), f.StagedItems().size());
  EXPECT_EQ(engine.GetAllowHoles(), fresh.GetAllowHoles());
  EXPECT_TRUE(engine.GetAllowHoles());

  // Saved, the new project carries no calibration.
  doc.AddImageFile(WritePhoto(scratch.path / "new.png", 32, 24));
  const auto saved = scratch.path / "new.zel";
  ASSERT_TRUE(doc.OnSaveDocument(saved));
  const std::vector<std::string> lines = ProjectTextLines(saved);
  ASSERT_TRUE(HasLine(lines, "[VERSION]"));
  EXPECT_FALSE(HasLine(lines, "[CALIBRATION]"));
}

TEST_F(ProjectDocument, AFailedSaveLeavesTheEarlierProjectWhole) {
  if (!ScratchMount::InFreshProcess()) return;
  AddPhotos({{32, 24}});
  // A folder that may take no files later (for root, which writes through
  // permission bits, a file system of its own).
  LockableFolder locked(scratch.path / "kept");
  if (!locked.Usable()) GTEST_SKIP() << "no file system can be mounted here (" << locked.Error() << ")";
  const auto folder = scratch.path / "kept";
  const auto project = folder / "kept.zel";
  ASSERT_TRUE(doc.OnSaveDocument(project));
  auto bytes = [&] { return ReadFileText(project); };
  const std::string before = bytes();
  ASSERT_FALSE(before.empty());

  // 35023 with the path, and the save's refusal after it; the save's own
  // outcome carries the refusal.
  AddPhotos({{32, 24}});
  std::filesystem::permissions(project, std::filesystem::perms::owner_read);
  {
    CScriptedPrompter prompter;
    prompter.Expect(35023);
    const CStepOutcome saved = doc.SaveDocumentStep(project);
    EXPECT_TRUE(saved.IsFailed());
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].args, std::vector<std::string>{project.string()});
    EXPECT_EQ(prompter.asked[0].cause, "Cannot save " + project.string() + ": the file is read-only");
    EXPECT_TRUE(prompter.asked[0].text.ends_with("\n" + prompter.asked[0].cause)) << prompter.asked[0].text;
    EXPECT_EQ(saved.failure, prompter.asked[0].cause);
  }
  std::filesystem::permissions(project, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(bytes(), before);
  EXPECT_TRUE(doc.IsModified());

  ASSERT_TRUE(locked.Lock());
  {
    CScriptedPrompter prompter;
    prompter.Expect(35023);
    EXPECT_FALSE(doc.OnSaveDocument(project));
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].args, std::vector<std::string>{project.string()});
    EXPECT_NE(prompter.asked[0].cause.find(std::strerror(locked.LockedError())), std::string::npos)
        << prompter.asked[0].cause;
  }
  locked.Unlock();
  EXPECT_EQ(bytes(), before);
  EXPECT_TRUE(doc.IsModified());
}

}  // namespace
