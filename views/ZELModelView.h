#pragma once
// The OpenGL view of the 3D model: the document's model in one of four
// display modes, with the calibration mat, the cameras of the photographs
// and the points made from markers. The mouse orbits, pans, dollies and
// spins the camera; earlier viewpoints are kept in a history of 33.
//
// Hints and frames run on the GUI thread; the model is read under its lock
// (the renderer takes it for each draw call). While the document's busy
// state is kBusyOptimising the alignment's worker reads the cameras, so the
// view's camera stays where it is.

#include <QPoint>

#include <memory>
#include <vector>

#include "app/document/Framework.h"
#include "views/ModelNavigation.h"
#include "views/ModelRenderer.h"
#include "views/OpenGLView.h"
#include "views/ViewCamera.h"

class CCmdUI;
class CZELDoc;
class CZELModel;
class CZELProjectImage;
class CZELRenderedModel;

class CZELModelView : public COpenGLView, public CFrameworkView {
public:
  // Commands of the view (navigation and display modes in ModelNavigation.h).
  static constexpr int kResetViewCommand = 41206;
  static constexpr int kRedrawCommand = 41214;
  static constexpr int kLastViewCommand = 41212;
  static constexpr int kNextViewCommand = 41213;
  static constexpr int kDisplaySurfaceCommand = 39027;
  static constexpr int kDisplayPointsCommand = 39017;
  static constexpr int kDisplayMatCommand = 41224;
  static constexpr int kDisplayCamerasCommand = 41225;
  static constexpr int kUseLightCommand = 41226;

  // Joins document when one is given.
  explicit CZELModelView(QWidget* parent = nullptr, CZELDoc* document = nullptr);
  ~CZELModelView() override;

  CZELDoc* GetZELDoc() const;
  void OnUpdate(CFrameworkView* sender, long hint, CFrameworkObject* object) override;
  void OnActivateView(bool activate) override;

  // Attaches model (none detaches) and aims the camera at it; the display
  // mode follows the model's texture.
  void SetModel(CZELModel* newModel, bool refit);
  CZELModel* GetModel() const { return model; }
  // Moves the camera to the image's camera; nothing without one.
  void ViewFromImage(CZELProjectImage* image);
  CZELProjectImage* GetShownImage() const { return shownImage; }

  void PushView();
  void ClearViewHistory();
  bool GoBack();
  bool GoForward();
  const CViewHistory& GetViewHistory() const { return history; }

  const CViewCamera& GetCamera() const { return camera; }
  void SetCamera(const CViewCamera& newCamera);
  CGLPane* GetCurrentPane() const;
  void GetModelBounds(CVGVector3& minimum, CVGVector3& maximum) const;
  CVGVector3 GetModelCentre() const;
  float GetModelRadius() const;
  // The distance at which the model fills the image's field of view (the
  // project's defaults without an image).
  float GetFocalDistance(const CZELProjectImage* image) const;

  unsigned GetNavigationMode() const { return navigation.Mode(); }
  unsigned GetDisplayMode() const { return displayMode; }
  // The camera does not move (the alignment's optimisation runs).
  bool IsCameraLocked() const;
  const CModelRenderer& GetRenderer() const { return renderer; }

  // ---- commands
  // 41200..41207: the mouse mode, with its prompt.
  virtual void OnNavigationMode(unsigned mode);
  void OnResetView();
  void OnLastView();
  void OnNextView();
  void OnDisplayMode(unsigned mode);
  // Enabling and checks of the view's commands.
  virtual void UpdateCommand(int id, CCmdUI& ui);

protected:
  // One step of a drag; all values in the current pane's normalised units.
  virtual void OnDrag(const CModelDragStep& step);
  // After every user change of the camera.
  virtual void OnCameraChanged(const CViewCamera& changed);
  virtual void DrawScene(CGLPane& pane);
  // The commands taken on the router while current.
  virtual std::vector<int> Commands() const;
  virtual void RunCommand(int id);
  virtual void OnDoubleClick();

  void InitGL() override;
  void ResizeGL(int width, int height) override;
  void RenderGL() override;

  // Projection and viewport of pane (the field of view of the pane's
  // photograph, or of the shown image).
  void SetupProjection(const CGLPane& pane);
  // The bounding sphere of what the scene shows.
  void IncludeSceneBounds(bool includePoints);
  void DrawMat() const;
  void DrawCameras() const;
  void DrawMarkerPoints() const;
  bool PaneShowsPhoto(const CGLPane& pane) const { return !pane.textures[0].IsEmpty(); }
  void SetTemporaryMode(bool ctrlHeld);
  void ReleaseRendererModel();

  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

  // The menu resource and popup index of the context menu.
  int contextMenu = 0;

  CModelRenderer renderer;
  CZELModel* model = nullptr;
  std::unique_ptr<CZELRenderedModel> rendered;
  CViewCamera camera;
  CZELProjectImage* shownImage = nullptr;
  CViewHistory history;
  std::unique_ptr<CGLPane> mainPane;
  std::vector<CGLPane*> panes;
  std::size_t currentPane = 0;
  bool showMat = false;
  bool showCameras = false;
  bool useLight = false;
  bool showSurface = true;
  bool showPoints = true;
  CNavigationModeState navigation;
  unsigned displayMode = ModelDisplayMode::Wireframe;
  Qt::MouseButtons dragButtons;
  QPoint dragStart;
  QPoint dragLast;
  int clientWidth = 0;
  int clientHeight = 0;
  bool registered = false;
};
