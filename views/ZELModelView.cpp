// The model view: camera, history, display modes, frames and hints.

#include "views/ZELModelView.h"

#include <GL/gl.h>

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "app/core/CommandRouter.h"
#include "app/core/ZELApp.h"
#include "app/document/ViewHints.h"
#include "app/document/ZELDoc.h"
#include "app/document/ZELModel.h"
#include "app/document/ZELProjectImage.h"
#include "app/frame/MainMenu.h"
#include "app/printing/ZELMat.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "views/ZELRenderedModel.h"

// IncludeSceneBounds and DrawMarkerPoints cast these arrays to plain floats and bytes, so any
// padding would shift every element after the first.
static_assert(sizeof(ZELFloatVector3) == 3 * sizeof(float), "marker positions are read as packed floats");
static_assert(sizeof(ZEL::RGBPixel) == 3, "marker colours are read as packed bytes");

namespace {

// Makes the view's context current for the scope when it has one; without
// a context there are no textures to release or upload.
class ModelViewContextScope {
public:
  explicit ModelViewContextScope(COpenGLView& view) : view_(view), current_(view.HasContext() && view.MakeCurrent()) {}
  ~ModelViewContextScope() {
    if (current_) view_.ReleaseCurrent();
  }
  ModelViewContextScope(const ModelViewContextScope&) = delete;
  ModelViewContextScope& operator=(const ModelViewContextScope&) = delete;

private:
  COpenGLView& view_;
  // Set only if this scope made the context current, so the destructor gives back no more than was
  // taken.
  bool current_;
};

// 41206 lies between the navigation modes but is not one of them, hence the separate test for
// 41207.
bool IsNavigationCommand(int id) { return (id >= 41200 && id <= 41205) || id == 41207; }

}  // namespace

CZELModelView::CZELModelView(QWidget* parent, CZELDoc* document)
    : COpenGLView(parent), mainPane(std::make_unique<CGLPane>(0, 0)) {
  // The list holds plain pointers; mainPane keeps the ownership.
  panes.push_back(mainPane.get());
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  if (document != nullptr) document->AddView(this);
}

CZELModelView::~CZELModelView() {
  if (CFrameworkDocument* document = GetDocument()) document->RemoveView(this);
  try {
    // An exception leaving a destructor would end the program, so a failed release is only traced.
    ReleaseRendererModel();
  } catch (...) {
    Trace("releasing the model view's textures failed");
  }
}

// Detaches the renderer from its model and empties the pane textures. Deleting texture names needs
// the context, so it is made current for the whole run when there is one.
void CZELModelView::ReleaseRendererModel() {
  const bool current = HasContext() && MakeCurrent();
  renderer.SetModel(nullptr);
  for (CGLPane* pane : panes) {
    for (CGLTexture& texture : pane->textures) {
      if (texture.IsEmpty()) continue;
      if (current)
        texture.Release();
      else
        texture = CGLTexture();  // the names went with the context
    }
  }
  if (current) ReleaseCurrent();
}

// Null when the view has no document or one of another type, so callers test the result.
CZELDoc* CZELModelView::GetZELDoc() const { return dynamic_cast<CZELDoc*>(GetDocument()); }

// While the document is optimising, the camera must stay as it is; drags, wheel, reset and history
// steps all ask here.
bool CZELModelView::IsCameraLocked() const {
  const CZELDoc* doc = GetZELDoc();
  return doc != nullptr && doc->GetBusyState() == kBusyOptimising;
}

// ---- the model and the camera

void CZELModelView::SetModel(CZELModel* newModel, bool refit) {
  CZELDoc* doc = GetZELDoc();
  std::unique_ptr<CZELRenderedModel> adapter;
  if (newModel != nullptr && doc != nullptr) adapter = std::make_unique<CZELRenderedModel>(newModel, &doc->GetEngine());
  // The old adapter stays until the renderer has let go of it.
  renderer.SetModel(adapter.get());
  // The assignment destroys the previous adapter, which is why the renderer was switched first.
  rendered = std::move(adapter);
  // Must come before the camera target is set, because the centre and radius are measured from
  // this member.
  model = newModel;
  camera.SetTarget(GetModelCentre(), GetFocalDistance(nullptr), GetModelRadius(), -1.0f);
  const bool textured = model != nullptr && doc != nullptr && doc->GetEngine().IsTextured();
  const bool viewDependent = textured && doc->GetEngine().HasViewDependentTexture();
  displayMode = DisplayModeForModel(displayMode, textured, viewDependent, refit);
}

// Moves the camera to where the photograph was taken. An image without an oriented camera changes
// nothing. The step is neither put into the view history nor followed by a redraw here.
void CZELModelView::ViewFromImage(CZELProjectImage* image) {
  if (image == nullptr) return;
  double position[3], direction[3], up[3];
  if (!image->GetOrientedCamera(position, direction, up)) return;
  // SetupProjection takes the field of view from this image when the pane has none of its own.
  shownImage = image;
  if (CZELDoc* doc = GetZELDoc()) doc->SetModelViewImage(image);
  camera.SetTarget(GetModelCentre(), GetFocalDistance(image), GetModelRadius(), -1.0f);
  camera.LookFrom(CVGVector3(position[0], position[1], position[2]), CVGVector3(direction[0], direction[1], direction[2]),
                  CVGVector3(up[0], up[1], up[2]));
}

void CZELModelView::SetCamera(const CViewCamera& newCamera) {
  camera = newCamera;
  update();
}

void CZELModelView::PushView() { history.Push(camera); }
void CZELModelView::ClearViewHistory() { history.Clear(); }
bool CZELModelView::GoBack() { return history.GoBack(camera); }
bool CZELModelView::GoForward() { return history.GoForward(camera); }

// Never null: an index past the list falls back to the main pane.
CGLPane* CZELModelView::GetCurrentPane() const {
  return currentPane < panes.size() ? panes[currentPane] : mainPane.get();
}

// Without a model both corners are the origin, which leads to a centre at the origin and a radius
// of 1.
void CZELModelView::GetModelBounds(CVGVector3& minimum, CVGVector3& maximum) const {
  if (model == nullptr) {
    minimum = CVGVector3(0.0, 0.0, 0.0);
    maximum = CVGVector3(0.0, 0.0, 0.0);
    return;
  }
  double lo[3], hi[3];
  model->GetBoundingBox(lo, hi);
  minimum = CVGVector3(lo[0], lo[1], lo[2]);
  maximum = CVGVector3(hi[0], hi[1], hi[2]);
}

CVGVector3 CZELModelView::GetModelCentre() const {
  CVGVector3 minimum, maximum;
  GetModelBounds(minimum, maximum);
  return 0.5 * (minimum + maximum);
}

// Half the diagonal of the bounding box: a box of 6 by 8 by 0 has a diagonal of 10 and a radius of
// 5. An empty or single-point box gives 1, so that the distances and drag steps based on it don't
// collapse to zero.
float CZELModelView::GetModelRadius() const {
  CVGVector3 minimum, maximum;
  GetModelBounds(minimum, maximum);
  const double radius = (maximum - minimum).Length() / 2.0;
  return radius > 0.0 ? static_cast<float>(radius) : 1.0f;
}

float CZELModelView::GetFocalDistance(const CZELProjectImage* image) const {
  const CZELDoc* doc = GetZELDoc();
  double sx = 1.0, sy = 1.0, f = 1.0;
  if (doc != nullptr) {
    doc->GetImageAspectScale(sx, sy, image);
    f = doc->GetFocalLength(image);
  }
  const double distance = 2.0 * GetModelRadius() * f / std::min(sx, sy);
  // A project without lens data has no focal length: the camera keeps a
  // finite distance.
  return std::isfinite(distance) && distance > 0.0 ? static_cast<float>(distance) : 2.0f * GetModelRadius();
}

// ---- hints and activation

void CZELModelView::OnUpdate(CFrameworkView*, long hint, CFrameworkObject* object) {
  // Cases that end in break redraw the view; those that return, for unknown hints or for some
  // other model, leave it untouched.
  CZELDoc* doc = GetZELDoc();
  switch (hint) {
    case kHintFullRefresh:
      // A view made after the project's model object attaches it now.
      if (model == nullptr && doc != nullptr && doc->GetModel() != nullptr) {
        ModelViewContextScope current(*this);
        SetModel(doc->GetModel(), true);
      }
      break;
    case kHintProjectCleared:
      camera.Reset();
      history.Clear();
      break;
    case kHintImageRemoving:
      // The image is about to go, so the pointer that SetupProjection reads is dropped here and in
      // the document.
      if (object != nullptr && object == shownImage) {
        shownImage = nullptr;
        if (doc != nullptr) doc->SetModelViewImage(nullptr);
      }
      break;
    case kHintModelReplaced: {
      ModelViewContextScope current(*this);
      // An object that is null or not a model makes the cast give null, and SetModel then detaches
      // the old model.
      SetModel(dynamic_cast<CZELModel*>(object), true);
      break;
    }
    case kHintModelGeometry:
    case kHintModelReframe:
      if (object == nullptr || object != model) return;
      {
        ModelViewContextScope current(*this);
        // Setting the same model again builds a fresh adapter over the changed geometry. Only the
        // reframe hint passes true for the refit.
        SetModel(model, hint == kHintModelReframe);
      }
      break;
    case kHintTextureChanged:
      if (object == nullptr || object != model) return;
      {
        ModelViewContextScope current(*this);
        renderer.ReleaseTextures();
      }
      // A new texture is shown at once, whatever display mode was chosen before.
      displayMode = ModelDisplayMode::Textured;
      break;
    case kHintCamerasMoved:
    case kHintSettingsChanged:
      break;
    default:
      return;
  }
  update();
}

// Activation and deactivation both walk this list, so an id added to UpdateCommand and RunCommand
// reaches the view only if it is listed here too.
std::vector<int> CZELModelView::Commands() const {
  return {41200, 41201, 41202, 41203, 41204, 41205, kLastViewCommand, kNextViewCommand, kResetViewCommand,
          kRedrawCommand, 41220, 41221, 41222, 41223, kDisplaySurfaceCommand, kDisplayPointsCommand,
          kDisplayMatCommand, kDisplayCamerasCommand, kUseLightCommand};
}

void CZELModelView::OnActivateView(bool activate) {
  COpenGLView::OnActivateView(activate);
  Trace("activating...%d", activate ? 1 : 0);
  CCommandRouter* router = CCommandRouter::Current();
  if (!activate) {
    // Handlers are removed only if this view registered them, so a view that never became active
    // takes nothing away from the current one.
    if (router != nullptr && registered)
      for (int id : Commands()) router->Remove(CommandLevel::CurrentView, id);
    registered = false;
    CZELApp::SetStatusText(0);
    return;
  }
  if (router != nullptr) {
    for (int id : Commands())
      router->On(
          CommandLevel::CurrentView, id, [this, id] { RunCommand(id); }, [this, id](CCmdUI& ui) { UpdateCommand(id, ui); },
          this);
    registered = true;
  }
  // The navigation mode's number serves as command id and status text id alike.
  CZELApp::SetStatusText(static_cast<int>(navigation.Mode()));
  update();
}

// ---- commands

void CZELModelView::UpdateCommand(int id, CCmdUI& ui) {
  using namespace ModelDisplayMode;
  const CZELDoc* doc = GetZELDoc();
  const bool locked = IsCameraLocked();
  // Includes the test for a document, so the engine calls below that follow geometry need no test
  // of their own.
  const bool geometry = model != nullptr && doc != nullptr && doc->GetEngine().HasModel();
  const bool textured = geometry && doc->GetEngine().IsTextured();
  const bool photo = PaneShowsPhoto(*GetCurrentPane());
  if (IsNavigationCommand(id)) {
    // Modes from 41204 up need a photograph in the pane. The lower ones steer the camera and need
    // it unlocked.
    ui.Enable(id >= 41204 ? photo : !locked);
    ui.SetCheck(navigation.Mode() == static_cast<unsigned>(id));
    return;
  }
  switch (id) {
    case kLastViewCommand:
      ui.Enable(history.CanGoBack() && !locked);
      break;
    case kNextViewCommand:
      ui.Enable(history.CanGoForward() && !locked);
      break;
    case kResetViewCommand:
      // The alignment's optimisation reads the camera: it stays.
      ui.Enable(!locked);
      break;
    case kRedrawCommand:
    case kDisplayMatCommand:
    case kDisplayCamerasCommand:
      ui.Enable(true);
      if (id == kDisplayMatCommand) ui.SetCheck(showMat);
      if (id == kDisplayCamerasCommand) ui.SetCheck(showCameras);
      break;
    case Wireframe:
    case FlatShaded:
    case Textured:
    case ViewDependent: {
      bool enabled = false;
      // Wireframe is the widest choice: the mat or the cameras alone are enough, while flat
      // shading needs the mat or a surface.
      if (id == Wireframe) enabled = showMat || showCameras || geometry;
      if (id == FlatShaded) enabled = showMat || geometry;
      if (id == Textured) enabled = textured;
      if (id == ViewDependent) enabled = geometry && doc->GetEngine().HasViewDependentTexture();
      ui.Enable(enabled);
      ui.SetCheck(displayMode == static_cast<unsigned>(id));
      break;
    }
    case kDisplaySurfaceCommand:
      ui.Enable(geometry);
      // The check mark shows only while there is a surface, but showSurface keeps the user's
      // choice for the next one.
      ui.SetCheck(geometry && showSurface);
      break;
    case kDisplayPointsCommand: {
      CZELDoc* owner = GetZELDoc();
      const bool sets = owner != nullptr && owner->HasMarkerSets();
      ui.Enable(sets);
      ui.SetCheck(showPoints && sets);
      break;
    }
    case kUseLightCommand:
      // RenderGL reads useLight only in these two modes. Flat shading is lit regardless, so there
      // the command is disabled but shown as checked.
      ui.Enable(displayMode == Textured || displayMode == ViewDependent);
      ui.SetCheck(useLight || displayMode == FlatShaded);
      break;
    default:
      ui.Enable(false);
      break;
  }
}

// Toggles break out to the shared redraw at the end, whereas the called handlers do their own and
// return. A change of navigation mode alone needs no redraw.
void CZELModelView::RunCommand(int id) {
  if (IsNavigationCommand(id)) {
    OnNavigationMode(static_cast<unsigned>(id));
    return;
  }
  switch (id) {
    case kLastViewCommand:
      OnLastView();
      return;
    case kNextViewCommand:
      OnNextView();
      return;
    case kResetViewCommand:
      OnResetView();
      return;
    case kRedrawCommand:
      break;
    case 41220:
    case 41221:
    case 41222:
    case 41223:
      OnDisplayMode(static_cast<unsigned>(id));
      return;
    case kDisplaySurfaceCommand:
      showSurface = !showSurface;
      break;
    case kDisplayPointsCommand:
      showPoints = !showPoints;
      break;
    case kDisplayMatCommand:
      showMat = !showMat;
      break;
    case kDisplayCamerasCommand:
      showCameras = !showCameras;
      break;
    case kUseLightCommand:
      useLight = !useLight;
      break;
    default:
      return;
  }
  update();
}

void CZELModelView::OnNavigationMode(unsigned mode) {
  navigation.Choose(mode);
  CZELApp::SetStatusText(static_cast<int>(mode));
}

void CZELModelView::OnResetView() {
  if (IsCameraLocked()) return;
  // The old camera is stored before the reset, so the last view command can bring it back.
  PushView();
  camera.Reset();
  OnCameraChanged(camera);
  update();
}

void CZELModelView::OnLastView() {
  // The lock is tested first, so a locked camera doesn't move the place in the history either.
  if (IsCameraLocked() || !GoBack()) return;
  OnCameraChanged(camera);
  update();
}

void CZELModelView::OnNextView() {
  if (IsCameraLocked() || !GoForward()) return;
  OnCameraChanged(camera);
  update();
}

void CZELModelView::OnDisplayMode(unsigned mode) {
  displayMode = mode;
  update();
}

// ---- mouse and keys

void CZELModelView::OnDrag(const CModelDragStep& step) {
  CGLPane& pane = *GetCurrentPane();
  // The camera hook runs only when the drag reports a camera change, but the redraw always
  // follows, since the drag also receives the pane to modify.
  if (ApplyModelDrag(navigation.Mode(), step, camera, pane, GetModelRadius(), PaneShowsPhoto(pane), IsCameraLocked()))
    OnCameraChanged(camera);
  update();
}

// Does nothing here. Drags, the wheel, reset and history steps call it after changing the camera;
// SetCamera and ViewFromImage don't.
void CZELModelView::OnCameraChanged(const CViewCamera&) {}

// Resets only in the modes from Rotate to Spin, the same range in which a press stores the view.
void CZELModelView::OnDoubleClick() {
  const unsigned mode = navigation.Mode();
  if (mode >= ModelNavigationMode::Rotate && mode <= ModelNavigationMode::Spin) OnResetView();
}

void CZELModelView::SetTemporaryMode(bool ctrlHeld) {
  if (ctrlHeld)
    navigation.CtrlPressed();
  else
    navigation.CtrlReleased();
}

void CZELModelView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    COpenGLView::mousePressEvent(event);
    return;
  }
  const qreal ratio = devicePixelRatioF();
  // Qt reports logical pixels and the panes are measured in device pixels: at a ratio of 1.5, x =
  // 100 becomes 150.
  const QPoint point(static_cast<int>(event->position().x() * ratio), static_cast<int>(event->position().y() * ratio));
  for (std::size_t i = 0; i < panes.size(); ++i)
    if (panes[i]->Contains(point.x(), clientHeight - point.y())) currentPane = i;
  const unsigned mode = navigation.Mode();
  // Stored before the drag starts, so that one step back undoes the whole drag instead of a single
  // move.
  if (mode >= ModelNavigationMode::Rotate && mode <= ModelNavigationMode::Spin) PushView();
  dragStart = dragLast = point;
  // Anything but NoButton marks a drag in progress for mouseMoveEvent.
  dragButtons = event->buttons();
  setFocus(Qt::MouseFocusReason);
}

void CZELModelView::mouseMoveEvent(QMouseEvent* event) {
  // Reading Control from each move corrects the mode when the key changed while another window had
  // the focus.
  SetTemporaryMode(event->modifiers().testFlag(Qt::ControlModifier));
  if (dragButtons == Qt::NoButton) return;
  const qreal ratio = devicePixelRatioF();
  const QPoint point(static_cast<int>(event->position().x() * ratio), static_cast<int>(event->position().y() * ratio));
  const CGLPane& pane = *GetCurrentPane();
  const auto toPane = [&](QPoint p, float& x, float& y) {
    x = static_cast<float>(p.x());
    y = static_cast<float>(clientHeight - p.y());
    pane.WindowToGL(x, y);
  };
  CModelDragStep step;
  float lastX = 0.0f, lastY = 0.0f;
  toPane(dragLast, lastX, lastY);
  toPane(point, step.x, step.y);
  toPane(dragStart, step.startX, step.startY);
  // The step is measured from the previous event and the start stays that of the press, so a mode
  // can use either. All points go through the same pane conversion.
  step.dx = step.x - lastX;
  step.dy = step.y - lastY;
  OnDrag(step);
  dragLast = point;
}

void CZELModelView::mouseReleaseEvent(QMouseEvent* event) {
  // Letting go of another button doesn't end a left-button drag.
  if (event->button() == Qt::LeftButton) dragButtons = Qt::NoButton;
}

void CZELModelView::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt sends the second press of a double click here instead of to mousePressEvent, so dragButtons
  // stays clear and moving on doesn't drag.
  if (event->button() == Qt::LeftButton) OnDoubleClick();
}

void CZELModelView::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  if (delta == 0) return;
  // A false result means that the camera didn't move, so neither the hook nor a redraw is needed.
  if (!ApplyModelWheel(delta, camera, GetModelRadius(), IsCameraLocked())) return;
  OnCameraChanged(camera);
  update();
}

void CZELModelView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Control) {
    // Repeats of a held Control key are swallowed without entering the temporary mode again.
    if (!event->isAutoRepeat()) SetTemporaryMode(true);
    return;
  }
  COpenGLView::keyPressEvent(event);
}

void CZELModelView::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Control) {
    if (!event->isAutoRepeat()) SetTemporaryMode(false);
    return;
  }
  COpenGLView::keyReleaseEvent(event);
}

void CZELModelView::leaveEvent(QEvent* event) {
  // Once the pointer is outside, the Control release may go to another widget, so the temporary
  // mode ends here.
  SetTemporaryMode(false);
  COpenGLView::leaveEvent(event);
}

void CZELModelView::contextMenuEvent(QContextMenuEvent* event) {
  CCommandRouter* router = CCommandRouter::Current();
  if (router == nullptr || contextMenu == 0) return;
  const std::vector<MenuNode>& menu = MenuResource(contextMenu);
  if (menu.empty()) return;
  // Comes after the early returns, so that each push is matched by the pop when the menu hides.
  CZELApp::PushStatusText(0);
  QMenu* popup = BuildPopupMenu(menu.front(), *router, this);
  // popup() returns while the menu is still open, so the menu has to delete itself on closing.
  popup->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(popup, &QMenu::aboutToHide, popup, [] { CZELApp::PopStatusText(); });
  popup->popup(event->globalPos());
}

// ---- drawing

void CZELModelView::InitGL() {
  COpenGLView::InitGL();
  glEnable(GL_DEPTH_TEST);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // Together with culling, this leaves out faces whose corners run clockwise as seen from the eye.
  glFrontFace(GL_CCW);
  glCullFace(GL_BACK);
  glEnable(GL_CULL_FACE);
  // No clear here: the widget's framebuffer does not exist yet while its
  // context is set up (a clear is an invalid framebuffer operation then),
  // and every frame clears first.
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
}

void CZELModelView::ResizeGL(int width, int height) {
  Trace("on sizeGL %d %d", width, height);
  if (width == 0 && height == 0) {
    // The context goes: the textures are uploaded again into the next one.
    Trace("REFRESHING!");
    renderer.ReleaseTextures();
    for (CGLPane* pane : panes)
      for (CGLTexture& texture : pane->textures)
        if (!texture.IsEmpty()) texture.Release();
    return;
  }
  COpenGLView::ResizeGL(width, height);
  clientWidth = width;
  clientHeight = height;
  // The main pane is the only tile of a one by one grid and so covers the whole window.
  mainPane->SetTile(width, height, 0, 0, 1, 1);
  update();
}

void CZELModelView::SetupProjection(const CGLPane& pane) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Applied after the identity is loaded, which would otherwise wipe out what the pane adds to the
  // projection.
  pane.Apply();
  // A pane without height gets an aspect of 1 instead of a division by zero.
  const double aspect = pane.height > 0 ? static_cast<double>(pane.width) / pane.height : 1.0;
  // The pane's own photograph decides the field of view, then the image last viewed from, then
  // none. Without a document the angle is 40.
  const CZELProjectImage* image = pane.image != nullptr ? pane.image : shownImage;
  const CZELDoc* doc = GetZELDoc();
  const double fieldOfView = doc != nullptr ? doc->GetFieldOfView(aspect, image, false) : 40.0;
  renderer.SetPerspective(fieldOfView, aspect, camera.GetEye(), camera.forward);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

// Starts from the model's box and widens it by whatever else is switched on. SetBounds has to come
// first because the other calls add to it.
void CZELModelView::IncludeSceneBounds(bool includePoints) {
  CVGVector3 minimum, maximum;
  GetModelBounds(minimum, maximum);
  renderer.SetBounds(minimum, maximum);
  if (showMat) renderer.IncludeMat();
  CZELDoc* doc = GetZELDoc();
  if (doc == nullptr) return;
  if (showCameras)
    for (const auto& item : doc->GetImageItems()) renderer.IncludeCamera(CameraGlyphOf(*item));
  if (includePoints && showPoints && doc->HasMarkerSets()) {
    int count = 0;
    ZELFloatVector3 *positions = nullptr, *normals = nullptr;
    ZEL::RGBPixel* colours = nullptr;
    if (doc->GetMarkerSets(count, positions, normals, colours) && positions != nullptr)
      renderer.IncludePoints(reinterpret_cast<const float*>(positions), count);
  }
}

void CZELModelView::RenderGL() {
  // Without a model the frame is only cleared to black; the mat, cameras and points are not drawn
  // either.
  if (model == nullptr) {
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    return;
  }
  // Done before any pane sets up its projection. The marker points are left out of the bounds
  // here.
  IncludeSceneBounds(false);
  double background[3];
  model->GetBackgroundColour(background);
  glClearColor(static_cast<float>(background[0]), static_cast<float>(background[1]), static_cast<float>(background[2]),
               0.0f);
  // One clear serves all panes; clearing inside the loop would erase the panes already drawn.
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  for (CGLPane* pane : panes) {
    switch (displayMode) {
      case ModelDisplayMode::FlatShaded:
        renderer.SetMode(CModelRenderer::kShaded, true);
        break;
      case ModelDisplayMode::Textured:
        renderer.SetMode(CModelRenderer::kTextured, useLight);
        break;
      case ModelDisplayMode::ViewDependent:
        renderer.SetMode(CModelRenderer::kViewDependent, useLight);
        break;
      default:
        // Over a photograph the model appears as plain unlit lines, so that the picture stays
        // visible between them. Elsewhere hidden lines are removed and the light is on.
        if (PaneShowsPhoto(*pane))
          renderer.SetMode(CModelRenderer::kWireframe, false);
        else
          renderer.SetMode(CModelRenderer::kHiddenLine, true);
        break;
    }
    DrawScene(*pane);
  }
  glFinish();
}

void CZELModelView::DrawMat() const {
  CZELDoc* doc = GetZELDoc();
  if (doc == nullptr) return;
  if (const CMatPatternBase* pattern = doc->GetMatToPrint().Pattern())
    renderer.DrawMat(*pattern, doc->GetEngine().GetMatThickness());
}

void CZELModelView::DrawCameras() const {
  const CZELDoc* doc = GetZELDoc();
  if (doc == nullptr) return;
  for (const auto& item : doc->GetImageItems()) {
    const int index = item->GetImageIndex();
    // An image the engine doesn't know counts as no top view; the index is checked before the
    // engine is asked.
    const bool top = index >= 0 && index < doc->GetEngine().GetImageCount() && doc->GetEngine().IsTopView(index);
    renderer.DrawCamera(CameraGlyphOf(*item), top);
  }
}

void CZELModelView::DrawMarkerPoints() const {
  CZELDoc* doc = GetZELDoc();
  if (doc == nullptr || !doc->HasMarkerSets()) return;
  int count = 0;
  ZELFloatVector3 *positions = nullptr, *normals = nullptr;
  ZEL::RGBPixel* colours = nullptr;
  // The arrays are used only when the call succeeds and positions are present.
  if (!doc->GetMarkerSets(count, positions, normals, colours) || positions == nullptr) return;
  renderer.DrawPoints(reinterpret_cast<const float*>(positions), count, reinterpret_cast<const std::uint8_t*>(colours),
                      reinterpret_cast<const float*>(normals), camera.GetEye(), 1);
}

void CZELModelView::DrawScene(CGLPane& pane) {
  SetupProjection(pane);
  // The modelview matrix is still the identity from SetupProjection, so a light position set here
  // is taken relative to the eye and follows the camera. LookAt must therefore come after it and
  // before anything is drawn.
  renderer.SetupLight();
  renderer.LookAt(camera);
  if (showMat) DrawMat();
  const CZELDoc* doc = GetZELDoc();
  // The surface needs geometry in the engine, while the mat, cameras and points are drawn without
  // asking for it.
  if (showSurface && doc != nullptr && doc->GetEngine().HasModel()) renderer.Draw(camera);
  if (showCameras) DrawCameras();
  if (showPoints) DrawMarkerPoints();
}
