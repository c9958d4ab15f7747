// Every command of the image list, sent through the command router on a
// real document with rendered mat photographs and their true cameras: each
// enabled or not by its rule, and its effect on the project.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QItemSelectionModel>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/CommandRouter.h"
#include "app/dialogs/MaskFilesDialog.h"
#include "app/document/ZELDoc.h"
#include "app/document/ZELModel.h"
#include "engine/ZELPrivateData.h"
#include "tests/support/DocumentTestSupport.h"
#include "tests/support/MatFixture.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"
#include "views/ImagesView.h"

namespace fs = std::filesystem;

namespace {

// The size of every photograph, and with it of the masks: MaskAt and MaskedCount index the mask
// buffer with these values.
constexpr int kW = 320, kH = 240;
// The model: a sphere of this radius standing on the mat's centre.
constexpr double kRadius = 0.25;

// A rendered photograph with the camera that rendered it. SetUp gives that camera to the engine,
// and Project uses it to find where a point of the model appears.
struct MatPhoto {
  fs::path file;
  matfixture::Camera camera;
};

// Three mat photographs from known cameras, rendered once for the program.
const std::vector<MatPhoto>& Photos() {
  // Both statics live until the program ends, so the files stay on disk for each test that adds
  // them, and the returned reference stays valid.
  static ScratchFolder folder("tavo-image-list-commands");
  static std::vector<MatPhoto> photos;
  if (!photos.empty()) return photos;
  // The cameras stand 120 degrees apart around the mat, each at its own height.
  const double azimuths[3] = {20, 140, 260}, elevations[3] = {35, 45, 55};
  for (int i = 0; i < 3; ++i) {
    matfixture::Scene scene;
    scene.width = kW;
    scene.height = kH;
    scene.camera = matfixture::MatViewCamera(kW, kH, azimuths[i], elevations[i]);
    const fs::path file = folder.path / ("mat" + std::to_string(i) + ".png");
    matfixture::WriteImage(matfixture::RenderScene(scene), scene, file);
    photos.push_back({file, scene.camera});
  }
  return photos;
}

// Where a world point falls in a photograph (pixels, x along a row).
std::array<int, 2> Project(const matfixture::Camera& camera, const std::array<double, 3>& point) {
  // Starts at zero because a failed projection is reported by EXPECT_TRUE without leaving the
  // function, which then returns {0, 0}.
  std::array<double, 2> uv{};
  EXPECT_TRUE(matfixture::ProjectPoint(camera, point, uv));
  return {static_cast<int>(std::lround(uv[0])), static_cast<int>(std::lround(uv[1]))};
}

// A document that records the alignment wizard's images.
class CommandsDoc : public CZELDoc {
public:
  // Records the images in place of running the wizard, so the align step can compare them with its
  // selection.
  void RunAlignWizard(const std::vector<CZELProjectImage*>& items) override { aligned = items; }
  std::vector<CZELProjectImage*> aligned;
};

class ImageListCommands : public ::testing::Test {
protected:
  void SetUp() override {
    doc.SetSkipImageDialog(true);
    ASSERT_TRUE(doc.OnNewDocument());
    // The view exists before the photographs are added, unlike a view opened on a filled project,
    // so its rows have to arrive through the document's updates.
    view = std::make_unique<CImagesView>(nullptr, &doc, &posted.router);
    std::vector<CZELProjectImage*> added;
    for (std::size_t i = 0; i < Photos().size(); ++i) {
      ASSERT_TRUE(doc.AddImageFile(Photos()[i].file));
      added.push_back(doc.GetImageItems().back().get());
      ZELPrivateData& data = doc.GetEngine().Data();
      // In a new document the images are numbered in the order they are added, so i is the
      // engine's index of the image just added. The |= keeps the flags it already has.
      data.cameras[i] = matfixture::CameraModelOf(Photos()[i].camera);
      data.flags[i] |= ZELPrivateData::CameraSolved;
    }
    doc.LoadThumbnails(added);
    TestMesh sphere = Icosphere(2);
    for (ZELFloatVector3& v : sphere.vertices) {
      v.x *= static_cast<float>(kRadius);
      v.y *= static_cast<float>(kRadius);
      // Scales the unit sphere and lifts it by its radius: z = -1 becomes 0 and z = 1 becomes 0.5.
      // Its centre is then at height 0.25, the point that the mask checks project.
      v.z = static_cast<float>(v.z * kRadius + kRadius);
    }
    doc.GetEngine().Data().SetModelGeometry(sphere.triangles, sphere.vertices);
    // The geometry went straight into the engine's data, so the document's model has to be
    // refreshed to take it up.
    doc.GetModel()->RefreshModel();
  }
  void TearDown() override {
    view.reset();
    // The opener is static and outlives the fixture. The test's opener refers to a local variable
    // of the test body, so it must not remain set for a later test.
    CZELDoc::SetWizardOpener(WizardKind::Mask, {});
  }

  CZELProjectImage* Item(int i) const { return doc.GetImageItem(i); }
  const ZEL& Engine() { return doc.GetEngine(); }
  // Selects the images (none: nothing selected, so every image is listed).
  void Select(const std::vector<int>& images) {
    // Clearing first makes an empty list mean that nothing is selected. Rows are looked up by
    // image because a row number need not equal the image's index.
    QItemSelectionModel* selection = view->GetSelectionModel();
    selection->clearSelection();
    for (int i : images)
      selection->select(view->GetListModel()->index(view->FindRow(Item(i)), 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // The mask byte of image i at (x, y), 255 when it has no mask buffer.
  int MaskAt(int i, std::array<int, 2> at) {
    // The image is made current before its mask buffer is read, so calling this changes the
    // document's current image. The 255 cannot be confused with the 0 and 1 that the checks
    // expect.
    if (!doc.MakeImageCurrent(Item(i))) return 255;
    const std::uint8_t* mask = Item(i)->GetMask();
    // The buffer is stored row by row, one byte per pixel: (2, 2) is byte 2 * 320 + 2 = 642.
    return mask ? mask[at[1] * kW + at[0]] : 255;
  }
  int MaskedCount(int i) {
    // Returns -1 without a buffer, which keeps that case apart from a buffer in which nothing is
    // masked.
    if (!doc.MakeImageCurrent(Item(i)) || !Item(i)->GetMask()) return -1;
    const std::uint8_t* mask = Item(i)->GetMask();
    int n = 0;
    for (int k = 0; k < kW * kH; ++k) n += mask[k] != 0;
    return n;
  }

  ScratchFolder scratch;
  doctest_support::PostedCommands posted{{40041, 40042}};
  CScriptedPrompter prompter;
  CommandsDoc doc;
  // The view holds pointers to the document and the router, so TearDown destroys it before either
  // of them.
  std::unique_ptr<CImagesView> view;
};

}  // namespace

// The steps share one document and build on each other: masks made by one are saved by a later
// one, and the priorities carry over from step to step. A step that is moved, added or removed
// changes what the following ones find.
TEST_F(ImageListCommands, EachCommandByItsRuleWithItsEffect) {
  const fs::path maskFolder = scratch.path / "masks";
  fs::create_directories(maskFolder);
  std::vector<CZELProjectImage*> maskWizardImages;
  // Notes the requested images and returns no wizard, so the mask command can be checked by its
  // request alone.
  CZELDoc::SetWizardOpener(WizardKind::Mask, [&](CZELDoc&, const WizardRequest& request) {
    maskWizardImages = request.items;
    return std::unique_ptr<CDocumentWizard>();
  });
  const auto centre = [](int i) { return Project(Photos()[static_cast<std::size_t>(i)].camera, {0, 0, kRadius}); };
  const std::array<int, 2> corner{2, 2};

  // The loop below selects the images, runs before, compares enabled, and only for an enabled
  // command sends it and runs check. An empty selection lists every image.
  struct Step {
    const char* name;
    int id;
    std::vector<int> selected;
    bool enabled;
    std::function<void()> before;  // answers, state
    std::function<void()> check;   // the effect
  };
  const std::vector<Step> steps = {
      {"unmask: no image has a mask", 40201, {}, false, {}, {}},
      {"clean masks: every image masked from the model", 40208, {}, true, {},
       [&] {
         for (int i = 0; i < 3; ++i) {
           EXPECT_TRUE(Engine().HasMask(i)) << i;
           EXPECT_EQ(MaskAt(i, centre(i)), 0) << i << ": the model's centre stays";
           EXPECT_EQ(MaskAt(i, corner), 1) << i << ": the backdrop far from the model is masked";
         }
       }},
      {"unmask, answered No", 40201, {1}, true, [&] { prompter.Expect(33001, MessageAnswer::No); },
       [&] { EXPECT_TRUE(Engine().HasMask(1)); }},
      {"unmask, answered Yes", 40201, {0}, true, [&] { prompter.Expect(33001, MessageAnswer::Yes); },
       [&] {
         EXPECT_FALSE(Engine().HasMask(0));
         // Image 0 still has a buffer after unmasking, now all zero; without one the count would
         // be -1.
         EXPECT_EQ(MaskedCount(0), 0);
         EXPECT_TRUE(Engine().HasMask(1));
       }},
      {"save masks of the masked images", 40221, {1, 2}, true,
       [&] { prompter.ExpectDialog(kDialogMaskFiles, 1, DialogValues{{1, 1, 1}, {maskFolder.string()}}); },
       [&] {
         // Image 0 was unmasked above, so only the masks of images 1 and 2 are written.
         int files = 0;
         for (const auto& entry : fs::directory_iterator(maskFolder)) files += entry.path().extension() == ".png";
         EXPECT_EQ(files, 2);
       }},
      {"reject", 40202, {1}, true, {}, [&] { EXPECT_TRUE(Engine().IsImageRejected(1)); }},
      {"reject: only rejected images listed", 40202, {1}, false, {}, {}},
      {"unmask: the listed image is rejected", 40201, {1}, false, {}, {}},
      {"clean masks: the listed image is rejected", 40208, {1}, false, {}, {}},
      {"mask images: the listed image is rejected", 40200, {1}, false, {}, {}},
      {"include", 40203, {1}, true, {}, [&] { EXPECT_FALSE(Engine().IsImageRejected(1)); }},
      {"include: nothing listed is rejected", 40203, {}, false, {}, {}},
      {"load masks into an unmasked image", 40222, {0}, true,
       [&] {
         // Image 0 had no mask to save, so there is no mat0.png yet. The copy gives it a file
         // under its own name with image 1's mask, which the check recognises by the equal count.
         fs::copy_file(maskFolder / "mat1.png", maskFolder / "mat0.png");
         prompter.ExpectDialog(kDialogMaskFiles, 1, DialogValues{{0, 1, 1}, {maskFolder.string()}});
       },
       [&] {
         EXPECT_TRUE(Engine().HasMask(0));
         EXPECT_EQ(MaskedCount(0), MaskedCount(1)) << "image 1's mask, loaded into image 0";
       }},
      {"geometry only", 40204, {0}, true, {},
       [&] { EXPECT_TRUE(Item(0)->IsUsedForGeometry() && !Item(0)->IsUsedForTexture()); }},
      {"geometry only: not used for texture", 40204, {0}, false, {}, {}},
      {"texture only", 40205, {0}, true, {},
       [&] { EXPECT_TRUE(!Item(0)->IsUsedForGeometry() && Item(0)->IsUsedForTexture()); }},
      {"texture only: not used for geometry", 40205, {0}, false, {}, {}},
      {"both", 40206, {0}, true, {},
       [&] { EXPECT_TRUE(Item(0)->IsUsedForGeometry() && Item(0)->IsUsedForTexture()); }},
      {"both: already both", 40206, {0}, false, {}, {}},
      {"higher: no user priority yet", 40210, {2}, false, {}, {}},
      {"highest", 40209, {2}, true, {},
       [&] {
         EXPECT_EQ(Engine().GetImagePriority(2), 1.0);
         EXPECT_TRUE(view->GetRowText(view->FindRow(Item(2)), CImagesView::kOrder).startsWith("1 [user]"));
       }},
      {"highest for another", 40209, {1}, true, {},
       [&] {
         // A larger number means a higher priority: image 2 keeps 1 and image 1 goes above it with
         // 2. Higher and lower then exchange the two values.
         EXPECT_EQ(Engine().GetImagePriority(2), 1.0);
         EXPECT_EQ(Engine().GetImagePriority(1), 2.0);
       }},
      {"higher", 40210, {2}, true, {},
       [&] {
         EXPECT_EQ(Engine().GetImagePriority(2), 2.0);
         EXPECT_EQ(Engine().GetImagePriority(1), 1.0);
       }},
      {"lower", 40211, {2}, true, {},
       [&] {
         EXPECT_EQ(Engine().GetImagePriority(2), 1.0);
         EXPECT_EQ(Engine().GetImagePriority(1), 2.0);
       }},
      {"lowest", 40212, {1}, true, {},
       [&] {
         // Image 1 had 2 and image 2 had 1. Image 1 drops to 1 and image 2 moves up to 2, so the
         // user priorities stay above zero.
         EXPECT_EQ(Engine().GetImagePriority(1), 1.0);
         EXPECT_EQ(Engine().GetImagePriority(2), 2.0);
       }},
      {"automatic ordering", 40213, {1, 2}, true, {},
       [&] {
         // Values above zero are the user's, so zero or less means the order is automatic again.
         for (int i = 0; i < 3; ++i) EXPECT_LE(Engine().GetImagePriority(i), 0.0) << i;
         EXPECT_TRUE(view->GetRowText(view->FindRow(Item(1)), CImagesView::kOrder).endsWith("[auto]"));
       }},
      {"automatic ordering: no user priority left", 40213, {1, 2}, false, {}, {}},
      {"mask images", 40200, {0, 1}, true, {},
       [&] { EXPECT_EQ(maskWizardImages, (std::vector<CZELProjectImage*>{Item(0), Item(1)})); }},
      {"edit mask: two listed", 40220, {0, 1}, false, {}, {}},
      {"edit mask", 40220, {2}, true, {},
       [&] {
         EXPECT_EQ(posted.Take(), std::vector<int>{40041});
         EXPECT_EQ(doc.GetCurrentImageItem(), Item(2));
       }},
      {"view camera", 40044, {1}, true, {}, [&] { EXPECT_EQ(posted.Take(), std::vector<int>{40042}); }},
      // Without tone correction the copy is the photograph as its file holds it.
      {"copy image", 40223, {0}, true, [&] { doc.GetEngine().SetToneCorrectTexture(false); },
       [&] {
         const QImage copied = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
         const QImage photo = QImage(QString::fromStdString(Photos()[0].file.string())).convertToFormat(QImage::Format_RGB32);
         ASSERT_EQ(copied.size(), photo.size());
         // Three sample pixels, near two opposite corners and in the middle, so a shifted or
         // flipped copy is likely to show.
         for (const auto& [x, y] : {std::pair{5, 5}, std::pair{kW / 2, kH / 2}, std::pair{kW - 3, kH - 7}})
           EXPECT_EQ(copied.pixel(x, y), photo.pixel(x, y)) << x << ", " << y;
       }},
      {"align", 40109, {2}, true, {}, [&] { EXPECT_EQ(doc.aligned, std::vector<CZELProjectImage*>{Item(2)}); }},
      {"paste into the texture: geometry only", 41248, {0}, false, [&] { doc.SetImageUse({Item(0)}, true, false); }, {}},
      {"paste into the texture", 41248, {0}, true, [&] { doc.SetImageUse({Item(0)}, true, true); },
       [&] { EXPECT_TRUE(Engine().IsTextured()) << "the untextured model takes its texture from the image"; }},
      {"select all", 40011, {1}, true, {}, [&] { EXPECT_EQ(view->GetListedImages().size(), 3u); }},
      {"select all: all selected", 40011, {0, 1, 2}, false, {}, {}},
      {"select none", 40012, {1}, true, {}, [&] { EXPECT_TRUE(view->GetSelectionModel()->selectedRows().empty()); }},
      {"select none: none selected", 40012, {}, false, {}, {}},
      {"details", 40020, {}, true, {}, [&] { EXPECT_TRUE(view->IsDetailsMode()); }},
      {"thumbnails", 40021, {}, true, {}, [&] { EXPECT_FALSE(view->IsDetailsMode()); }},
      {"delete, answered Yes", 40207, {1}, true, [&] { prompter.Expect(33002, MessageAnswer::Yes); },
       [&] {
         ASSERT_EQ(doc.GetImageItems().size(), 2u);
         EXPECT_EQ(view->GetRowCount(), 2);
         // Deleting image 1 moves the third photograph down to index 1, in the engine as well as
         // in the document.
         EXPECT_EQ(Engine().GetImagePath(1).CStr(), Photos()[2].file.string());
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Select(step.selected);
    if (step.before) step.before();
    // The commands' states are brought up to date after the selection and before, since both can
    // change them.
    posted.router.UpdateAll();
    // Stops the whole test on a mismatch, as the later steps depend on this one's effect.
    ASSERT_EQ(posted.router.IsEnabled(step.id), step.enabled) << step.id;
    if (!step.enabled) continue;
    // Discards what was posted earlier, so a check sees only the commands that its own step posts.
    posted.Take();
    ASSERT_TRUE(posted.router.Send(step.id));
    if (step.check) step.check();
  }

  // Busy: every command that changes the project waits.
  doc.SetBusyState(kBusyMasking);
  for (int id : {40200, 40201, 40202, 40203, 40204, 40205, 40206, 40207, 40208, 40209, 40212, 40221, 40222, 41248})
    EXPECT_FALSE(posted.router.IsEnabled(id)) << id;
  // Back to idle before TearDown destroys the view.
  doc.SetBusyState(kBusyIdle);
}
