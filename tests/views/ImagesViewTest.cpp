// The image list over a real project document: the listed images and the
// commands' enabling, the commands' effects, the Delete key, sorting, the
// row texts, renaming, the hints' thumbnails and the thumbnails' look.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "app/core/CommandRouter.h"
#include "app/document/ZELDoc.h"
#include "engine/ZELPrivateData.h"
#include "tests/support/DocumentTestSupport.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/PlacedCamera.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"
#include "views/ImagesView.h"

namespace fs = std::filesystem;

namespace {

// A document whose wizard state the test sets, and that records the
// alignment wizard's images.
class ImageListTestDoc : public CZELDoc {
public:
  bool HasCurrentWizard() const override { return wizard; }
  void RunAlignWizard(const std::vector<CZELProjectImage*>& items) override { aligned = items; }
  bool wizard = false;
  std::vector<CZELProjectImage*> aligned;
};

class ImageList : public ::testing::Test {
protected:
  void SetUp() override {
    doc.SetSkipImageDialog(true);
    ASSERT_TRUE(doc.OnNewDocument());
    view = std::make_unique<CImagesView>(nullptr, &doc, &posted.router);
  }
  void TearDown() override { view.reset(); }

  // count flat photographs of width x height, loaded (sizes and
  // thumbnails known).
  void AddPhotos(int count, int width = 32, int height = 24) {
    std::vector<CZELProjectImage*> added;
    for (int i = 0; i < count; ++i) {
      const auto name = "photo" + std::to_string(doc.GetImageItems().size()) + ".png";
      ASSERT_TRUE(doc.AddImageFile(doctest_support::WriteFlatPhoto(scratch.path / name, width, height)));
      added.push_back(doc.GetImageItems().back().get());
    }
    doc.LoadThumbnails(added);
  }
  CZELProjectImage* Item(int i) const { return doc.GetImageItem(i); }
  std::vector<CZELProjectImage*> Items(std::initializer_list<int> indexes) const {
    std::vector<CZELProjectImage*> items;
    for (int i : indexes) items.push_back(Item(i));
    return items;
  }
  void Select(std::initializer_list<int> items) {
    QItemSelectionModel* selection = view->GetSelectionModel();
    selection->clearSelection();
    for (int i : items)
      selection->select(view->GetListModel()->index(view->FindRow(Item(i)), 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  void SetModel() {
    const TestMesh mesh = Icosphere(1);
    doc.GetEngine().Data().SetModelGeometry(mesh.triangles, mesh.vertices);
    doc.GetModel()->RefreshModel();
  }
  // The item ids in row order.
  std::vector<int> RowOrder() const {
    std::vector<int> order;
    for (int row = 0; row < view->GetRowCount(); ++row) order.push_back(view->GetRowImage(row)->GetImageIndex());
    return order;
  }
  bool Enabled(int id) { return posted.router.IsEnabled(id); }

  ScratchFolder scratch;
  doctest_support::PostedCommands posted{{}};
  CScriptedPrompter prompter;
  ImageListTestDoc doc;
  std::unique_ptr<CImagesView> view;
};

TEST_F(ImageList, ListedImagesAndTheCommandsTheyEnable) {
  AddPhotos(3);
  Item(2)->SetGhosted(true);
  // Hint 2 adds each new image to the selection.
  EXPECT_EQ(view->GetListedImages(), Items({0, 1}));
  view->GetSelectionModel()->clearSelection();
  EXPECT_EQ(view->GetListedImages(), Items({0, 1}));
  Select({1, 2});
  EXPECT_EQ(view->GetListedImages(), Items({1}));
  Select({2});
  EXPECT_TRUE(view->GetListedImages().empty());
  for (int id : {40202, 40203, 40207, 40220, 40109, 40107}) EXPECT_EQ(Enabled(id), id == 40107) << id;

  Select({});
  EXPECT_TRUE(Enabled(40202));
  EXPECT_FALSE(Enabled(40203)) << "nothing listed is rejected";
  EXPECT_TRUE(Enabled(40207));
  EXPECT_FALSE(Enabled(40220)) << "two images listed";
  EXPECT_FALSE(Enabled(40208)) << "no model";
  EXPECT_FALSE(Enabled(40109)) << "no model";
  doc.GetEngine().SetImageRejected(0, true);
  EXPECT_TRUE(Enabled(40203));
  doc.SetBusyState(kBusyMasking);
  for (int id : {40202, 40203, 40207, 40107}) EXPECT_FALSE(Enabled(id)) << id;
  doc.SetBusyState(kBusyIdle);

  // One image that is not ghosted, nothing selected.
  Item(1)->SetGhosted(true);
  EXPECT_EQ(view->GetListedImages(), Items({0}));
  EXPECT_TRUE(Enabled(40220));
  EXPECT_TRUE(Enabled(40044));
  EXPECT_TRUE(Enabled(40223));

  // A model: Clean Masks wants an image that is not rejected; Paste Image
  // one used for texture, included and with a solved camera.
  SetModel();
  EXPECT_FALSE(Enabled(40208));
  EXPECT_FALSE(Enabled(41248));
  doc.GetEngine().SetImageRejected(0, false);
  EXPECT_TRUE(Enabled(40208));
  EXPECT_FALSE(Enabled(41248)) << "no camera";
  PlaceCamera(doc.GetEngine(), 0, {0, -5, 3}, {0, 5, -3}, {0, 0, 1});
  EXPECT_TRUE(Enabled(41248));
  doc.SetImageUse(Items({0}), true, false);
  EXPECT_FALSE(Enabled(41248)) << "geometry only";

  // Align: the document's rule comes first while a wizard runs.
  EXPECT_TRUE(Enabled(40109));
  doc.wizard = true;
  EXPECT_FALSE(Enabled(40109));
  doc.wizard = false;
  ASSERT_TRUE(posted.router.Send(40109));
  EXPECT_EQ(doc.aligned, Items({0}));
}

TEST_F(ImageList, CommandEffects) {
  AddPhotos(3);
  Item(2)->SetGhosted(true);
  view->GetSelectionModel()->clearSelection();
  ASSERT_TRUE(posted.router.Send(40202));
  EXPECT_TRUE(doc.GetEngine().IsImageRejected(0));
  EXPECT_TRUE(doc.GetEngine().IsImageRejected(1));
  EXPECT_FALSE(doc.GetEngine().IsImageRejected(2));
  EXPECT_EQ(view->GetRowText(view->FindRow(Item(1)), CImagesView::kStatus), "rejected");

  prompter.Expect(33002, MessageAnswer::No);
  ASSERT_TRUE(posted.router.Send(40207));
  EXPECT_EQ(doc.GetImageItems().size(), 3u);
  Select({1});
  prompter.Expect(33002, MessageAnswer::Yes);
  ASSERT_TRUE(posted.router.Send(40207));
  ASSERT_EQ(doc.GetImageItems().size(), 2u);
  EXPECT_EQ(view->GetRowCount(), 2);

  // Every size is known: the question, and on Yes every listed image is
  // loaded again (each redrawn as it becomes current).
  Item(1)->SetGhosted(false);
  const int before = view->GetThumbnailDrawCount();
  prompter.Expect(33010, MessageAnswer::Yes);
  ASSERT_TRUE(posted.router.Send(40107));
  EXPECT_GE(view->GetThumbnailDrawCount() - before, 1);
  prompter.Expect(33010, MessageAnswer::No);
  const int afterYes = view->GetThumbnailDrawCount();
  ASSERT_TRUE(posted.router.Send(40107));
  EXPECT_EQ(view->GetThumbnailDrawCount(), afterYes);
}

// The Load Thumbnails that an open posts asks nothing: a one-image project
// whose photograph the open makes current (it has a mask) opens without a
// question; the user's Load Thumbnails on it asks whether to reload.
TEST_F(ImageList, TheOpensOwnThumbnailLoadAsksNothing) {
  AddPhotos(1);
  ZELPrivateData& data = doc.GetEngine().Data();
  data.masks[0] = ZELPrivateData::PackedMask(ZELPrivateData::MaskImage(32, 24));
  data.flags[0] |= ZELPrivateData::HasMask;
  const fs::path project = scratch.path / "one.zel";
  ASSERT_TRUE(doc.OnSaveDocument(project));

  ASSERT_TRUE(doc.OnOpenDocument(project));
  posted.Take();  // the open's posted commands run
  EXPECT_TRUE(prompter.asked.empty()) << prompter.asked.front().text;
  EXPECT_EQ(Item(0)->GetWidth(), 32);
  EXPECT_FALSE(doc.TakeOpenThumbnailLoad());

  prompter.Expect(33010, MessageAnswer::No);
  ASSERT_TRUE(posted.router.Send(40107));
  EXPECT_EQ(prompter.AskedIds(), std::vector<int>{33010});
}

// A project moved without its photographs, each question of the open
// answered No: the user's Load Thumbnails asks again about every
// photograph still missing.
TEST_F(ImageList, TheUsersThumbnailLoadAsksAgainAboutMissingPhotographs) {
  // Never loaded (a loaded photograph would stay in the image cache), with
  // a mask on the first, so that the open tries to make it current.
  for (const char* name : {"photo0.png", "photo1.png"})
    ASSERT_TRUE(doc.AddImageFile(doctest_support::WriteFlatPhoto(scratch.path / name, 32, 24)));
  ZELPrivateData& data = doc.GetEngine().Data();
  data.masks[0] = ZELPrivateData::PackedMask(ZELPrivateData::MaskImage(32, 24));
  data.flags[0] |= ZELPrivateData::HasMask;
  const fs::path project = scratch.path / "moved.zel";
  ASSERT_TRUE(doc.OnSaveDocument(project));
  for (const char* name : {"photo0.png", "photo1.png"}) fs::remove(scratch.path / name);

  // The open asks about the masked photograph, its own load about the other.
  prompter.Expect(35005, MessageAnswer::No).Expect(35005, MessageAnswer::No);
  ASSERT_TRUE(doc.OnOpenDocument(project));
  posted.Take();
  ASSERT_EQ(prompter.asked.size(), 2u);

  prompter.Expect(35005, MessageAnswer::No).Expect(35005, MessageAnswer::No);
  ASSERT_TRUE(posted.router.Send(40107));
  ASSERT_EQ(prompter.asked.size(), 4u);
  for (std::size_t k : {2u, 3u})
    EXPECT_NE(prompter.asked[k].text.find("photo" + std::to_string(k - 2) + ".png"), std::string::npos)
        << prompter.asked[k].text;
}

TEST_F(ImageList, DeleteKeyPostsOnceAndOnlyFromTheList) {
  AddPhotos(1);
  int deletes = 0;
  posted.router.On(CommandLevel::Workspace, 40207, [&deletes] { ++deletes; });
  const auto press = [](QWidget* widget, bool repeat) {
    QKeyEvent event(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QString(), repeat);
    QApplication::sendEvent(widget, &event);
  };
  press(view->GetThumbnailList(), false);
  press(view->GetThumbnailList(), true);
  press(view->GetThumbnailList(), true);
  press(view->GetDetailsTable(), true);
  QLineEdit elsewhere;
  press(&elsewhere, false);
  posted.Take();
  EXPECT_EQ(deletes, 1);
  posted.router.Remove(CommandLevel::Workspace, 40207);
}

TEST_F(ImageList, ThreeClicksGoAscendingDescendingAndBackToProjectOrder) {
  AddPhotos(3);
  // Names that sort apart from the project order.
  const char* names[] = {"b", "c", "a"};
  for (int i = 0; i < 3; ++i) Item(i)->SetDisplayName(names[i]);
  view->OnColumnClick(CImagesView::kName);
  EXPECT_EQ(RowOrder(), (std::vector<int>{2, 0, 1}));
  EXPECT_TRUE(view->IsAscending());
  view->OnColumnClick(CImagesView::kName);
  EXPECT_EQ(RowOrder(), (std::vector<int>{1, 0, 2}));
  EXPECT_FALSE(view->IsAscending());
  view->OnColumnClick(CImagesView::kName);
  EXPECT_EQ(RowOrder(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(view->GetSortColumn(), CImagesView::kColumnCount);
  EXPECT_FALSE(view->GetDetailsTable()->header()->isSortIndicatorShown());
  // The selection follows its rows, and each image is found in its row.
  Select({0});
  view->OnColumnClick(CImagesView::kName);
  EXPECT_EQ(view->GetListedImages(), Items({0}));
  for (int row = 0; row < 3; ++row) EXPECT_EQ(view->FindRow(view->GetRowImage(row)), row);
}

// A camera at elevation and azimuth (degrees) looking at the origin.
void ImageListPlaceAt(ZEL& engine, int i, double elevation, double azimuth, double fx = 1200) {
  const double e = elevation * M_PI / 180.0, a = azimuth * M_PI / 180.0;
  const std::array<double, 3> centre{5 * std::cos(e) * std::sin(a), 5 * std::cos(e) * std::cos(a), 5 * std::sin(e)};
  PlaceCamera(engine, i, centre, {-centre[0], -centre[1], -centre[2]}, {0, 0, 1}, fx, fx);
}

// The rows of an opened project join the list in one insertion and are
// selected together, each with its texts and thumbnails as drawn for its
// image alone.
TEST_F(ImageList, AnOpenedProjectsRowsComeInOneBatchAllSelected) {
  constexpr int kCount = 24;
  AddPhotos(kCount, 8, 6);
  // Thumbnails that differ: a rejected image, groups and one camera.
  ZEL& engine = doc.GetEngine();
  engine.SetImageRejected(3, true);
  for (int i = 0; i < kCount; ++i) engine.Data().markup[static_cast<std::size_t>(i)].clusterId = i % 3 - 1;
  ImageListPlaceAt(engine, 5, 30.5, 100.5);
  const fs::path project = scratch.path / "many.zel";
  ASSERT_TRUE(doc.OnSaveDocument(project));

  // The project's own rows are removed first.
  int insertions = 0, selections = 0;
  const QMetaObject::Connection inserted = QObject::connect(
      view->GetListModel(), &QAbstractItemModel::rowsInserted, [&insertions] { ++insertions; });
  const QMetaObject::Connection selected =
      QObject::connect(view->GetSelectionModel(), &QItemSelectionModel::selectionChanged,
                       [&selections](const QItemSelection& added, const QItemSelection&) {
                         if (!added.isEmpty()) ++selections;
                       });
  ASSERT_TRUE(doc.OnOpenDocument(project));
  QObject::disconnect(inserted);
  QObject::disconnect(selected);
  EXPECT_EQ(insertions, 1);
  EXPECT_EQ(selections, 1);

  ASSERT_EQ(view->GetRowCount(), kCount);
  EXPECT_EQ(view->GetListedImages().size(), static_cast<std::size_t>(kCount));
  for (int row = 0; row < kCount; ++row) {
    SCOPED_TRACE(row);
    CZELProjectImage* image = Item(row);
    ASSERT_EQ(view->GetRowImage(row), image);
    EXPECT_EQ(view->FindRow(image), row);
    EXPECT_TRUE(view->GetSelectionModel()->isRowSelected(row, {}));
    for (int column = 0; column < CImagesView::kColumnCount; ++column)
      EXPECT_EQ(view->GetRowText(row, column), CImagesView::RowText(*image, column));
    EXPECT_EQ(view->GetThumbnail(row, true), CImagesView::DrawThumbnail(*image, CImagesView::kThumbnailSize));
    EXPECT_EQ(view->GetThumbnail(row, false), CImagesView::DrawThumbnail(*image, CImagesView::kSmallIconSize));
  }
  // The rejected image is crossed, unlike its neighbours of the same group.
  EXPECT_NE(view->GetThumbnail(3), view->GetThumbnail(0));
  EXPECT_EQ(view->GetThumbnail(6), view->GetThumbnail(0));
}

TEST_F(ImageList, CameraSortKeepsNearElevationsInAzimuthOrder) {
  AddPhotos(4);
  const double elevations[] = {30.5, 35.5, 60.5};
  const double azimuths[] = {100.5, 200.5, 10.5};
  for (int i = 0; i < 3; ++i) {
    ImageListPlaceAt(doc.GetEngine(), i, elevations[i], azimuths[i]);
    doc.CFrameworkDocument::UpdateAllViews(nullptr, kHintImageItemChanged, Item(i));
  }
  view->OnColumnClick(CImagesView::kCamera);
  // Highest first; 30 and 35 lie within ten degrees: the larger azimuth
  // first. The image without a camera compares by its text "unknown",
  // after every "elevation ...".
  EXPECT_EQ(RowOrder(), (std::vector<int>{2, 1, 0, 3}));
  view->OnColumnClick(CImagesView::kCamera);
  EXPECT_EQ(RowOrder(), (std::vector<int>{3, 0, 1, 2}));
}

TEST_F(ImageList, ManyEqualKeysSortSafelyInProjectOrder) {
  AddPhotos(200, 8, 6);
  // Groups unknown, 1 and 2 in a pattern: many equal texts.
  for (int i = 0; i < 200; ++i) doc.GetEngine().Data().markup[static_cast<std::size_t>(i)].clusterId = (i * 7) % 3 - 1;
  doc.CFrameworkDocument::UpdateAllViews(nullptr, kHintCamerasRecalculated, nullptr);
  // The reference: texts, then project order.
  std::vector<int> expected(200);
  std::iota(expected.begin(), expected.end(), 0);
  const auto text = [this](int i) { return CImagesView::RowText(*Item(i), CImagesView::kGroup).toStdString(); };
  std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) { return text(a) < text(b); });
  view->OnColumnClick(CImagesView::kGroup);
  EXPECT_EQ(RowOrder(), expected);
  std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
    return text(a) != text(b) ? text(a) > text(b) : a < b;
  });
  view->OnColumnClick(CImagesView::kGroup);
  EXPECT_EQ(RowOrder(), expected);
  // The camera band is not transitive: elevations in steps of 6 degrees.
  for (int i = 0; i < 200; ++i) ImageListPlaceAt(doc.GetEngine(), i, -60 + (i % 21) * 6 + 0.5, (i * 37) % 360 + 0.5);
  view->OnColumnClick(CImagesView::kCamera);
  std::vector<int> order = RowOrder();
  std::sort(order.begin(), order.end());
  std::vector<int> all(200);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(order, all);
}

TEST(ImageListSort, MergeSortStaysInsideUnderAnyAnswers) {
  // A comparison that answers at random is not an order at all.
  std::vector<int> rows(333);
  std::iota(rows.begin(), rows.end(), 0);
  unsigned state = 1;
  MergeSortRows(rows, [&state](int, int) {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) % 3) - 1;
  });
  std::sort(rows.begin(), rows.end());
  for (int i = 0; i < 333; ++i) ASSERT_EQ(rows[static_cast<std::size_t>(i)], i);
}

TEST_F(ImageList, RowTexts) {
  AddPhotos(2, 64, 48);
  ZEL& engine = doc.GetEngine();
  CZELProjectImage& a = *Item(0);
  const auto text = [&](int column) { return CImagesView::RowText(a, column).toStdString(); };
  EXPECT_EQ(text(CImagesView::kType), "normal");
  doc.SetImageUse(Items({0}), false, true);
  EXPECT_EQ(text(CImagesView::kType), "texture");
  doc.SetImageUse(Items({0}), true, false);
  EXPECT_EQ(text(CImagesView::kType), "silhouette");
  engine.SetImagePath(0, CVGString(""));
  engine.SetSilhouettePath(0, CVGString(""));
  EXPECT_EQ(text(CImagesView::kType), "synthetic");

  EXPECT_EQ(text(CImagesView::kStatus), "included");
  engine.SetImageRejected(0, true);
  EXPECT_EQ(text(CImagesView::kStatus), "rejected");
  engine.SetTopView(0, true);
  EXPECT_EQ(text(CImagesView::kStatus), "aligning");
  engine.SetTopView(0, false);
  engine.SetImageRejected(0, false);

  EXPECT_EQ(text(CImagesView::kCamera), "unknown");
  // Focal length 80 over the 64 pixels of the longer side.
  ImageListPlaceAt(engine, 0, 30.4, 200.4, 80);
  EXPECT_EQ(text(CImagesView::kCamera), "elevation 30 rotation 200 dist 1.25");

  EXPECT_EQ(text(CImagesView::kMaskStatus), "no mask");
  a.SetProcessingRank(2);
  EXPECT_EQ(text(CImagesView::kOrder), "3 [auto]");
  engine.SetImagePriority(0, 1);
  EXPECT_EQ(text(CImagesView::kOrder), "3 [user]");

  EXPECT_EQ(text(CImagesView::kSize), "64 by 48");
  a.SetSize(4000, 3000);
  EXPECT_EQ(text(CImagesView::kSize), "4000 by 3000");
  a.SetSize(0, 3000);
  EXPECT_EQ(text(CImagesView::kSize), "unknown");
  a.SetSize(64, 48);

  EXPECT_EQ(text(CImagesView::kGroup), "unknown");
  engine.Data().markup[0].clusterId = 2;
  EXPECT_EQ(text(CImagesView::kGroup), "3");

  // The row shows the texts after the item's hint; the tip lists them.
  doc.CFrameworkDocument::UpdateAllViews(nullptr, kHintImageItemChanged, &a);
  const int row = view->FindRow(&a);
  EXPECT_EQ(view->GetRowText(row, CImagesView::kGroup), "3");
  const QString tip = view->GetListModel()->data(view->GetListModel()->index(row, 3), Qt::ToolTipRole).toString();
  EXPECT_EQ(tip, view->GetRowText(row, CImagesView::kFullPath) +
                     "\nType: synthetic\nSize: 64 by 48\nCamera: elevation 30 rotation 200 dist 1.25\n"
                     "Mask Status: no mask\nStatus: included\nOrder: 3 [user]");
}

TEST_F(ImageList, RenamingStoresUnderscoresAndACancelledEditNothing) {
  AddPhotos(2);
  QAbstractItemModel& model = *view->GetListModel();
  const int row = view->FindRow(Item(1));
  ASSERT_TRUE(model.setData(model.index(row, 0), QStringLiteral("front view")));
  EXPECT_EQ(Item(1)->GetDisplayName(), "front_view");
  EXPECT_EQ(view->GetRowText(row, CImagesView::kName), "front_view");

  view->show();
  view->SetViewMode(CImagesView::kDetailsCommand);
  QTreeView* tree = view->GetDetailsTable();
  tree->edit(model.index(row, 0));
  auto* editor = tree->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->setText(QStringLiteral("back view"));
  QTest::keyClick(editor, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(Item(1)->GetDisplayName(), "front_view");
  EXPECT_EQ(view->GetRowText(row, CImagesView::kName), "front_view");
}

// An opened project's rows are all selected, so one click on a thumbnail
// opens its name editor. A name left as it was shown changes nothing: the
// image keeps the name it had (none, showing its file's title) and the
// project stays unchanged; another name is stored and changes it.
TEST_F(ImageList, ANameEditThatLeavesTheNameChangesNothing) {
  AddPhotos(2);
  Item(1)->SetDisplayName("front view");
  const fs::path project = scratch.path / "named.zel";
  ASSERT_TRUE(doc.OnSaveDocument(project));
  ASSERT_TRUE(doc.OnOpenDocument(project));
  posted.Take();
  ASSERT_FALSE(doc.IsModified());
  view->show();
  QListView* list = view->GetThumbnailList();
  const QModelIndex first = view->GetListModel()->index(view->FindRow(Item(0)), 0);
  ASSERT_TRUE(view->GetSelectionModel()->isSelected(first));

  const auto editor = [list] { return list->viewport()->findChild<QLineEdit*>(); };
  // The edit ends and its editor goes.
  const auto commit = [](QLineEdit* line) {
    QTest::keyClick(line, Qt::Key_Return);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(first).center());
  QTRY_VERIFY_WITH_TIMEOUT(editor() != nullptr && editor()->isVisible(), 5000);
  EXPECT_EQ(editor()->text(), QStringLiteral("photo0"));
  commit(editor());
  EXPECT_EQ(TextOf(doc.GetEngine().GetImageName(0)), std::string());
  EXPECT_FALSE(doc.IsModified());

  struct Case {
    int item;
    const char* typed;  // null: the editor's text left as it is
    const char* stored;
    bool changed;
  };
  const Case cases[] = {
      {0, nullptr, "", false},
      {1, nullptr, "front_view", false},
      {1, "front view", "front_view", false},
      {0, "side view", "side_view", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed != nullptr ? c.typed : "as shown");
    list->edit(view->GetListModel()->index(view->FindRow(Item(c.item)), 0));
    QLineEdit* line = editor();
    ASSERT_NE(line, nullptr);
    if (c.typed != nullptr) line->setText(QString::fromUtf8(c.typed));
    commit(line);
    EXPECT_EQ(TextOf(doc.GetEngine().GetImageName(c.item)), std::string(c.stored));
    EXPECT_EQ(doc.IsModified(), c.changed);
  }
}

TEST_F(ImageList, CamerasRecalculatedRedrawOnlyTheGroupsThatChanged) {
  AddPhotos(10, 16, 12);
  const int before = view->GetThumbnailDrawCount();
  doc.GetEngine().Data().markup[3].clusterId = 1;
  doc.GetEngine().Data().markup[7].clusterId = 4;
  doc.CFrameworkDocument::UpdateAllViews(nullptr, kHintCamerasRecalculated, nullptr);
  EXPECT_EQ(view->GetThumbnailDrawCount() - before, 2);
  EXPECT_EQ(view->GetThumbnail(view->FindRow(Item(7))).pixelColor(40, 3), CImagesView::GroupColour(4));
  EXPECT_EQ(view->GetRowText(view->FindRow(Item(3)), CImagesView::kGroup), "2");
  doc.CFrameworkDocument::UpdateAllViews(nullptr, kHintCamerasRecalculated, nullptr);
  EXPECT_EQ(view->GetThumbnailDrawCount() - before, 2);
}

// A photograph white in its upper half and black in its lower half.
fs::path ImageListHalfPhoto(const fs::path& path) {
  QImage image(320, 240, QImage::Format_RGB888);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.fillRect(0, 120, 320, 120, Qt::black);
  painter.end();
  EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
  return path;
}

// Where the 80 x 80 thumbnail lies in shot, searched around the row.
QPoint ImageListFindIn(const QImage& shot, const QImage& thumbnail) {
  const QImage a = shot.convertToFormat(QImage::Format_RGB32);
  const QImage b = thumbnail.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y + b.height() <= a.height(); ++y)
    for (int x = 0; x + b.width() <= a.width(); ++x) {
      bool same = true;
      for (int v = 0; v < b.height() && same; v += 7)
        for (int u = 0; u < b.width() && same; u += 7) same = a.pixel(x + u, y + v) == b.pixel(u, v);
      if (same) return {x, y};
    }
  return {-1, -1};
}

TEST_F(ImageList, ThumbnailsLook) {
  ASSERT_TRUE(doc.AddImageFile(ImageListHalfPhoto(scratch.path / "half.png")));
  doc.LoadThumbnails(Items({0}));
  AddPhotos(2, 320, 240);
  doc.GetEngine().Data().markup[1].clusterId = 2;
  doc.SetImagesRejected(Items({0}), true, false);
  ImageListPlaceAt(doc.GetEngine(), 1, 20, 40);
  doc.CFrameworkDocument::UpdateAllViews(nullptr, kHintFullRefresh, nullptr);
  view->GetSelectionModel()->clearSelection();

  // The rejected one: its 80 x 60 picture lies at rows 10..69 on white
  // (group unknown), its cross red over white and white over black.
  const QImage rejected = view->GetThumbnail(view->FindRow(Item(0)));
  ASSERT_EQ(rejected.size(), QSize(80, 80));
  EXPECT_EQ(rejected.pixel(20, 20), qRgb(255, 0, 0));
  EXPECT_EQ(rejected.pixel(55, 55), qRgb(255, 255, 255));
  EXPECT_EQ(rejected.pixel(20, 45), qRgb(0, 0, 0)) << "off the cross";
  // No camera: a red "?" with a white shadow in the lower right corner,
  // and no red elsewhere.
  const QImage unknown = view->GetThumbnail(view->FindRow(Item(2)));
  int cornerRed = 0, otherRed = 0, shadow = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 80; ++x) {
      const bool corner = x >= 60 && y >= 60;
      if (unknown.pixel(x, y) == qRgb(255, 0, 0)) ++(corner ? cornerRed : otherRed);
      if (corner && y < 70 && unknown.pixel(x, y) == qRgb(255, 255, 255)) ++shadow;
    }
  EXPECT_GT(cornerRed, 10);
  EXPECT_EQ(otherRed, 0);
  EXPECT_GT(shadow, 0);
  // The clustered one with a camera: yellow around the picture, the light
  // grey frame, no cross and no "?".
  const QImage clustered = view->GetThumbnail(view->FindRow(Item(1)));
  EXPECT_EQ(clustered.pixel(40, 0), qRgb(224, 224, 224));
  EXPECT_EQ(clustered.pixel(40, 3), qRgb(255, 255, 0));
  EXPECT_EQ(clustered.pixel(40, 77), qRgb(255, 255, 0));
  EXPECT_EQ(clustered.pixel(40, 40), QColor(Qt::darkCyan).rgb());
  EXPECT_EQ(clustered.pixel(75, 75), qRgb(255, 255, 0));

  // On screen, as drawn: the list shows the thumbnails themselves.
  view->resize(400, 200);
  view->show();
  QApplication::processEvents();
  const QImage shot = view->grab().toImage();
  EXPECT_NE(ImageListFindIn(shot, clustered), QPoint(-1, -1));
  const fs::path out = fs::path(TAVO_TEST_OUTPUT_DIR);
  fs::create_directories(out);
  EXPECT_TRUE(shot.save(QString::fromStdString((out / "image-list-thumbnails.png").string()), "PNG"));
  view->SetViewMode(CImagesView::kDetailsCommand);
  view->resize(900, 120);
  QApplication::processEvents();
  EXPECT_TRUE(view->grab().toImage().save(QString::fromStdString((out / "image-list-details.png").string()), "PNG"));
  EXPECT_TRUE(posted.router.Query(CImagesView::kDetailsCommand).checked.value_or(false));
  EXPECT_FALSE(posted.router.Query(CImagesView::kThumbnailsCommand).checked.value_or(true));
}

}  // namespace
