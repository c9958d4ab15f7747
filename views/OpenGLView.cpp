// The OpenGL view base: hardware frames in a GL child widget, software
// frames on an offscreen context painted with QPainter.

#include "views/OpenGLView.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <QOpenGLContext>
#include <QOffscreenSurface>
#include <QOpenGLWidget>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>

#include "app/core/CommandRouter.h"
#include "app/core/StoredSettings.h"
#include "core/Trace.h"
#include "platform/ReservationBounds.h"
#include "platform/gl/CVGRenderer.h"

namespace {

// The address space the windows need beyond what the program holds when it
// asks: the driver and its context, the widgets' framebuffers and textures,
// the window's own drawing context, the driver's compiled programs and the
// toolkit's threads. The program holds about 130 MiB by then and shows the
// example project from about 470 to 540 MiB in all (Release, on Xvfb).
constexpr std::uint64_t kWindowsNeed = std::uint64_t(416) << 20;

// Failed hardware frames in a row, over every view of the program.
std::atomic<int> g_failedGLFrames{0};
// Software rendering whatever the stored choice (KeepToSoftwareRendering).
std::atomic<bool> g_softwareOnly{false};

bool SoftwareWanted() { return g_softwareOnly.load() || ReadGLRenderSoftware(); }

}  // namespace

// The software context: the view's own offscreen context, which the view
// sets up itself (InitGL once per context).
class COpenGLViewContext : public CGL {
public:
  int Resize(int, int) override { return 0; }
  int Initialise() override { return 0; }
  int Draw() override { return 0; }
  bool initialised = false;
};

// The hardware child's format: a compatibility profile with a depth buffer.
QSurfaceFormat HardwareFormat() {
  QSurfaceFormat format = QSurfaceFormat::defaultFormat();
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  format.setDepthBufferSize(24);
  return format;
}

// The hardware child: a compatibility-profile GL widget filling the view,
// whose frames are the view's.
class COpenGLViewChild : public QOpenGLWidget {
public:
  explicit COpenGLViewChild(COpenGLView* owner) : QOpenGLWidget(owner), view(owner) {
    setFormat(HardwareFormat());
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

protected:
  void initializeGL() override { view->HardwareInitialise(); }
  void resizeGL(int width, int height) override { view->HardwareResize(width, height); }
  void paintGL() override { view->HardwareFrame(); }
  void paintEvent(QPaintEvent* event) override {
    QOpenGLWidget::paintEvent(event);
    // A context that could not be made draws no frame at all.
    if (!isValid() && width() > 0 && height() > 0) view->HardwareFrameFailed();
  }

private:
  COpenGLView* view;
};

COpenGLView::COpenGLView(QWidget* parent) : QWidget(parent), software(SoftwareWanted()) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  CreateContext();
}

COpenGLView::~COpenGLView() {
  if (offscreen) offscreen->ReleaseContext();
}

int COpenGLView::FailedFrames() { return g_failedGLFrames.load(); }

void COpenGLView::KeepToSoftwareRendering() { g_softwareOnly.store(true); }

std::string COpenGLView::HardwareContextRefusal() {
  // Asked first: the driver crashes, rather than fails, when it runs out of
  // room part way through making a context, and the toolkit crashes on a
  // frame it has no room for.
  if (!tavo::platform::AddressSpaceLeft(kWindowsNeed))
    return "not enough address space is left for the windows' OpenGL drawing (they need " +
           std::to_string(kWindowsNeed >> 20) + " MiB more than the program holds as it starts)";
  const QSurfaceFormat format = HardwareFormat();
  QOffscreenSurface surface;
  surface.setFormat(format);
  surface.create();
  QOpenGLContext context;
  context.setFormat(format);
  const bool made = surface.isValid() && context.create() && context.makeCurrent(&surface);
  if (made) context.doneCurrent();
  if (made) return {};
  return "the window's OpenGL drawing context could not be made (not enough memory, or no OpenGL driver could be "
         "loaded)";
}

bool COpenGLView::HasContext() const {
  if (software) return offscreen && offscreen->HasContext();
  return child && child->context() && child->context()->isValid();
}

bool COpenGLView::MakeCurrent() {
  if (software) {
    if (!offscreen || !offscreen->HasContext()) return false;
    // A thread holds one current context of one window-system API: a GL
    // widget's context that the toolkit left current would refuse ours.
    if (QOpenGLContext* current = QOpenGLContext::currentContext()) current->doneCurrent();
    try {
      offscreen->MakeCurrent();
    } catch (const std::exception&) {
      Trace("FAILED TO SWITCH GL CONTEXT!");
      return false;
    }
    return true;
  }
  if (!child || !child->context()) return false;
  child->makeCurrent();
  if (QOpenGLContext::currentContext() != child->context() || !child->context()->isValid()) {
    Trace("FAILED TO SWITCH GL CONTEXT!");
    return false;
  }
  return true;
}

void COpenGLView::update() {
  QWidget::update();
  if (child) child->update();
}

void COpenGLView::repaint() {
  if (child) child->repaint();
  QWidget::repaint();
}

void COpenGLView::ReleaseCurrent() {
  if (software) {
    if (offscreen) offscreen->Unbind();
  } else if (child && child->context()) {
    child->doneCurrent();
  }
}

void COpenGLView::CreateContext() {
  Trace("Creating OpenGLView");
  if (SoftwareWanted() != software) {
    // The stored choice wins: switching makes the context of its mode.
    OnHardwareAcceleration();
    return;
  }
  if (software || child) return;
  child = new COpenGLViewChild(this);
  child->setGeometry(rect());
  child->show();
}

void COpenGLView::DropContext() {
  if (HasContext() && MakeCurrent()) {
    ResizeGL(0, 0);
    ReleaseCurrent();
  }
  if (child) {
    delete child;
    child = nullptr;
  }
  if (offscreen) {
    offscreen->ReleaseContext();
    offscreen.reset();
  }
  targetWidth = targetHeight = 0;
}

void COpenGLView::OnHardwareAcceleration() {
  switchPending = false;
  if (g_softwareOnly.load()) return;
  DropContext();
  software = !software;
  WriteGLRenderSoftware(software);
  CreateContext();
  update();
}

void COpenGLView::OnActivateView(bool activate) {
  CCommandRouter* router = CCommandRouter::Current();
  if (!router) return;
  if (activate) {
    router->On(
        CommandLevel::CurrentView, kHardwareAccelerationCommand, [this] { OnHardwareAcceleration(); },
        [this](CCmdUI& ui) {
          ui.Enable(!g_softwareOnly.load());
          ui.SetCheck(!software);
        },
        this);
  } else {
    router->Remove(CommandLevel::CurrentView, kHardwareAccelerationCommand);
  }
}

void COpenGLView::InitGL() {
  glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
  glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
  glEnable(GL_DEPTH_TEST);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClearDepth(1.0);
}

void COpenGLView::ResizeGL(int width, int height) {
  glViewport(0, 0, width, height);
  glFinish();
}

void COpenGLView::RenderGL() { DrawAxes(1.0f); }

void COpenGLView::ReportGLError(const std::string& text) { Trace("GL error after a frame: %s", text.c_str()); }

void COpenGLView::DrawAxes(float length) {
  const float l = length;
  glBegin(GL_LINES);
  glColor3f(1.0f, 0.0f, 0.0f);
  glVertex3f(0, 0, 0), glVertex3f(l, 0, 0);
  glVertex3f(l, 0, 0), glVertex3f(0.9f * l, 0.1f * l, 0);
  glVertex3f(l, 0, 0), glVertex3f(0.9f * l, -0.1f * l, 0);
  glColor3f(0.0f, 1.0f, 0.0f);
  glVertex3f(0, 0, 0), glVertex3f(0, l, 0);
  glVertex3f(0, l, 0), glVertex3f(0.1f * l, 0.9f * l, 0);
  glVertex3f(0, l, 0), glVertex3f(-0.1f * l, 0.9f * l, 0);
  glColor3f(0.0f, 0.0f, 1.0f);
  glVertex3f(0, 0, 0), glVertex3f(0, 0, l);
  glVertex3f(0, 0, l), glVertex3f(0, 0.1f * l, 0.9f * l);
  glVertex3f(0, 0, l), glVertex3f(0, -0.1f * l, 0.9f * l);
  glEnd();
}

void COpenGLView::CheckGLError() {
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR) ReportGLError(reinterpret_cast<const char*>(gluErrorString(error)));
}

QSize COpenGLView::ClientPixels() const {
  const qreal ratio = devicePixelRatioF();
  return {std::abs(static_cast<int>(width() * ratio)), std::abs(static_cast<int>(height() * ratio))};
}

void COpenGLView::HardwareInitialise() {
  Trace("start GL");
  Trace("on create GL");
  InitGL();
  Trace("endGL");
  Trace("OK");
}

void COpenGLView::HardwareResize(int width, int height) {
  if (width < 1 || height < 1) return;
  ResizeGL(width, height);
}

void COpenGLView::HardwareFrame() {
  if (!child || child->width() < 1 || child->height() < 1) return;
  try {
    QOpenGLContext* context = child->context();
    if (!context || !context->isValid() || QOpenGLContext::currentContext() != context) {
      Trace("FAILED TO SWITCH GL CONTEXT!");
      HardwareFrameFailed();
      return;
    }
    RenderGL();
    CheckGLError();
    g_failedGLFrames = 0;
  } catch (...) {
    Trace("GL error");
    HardwareFrameFailed();
  }
}

void COpenGLView::HardwareFrameFailed() {
  if (++g_failedGLFrames < kFailedFramesToSoftware || software || switchPending) return;
  g_failedGLFrames = 0;
  // The child is inside its own frame: it is dropped once that has ended.
  switchPending = true;
  QTimer::singleShot(0, this, [this] {
    if (switchPending && !software) OnHardwareAcceleration();
  });
}

bool COpenGLView::SoftwareFrame() {
  const QSize client = ClientPixels();
  const int w = client.width();
  const int h = client.height();
  if (w == 0 || h == 0) return false;
  if (!offscreen) offscreen = std::make_unique<COpenGLViewContext>();
  if (!offscreen->HasContext()) {
    if (!offscreen->Create()) {
      Trace("FAILED TO CREATE CONTEXT!");
      return false;
    }
    offscreen->initialised = false;
    targetWidth = targetHeight = 0;
  }
  if (!MakeCurrent()) return false;
  // The target covers the screen and grows with a larger client: it never
  // needs a reset while the view is resized.
  if (w > targetWidth || h > targetHeight || targetWidth == 0) {
    QSize screenSize(w, h);
    if (const QScreen* s = screen()) screenSize = s->size() * s->devicePixelRatio();
    const int newWidth = std::max({w, targetWidth, screenSize.width()});
    const int newHeight = std::max({h, targetHeight, screenSize.height()});
    if (!offscreen->CreateFramebuffer(newWidth, newHeight)) {
      Trace("FAILED TO SETUP DIB PIXELFORMAT!");
      ReleaseCurrent();
      offscreen->ReleaseContext();
      targetWidth = targetHeight = 0;
      return false;
    }
    targetWidth = newWidth;
    targetHeight = newHeight;
  }
  if (!offscreen->initialised) {
    ResizeGL(w, h);
    InitGL();
    offscreen->initialised = true;
  }
  bool drawn = true;
  try {
    RenderGL();
    CheckGLError();
  } catch (...) {
    Trace("GL error");
    drawn = false;
  }
  if (drawn) {
    // GL rows run from the bottom.
    QImage frame(w, h, QImage::Format_RGBA8888);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, frame.bits());
    lastFrame = frame.mirrored(false, true).convertToFormat(QImage::Format_RGB32);
    lastFrame.setDevicePixelRatio(devicePixelRatioF());
  }
  ReleaseCurrent();
  return drawn;
}

QImage COpenGLView::GrabFrame() {
  if (software) return SoftwareFrame() ? lastFrame : QImage();
  if (!child || width() < 1 || height() < 1) return {};
  return child->grabFramebuffer();
}

void COpenGLView::paintEvent(QPaintEvent*) {
  if (!software) return;
  if (!SoftwareFrame()) return;
  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), lastFrame);
}

void COpenGLView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (child) child->setGeometry(rect());
  const QSize client = ClientPixels();
  if (client.width() < 1 || client.height() < 1) return;
  // The GL child adapts its own context; the offscreen one adapts here.
  if (software && offscreen && offscreen->HasContext() && offscreen->initialised && MakeCurrent()) {
    ResizeGL(client.width(), client.height());
    ReleaseCurrent();
  }
  if (isVisible()) update();
}

void COpenGLView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!HasContext() && !child) CreateContext();
}

void COpenGLView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  DropContext();
}
