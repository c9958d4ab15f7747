#pragma once
// The mouse navigation of the model views without the toolkit: the modes and
// their Ctrl alternates, one drag step on the camera or the pane, the wheel,
// the history of viewpoints and the horizontal clip plane.

#include <cstddef>
#include <vector>

#include "views/ViewCamera.h"

// Navigation modes, by the ids of their commands.
namespace ModelNavigationMode {
constexpr unsigned Rotate = 41200;
constexpr unsigned Translate = 41201;
constexpr unsigned Zoom = 41202;
constexpr unsigned Spin = 41203;
constexpr unsigned MagnifyView = 41204;
constexpr unsigned PanView = 41205;
constexpr unsigned MoveClipPlane = 41207;
}  // namespace ModelNavigationMode

// The mode that Ctrl gives while it is held; a mode without one stays.
unsigned AlternateNavigationMode(unsigned mode);

// The chosen mouse mode and, while Ctrl is held, its alternate in its place.
class CNavigationModeState {
public:
  unsigned Mode() const { return mode_; }
  void Choose(unsigned mode) { mode_ = mode; }
  // Returns true when Ctrl took effect now (it was not held before).
  bool CtrlPressed();
  // Ctrl let go or the mouse left the window: the chosen mode comes back.
  void CtrlReleased();

private:
  unsigned mode_ = ModelNavigationMode::Rotate;
  unsigned saved_ = 0;
};

// Display modes, by the ids of their commands.
namespace ModelDisplayMode {
constexpr unsigned Wireframe = 41220;
constexpr unsigned FlatShaded = 41221;
constexpr unsigned Textured = 41222;
constexpr unsigned ViewDependent = 41223;
}  // namespace ModelDisplayMode

// The display mode once a model is attached: a textured model that the
// views re-frame shows its texture (the view-dependent one when it has
// one); an untextured model, or none, falls back to the wireframe from the
// textured modes.
unsigned DisplayModeForModel(unsigned mode, bool textured, bool viewDependent, bool refit);

// One step of a drag, in the current pane's normalised coordinates: the move
// since the previous step, the current point and the point where the drag
// started.
struct CModelDragStep {
  float dx = 0.0f;
  float dy = 0.0f;
  float x = 0.0f;
  float y = 0.0f;
  float startX = 0.0f;
  float startY = 0.0f;
};

// Applies one drag step of mode (any unknown mode rotates) to the camera or,
// for the magnify and pan view modes, to the pane. radius is the model's;
// locked keeps the camera still. Returns true when the camera changed.
bool ApplyModelDrag(unsigned mode, const CModelDragStep& step, CViewCamera& camera, CGLPane& pane, float radius,
                    bool paneShowsPhoto, bool locked);

// One wheel step: the eye moves a model radius away for a positive delta,
// nearer otherwise (never nearer than the camera's near limit). Returns true
// when the camera changed.
bool ApplyModelWheel(int delta, CViewCamera& camera, float radius, bool locked);

// Saved viewpoints, oldest first; the position counts the entries before the
// current viewpoint. Stepping exchanges the current camera with an entry, so
// the view that was left stays in the list.
class CViewHistory {
public:
  static constexpr std::size_t kCapacity = 33;

  // Drops the entries after the position and the oldest beyond the
  // capacity, then appends the current camera.
  void Push(const CViewCamera& current);
  bool CanGoBack() const { return position_ > 0; }
  bool CanGoForward() const { return position_ < entries_.size(); }
  // Return false, with the camera unchanged, when there is no entry that way.
  bool GoBack(CViewCamera& current);
  bool GoForward(CViewCamera& current);
  void Clear();
  std::size_t Size() const { return entries_.size(); }
  std::size_t Position() const { return position_; }

private:
  std::vector<CViewCamera> entries_;
  std::size_t position_ = 0;
};

// A horizontal plane at height z that cuts the model. It starts far below
// any model; below lo = min(model's min z, 0) it is parked and inactive.
class CClipPlane {
public:
  static constexpr float kStartHeight = -1000000.0f;

  // Clamps the height to the model's box (at most max z, at least lo - 1)
  // and decides whether the plane is active; without geometry it is not.
  void Update(bool hasGeometry, float minZ, float maxZ);
  bool IsActive() const { return active_; }
  float Height() const { return height_; }
  // An inactive plane goes to the model's lowest point.
  void PlaceAtModel(float minZ);
  // A vertical drag of dy pane units for a model of the given radius.
  void Drag(float dy, float radius);
  // After a cut: below both the new model and the mat.
  void Park(float newMinZ);

private:
  float height_ = kStartHeight;
  bool active_ = false;
};
