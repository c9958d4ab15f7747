/*
 * Turns libjpeg failures into a false return value. CVGInstallJpegErrorManager points a codec at
 * the handlers here, CVGJpegGuarded sets the jump buffer and runs a step, and a fatal error leaves
 * its text in the manager and jumps back there. The handlers reach that state through codec->err,
 * so the manager has to outlive the codec's use of it.
 */
#include "imaging/CVGJpegError.h"

#include "core/Trace.h"

namespace {

CVGJpegErrorManager& ManagerOf(j_common_ptr codec) {
  // Valid because the jpeg_error_mgr is the first member, so both objects share one address.
  return *reinterpret_cast<CVGJpegErrorManager*>(codec->err);
}

void ErrorExit(j_common_ptr codec) {
  CVGJpegErrorManager& manager = ManagerOf(codec);
  (*codec->err->format_message)(codec, manager.message);
  std::longjmp(manager.jump, 1);
}

void OutputMessage(j_common_ptr codec) {
  char text[JMSG_LENGTH_MAX];
  (*codec->err->format_message)(codec, text);
  Trace("libjpeg: %s", text);
}

void EmitMessage(j_common_ptr codec, int level) {
  if (level >= 0) return;  // trace messages
  CVGJpegErrorManager& manager = ManagerOf(codec);
  // ErrorExit does not return, so a fatal premature end is neither counted nor traced; its text
  // becomes the failure message.
  if (manager.prematureEndIsFatal && codec->err->msg_code == JWRN_JPEG_EOF) ErrorExit(codec);
  ++codec->err->num_warnings;
  OutputMessage(codec);
}

}  // namespace

void CVGJpegFail(j_common_ptr codec, const char* text) {
  CVGJpegErrorManager& manager = ManagerOf(codec);
  std::snprintf(manager.message, sizeof manager.message, "%s", text);
  std::longjmp(manager.jump, 1);
}

void CVGInstallJpegErrorManager(jpeg_common_struct* codec, CVGJpegErrorManager& manager) {
  codec->err = jpeg_std_error(&manager.manager);
  manager.manager.error_exit = ErrorExit;
  manager.manager.output_message = OutputMessage;
  manager.manager.emit_message = EmitMessage;
}

bool CVGJpegGuarded(CVGJpegErrorManager& manager, void (*step)(void*), void* data) {
  // A jump may land here only while this call is still running step, since the buffer refers to
  // this stack frame.
  if (setjmp(manager.jump) != 0) return false;
  step(data);
  return true;
}
