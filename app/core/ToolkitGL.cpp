/*
 * Steers the toolkit to EGL, hands the engine a callback that gives up the toolkit's current
 * context, and pins loaded Mesa drivers.
 */
#include "app/core/ToolkitGL.h"

#include <QOpenGLContext>
#include <QtGlobal>

#include <dlfcn.h>
#include <link.h>

#include <cstring>

#include "platform/gl/CVGRenderer.h"

namespace {

void ReleaseToolkitContext() {
  // The toolkit's record is per thread: a worker thread has none.
  if (QOpenGLContext* current = QOpenGLContext::currentContext()) current->doneCurrent();
}

}  // namespace

void PrepareToolkitOpenGL() {
  // A variable set to an empty string counts as unset and is overwritten.
  if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "xcb_egl");
}

void ShareThreadsWithEngineGL() { SetForeignGLContextRelease(&ReleaseToolkitContext); }

void KeepGLDriversLoaded() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        const char* name = info->dlpi_name;
        // NOLOAD loads nothing new: it only reaches a library already mapped, and NODELETE then
        // makes later dlclose calls leave it there.
        if (name && (std::strstr(name, "libGLX_mesa.so") || std::strstr(name, "_dri.so")))
          ::dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        // Zero continues the walk, so every matching driver is pinned.
        return 0;
      },
      nullptr);
}
