// The mouse navigation of the model views.

#include "views/ModelNavigation.h"

#include <algorithm>
#include <cmath>

// The pairs swap both ways, but MoveClipPlane leads to Rotate and Rotate to Spin. Applying this
// twice therefore does not always return the first mode, which is why the mode state saves the
// chosen one.
unsigned AlternateNavigationMode(unsigned mode) {
  using namespace ModelNavigationMode;
  switch (mode) {
    case Rotate: return Spin;
    case Spin: return Rotate;
    case Translate: return Zoom;
    case Zoom: return Translate;
    case MagnifyView: return PanView;
    case PanView: return MagnifyView;
    case MoveClipPlane: return Rotate;
    default: return mode;
  }
}

bool CNavigationModeState::CtrlPressed() {
  // A saved mode of 0 means that Ctrl is not held, so a repeated key press cannot swap the mode
  // again.
  if (saved_ != 0) return false;
  saved_ = mode_;
  mode_ = AlternateNavigationMode(mode_);
  return true;
}

void CNavigationModeState::CtrlReleased() {
  if (saved_ == 0) return;
  mode_ = saved_;
  saved_ = 0;
}

unsigned DisplayModeForModel(unsigned mode, bool textured, bool viewDependent, bool refit) {
  using namespace ModelDisplayMode;
  // Only a re-framed textured model overrides the mode; without refit a textured model keeps even
  // the wireframe.
  if (textured && refit) return viewDependent ? ViewDependent : Textured;
  if (!textured && (mode == Textured || mode == ViewDependent)) return Wireframe;
  return mode;
}

bool ApplyModelDrag(unsigned mode, const CModelDragStep& step, CViewCamera& camera, CGLPane& pane, float radius,
                    bool paneShowsPhoto, bool locked) {
  using namespace ModelNavigationMode;
  if (mode == MagnifyView) {
    // Opposite steps cancel and the factor stays positive: dy 0.25 gives 1.25, dy -0.25 gives 0.8.
    const float factor = step.dy >= 0.0f ? 1.0f + step.dy : 1.0f / (1.0f - step.dy);
    pane.ZoomAbout(factor, step.startX, step.startY);
    return false;
  }
  if (mode == PanView) {
    pane.Pan(step.dx, step.dy);
    return false;
  }
  // Comes after the two pane modes, so a locked camera can still be magnified and panned in its
  // pane.
  if (locked) return false;
  switch (mode) {
    case Translate:
      camera.Pan(2.0f * radius * step.dx, 2.0f * radius * step.dy);
      return true;
    case Zoom:
      camera.Zoom(-6.0f * radius * step.dy);
      return true;
    case Spin: {
      // The sine of the angle turned about the pane centre; a point at the
      // centre has no angle, so such a step turns nothing.
      const double px = step.x, py = step.y;
      // q is the previous point. The cross product over both lengths gives the sine, which is
      // close to the angle for small steps; going from (1, 0) to (0, 1) gives -1.
      const double qx = px - step.dx, qy = py - step.dy;
      const double p = std::hypot(px, py), q = std::hypot(qx, qy);
      if (p < 1e-6 || q < 1e-6) return false;
      const double roll = (qy * px - qx * py) / (p * q);
      camera.Rotate(roll, 0.0, 0.0, !paneShowsPhoto);
      return true;
    }
    default: {
      const double k = paneShowsPhoto ? 2.0 : 8.0;
      // Horizontal moves are scaled by the pane's shape: at 800 x 400 over a photo, dx 0.1 turns
      // 0.4 and dy 0.1 turns 0.2. A pane without height counts as square.
      const double aspect = pane.height > 0 ? static_cast<double>(pane.width) / pane.height : 1.0;
      camera.Rotate(0.0, k * aspect * step.dx, k * step.dy, false);
      return true;
    }
  }
}

bool ApplyModelWheel(int delta, CViewCamera& camera, float radius, bool locked) {
  if (locked) return false;
  camera.Zoom(delta > 0 ? radius : -radius);
  return true;
}

void CViewHistory::Push(const CViewCamera& current) {
  // The position never exceeds the size, so this only cuts off the entries ahead.
  entries_.resize(position_);
  while (entries_.size() >= kCapacity) entries_.erase(entries_.begin());
  entries_.push_back(current);
  position_ = entries_.size();
}

bool CViewHistory::GoBack(CViewCamera& current) {
  if (!CanGoBack()) return false;
  --position_;
  // With entries A, B, position 2 and current C, this shows B and leaves A, C at position 1.
  // GoForward swaps at that same index before it advances, which restores C.
  std::swap(current, entries_[position_]);
  return true;
}

bool CViewHistory::GoForward(CViewCamera& current) {
  if (!CanGoForward()) return false;
  std::swap(current, entries_[position_]);
  ++position_;
  return true;
}

void CViewHistory::Clear() {
  entries_.clear();
  position_ = 0;
}

void CClipPlane::Update(bool hasGeometry, float minZ, float maxZ) {
  if (!hasGeometry) {
    active_ = false;
    return;
  }
  const float lo = std::min(minZ, 0.0f);
  // With a model from z 2 to 10, lo is 0: a height of 12 becomes 10 and stays active, while the
  // start height becomes -1 and is inactive.
  height_ = std::max(std::min(height_, maxZ), lo - 1.0f);
  active_ = height_ >= lo;
}

void CClipPlane::PlaceAtModel(float minZ) {
  if (!active_) height_ = minZ;
  active_ = true;
}

// Neither clamps the height nor changes the active state; Update does both.
void CClipPlane::Drag(float dy, float radius) { height_ += 2.0f * radius * dy; }

void CClipPlane::Park(float newMinZ) {
  // This is the lowest height Update allows for the new model, so a later Update with the same
  // minimum keeps the plane inactive.
  height_ = std::min(newMinZ, 0.0f) - 1.0f;
  active_ = false;
}
