// The orbiting camera and the panes of the GL views.

#include "views/ViewCamera.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

namespace {

// A zero vector comes back unchanged instead of being divided by zero.
CVGVector3 CameraNormalised(const CVGVector3& v) {
  const double length = v.Length();
  return length > 0.0 ? v / length : v;
}

// Coordinates of v in the frame (x, y, z), and back.
CVGVector3 CameraToFrame(const CVGVector3& v, const CVGVector3& x, const CVGVector3& y, const CVGVector3& z) {
  // Dot products give coordinates only if the axes are perpendicular unit vectors; CameraFromFrame
  // undoes this under the same condition.
  return CVGVector3(v.Dot(x), v.Dot(y), v.Dot(z));
}
CVGVector3 CameraFromFrame(const CVGVector3& v, const CVGVector3& x, const CVGVector3& y, const CVGVector3& z) {
  return v.x * x + v.y * y + v.z * z;
}

// In Rotate's frame forward is (0, 0, 1) and x points to the camera's left. A quarter turn of
// positive yaw gives (-1, 0, 0), so the camera turns right.
CVGVector3 CameraTurnYaw(const CVGVector3& v, double b) {
  return CVGVector3(v.x * std::cos(b) - v.z * std::sin(b), v.y, v.x * std::sin(b) + v.z * std::cos(b));
}
// A quarter turn of positive pitch takes (0, 0, 1) to (0, 1, 0), so the camera tilts towards its
// up direction.
CVGVector3 CameraTurnPitch(const CVGVector3& v, double c) {
  return CVGVector3(v.x, v.y * std::cos(c) + v.z * std::sin(c), -v.y * std::sin(c) + v.z * std::cos(c));
}
CVGVector3 CameraTurnRoll(const CVGVector3& v, double a) {
  return CVGVector3(v.x * std::cos(a) + v.y * std::sin(a), -v.x * std::sin(a) + v.y * std::cos(a), v.z);
}

}  // namespace

CViewCamera::CViewCamera() {
  SetTarget(CVGVector3(0.0, 0.0, 0.0), 1.0f, 0.0f, -1.0f);
  Reset();
}

void CViewCamera::Reset() {
  panX = panY = zoom = 0.0f;
  forward = CVGVector3(-1.0, 0.0, 0.0);
  up = CVGVector3(0.0, 0.0, 1.0);
  uprightReference = CVGVector3(0.0, 0.0, 1.0);
}

void CViewCamera::SetTarget(const CVGVector3& point, float focalDistance, float nearDistance, float farDistance) {
  target = point;
  focal = focalDistance;
  // Zoom is relative to the focal distance, which must not be zero: focal 10, near 2 and far 30
  // give limits of -0.8 and 2. A negative far distance stores -1, which Zoom reads as no upper
  // limit.
  minimumZoom = (nearDistance - focal) / focal;
  maximumZoom = farDistance >= 0.0f ? (farDistance - focal) / focal : -1.0f;
}

CVGVector3 CViewCamera::GetRight() const { return Cross(forward, up); }

CVGVector3 CViewCamera::GetEyeOffset() const {
  return (1.0 + zoom) * (static_cast<double>(focal) * forward + static_cast<double>(panY) * up +
                         static_cast<double>(panX) * GetRight());
}

CVGVector3 CViewCamera::GetEye() const { return target - GetEyeOffset(); }

void CViewCamera::LookFrom(const CVGVector3& eye, const CVGVector3& direction, const CVGVector3& upDirection) {
  forward = CameraNormalised(direction);
  up = CameraNormalised(upDirection);
  const CVGVector3 right = CameraNormalised(Cross(forward, up));
  // Recomputed from right and forward, so up is perpendicular to forward even when the caller's
  // direction was tilted.
  up = Cross(right, forward);
  const CVGVector3 r = target - eye;
  // Inverts GetEyeOffset: with focal 2 and the target 6 ahead, zoom is 2, and the sideways offsets
  // are then divided by 3. The zoom limits are not applied here.
  zoom = static_cast<float>(r.Dot(forward) / focal - 1.0);
  panX = static_cast<float>(r.Dot(right) / (1.0 + zoom));
  panY = static_cast<float>(r.Dot(up) / (1.0 + zoom));
}

void CViewCamera::Rotate(double roll, double yaw, double pitch, bool keepUpright) {
  const CVGVector3 x = CameraNormalised(Cross(up, forward));
  const CVGVector3 y = Cross(forward, x);
  const CVGVector3 z = CameraNormalised(forward);
  CVGVector3 f = CameraToFrame(forward, x, y, z);
  CVGVector3 u = CameraToFrame(up, x, y, z);
  CVGVector3 ref = CameraToFrame(uprightReference, x, y, z);
  f = CameraTurnRoll(CameraTurnPitch(CameraTurnYaw(f, yaw), pitch), roll);
  u = CameraTurnRoll(CameraTurnPitch(CameraTurnYaw(u, yaw), pitch), roll);
  // The reference takes the roll but neither yaw nor pitch, so looking around leaves the upright
  // direction in place while a deliberate roll moves it.
  ref = CameraTurnRoll(ref, roll);
  forward = CameraNormalised(CameraFromFrame(f, x, y, z));
  uprightReference = CameraNormalised(CameraFromFrame(ref, x, y, z));
  u = CameraFromFrame(u, x, y, z);
  // Removes what rounding has left of up along forward, keeping the two perpendicular over many
  // small turns.
  up = CameraNormalised(u - u.Dot(forward) * forward);
  if (keepUpright) KeepUpright(up, forward, uprightReference);
}

void CViewCamera::Pan(float dx, float dy) {
  panX += dx;
  panY += dy;
}

void CViewCamera::Zoom(float d) {
  // d is a distance, so with focal 10 a step of 5 adds 0.5.
  zoom += d / focal;
  if (zoom < minimumZoom) zoom = minimumZoom;
  if (maximumZoom >= 0.0f && zoom > maximumZoom) zoom = maximumZoom;
}

void KeepUpright(CVGVector3& up, const CVGVector3& forward, CVGVector3& reference) {
  const CVGVector3 vertical(0.0, 0.0, 1.0);
  if (std::fabs(reference.Dot(vertical)) >= 0.99) {
    if (std::fabs(up.Dot(vertical)) > std::fabs(reference.Dot(vertical))) reference = up;
    // t weighs the pull: in a level view it is 0 and up becomes the reference, looking straight
    // along the reference it is 1 and up stays. At 0.6 the mix is 0.6 of up and 0.4 of the
    // reference. s keeps an upside-down camera upside down.
    const double t = std::fabs(forward.Dot(reference));
    const double s = reference.Dot(up) > 0.0 ? 1.0 : -1.0;
    CVGVector3 pulled = t * up + s * (1.0 - t) * reference;
    pulled -= pulled.Dot(forward) * forward;
    up = CameraNormalised(pulled);
  } else if (std::fabs(forward.Dot(vertical)) <= std::sqrt(0.0199) && std::fabs(up.Dot(vertical)) >= 0.995) {
    // A reference rolled away from the vertical is taken back once the camera is nearly level and
    // its up nearly vertical; the pull above then works from the next call.
    reference = up;
  }
}

CGLPane::CGLPane(int windowWidth, int windowHeight, int column, int row, int columns, int rows)
    : width(windowWidth), height(windowHeight) {
  if (windowWidth * windowHeight != 0) SetTile(windowWidth, windowHeight, column, row, columns, rows);
  ResetView();
}

CGLPane::~CGLPane() {
  for (CGLTexture& texture : textures)
    if (!texture.IsEmpty()) texture.Release();
}

CGLPane::CGLPane(const CGLPane& other) { *this = other; }

CGLPane& CGLPane::operator=(const CGLPane& other) {
  if (this == &other) return *this;
  width = other.width;
  height = other.height;
  left = other.left;
  bottom = other.bottom;
  zoom = other.zoom;
  panX = other.panX;
  panY = other.panY;
  textures[0] = other.textures[0];
  textures[1] = other.textures[1];
  image = other.image;
  loading = other.loading;
  abortLoad.store(other.abortLoad.load());
  needsRedraw = other.needsRedraw;
  backTexture = other.backTexture;
  return *this;
}

void CGLPane::SetTile(int windowWidth, int windowHeight, int column, int row, int columns, int rows) {
  const double w = windowWidth;
  const double h = windowHeight;
  // Each edge is floored from the whole window size, so neighbouring tiles meet without gap or
  // overlap: 101 pixels in two columns give widths of 50 and 51.
  left = static_cast<int>(std::floor(w * column / columns));
  bottom = static_cast<int>(std::floor(row * h / rows));
  width = static_cast<int>(std::floor(w * (column + 1) / columns)) - left;
  height = static_cast<int>(std::floor(h * (row + 1) / rows)) - bottom;
}

void CGLPane::ResetView() {
  zoom = 1.0f;
  panX = panY = 0.0f;
}

void CGLPane::Pan(float dx, float dy) {
  panX += dx;
  panY += dy;
}

void CGLPane::ZoomAbout(float factor, float px, float py) {
  const float newZoom = std::clamp(factor * zoom, 0.1f, 20.0f);
  const float hx = px + panX;
  const float hy = py + panY;
  // Keeps the pane point (px, py) in place on screen. From zoom 1 and pan 0, factor 2 at 0.5 gives
  // pan -0.25, and ToPane still maps 0.5 to 0.5 / 2 + 0.25 = 0.5. The clamped zoom is used, so at
  // a limit the pan stays put too.
  panX -= hx - zoom * hx / newZoom;
  panY -= hy - zoom * hy / newZoom;
  zoom = newZoom;
}

void CGLPane::CopyView(const CGLPane& other) {
  zoom = other.zoom;
  panX = other.panX;
  panY = other.panY;
}

void CGLPane::Apply() const {
  // Scaling before translating maps a point p to (p + pan) * zoom, the inverse of ToPane. Both
  // multiply the current matrix, so the caller has to prepare it.
  glScalef(zoom, zoom, 1.0f);
  glTranslatef(panX, panY, 0.0f);
  glViewport(left, bottom, width, height);
}

bool CGLPane::Contains(int x, int y) const {
  // The right and top edges are excluded, so a pixel on a shared border belongs to one pane only.
  return left <= x && x < left + width && bottom <= y && y < bottom + height;
}

void CGLPane::WindowToGL(float& x, float& y) const {
  // Expects y counted from the window's bottom, as glViewport does. With left 100 and width 200, x
  // = 200 becomes 0, the pane's middle.
  x = (x - static_cast<float>(left)) * 2.0f / static_cast<float>(width) - 1.0f;
  y = (y - static_cast<float>(bottom)) * 2.0f / static_cast<float>(height) - 1.0f;
  ToPane(x, y);
}

void CGLPane::ToPane(float& x, float& y) const {
  x = x / zoom - panX;
  y = y / zoom - panY;
}
