#pragma once
// The model page's view: the model view with its editing tools. A
// horizontal clip plane moved with the mouse cuts the model; a silhouette
// is made from the viewpoint; model edits undo and redo; a photograph
// shown behind the half-transparent model takes the view's camera as the
// user turns the model; the view is copied for an image editor and the
// edited picture pasted back into the texture; project images dropped on
// the view are shown behind the model, or with Ctrl painted into the
// texture; and the model palette reads and sets the triangle counts.

#include <string>
#include <vector>

#include "views/CopyViewSize.h"
#include "views/ImageDragData.h"
#include "views/ZELModelView.h"

class CZELEditModelView : public CZELModelView {
public:
  static constexpr int kFrameImageCommand = 41211;
  static constexpr int kClipModelCommand = 41210;
  static constexpr int kCreateSilhouetteCommand = 41242;
  static constexpr int kCopyViewCommand = 41245;
  static constexpr int kCopyCommand = 57634;
  static constexpr int kPasteViewCommand = 41246;
  static constexpr int kPasteCommand = 57637;
  static constexpr int kUndoCommand = 57643;
  static constexpr int kRedoCommand = 57644;
  static constexpr int kExportCommand = 40005;
  // The status pane of the photograph shown or nearest the view.
  static constexpr int kImagePane = 40013;
  static constexpr int kMenu = 203;
  // The largest side of a photograph shown behind the model.
  static constexpr int kBackdropTextureLimit = 1024;

  explicit CZELEditModelView(QWidget* parent = nullptr, CZELDoc* document = nullptr);
  ~CZELEditModelView() override;

  void OnUpdate(CFrameworkView* sender, long hint, CFrameworkObject* object) override;
  void OnActivateView(bool activate) override;
  void UpdateCommand(int id, CCmdUI& ui) override;

  // ---- the clip plane
  // Clamps the plane to the model's box and decides whether it is active.
  void UpdateClipPlane();
  const CClipPlane& GetClipPlane() const { return clipPlane; }
  void OnMoveClipPlane();
  void OnClipModel();

  // ---- commands
  void OnFrameImage();
  void OnCreateSilhouette();
  // The size a copy of the view takes now: the project's image size when
  // the model lies inside that frame, else the pane's aspect.
  CCopyViewSize GetCopyViewSize();
  void OnCopyView();
  void OnPasteView();
  void OnUndo();
  void OnRedo();
  void OnExport();
  // The text of status pane 40013; false when no image is shown or near
  // the view (the pane is then disabled).
  bool GetImagePaneText(std::string& text) const;

  // ---- the photograph behind the model
  void ShowBackdropImage(CGLPane& pane, CZELProjectImage* image);
  bool LoadBackdropImage(CGLPane& pane, CZELProjectImage* image);
  void ClearBackdropImage(CGLPane& pane);

  // ---- the model palette's triangle counts
  // The target; minimum and maximum out; all 0 without a model.
  unsigned GetTriangleCounts(unsigned& minimum, unsigned& maximum) const;
  // The new target; 0 without a model.
  unsigned SetTargetTriangles(unsigned count);
  bool CanDecimate() const;

protected:
  void OnDrag(const CModelDragStep& step) override;
  void OnCameraChanged(const CViewCamera& changed) override;
  void DrawScene(CGLPane& pane) override;
  std::vector<int> Commands() const override;
  void RunCommand(int id) override;
  void OnDoubleClick() override;
  void RenderGL() override;
  void ResizeGL(int width, int height) override;

  void DrawBackdropImage(CGLPane& pane);
  // The photograph into the pane's first texture; the context is current.
  bool UploadBackdrop(CGLPane& pane, CZELProjectImage* image);
  bool IsIdle() const;
  bool HasGeometry() const;
  bool AcceptsPicture(const QMimeData* data) const;

  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  CClipPlane clipPlane;
  CImageDropSupport dropSupport;
  // The drag over the view is a picture for the texture.
  bool pictureDrag = false;
  // The photograph's texture went with the context: the next frame uploads
  // it again.
  bool backdropLost = false;
};

// The program's wiring: makes the editable model view for the workspace's
// model page over the active document.
void RegisterModelViewSlot();
