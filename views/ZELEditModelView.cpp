// The editable model view: clip plane, silhouette, undo, the photograph
// behind the model, Copy View and Paste, drops and the palette's counts.

#include "views/ZELEditModelView.h"

#include <GL/gl.h>

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>

#include <algorithm>
#include <cmath>

#include "app/core/CommandRouter.h"
#include "app/core/StringTable.h"
#include "app/core/WaitCursor.h"
#include "app/core/ZELApp.h"
#include "app/document/ViewHints.h"
#include "app/document/ZELDoc.h"
#include "app/document/ZELModel.h"
#include "app/document/ZELProjectImage.h"
#include "app/frame/FrameSlots.h"
#include "app/frame/MainMenu.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "views/GLDropFeedback.h"

namespace {

// Splits the camera into the plain double arrays that the document's methods take. The eye comes
// from GetEye and so includes pan and zoom: a default camera (target at the origin, focal 1,
// looking along -x) gives eye (1, 0, 0), forward (-1, 0, 0) and up (0, 0, 1).
void EditModelViewVectors(const CViewCamera& camera, double eye[3], double forward[3], double up[3]) {
  const CVGVector3 e = camera.GetEye();
  for (int k = 0; k < 3; ++k) {
    eye[k] = e[k];
    forward[k] = camera.forward[k];
    up[k] = camera.up[k];
  }
}

MenuNode EditModelViewItem(const char* caption, int id) { return {caption, id, {}}; }
// A separator is a node built from no values at all: no caption, command or children.
MenuNode EditModelViewSeparator() { return {}; }

// Menu 203's first popup, which is also the view's context menu.
MenuNode ModelToolsPopup() {
  // Nodes that open a submenu carry id 0 and a child list; leaves carry a command id and no
  // children. The ids must match those in UpdateCommand and RunCommand: 41207, 41210, 41211 and
  // 41242 are handled in this class, the others fall through to the base class. Text after a tab
  // is the shortcut shown beside the caption.
  return {"Model &Tools",
          0,
          {{"&Viewpoint",
            0,
            {EditModelViewItem("&Rotate", 41200), EditModelViewItem("&Translate", 41201),
             EditModelViewItem("&Zoom", 41202), EditModelViewItem("&Spin", 41203), EditModelViewSeparator(),
             EditModelViewItem("&Last View", 41212), EditModelViewItem("&Next View", 41213),
             EditModelViewItem("&Reset View\tCtrl+H", 41206), EditModelViewSeparator(),
             EditModelViewItem("&Magnify View", 41204), EditModelViewItem("&Pan View", 41205),
             EditModelViewItem("&Frame Image", 41211)}},
           {"&Display Mode",
            0,
            {EditModelViewItem("&Wireframe\tF5", 41220), EditModelViewItem("&Flat Shaded\tF6", 41221),
             EditModelViewItem("&Textured\tF7", 41222), EditModelViewItem("&View Dependent\tF8", 41223),
             EditModelViewSeparator(), EditModelViewItem("Display &Surface", 39027),
             EditModelViewItem("Display &Points", 39017), EditModelViewSeparator(),
             EditModelViewItem("Display &Mat", 41224), EditModelViewItem("Display &Cameras", 41225),
             EditModelViewItem("Use &Light", 41226), EditModelViewSeparator(),
             EditModelViewItem("Use &Hardware Acceleration", 39028)}},
           {"&Geometry Editing",
            0,
            {EditModelViewItem("&Move Clip Plane", 41207), EditModelViewItem("&Clip Model", 41210),
             EditModelViewItem("Create &Silhouette", 41242)}}}};
}

}  // namespace

CZELEditModelView::CZELEditModelView(QWidget* parent, CZELDoc* document) : CZELModelView(parent, document) {
  contextMenu = kMenu;
  // Qt delivers no drag or drop events to a widget that has not asked for them.
  setAcceptDrops(true);
  SetMenuPopup(kMenu, 0, ModelToolsPopup());
}

// Runs in the destructor's body, so the drop support is reset while the members and the base
// widget still exist.
CZELEditModelView::~CZELEditModelView() { dropSupport.Reset(); }

// Without a document the view counts as not idle, so the editing commands that ask here do
// nothing.
bool CZELEditModelView::IsIdle() const {
  const CZELDoc* doc = GetZELDoc();
  return doc != nullptr && doc->GetBusyState() == kBusyIdle;
}

// A true result implies a document, so callers may use the document's pointer after this test
// without checking it again.
bool CZELEditModelView::HasGeometry() const {
  const CZELDoc* doc = GetZELDoc();
  return model != nullptr && doc != nullptr && doc->GetEngine().HasModel();
}

// ---- hints

void CZELEditModelView::OnUpdate(CFrameworkView* sender, long hint, CFrameworkObject* object) {
  // Null both for a hint without an object and for an object of another type; the cases below
  // treat the two alike.
  auto* image = dynamic_cast<CZELProjectImage*>(object);
  switch (hint) {
    case kHintImageRemoving:
      // Several panes may show the same photograph, so all are searched and none keeps a pointer
      // to the image being removed.
      for (CGLPane* pane : panes)
        if (image != nullptr && pane->image == image) ClearBackdropImage(*pane);
      update();
      break;
    // With an image the current pane shows it; without one the photographs go from all panes, and
    // their 2D zoom and pan are reset too.
    case kHintShowInAlignment:
      if (image != nullptr) {
        ShowBackdropImage(*GetCurrentPane(), image);
      } else {
        for (CGLPane* pane : panes) {
          ClearBackdropImage(*pane);
          pane->ResetView();
        }
      }
      update();
      break;
    case kHintViewFromImage:
      // Pushed before the camera moves, so that the stored view is the one the user is leaving.
      PushView();
      ViewFromImage(image);
      update();
      break;
    case kHintCamerasMoved:
      // The photograph's camera was changed elsewhere: the view follows.
      if (CZELProjectImage* shown = GetCurrentPane()->image) ViewFromImage(shown);
      update();
      break;
    case kHintBusyStateChanged:
      // Only the change to the optimising state stores the view; other busy states just pass on to
      // the base class.
      if (const CZELDoc* doc = GetZELDoc(); doc != nullptr && doc->GetBusyState() == kBusyOptimising) PushView();
      break;
    default:
      break;
  }
  // The base class receives the hint in every case, after this class has dealt with the
  // photographs.
  CZELModelView::OnUpdate(sender, hint, object);
}

// ---- commands

std::vector<int> CZELEditModelView::Commands() const {
  // Adds to the base class's ids those that this class handles. The status pane kImagePane is not
  // among them, as OnActivateView registers it separately.
  std::vector<int> ids = CZELModelView::Commands();
  for (int id : {41207, kFrameImageCommand, kClipModelCommand, kCreateSilhouetteCommand, kCopyViewCommand, kCopyCommand,
                 kPasteViewCommand, kPasteCommand, kUndoCommand, kRedoCommand, kExportCommand})
    ids.push_back(id);
  return ids;
}

void CZELEditModelView::UpdateCommand(int id, CCmdUI& ui) {
  const CZELDoc* doc = GetZELDoc();
  // HasGeometry comes first because it guards the use of doc. The same guard carries over into
  // texturedMode, and so to the HasCopiedView call in the paste case.
  const bool textured = HasGeometry() && doc->GetEngine().IsTextured();
  const bool texturedMode = textured && displayMode == ModelDisplayMode::Textured;
  switch (id) {
    case ModelNavigationMode::MoveClipPlane:
      ui.Enable(HasGeometry());
      ui.SetCheck(navigation.Mode() == ModelNavigationMode::MoveClipPlane);
      return;
    case kFrameImageCommand:
      ui.Enable(PaneShowsPhoto(*GetCurrentPane()));
      return;
    case kClipModelCommand:
      // The model may have changed since the plane was last updated, so its active state is worked
      // out afresh before it decides the command.
      UpdateClipPlane();
      ui.Enable(HasGeometry() && IsIdle() && clipPlane.IsActive());
      return;
    case kCreateSilhouetteCommand:
      ui.Enable(HasGeometry() && IsIdle());
      return;
    case kCopyViewCommand:
    case kCopyCommand:
      ui.Enable(texturedMode);
      return;
    case kPasteViewCommand:
    case kPasteCommand:
      ui.Enable(texturedMode && doc->HasCopiedView());
      return;
    // Undo and redo depend on the model's own history alone, not on the document being idle.
    case kUndoCommand:
      ui.Enable(model != nullptr && model->CanUndo());
      return;
    case kRedoCommand:
      ui.Enable(model != nullptr && model->CanRedo());
      return;
    case kExportCommand:
      // The document's export decides.
      ui.ContinueRouting();
      return;
    case kImagePane: {
      std::string text;
      // When no photograph is found the text is still filled in, so the disabled pane shows the
      // message for that case.
      ui.Enable(GetImagePaneText(text));
      ui.SetText(text);
      return;
    }
    default:
      CZELModelView::UpdateCommand(id, ui);
      return;
  }
}

void CZELEditModelView::RunCommand(int id) {
  switch (id) {
    case ModelNavigationMode::MoveClipPlane:
      OnMoveClipPlane();
      return;
    case kFrameImageCommand:
      OnFrameImage();
      return;
    case kClipModelCommand:
      OnClipModel();
      return;
    case kCreateSilhouetteCommand:
      OnCreateSilhouette();
      return;
    case kCopyViewCommand:
    case kCopyCommand:
      OnCopyView();
      return;
    case kPasteViewCommand:
    case kPasteCommand:
      OnPasteView();
      return;
    case kUndoCommand:
      OnUndo();
      return;
    case kRedoCommand:
      OnRedo();
      return;
    case kExportCommand:
      OnExport();
      return;
    default:
      CZELModelView::RunCommand(id);
      return;
  }
}

void CZELEditModelView::OnActivateView(bool activate) {
  CZELModelView::OnActivateView(activate);
  // The handler captures this view, so it is registered while the view is active and removed when
  // it is deactivated. Without a current router there is nothing to do.
  CCommandRouter* router = CCommandRouter::Current();
  if (router == nullptr) return;
  if (activate)
    router->OnUpdate(CommandLevel::CurrentView, kImagePane, [this](CCmdUI& ui) { UpdateCommand(kImagePane, ui); }, this);
  else
    router->Remove(CommandLevel::CurrentView, kImagePane);
}

bool CZELEditModelView::GetImagePaneText(std::string& text) const {
  const CZELDoc* doc = GetZELDoc();
  const CZELProjectImage* image = GetCurrentPane()->image;
  // The pane's own photograph has precedence; the document is asked for one matching the viewing
  // direction only when the pane shows none.
  if (image == nullptr && doc != nullptr) {
    const double forward[3] = {camera.forward.x, camera.forward.y, camera.forward.z};
    image = doc->FindImageForViewDirection(forward);
  }
  if (image == nullptr) {
    text = LoadString(31012);
    return false;
  }
  text = FormatString(LoadString(31008), {image->GetDisplayName()});
  return true;
}

// ---- the clip plane

void CZELEditModelView::UpdateClipPlane() {
  CVGVector3 minimum, maximum;
  GetModelBounds(minimum, maximum);
  // The plane is horizontal, so just the z range of the model's box matters. Drawing, enabling,
  // moving and clipping all call this first, because the box changes with the model.
  clipPlane.Update(HasGeometry(), static_cast<float>(minimum.z), static_cast<float>(maximum.z));
}

void CZELEditModelView::OnMoveClipPlane() {
  UpdateClipPlane();
  // An inactive plane is first brought to the model's lowest z, so that the drag has something to
  // move. A plane already active keeps its height.
  if (!clipPlane.IsActive() && HasGeometry()) {
    CVGVector3 minimum, maximum;
    GetModelBounds(minimum, maximum);
    clipPlane.PlaceAtModel(static_cast<float>(minimum.z));
    update();
  }
  OnNavigationMode(ModelNavigationMode::MoveClipPlane);
}

void CZELEditModelView::OnClipModel() {
  if (!IsIdle() || model == nullptr) return;
  UpdateClipPlane();
  if (!clipPlane.IsActive()) return;
  // If the model reports that the cut failed, the plane and the navigation mode stay as they are.
  if (!model->ClipWireframe(clipPlane.Height())) return;
  // The bounds are read again because the cut has changed the model's box; the plane is parked by
  // the new lowest z.
  CVGVector3 minimum, maximum;
  GetModelBounds(minimum, maximum);
  clipPlane.Park(static_cast<float>(minimum.z));
  // Leaves the plane-moving mode, so the next drag turns the model and does not pull the parked
  // plane back.
  if (navigation.Mode() == ModelNavigationMode::MoveClipPlane) OnNavigationMode(ModelNavigationMode::Rotate);
  update();
}

void CZELEditModelView::OnDrag(const CModelDragStep& step) {
  if (navigation.Mode() != ModelNavigationMode::MoveClipPlane) {
    CZELModelView::OnDrag(step);
    return;
  }
  // Just the vertical part of the mouse step counts. The model's radius goes along so that the
  // movement can suit the size of the model.
  clipPlane.Drag(step.dy, GetModelRadius());
  update();
}

void CZELEditModelView::OnDoubleClick() {
  // The mode is read before anything runs, since a successful cut in OnClipModel switches it to
  // Rotate. The base class is called last and then sees the new mode.
  const unsigned mode = navigation.Mode();
  if (mode == ModelNavigationMode::MagnifyView || mode == ModelNavigationMode::PanView) OnFrameImage();
  if (mode == ModelNavigationMode::MoveClipPlane) OnClipModel();
  CZELModelView::OnDoubleClick();
}

// ---- commands to the document

void CZELEditModelView::OnFrameImage() {
  // Resets the pane's 2D zoom and pan; the 3D camera stays where it is.
  GetCurrentPane()->ResetView();
  update();
}

void CZELEditModelView::OnCreateSilhouette() {
  CZELDoc* doc = GetZELDoc();
  if (doc == nullptr || !IsIdle() || !HasGeometry()) return;
  double eye[3], forward[3], up[3];
  EditModelViewVectors(camera, eye, forward, up);
  doc->CreateSilhouetteFromView(eye, forward, up);
}

CCopyViewSize CZELEditModelView::GetCopyViewSize() {
  CCopyViewSize size;
  CZELDoc* doc = GetZELDoc();
  // Without a document or a project image size the result is returned as constructed. OnCopyView
  // gives up when either side is zero or less.
  if (doc == nullptr) return size;
  int width = 0, height = 0;
  doc->GetProjectImageSize(width, height);
  if (width <= 0 || height <= 0) return size;
  // The model's box in a frame of the project's image size; without a
  // context it counts as reaching outside.
  CCopyViewBounds bounds{-1.0, -1.0, -1.0, -1.0};
  if (HasContext() && MakeCurrent()) {
    // The order matters: the scene's bounds feed the projection, and both the projection and the
    // camera must be set before the model's box can be projected.
    IncludeSceneBounds(true);
    // This pane only carries the project image's width and height into SetupProjection; nothing is
    // drawn in it.
    CGLPane frame(width, height);
    SetupProjection(frame);
    renderer.LookAt(camera);
    CVGVector3 minimum, maximum;
    // If no projected box can be had, bounds keeps its starting values of -1, which count as
    // reaching outside the frame.
    if (renderer.GetProjectedBounds(minimum, maximum)) bounds = {minimum.x, minimum.y, maximum.x, maximum.y};
    ReleaseCurrent();
  }
  const CGLPane& pane = *GetCurrentPane();
  // A pane without area counts as at least 1 pixel each way, which keeps the aspect ratio free of
  // a division by zero.
  return CopyViewSize(width, height, bounds, std::max(pane.width, 1), std::max(pane.height, 1));
}

void CZELEditModelView::OnCopyView() {
  CZELDoc* doc = GetZELDoc();
  if (doc == nullptr || !HasGeometry()) return;
  const CCopyViewSize size = GetCopyViewSize();
  if (size.width <= 0 || size.height <= 0) return;
  double eye[3], forward[3], up[3];
  EditModelViewVectors(camera, eye, forward, up);
  const CGLPane& pane = *GetCurrentPane();
  doc->CopyViewForTextureEditing(size.width, size.height, eye, forward, up, std::max(pane.width, 1),
                                 std::max(pane.height, 1));
}

void CZELEditModelView::OnPasteView() {
  CZELDoc* doc = GetZELDoc();
  if (doc == nullptr || model == nullptr || !IsIdle()) return;
  // Null stands for the clipboard here; dropEvent passes the dropped picture's own data through
  // the same call.
  doc->PasteTextureFromClipboard(nullptr);
}

void CZELEditModelView::OnUndo() {
  setFocus();
  // The status text and the wait cursor are scope objects: they last until the function returns
  // and so cover the whole undo. CanUndo is asked again because the command may arrive without a
  // fresh UpdateCommand.
  CStatusTextScope status(30023);
  CWaitCursor wait;
  if (model != nullptr && model->CanUndo()) model->Undo();
}

void CZELEditModelView::OnRedo() {
  setFocus();
  CStatusTextScope status(30023);
  CWaitCursor wait;
  if (model != nullptr && model->CanRedo()) model->Redo();
}

void CZELEditModelView::OnExport() {
  CZELDoc* doc = GetZELDoc();
  if (doc == nullptr || model == nullptr || !IsIdle()) return;
  double eye[3], forward[3], up[3];
  EditModelViewVectors(camera, eye, forward, up);
  doc->ExportModel(model, eye, forward, up);
}

// ---- the palette's triangle counts

unsigned CZELEditModelView::GetTriangleCounts(unsigned& minimum, unsigned& maximum) const {
  // Both outputs are cleared first, so a caller never reads unset values when there is no model.
  minimum = maximum = 0;
  if (model == nullptr) return 0;
  minimum = model->GetMinimumTriangles();
  maximum = model->GetMaximumTriangles();
  return model->GetTargetTriangles();
}

unsigned CZELEditModelView::SetTargetTriangles(unsigned count) {
  if (model == nullptr) return 0;
  model->SetTargetTriangles(count);
  // Reads the count back from the model instead of returning the argument, so the palette shows
  // what the model really holds.
  return model->GetTargetTriangles();
}

bool CZELEditModelView::CanDecimate() const {
  return model != nullptr && IsIdle() && HasGeometry() && model->HasDecimation();
}

// ---- the photograph behind the model

void CZELEditModelView::OnCameraChanged(const CViewCamera& changed) {
  CGLPane& pane = *GetCurrentPane();
  CZELDoc* doc = GetZELDoc();
  // Turning the view changes a photograph's camera only while the current pane is showing that
  // photograph.
  if (doc == nullptr || pane.image == nullptr || !PaneShowsPhoto(pane)) return;
  double eye[3], forward[3], up[3];
  EditModelViewVectors(changed, eye, forward, up);
  // The document wants a point to look at, not a direction, so this is the point one forward
  // vector ahead: eye (1, 0, 0) and forward (-1, 0, 0) give (0, 0, 0).
  const double target[3] = {eye[0] + forward[0], eye[1] + forward[1], eye[2] + forward[2]};
  doc->SetImageCameraFromView(pane.image, eye, target, up, this);
}

void CZELEditModelView::ShowBackdropImage(CGLPane& pane, CZELProjectImage* image) {
  if (image == nullptr) return;
  // Kept now because ClearBackdropImage sets pane.image to null. It decides below whether the view
  // moves relative to the earlier photograph or jumps to the new one's camera.
  CZELProjectImage* previous = pane.image;
  // Showing the same photograph again skips the upload. The new pointer is stored last, since
  // clearing the pane would wipe it, and it is stored even if the load fails.
  if (image != pane.image) {
    ClearBackdropImage(pane);
    LoadBackdropImage(pane, image);
    pane.image = image;
  }
  const ZEL* engine = image->GetEngine();
  const int index = image->GetImageIndex();
  // The index is checked before the engine is asked about it: with 3 images, 0 to 2 are valid. An
  // image without an engine is treated like one whose camera is not solved.
  if (engine == nullptr || index < 0 || index >= engine->GetImageCount() || !engine->IsCameraSolved(index)) {
    // The photograph takes the view's camera.
    OnCameraChanged(camera);
    return;
  }
  // Stored only from here on, because in the unsolved case above the view does not move.
  PushView();
  if (previous != nullptr && previous != image) {
    // The view keeps its place relative to the photographs' cameras.
    double eye[3], forward[3], up[3];
    EditModelViewVectors(camera, eye, forward, up);
    // The arrays are handed on to LookFrom below, so the view is placed from whatever they hold
    // after this call.
    image->SetCameraFromView(eye, forward, up, *previous);
    shownImage = image;
    if (CZELDoc* doc = GetZELDoc()) doc->SetModelViewImage(image);
    // Must come before LookFrom, which has to express the eye as pan and zoom relative to this
    // target and focal distance. The -1 means no outer limit.
    camera.SetTarget(GetModelCentre(), GetFocalDistance(image), GetModelRadius(), -1.0f);
    camera.LookFrom(CVGVector3(eye[0], eye[1], eye[2]), CVGVector3(forward[0], forward[1], forward[2]),
                    CVGVector3(up[0], up[1], up[2]));
    return;
  }
  ViewFromImage(image);
}

bool CZELEditModelView::UploadBackdrop(CGLPane& pane, CZELProjectImage* image) {
  CZELDoc* doc = GetZELDoc();
  if (doc == nullptr || image == nullptr) return false;
  const std::uint8_t* pixels = nullptr;
  int width = image->GetWidth();
  int height = image->GetHeight();
  bool fromFile = false;
  // Pixels already in memory are preferred; otherwise the document reads the file, which also
  // replaces width and height with those of the picture read.
  if (image->IsCurrent()) pixels = image->GetPixels();
  if (pixels == nullptr) {
    unsigned char* read = nullptr;
    if (!doc->LoadImagePixels(image->GetFilePath(), read, width, height) || read == nullptr) {
      // The loader's buffer is released on failure too, so that each load is paired with a
      // release.
      doc->ReleaseImagePixels();
      return false;
    }
    pixels = read;
    fromFile = true;
  }
  bool uploaded = false;
  if (width > 0 && height > 0) {
    CGLTexture::UploadParams params;
    params.rowLength = width;
    params.height = height;
    params.pixels = pixels;
    params.maximumSize = kBackdropTextureLimit;
    params.cellsAllowed = false;
    uploaded = pane.textures[0].Upload(params);
  }
  // Released only after the upload has read the pixels, and only if they came from the file;
  // pixels taken from the image are left to it.
  if (fromFile) doc->ReleaseImagePixels();
  return uploaded;
}

bool CZELEditModelView::LoadBackdropImage(CGLPane& pane, CZELProjectImage* image) {
  CWaitCursor wait;
  // For calls from outside drawing, where the context must be made current first. RenderGL calls
  // UploadBackdrop directly, as its context is current already.
  if (!HasContext() || !MakeCurrent()) return false;
  const bool uploaded = UploadBackdrop(pane, image);
  ReleaseCurrent();
  if (!uploaded) Trace("the backdrop image could not be shown");
  return uploaded;
}

void CZELEditModelView::ClearBackdropImage(CGLPane& pane) {
  pane.image = nullptr;
  // The image pointer is cleared even when no texture was ever loaded. Without a usable context
  // the texture cannot be deleted, so its record is just replaced by a fresh one.
  if (pane.textures[0].IsEmpty()) return;
  if (HasContext() && MakeCurrent()) {
    pane.textures[0].Release();
    ReleaseCurrent();
  } else {
    pane.textures[0] = CGLTexture();
  }
}

void CZELEditModelView::DrawBackdropImage(CGLPane& pane) {
  const CZELDoc* doc = GetZELDoc();
  if (doc == nullptr || pane.image == nullptr) return;
  double px = 0.0, py = 0.0, sx = 1.0, sy = 1.0;
  doc->GetPrincipalPoint(px, py, pane.image);
  doc->GetImageAspectScale(sx, sy, nullptr);
  const double f = doc->GetFocalLength(pane.image);
  // Written as a negated test so that a focal length that is not a number is rejected as well as
  // zero and negative ones.
  if (!(f > 0.0)) return;
  double nearDistance = 0.0, farDistance = 0.0;
  renderer.GetNearFar(camera.GetEye(), camera.forward, nearDistance, farDistance);
  // The photograph is put midway between the near and far distances and enlarged by d / f, so it
  // fills the same angle at any depth. With near 2, far 6 and f 2, d is 4 and k is 2. The
  // orientation counts quarter turns: 1 gives 90 degrees.
  const double d = (nearDistance + farDistance) / 2.0;
  const double k = d / f;
  renderer.DrawImagePlane(pane.textures[0], static_cast<float>(k * sx), static_cast<float>(k * sy),
                          static_cast<float>(d), static_cast<float>(px), static_cast<float>(py),
                          90.0f * static_cast<float>(pane.image->GetOrientation()));
}

// ---- drawing

void CZELEditModelView::RenderGL() {
  // Photographs whose textures went with an earlier context come back.
  for (CGLPane* pane : panes)
    if (pane->image != nullptr && pane->textures[0].IsEmpty() && backdropLost) UploadBackdrop(*pane, pane->image);
  // Cleared whether or not the uploads succeeded, so a photograph that cannot be read is not tried
  // again on every frame. The uploads precede the base class's drawing, so the photograph is back
  // in this same frame.
  backdropLost = false;
  CZELModelView::RenderGL();
  // Drawn last, so that it lies over the finished scene.
  DrawImageDropFeedback(dropSupport, clientWidth, clientHeight);
}

void CZELEditModelView::ResizeGL(int width, int height) {
  // A size of 0 x 0 marks the loss of the context. The textures are looked at before the base
  // class handles the resize, while their records still show which panes had one.
  if (width == 0 && height == 0)
    for (CGLPane* pane : panes)
      if (!pane->textures[0].IsEmpty()) backdropLost = true;
  CZELModelView::ResizeGL(width, height);
}

void CZELEditModelView::DrawScene(CGLPane& pane) {
  // The plane is updated and added to the bounds before SetupProjection, so that the projection
  // takes it in. The margin is a tenth of the model's radius: 0.5 for a radius of 5.
  UpdateClipPlane();
  const float margin = 0.1f * GetModelRadius();
  IncludeSceneBounds(true);
  if (clipPlane.IsActive()) renderer.IncludeClipPlane(clipPlane.Height(), margin);
  SetupProjection(pane);
  // A pane drawn earlier may have left the alpha at 0.5, and the photograph itself must be opaque.
  renderer.SetAlpha(1.0f);
  if (PaneShowsPhoto(pane)) {
    // The photograph is drawn before LookAt, as it is placed by distance in front of the camera
    // and not in the model's space. The model then blends over it at half strength: a value of 0.8
    // over 0.2 gives 0.5.
    DrawBackdropImage(pane);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    renderer.SetAlpha(0.5f);
  } else {
    glDisable(GL_BLEND);
  }
  renderer.SetupLight();
  renderer.LookAt(camera);
  if (showMat) DrawMat();
  // The clip plane appears only together with the surface, so hiding the surface hides the plane
  // too.
  if (HasGeometry() && showSurface) {
    if (clipPlane.IsActive()) renderer.DrawClipPlane(clipPlane.Height(), margin);
    renderer.Draw(camera);
  }
  if (showCameras) DrawCameras();
  if (showPoints) DrawMarkerPoints();
  // Blending is switched off again for whatever is drawn next, such as another pane or the drop
  // feedback.
  glDisable(GL_BLEND);
}

// ---- drag and drop

bool CZELEditModelView::AcceptsPicture(const QMimeData* data) const {
  const CZELDoc* doc = GetZELDoc();
  // The same conditions as for the paste commands, plus a picture in the data. HasGeometry stands
  // before the uses of doc because it guards them.
  return data != nullptr && data->hasImage() && HasGeometry() && doc->GetEngine().IsTextured() &&
         displayMode == ModelDisplayMode::Textured && doc->HasCopiedView();
}

void CZELEditModelView::dragEnterEvent(QDragEnterEvent* event) {
  // The kind of drag is settled once on entry and remembered for the move and drop events. A
  // picture for the texture is tried before project images.
  pictureDrag = AcceptsPicture(event->mimeData());
  if (pictureDrag) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return;
  }
  if (dropSupport.DragEnter(this, event->mimeData(), event->position().toPoint(), GetZELDoc())) {
    event->setDropAction(CImageDropSupport::DropActionFor(event->modifiers()));
    event->accept();
  } else {
    event->ignore();
  }
}

void CZELEditModelView::dragMoveEvent(QDragMoveEvent* event) {
  if (pictureDrag) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return;
  }
  if (dropSupport.DragOver(event->position().toPoint())) {
    // Worked out anew on each move, so pressing or releasing a modifier key during the drag
    // changes the action.
    event->setDropAction(CImageDropSupport::DropActionFor(event->modifiers()));
    event->accept();
  } else {
    event->ignore();
  }
}

void CZELEditModelView::dragLeaveEvent(QDragLeaveEvent*) {
  pictureDrag = false;
  dropSupport.DragLeave();
}

void CZELEditModelView::dropEvent(QDropEvent* event) {
  CZELDoc* doc = GetZELDoc();
  if (pictureDrag) {
    // Qt sends no leave event after a drop, so the flag has to be cleared here.
    pictureDrag = false;
    // Checked again because the model, the display mode or the copied view may have changed since
    // the drag entered.
    if (doc != nullptr && AcceptsPicture(event->mimeData()) && doc->PasteTextureFromClipboard(event->mimeData())) {
      event->setDropAction(Qt::CopyAction);
      event->accept();
    } else {
      event->ignore();
    }
    return;
  }
  std::unique_ptr<CImageDragData> data = dropSupport.Drop(event->position().toPoint());
  // Missing data and a missing document both give an empty list, so past the next test doc is not
  // null.
  const std::vector<CZELProjectImage*> items =
      data && doc != nullptr ? data->GetImages(*doc) : std::vector<CZELProjectImage*>();
  if (items.empty()) {
    event->ignore();
    return;
  }
  const Qt::DropAction action = CImageDropSupport::DropActionFor(event->modifiers());
  // Only the first of several dropped images is used. A copy drop paints into the texture when the
  // document is idle; while it is busy, the image is shown instead.
  if (action == Qt::CopyAction && IsIdle()) {
    doc->DropView(items.front());
  } else {
    CStatusTextScope status(30015);
    doc->ShowImageInWorkspace(items.front(), 40042);
  }
  event->setDropAction(action);
  event->accept();
}

void RegisterModelViewSlot() {
  // The view is created when the frame calls this function, not at registration, and takes its
  // parent and document from the place it is given.
  RegisterFrameSlot(FrameSlot::ModelView, [](const FrameSlotPlace& place) -> QWidget* {
    return new CZELEditModelView(place.parent, place.document);
  });
}
