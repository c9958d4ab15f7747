#pragma once
// The geometry of the OpenGL views: the orbiting camera of the model views
// and the panes of a view's window.

#include <atomic>

#include "geometry/CVGFixedSize.h"
#include "views/GLTexture.h"

class CZELProjectImage;

// A camera that looks at a target point along a direction. The eye sits at
// target - (1 + zoom) (focal forward + pan y up + pan x right): zoom dollies
// it, panning moves it sideways.
class CViewCamera {
public:
  // Target at the origin, focal 1, no limits; then Reset.
  CViewCamera();

  // No pan and zoom, looking along -x with z up.
  void Reset();
  // far < 0: no outer limit.
  void SetTarget(const CVGVector3& target, float focal, float nearDistance, float farDistance);
  CVGVector3 GetRight() const;
  CVGVector3 GetEyeOffset() const;
  CVGVector3 GetEye() const;
  // Places the eye at eye looking along direction with up as near up as
  // may be; zoom is not clamped.
  void LookFrom(const CVGVector3& eye, const CVGVector3& direction, const CVGVector3& up);
  // Turns about the camera's own axes, in radians: roll about the view
  // direction, yaw about the up axis, pitch about the right axis.
  void Rotate(double roll, double yaw, double pitch, bool keepUpright);
  void Pan(float dx, float dy);
  // Dollies by d world units, within the limits of SetTarget.
  void Zoom(float d);

  float panX = 0.0f;
  float panY = 0.0f;
  float zoom = 0.0f;
  CVGVector3 forward{-1.0, 0.0, 0.0};
  CVGVector3 up{0.0, 0.0, 1.0};
  CVGVector3 uprightReference{0.0, 0.0, 1.0};
  CVGVector3 target{0.0, 0.0, 0.0};
  float focal = 1.0f;
  float minimumZoom = -1.0f;
  float maximumZoom = -1.0f;
};

// Pulls up towards the reference while the reference is near vertical (z)
// and, once the view is near horizontal with up near vertical, makes up the
// reference.
void KeepUpright(CVGVector3& up, const CVGVector3& forward, CVGVector3& reference);

// A rectangle of a GL window (lower-left origin, y up) with its own 2D zoom
// and pan, the photograph shown in it and the loading state of the image
// view.
class CGLPane {
public:
  CGLPane(int windowWidth, int windowHeight, int column = 0, int row = 0, int columns = 1, int rows = 1);
  // Releases the textures: the owning view's context must be current.
  virtual ~CGLPane();
  // Copies the rectangle, view, image, flags and texture records (names,
  // not textures).
  CGLPane(const CGLPane& other);
  CGLPane& operator=(const CGLPane& other);

  // Cell (column, row) of a columns x rows grid over the window; the cells
  // tile the window without gaps.
  void SetTile(int windowWidth, int windowHeight, int column, int row, int columns, int rows);
  void ResetView();
  void Pan(float dx, float dy);
  // Zooms by factor (clamped to 0.1..20 overall) about the point (px, py)
  // in normalised pane units, which stays where it was on the screen.
  void ZoomAbout(float factor, float px, float py);
  void CopyView(const CGLPane& other);
  // With the projection matrix current and the identity: the 2D view after
  // the projection, and the viewport.
  void Apply() const;
  bool Contains(int x, int y) const;
  // Window coordinates (y up) to the pane's normalised coordinates.
  void WindowToGL(float& x, float& y) const;
  // Undoes the 2D view.
  void ToPane(float& x, float& y) const;

  int width = 0;
  int height = 0;
  int left = 0;
  int bottom = 0;
  float zoom = 1.0f;
  float panX = 0.0f;
  float panY = 0.0f;
  CGLTexture textures[2];
  CZELProjectImage* image = nullptr;
  bool loading = false;
  // Read by the pane's loader thread.
  std::atomic<bool> abortLoad{false};
  bool needsRedraw = false;
  int backTexture = 0;
};
