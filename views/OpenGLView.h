#pragma once
// The base of every OpenGL view. A frame is drawn either by the graphics
// driver into a GL child widget filling the view (hardware rendering), or
// into an offscreen context of the view's own, read back and painted
// (software rendering). Subclasses supply InitGL, ResizeGL and RenderGL and
// bracket every other use of the context with MakeCurrent and
// ReleaseCurrent.
//
// The choice is the stored setting "GL_RENDER_SOFTWARE", read when the view
// is made and whenever its context is made again, written by command 39028
// "Use Hardware Acceleration". Ten failed hardware frames in a row (in any
// view) switch to software rendering as the command does. Hidden views hold
// no GL context.

#include <QImage>
#include <QWidget>

#include <memory>
#include <string>

#include "app/frame/FrameSlots.h"

class QOpenGLWidget;
class COpenGLViewContext;

class COpenGLView : public QWidget, public CWorkspacePage {
public:
  static constexpr int kHardwareAccelerationCommand = 39028;
  // Failed hardware frames in a row that switch to software rendering.
  static constexpr int kFailedFramesToSoftware = 10;

  explicit COpenGLView(QWidget* parent = nullptr);
  ~COpenGLView() override;

  // Makes the view's context current; false when it has none or it cannot
  // be made current.
  bool MakeCurrent();
  void ReleaseCurrent();

  // Ask for a new frame, later or now. In hardware mode the frame is the GL
  // child's, which the toolkit does not draw again when only its parent is
  // marked for painting; these hide QWidget's own, so that the views' calls
  // reach the frame in either mode.
  void update();
  void repaint();

  bool IsSoftwareRendering() const { return software; }
  bool HasContext() const;
  // Draws a frame now and returns it; a null image when nothing was drawn.
  QImage GrabFrame();

  // 39028: switches between hardware and software rendering and stores the
  // choice.
  void OnHardwareAcceleration();
  // Every view made from now on renders in software, whatever the stored
  // choice (a platform without GL widgets, such as the toolkit's offscreen
  // one); the stored choice stays, and 39028 is disabled.
  static void KeepToSoftwareRendering();
  // Empty when the toolkit can make the drawing context that the views' GL
  // widgets need (a context of their format, made current on a surface of
  // that format), else why it cannot. A window that holds a GL widget draws
  // through such a context: ask before one is shown (without it, the
  // toolkit crashes as it first draws the window).
  static std::string HardwareContextRefusal();
  // Takes 39028 on the router's current-view level while current.
  void OnActivateView(bool activate) override;

  // The failed hardware frames in a row, over all views.
  static int FailedFrames();

protected:
  // Hints, depth test, black clear colour, clear depth 1.
  virtual void InitGL();
  // Viewport (0, 0, width, height); called with 0, 0 before the context is
  // dropped.
  virtual void ResizeGL(int width, int height);
  // The unit axes.
  virtual void RenderGL();
  // The first GL error after a frame, as text; the base traces it.
  virtual void ReportGLError(const std::string& text);

  // The unit axes with arrow heads, length L.
  static void DrawAxes(float length);

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  friend class COpenGLViewChild;

  // Makes the context of the current mode: the GL child in hardware mode;
  // in software mode the first frame makes it. Follows the stored mode
  // first.
  void CreateContext();
  void DropContext();
  // The hardware child's frame, with the count of failed frames.
  void HardwareFrame();
  void HardwareFrameFailed();
  void HardwareInitialise();
  void HardwareResize(int width, int height);
  // Draws a software frame into lastFrame; false when nothing was drawn.
  bool SoftwareFrame();
  void CheckGLError();
  QSize ClientPixels() const;

  bool software = false;
  QOpenGLWidget* child = nullptr;
  std::unique_ptr<COpenGLViewContext> offscreen;
  int targetWidth = 0;
  int targetHeight = 0;
  QImage lastFrame;
  bool switchPending = false;
};
