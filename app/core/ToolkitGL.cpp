#include "app/core/ToolkitGL.h"

#include <QOpenGLContext>
#include <QtGlobal>

#include "platform/gl/CVGRenderer.h"

namespace {

void ReleaseToolkitContext() {
  // The toolkit's record is per thread: a worker thread has none.
  if (QOpenGLContext* current = QOpenGLContext::currentContext()) current->doneCurrent();
}

}  // namespace

void PrepareToolkitOpenGL() {
  if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "xcb_egl");
}

void ShareThreadsWithEngineGL() { SetForeignGLContextRelease(&ReleaseToolkitContext); }
