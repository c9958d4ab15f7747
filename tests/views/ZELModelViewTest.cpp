// The editable model view over a real project document: the textured cube
// on the mat, three photographs with cameras placed by hand, drawn in
// software mode on a display. Checks read the view's camera and compare
// grabbed frames with colours computed here from the model's data.

#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/CommandRouter.h"
#include "app/core/StoredSettings.h"
#include "app/document/ViewHints.h"
#include "app/document/ZELDoc.h"
#include "app/document/ZELModel.h"
#include "core/Trace.h"
#include "engine/ZELPrivateData.h"
#include "tests/support/DocumentTestSupport.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/PlacedCamera.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/TraceCapture.h"
#include "views/ImageDragData.h"
#include "views/ZELEditModelView.h"

namespace fs = std::filesystem;
using namespace ModelNavigationMode;

namespace {

constexpr int kPhotoWidth = 320;
constexpr int kPhotoHeight = 240;
constexpr double kPhotoFocal = 300.0;  // pixels
const QColor kPhotoColours[4] = {QColor(40, 160, 220), QColor(220, 60, 60), QColor(60, 200, 90), QColor(90, 90, 90)};
constexpr int kSolid[3] = {200, 100, 50};
constexpr int kLine[3] = {255, 255, 0};
constexpr int kBackground[3] = {30, 40, 90};

// Takes the document's view copies and texture drops instead of rendering
// and painting them.
class ModelViewDoc : public CZELDoc {
public:
  struct Copy {
    int width, height, viewWidth, viewHeight;
  };
  void CopyViewForTextureEditing(int width, int height, const double*, const double*, const double*, int viewWidth,
                                 int viewHeight, CVGRenderer*) override {
    copies.push_back({width, height, viewWidth, viewHeight});
    SetCopiedViewFlag(true);
  }
  void DropView(CZELProjectImage* item) override { dropped.push_back(item); }
  std::vector<Copy> copies;
  std::vector<CZELProjectImage*> dropped;
};

bool ModelViewFinite(const CViewCamera& c) {
  const CVGVector3 eye = c.GetEye();
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(eye[k]) || !std::isfinite(c.forward[k]) || !std::isfinite(c.up[k])) return false;
  return std::isfinite(c.panX) && std::isfinite(c.panY) && std::isfinite(c.zoom);
}

double ModelViewDistance(const CVGVector3& a, const CVGVector3& b) { return (a - b).Length(); }

class ModelView : public ::testing::Test {
protected:
  static void SetUpTestSuite() { WriteGLRenderSoftware(true); }

  void SetUp() override {
    doc.SetSkipImageDialog(true);
    ASSERT_TRUE(doc.OnNewDocument());
    for (int i = 0; i < 4; ++i) {
      QImage photo(kPhotoWidth, kPhotoHeight, QImage::Format_RGB888);
      photo.fill(kPhotoColours[i]);
      const fs::path path = scratch.path / ("photo" + std::to_string(i) + ".png");
      ASSERT_TRUE(photo.save(QString::fromStdString(path.string()), "PNG"));
      ASSERT_TRUE(doc.AddImageFile(path));
    }
    // Straight down onto the cube, from the side along -x, from the front
    // along +y; the fourth photograph has no camera.
    ZEL& engine = doc.GetEngine();
    PlaceCamera(engine, 0, {0, 0, 10}, {0, 0, -1}, {0, 1, 0}, kPhotoFocal, kPhotoFocal, 160, 120);
    PlaceCamera(engine, 1, {9, 0, 1}, {-1, 0, 0}, {0, 0, 1}, kPhotoFocal, kPhotoFocal, 160, 120);
    PlaceCamera(engine, 2, {0, -9, 1}, {0, 1, 0}, {0, 0, 1}, kPhotoFocal, kPhotoFocal, 160, 120);
    // The photograph behind the model is aligned as a top view: its
    // camera follows the view.
    engine.SetTopView(0, true);
    ASSERT_TRUE(doc.MakeImageCurrent(Item(0)));

    exportfixtures::TwoMapCube(engine);
    ZELPrivateData& d = engine.Data();
    d.BuildTextureArrays();
    d.mapTriangles = decltype(d.mapTriangles)(1, d.texCoordTriangles.data());
    // The surface that clipping and decimation start from.
    d.decimatedVertices = d.vertices;
    d.decimatedTriangles = d.triangles;
    engine.SetSolidColour(kSolid[0], kSolid[1], kSolid[2]);
    engine.SetLineColour(kLine[0], kLine[1], kLine[2]);
    engine.SetBackgroundColour(kBackground[0], kBackground[1], kBackground[2]);
    doc.GetModel()->RefreshModel();

    MakeView(320, 240);
  }
  void TearDown() override {
    view.reset();
    doc.SetAlignmentImageShower({});
  }

  void MakeView(int width, int height) {
    view.reset();
    view = std::make_unique<CZELEditModelView>(nullptr, &doc);
    view->resize(width, height);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    ASSERT_FALSE(view->GrabFrame().isNull());
    view->OnActivateView(true);
  }

  CZELProjectImage* Item(int i) const { return doc.GetImageItem(i); }
  ZEL& Engine() { return doc.GetEngine(); }

  // A camera of the view from eye along direction.
  void Look(const CVGVector3& eye, const CVGVector3& direction, const CVGVector3& up) {
    CViewCamera c = view->GetCamera();
    c.LookFrom(eye, direction, up);
    view->SetCamera(c);
  }

  void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent event(type, QPointF(at), view->mapToGlobal(QPointF(at)), button, buttons, modifiers);
    QApplication::sendEvent(view.get(), &event);
  }
  // A left-button drag through the points.
  void Drag(const std::vector<QPoint>& points, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    Mouse(QEvent::MouseButtonPress, points.front(), Qt::LeftButton, Qt::LeftButton, modifiers);
    for (std::size_t i = 1; i < points.size(); ++i)
      Mouse(QEvent::MouseMove, points[i], Qt::NoButton, Qt::LeftButton, modifiers);
    Mouse(QEvent::MouseButtonRelease, points.back(), Qt::LeftButton, Qt::NoButton, modifiers);
  }
  void Wheel(int delta) {
    QWheelEvent event(QPointF(160, 120), view->mapToGlobal(QPointF(160, 120)), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.get(), &event);
  }

  // Drags project images onto the view and drops them.
  bool DropImages(const std::vector<const CZELProjectImage*>& images, Qt::KeyboardModifiers modifiers) {
    CImageDragData drag(doc, images);
    std::unique_ptr<QMimeData> mime(drag.MakeMimeData());
    return DropMime(mime.get(), modifiers);
  }
  bool DropMime(const QMimeData* mime, Qt::KeyboardModifiers modifiers) {
    const QPoint at(160, 120);
    const Qt::DropActions actions = Qt::LinkAction | Qt::CopyAction;
    QDragEnterEvent enter(at, actions, mime, Qt::LeftButton, modifiers);
    QApplication::sendEvent(view.get(), &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent dropped(QPointF(at), actions, mime, Qt::LeftButton, modifiers);
    QApplication::sendEvent(view.get(), &dropped);
    return dropped.isAccepted();
  }

  // The shaded colour of the top face at its centre, on the diagonal from
  // corner 5 to corner 6: the mean of the two corners' headlight colours
  // for a view straight down, (0.5 + 0.5 n.z) times the solid colour.
  std::array<double, 3> TopCentreShaded() {
    CZELModel* model = doc.GetModel();
    const auto lock = model->Lock();
    double a[3], b[3], c[3], na[3], nb[3], nc[3];
    // Triangle 2 is (4, 5, 6).
    model->GetTriangleWithNormals(2, a, b, c, na, nb, nc);
    const auto lit = [](const double n[3]) {
      const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      return 0.5 + 0.5 * std::max(0.0, n[2] / length);
    };
    const double factor = (lit(nb) + lit(nc)) / 2.0;
    return {kSolid[0] * factor, kSolid[1] * factor, kSolid[2] * factor};
  }

  // The frame pixel (x, y from the top) of a world point seen by the view's
  // camera with the field of view the document gives.
  QPoint Project(const CVGVector3& point, int width, int height) {
    const CViewCamera& c = view->GetCamera();
    const CVGVector3 eye = c.GetEye();
    const CVGVector3 right = Cross(c.forward, c.up);
    const CVGVector3 r = point - eye;
    const double depth = r.Dot(c.forward);
    const double aspect = static_cast<double>(width) / height;
    const double fov = doc.GetFieldOfView(aspect, view->GetShownImage(), false) * M_PI / 180.0;
    const double t = std::tan(fov / 2.0);
    const double x = r.Dot(right) / (depth * t * aspect);
    const double y = r.Dot(c.up) / (depth * t);
    return QPoint(static_cast<int>(std::floor((x + 1.0) / 2.0 * width)),
                  static_cast<int>(std::floor((1.0 - y) / 2.0 * height)));
  }

  static void ExpectPixel(const QImage& frame, QPoint at, const std::array<double, 3>& want, double tolerance,
                          const char* what) {
    const QColor got = frame.pixelColor(at);
    EXPECT_NEAR(got.red(), want[0], tolerance) << what;
    EXPECT_NEAR(got.green(), want[1], tolerance) << what;
    EXPECT_NEAR(got.blue(), want[2], tolerance) << what;
  }

  fs::path OutputFolder() const {
    const fs::path folder = fs::path(TAVO_TEST_OUTPUT_DIR);
    fs::create_directories(folder);
    return folder;
  }

  ScratchFolder scratch{"tavo-model-view"};
  CScriptedPrompter prompter;
  CCommandRouter router;
  ModelViewDoc doc;
  std::unique_ptr<CZELEditModelView> view;
};

TEST_F(ModelView, HistoryKeepsThirtyThreeViewsAndStepsBothWays) {
  for (int i = 0; i < 34; ++i) {
    CViewCamera c = view->GetCamera();
    c.panX = static_cast<float>(i);
    view->SetCamera(c);
    view->PushView();
  }
  EXPECT_EQ(view->GetViewHistory().Size(), 33u) << "the 34th push drops the oldest";
  CViewCamera left = view->GetCamera();
  left.panX = 100.0f;
  view->SetCamera(left);
  for (int i = 0; i < 33; ++i) ASSERT_TRUE(router.Send(CZELModelView::kLastViewCommand)) << i;
  EXPECT_FALSE(router.IsEnabled(CZELModelView::kLastViewCommand));
  EXPECT_FLOAT_EQ(view->GetCamera().panX, 1.0f) << "the first saved view left";
  for (int i = 0; i < 33; ++i) ASSERT_TRUE(router.Send(CZELModelView::kNextViewCommand)) << i;
  EXPECT_FLOAT_EQ(view->GetCamera().panX, 100.0f) << "back at the view that was left";
  EXPECT_FALSE(router.IsEnabled(CZELModelView::kNextViewCommand));
  ASSERT_TRUE(router.Send(CZELModelView::kLastViewCommand));
  ASSERT_TRUE(router.Send(CZELModelView::kNextViewCommand));
  EXPECT_FLOAT_EQ(view->GetCamera().panX, 100.0f);
}

TEST_F(ModelView, DragsMoveTheCameraByTheModesFactors) {
  const float r = view->GetModelRadius();
  // 320 x 240 pane: 16 pixels right is 0.1 pane units, 12 pixels up is 0.1.
  const std::vector<QPoint> drag = {QPoint(200, 150), QPoint(216, 138)};
  const double dx = 0.1, dy = 0.1, aspect = 320.0 / 240.0;
  for (const bool photo : {false, true}) {
    SCOPED_TRACE(photo ? "with a photograph" : "without a photograph");
    if (photo) view->ShowBackdropImage(*view->GetCurrentPane(), Item(0));
    ASSERT_EQ(!view->GetCurrentPane()->textures[0].IsEmpty(), photo);
    const double k = photo ? 2.0 : 8.0;
    for (const unsigned mode : {Rotate, Translate, Zoom, Spin}) {
      SCOPED_TRACE(mode);
      ASSERT_TRUE(router.Send(static_cast<int>(mode)));
      CViewCamera want = view->GetCamera();
      if (mode == Rotate) want.Rotate(0.0, k * aspect * dx, k * dy, false);
      if (mode == Translate) want.Pan(static_cast<float>(2 * r * dx), static_cast<float>(2 * r * dy));
      if (mode == Zoom) want.Zoom(static_cast<float>(-6 * r * dy));
      if (mode == Spin) {
        // From (0.25, -0.25) to (0.35, -0.15) about the pane centre.
        const double px = 0.35, py = -0.15, qx = 0.25, qy = -0.25;
        want.Rotate((qy * px - qx * py) / (std::hypot(px, py) * std::hypot(qx, qy)), 0.0, 0.0, !photo);
      }
      Drag(drag);
      const CViewCamera& got = view->GetCamera();
      EXPECT_LT(ModelViewDistance(got.GetEye(), want.GetEye()), 1e-4);
      EXPECT_LT(ModelViewDistance(got.forward, want.forward), 1e-5);
      EXPECT_LT(ModelViewDistance(got.up, want.up), 1e-5);
    }
  }
}

TEST_F(ModelView, CtrlSpinsDuringARotateDragAndTheWheelStaysOutsideTheModel) {
  ASSERT_TRUE(router.Send(Rotate));
  Mouse(QEvent::MouseButtonPress, QPoint(200, 150), Qt::LeftButton, Qt::LeftButton);
  Mouse(QEvent::MouseMove, QPoint(210, 140), Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(view->GetNavigationMode(), Spin);
  Mouse(QEvent::MouseMove, QPoint(215, 140), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(view->GetNavigationMode(), Rotate) << "Ctrl let go";
  Mouse(QEvent::MouseMove, QPoint(220, 140), Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(view.get(), &leave);
  EXPECT_EQ(view->GetNavigationMode(), Rotate) << "the mouse left the window";
  Mouse(QEvent::MouseButtonRelease, QPoint(220, 140), Qt::LeftButton, Qt::NoButton);

  // A spin drag through the pane's centre.
  ASSERT_TRUE(router.Send(Spin));
  Drag({QPoint(100, 120), QPoint(160, 120), QPoint(220, 120), QPoint(160, 120), QPoint(161, 121)});
  EXPECT_TRUE(ModelViewFinite(view->GetCamera()));
  CViewHistory saved = view->GetViewHistory();
  CViewCamera entry = view->GetCamera();
  while (saved.GoBack(entry)) EXPECT_TRUE(ModelViewFinite(entry));

  // Wheel steps: a positive step moves the eye a radius away, negative
  // ones come nearer but never into the model's bounding sphere.
  const float r = view->GetModelRadius();
  const CVGVector3 target = view->GetCamera().target;
  double before = ModelViewDistance(view->GetCamera().GetEye(), target);
  Wheel(120);
  EXPECT_GT(ModelViewDistance(view->GetCamera().GetEye(), target), before);
  for (int i = 0; i < 30; ++i) {
    Wheel(-120);
    EXPECT_GE(ModelViewDistance(view->GetCamera().GetEye(), target), r - 1e-3) << i;
  }
}

TEST_F(ModelView, OptimisationLocksTheCameraButNotThePhotographsView) {
  view->ShowBackdropImage(*view->GetCurrentPane(), Item(0));
  view->PushView();
  ASSERT_TRUE(router.IsEnabled(CZELModelView::kLastViewCommand));
  doc.SetBusyState(kBusyOptimising);
  const CViewCamera before = view->GetCamera();
  for (const unsigned mode : {Rotate, Translate, Zoom, Spin}) {
    view->OnNavigationMode(mode);
    Drag({QPoint(200, 150), QPoint(230, 120)});
  }
  Wheel(120);
  Wheel(-120);
  EXPECT_EQ(ModelViewDistance(view->GetCamera().GetEye(), before.GetEye()), 0.0);
  EXPECT_EQ(ModelViewDistance(view->GetCamera().forward, before.forward), 0.0);
  for (int id : {CZELModelView::kResetViewCommand, CZELModelView::kLastViewCommand, CZELModelView::kNextViewCommand,
                 static_cast<int>(Rotate)})
    EXPECT_FALSE(router.IsEnabled(id)) << id;
  for (const unsigned mode : {MagnifyView, PanView}) EXPECT_TRUE(router.IsEnabled(static_cast<int>(mode))) << mode;
  ASSERT_TRUE(router.Send(MagnifyView));
  Drag({QPoint(160, 120), QPoint(160, 90)});
  EXPECT_GT(view->GetCurrentPane()->zoom, 1.0f);
  doc.SetBusyState(kBusyIdle);
  EXPECT_TRUE(router.IsEnabled(CZELModelView::kResetViewCommand)) << "the busy change enables again";
}

TEST_F(ModelView, ClipPlaneMovesClampsCutsAndParks) {
  EXPECT_FALSE(view->GetClipPlane().IsActive());
  EXPECT_FALSE(router.IsEnabled(CZELEditModelView::kClipModelCommand));
  ASSERT_TRUE(router.Send(MoveClipPlane));
  EXPECT_EQ(view->GetNavigationMode(), MoveClipPlane);
  EXPECT_TRUE(view->GetClipPlane().IsActive());
  EXPECT_FLOAT_EQ(view->GetClipPlane().Height(), 0.0f) << "the model's lowest point";
  // Far up: the plane stops at the model's top.
  Drag({QPoint(160, 230), QPoint(160, 10)});
  view->UpdateClipPlane();
  EXPECT_FLOAT_EQ(view->GetClipPlane().Height(), 2.0f);
  // Down by 0.25 pane units: 2r x 0.25 below the top.
  Drag({QPoint(160, 100), QPoint(160, 130)});
  const float height = 2.0f - 2.0f * view->GetModelRadius() * 0.25f;
  EXPECT_NEAR(view->GetClipPlane().Height(), height, 1e-4);
  ASSERT_TRUE(router.IsEnabled(CZELEditModelView::kClipModelCommand));

  ASSERT_TRUE(router.Send(CZELEditModelView::kClipModelCommand));
  double lo[3], hi[3];
  doc.GetModel()->GetBoundingBox(lo, hi);
  EXPECT_NEAR(lo[2], height, 1e-3) << "the model was cut at the plane";
  EXPECT_FALSE(view->GetClipPlane().IsActive());
  EXPECT_FLOAT_EQ(view->GetClipPlane().Height(), -1.0f) << "a model above the mat parks the plane at -1";
  EXPECT_EQ(view->GetNavigationMode(), Rotate);
  EXPECT_TRUE(router.IsEnabled(CZELEditModelView::kUndoCommand));
}

TEST_F(ModelView, CopyViewSizeFollowsTheFrameAndEnablesPaste) {
  MakeView(400, 240);
  ASSERT_EQ(view->GetDisplayMode(), ModelDisplayMode::Textured);
  ASSERT_EQ(view->GetCurrentPane()->width, 400);
  ASSERT_EQ(view->GetCurrentPane()->height, 240);
  EXPECT_FALSE(router.IsEnabled(CZELEditModelView::kPasteCommand)) << "nothing copied yet";
  int width = 0, height = 0;
  doc.GetProjectImageSize(width, height);
  ASSERT_EQ(width, kPhotoWidth);
  ASSERT_EQ(height, kPhotoHeight);
  struct Case {
    double distance;
    int width, height;
  };
  // Far away the cube lies inside the frame; near it reaches out, and the
  // copy takes the 400 x 240 pane's aspect at the frame's height.
  for (const Case& c : {Case{30.0, kPhotoWidth, kPhotoHeight}, Case{2.5, 392, kPhotoHeight}}) {
    SCOPED_TRACE(c.distance);
    Look(CVGVector3(c.distance, 0, 1), CVGVector3(-1, 0, 0), CVGVector3(0, 0, 1));
    view->GrabFrame();
    ASSERT_TRUE(view->HasContext());
    ASSERT_TRUE(router.Send(CZELEditModelView::kCopyCommand));
    ASSERT_FALSE(doc.copies.empty());
    EXPECT_EQ(doc.copies.back().width, c.width);
    EXPECT_EQ(doc.copies.back().height, c.height);
    EXPECT_EQ(doc.copies.back().viewWidth, 400);
    EXPECT_EQ(doc.copies.back().viewHeight, 240);
  }
  EXPECT_TRUE(router.IsEnabled(CZELEditModelView::kPasteCommand));
  EXPECT_TRUE(router.IsEnabled(CZELEditModelView::kPasteViewCommand));
  ASSERT_TRUE(router.Send(41220));
  EXPECT_FALSE(router.IsEnabled(CZELEditModelView::kPasteCommand)) << "only in the textured mode";
  EXPECT_FALSE(router.IsEnabled(CZELEditModelView::kCopyCommand));
}

TEST_F(ModelView, DroppedImagesShowBehindTheModelOrPaintTheTexture) {
  doctest_support::RecordingView other;
  doc.AddView(&other);
  std::vector<CZELProjectImage*> shown;
  doc.SetAlignmentImageShower([&](CZELProjectImage* item) { shown.push_back(item); });
  ASSERT_TRUE(router.Send(41221));
  ASSERT_TRUE(DropImages({Item(0)}, Qt::NoModifier));
  EXPECT_EQ(shown, (std::vector<CZELProjectImage*>{nullptr, Item(0)}));
  ASSERT_EQ(view->GetCurrentPane()->image, Item(0));
  ASSERT_FALSE(view->GetCurrentPane()->textures[0].IsEmpty());
  EXPECT_LT(ModelViewDistance(view->GetCamera().GetEye(), CVGVector3(0, 0, 10)), 1e-3) << "the photograph's camera";

  // Half the model's colour and half the photograph's.
  const QImage frame = view->GrabFrame();
  EXPECT_FLOAT_EQ(view->GetRenderer().GetAlpha(), 0.5f);
  const std::array<double, 3> model = TopCentreShaded();
  const QColor photo = kPhotoColours[0];
  const std::array<double, 3> blended = {(model[0] + photo.red()) / 2, (model[1] + photo.green()) / 2,
                                         (model[2] + photo.blue()) / 2};
  ExpectPixel(frame, QPoint(160, 120), blended, 3.0, "the model over the photograph");
  ExpectPixel(frame, QPoint(8, 8), {double(photo.red()), double(photo.green()), double(photo.blue())}, 2.0,
              "the photograph fills the view");
  frame.save(QString::fromStdString((OutputFolder() / "backdrop.png").string()));

  // Turning the model turns the photograph's camera; the other view hears.
  other.hints.clear();
  ASSERT_TRUE(router.Send(Rotate));
  Drag({QPoint(160, 120), QPoint(180, 120)});
  double position[3], direction[3], up[3];
  ASSERT_TRUE(Item(0)->GetOrientedCamera(position, direction, up));
  const CViewCamera& c = view->GetCamera();
  EXPECT_LT(ModelViewDistance(CVGVector3(direction[0], direction[1], direction[2]), c.forward), 1e-4);
  EXPECT_LT(ModelViewDistance(CVGVector3(position[0], position[1], position[2]), c.GetEye()), 1e-3);
  const std::vector<long> heard = other.Numbers();
  EXPECT_NE(std::find(heard.begin(), heard.end(), kHintCamerasMoved), heard.end());
  doc.SetAlignmentImageShower({});

  // Without the alignment: the view takes the image's camera, or tells
  // that it has none.
  ASSERT_TRUE(DropImages({Item(1)}, Qt::NoModifier));
  EXPECT_LT(ModelViewDistance(view->GetCamera().GetEye(), CVGVector3(9, 0, 1)), 1e-3);
  EXPECT_EQ(view->GetShownImage(), Item(1));
  prompter.Expect(35024);
  ASSERT_TRUE(DropImages({Item(3)}, Qt::NoModifier));
  EXPECT_LT(ModelViewDistance(view->GetCamera().GetEye(), CVGVector3(9, 0, 1)), 1e-3);

  // With Ctrl onto the textured model: painted into the texture.
  ASSERT_TRUE(DropImages({Item(2)}, Qt::ControlModifier));
  EXPECT_EQ(doc.dropped, std::vector<CZELProjectImage*>{Item(2)});

  // Data of another program is refused.
  QMimeData foreign;
  foreign.setText("not an image of this project");
  foreign.setUrls({QUrl::fromLocalFile(QString::fromStdString((scratch.path / "photo0.png").string()))});
  EXPECT_FALSE(DropMime(&foreign, Qt::NoModifier));
  QMimeData picture;
  picture.setImageData(QImage(16, 16, QImage::Format_RGB888));
  EXPECT_FALSE(DropMime(&picture, Qt::NoModifier)) << "no copied view to paste over";
  doc.RemoveView(&other);
}

TEST_F(ModelView, HintsMoveTheViewAndItsPhotograph) {
  CGLPane& pane = *view->GetCurrentPane();
  const auto hint = [&](long number, CFrameworkObject* object) {
    doc.CFrameworkDocument::UpdateAllViews(nullptr, number, object);
  };
  // 7: shown behind the model; 3: forgotten when the image goes.
  hint(kHintShowInAlignment, Item(0));
  EXPECT_EQ(pane.image, Item(0));
  EXPECT_FALSE(pane.textures[0].IsEmpty());
  // 13: the photograph's camera moved elsewhere; the view follows.
  const double eye[3] = {1, 0, 10}, target[3] = {1, 0, 9}, up[3] = {0, 1, 0};
  doc.SetImageCameraFromView(Item(0), eye, target, up, nullptr);
  EXPECT_LT(ModelViewDistance(view->GetCamera().GetEye(), CVGVector3(1, 0, 10)), 1e-3);
  hint(kHintImageRemoving, Item(0));
  EXPECT_EQ(pane.image, nullptr);
  EXPECT_TRUE(pane.textures[0].IsEmpty());
  // 7 without an image: nothing behind the model.
  hint(kHintShowInAlignment, Item(1));
  hint(kHintShowInAlignment, nullptr);
  EXPECT_EQ(pane.image, nullptr);

  // 8: the eye at the image's camera centre.
  hint(kHintViewFromImage, Item(2));
  EXPECT_LT(ModelViewDistance(view->GetCamera().GetEye(), CVGVector3(0, -9, 1)), 1e-3);
  EXPECT_EQ(view->GetShownImage(), Item(2));

  // 11: the changed model is framed again.
  for (ZELFloatVector3& v : Engine().Data().vertices) v.x += 4.0f;
  doc.GetModel()->RefreshModel();
  hint(kHintModelReframe, doc.GetModel());
  EXPECT_LT(ModelViewDistance(view->GetCamera().target, CVGVector3(4, 0, 1)), 1e-5);

  // 12: the textured mode, with the maps uploaded again.
  ASSERT_TRUE(router.Send(41222));
  view->GrabFrame();
  ASSERT_NE(view->GetRenderer().GetTexture(0), nullptr);
  ASSERT_TRUE(router.Send(41221));
  hint(kHintTextureChanged, doc.GetModel());
  EXPECT_EQ(view->GetDisplayMode(), ModelDisplayMode::Textured);
  EXPECT_EQ(view->GetRenderer().GetTexture(0), nullptr) << "released";
  view->GrabFrame();
  ASSERT_NE(view->GetRenderer().GetTexture(0), nullptr);
  EXPECT_FALSE(view->GetRenderer().GetTexture(0)->IsEmpty()) << "uploaded again";

  // 16: busy changes disable and enable the camera commands.
  doc.SetBusyState(kBusyOptimising);
  EXPECT_FALSE(router.IsEnabled(CZELModelView::kResetViewCommand));
  doc.SetBusyState(kBusyIdle);
  EXPECT_TRUE(router.IsEnabled(CZELModelView::kResetViewCommand));

  // A model without maps falls back from the textured mode.
  Engine().Data().textured = false;
  hint(kHintModelGeometry, doc.GetModel());
  EXPECT_EQ(view->GetDisplayMode(), ModelDisplayMode::Wireframe);
}

TEST_F(ModelView, PaletteCountsAreTheModelObjects) {
  CZELEditModelView alone;
  unsigned minimum = 7, maximum = 7;
  EXPECT_EQ(alone.GetTriangleCounts(minimum, maximum), 0u);
  EXPECT_EQ(minimum, 0u);
  EXPECT_EQ(maximum, 0u);
  EXPECT_EQ(alone.SetTargetTriangles(10), 0u);
  EXPECT_FALSE(alone.CanDecimate());

  // Detail levels (of the untextured cube: a textured model without
  // patches keeps its one level), shown two vertices short of the full
  // detail.
  CZELModel& model = *doc.GetModel();
  Engine().Data().textured = false;
  doc.SetupDecimation();
  Engine().SetTriangleCount(Engine().GetMaxDetail() - 2);
  model.RefreshModel();
  ASSERT_TRUE(model.HasDecimation());
  EXPECT_EQ(view->GetTriangleCounts(minimum, maximum), model.GetTargetTriangles());
  EXPECT_EQ(minimum, model.GetMinimumTriangles());
  EXPECT_EQ(maximum, model.GetMaximumTriangles());
  EXPECT_TRUE(view->CanDecimate());
  const unsigned target = view->SetTargetTriangles(12);
  EXPECT_EQ(target, model.GetTargetTriangles());
  EXPECT_EQ(target, 12u);
  doc.SetBusyState(kBusyWizard);
  EXPECT_FALSE(view->CanDecimate());
  doc.SetBusyState(kBusyIdle);
}

namespace {

// The stored rendering choice for a scope.
struct RenderingChoice {
  explicit RenderingChoice(bool software) : before(ReadGLRenderSoftware()) { WriteGLRenderSoftware(software); }
  ~RenderingChoice() { WriteGLRenderSoftware(before); }
  bool before;
};

}  // namespace

// The textured model in the window's own GL widget (the program's first
// frame: the widget's context is set up, the maps are uploaded, the model
// is drawn) and in every display mode: no GL error is traced. Setting up
// the context cleared a framebuffer that did not exist yet, and the map
// upload traced "invalid framebuffer operation".
TEST_F(ModelView, TheTexturedModelInTheWidgetTracesNoGLError) {
  const RenderingChoice hardware(false);
  TraceCapture trace;
  MakeView(320, 240);
  ASSERT_FALSE(view->IsSoftwareRendering());
  ASSERT_EQ(view->GetDisplayMode(), ModelDisplayMode::Textured);
  for (const int mode : {41220, 41221, 41222, 41223}) {
    view->OnDisplayMode(static_cast<unsigned>(mode));
    EXPECT_FALSE(view->GrabFrame().isNull()) << mode;
  }
  const std::vector<std::string> lines = trace.LinesSoFar();
  ASSERT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("Updating textures", 0) == 0; }))
      << "the maps were not uploaded";
  for (const GLenum error : {GL_INVALID_ENUM, GL_INVALID_VALUE, GL_INVALID_OPERATION, GL_STACK_OVERFLOW,
                             GL_STACK_UNDERFLOW, GL_OUT_OF_MEMORY, GL_INVALID_FRAMEBUFFER_OPERATION}) {
    const std::string text = reinterpret_cast<const char*>(gluErrorString(error));
    for (const std::string& line : lines) EXPECT_EQ(line.find(text), std::string::npos) << line;
  }
}

TEST_F(ModelView, EachDisplayModeDrawsTheCubeInItsColours) {
  // Straight down onto the top face (z = 2), the eye above the centre.
  Look(CVGVector3(0, 0, 10), CVGVector3(0, 0, -1), CVGVector3(0, 1, 0));
  const std::array<double, 3> background = {double(kBackground[0]), double(kBackground[1]), double(kBackground[2])};
  struct Mode {
    int id;
    const char* name;
  };
  for (const Mode& m : {Mode{41220, "wireframe"}, Mode{41221, "shaded"}, Mode{41222, "textured"},
                        Mode{41223, "view-dependent"}}) {
    SCOPED_TRACE(m.name);
    view->OnDisplayMode(static_cast<unsigned>(m.id));
    const QImage frame = view->GrabFrame();
    ASSERT_FALSE(frame.isNull());
    frame.save(QString::fromStdString((OutputFolder() / (std::string("model-") + m.name + ".png")).string()));
    ExpectPixel(frame, QPoint(3, 3), background, 1.0, "background");
    if (m.id == 41220) {
      // Somewhere within a pixel of the middle of the edge from corner 4
      // to corner 5: the line colour.
      const QPoint at = Project(CVGVector3(0, -1, 2), 320, 240);
      bool found = false;
      for (int y = at.y() - 1; y <= at.y() + 1; ++y)
        for (int x = at.x() - 1; x <= at.x() + 1; ++x)
          found = found || frame.pixelColor(x, y) == QColor(kLine[0], kLine[1], kLine[2]);
      EXPECT_TRUE(found) << "no line colour near " << at.x() << ", " << at.y();
    } else if (m.id == 41221) {
      ExpectPixel(frame, QPoint(160, 120), TopCentreShaded(), 3.0, "lit face");
    } else {
      // The centroid of triangle (4, 5, 6) carries the mean of its texture
      // coordinates (2/3, 0), (1, 0), (0, 0.32) on map 0 (64 x 32, rows
      // from the top).
      const QPoint at = Project(CVGVector3(-1.0 / 3, -1.0 / 3, 2), 320, 240);
      const double u = 5.0 / 9.0, v = 0.32 / 3.0;
      auto& map = Engine().Data().textureMaps[0];
      const double sx = u * 64.0 - 0.5, sy = (1.0 - v) * 32.0 - 0.5;
      const int i = static_cast<int>(std::floor(sx)), j = static_cast<int>(std::floor(sy));
      const double fx = sx - i, fy = sy - j;
      std::array<double, 3> want{};
      for (int c = 0; c < 3; ++c) {
        const auto texel = [&](int x, int y) {
          const auto* row = reinterpret_cast<const std::uint8_t*>(map.Row(y));
          return static_cast<double>(row[3 * x + c]);
        };
        want[static_cast<std::size_t>(c)] = (1 - fy) * ((1 - fx) * texel(i, j) + fx * texel(i + 1, j)) +
                                            fy * ((1 - fx) * texel(i, j + 1) + fx * texel(i + 1, j + 1));
      }
      ExpectPixel(frame, at, want, 5.0, "texture");
    }
  }
}

}  // namespace
