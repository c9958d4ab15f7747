#pragma once
// The libjpeg error manager of the imaging code (files and in-memory codecs).
//
// libjpeg's default error_exit ends the process. Ours long-jumps back to the
// guarded step that called libjpeg: CVGJpegGuarded runs a step, a plain
// function whose frame holds no C++ objects, and returns false when libjpeg
// failed; the caller then throws. Warnings are traced; a decoder may make the
// premature-end warning fatal too.

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

// Value-initialise it (CVGJpegErrorManager{}) or zero the record holding it.
struct CVGJpegErrorManager {
  jpeg_error_mgr manager;  // first: libjpeg sees only this part
  std::jmp_buf jump;
  bool prematureEndIsFatal;
  char message[JMSG_LENGTH_MAX];
};

// Installs manager as the error manager of a compressor or decompressor, to
// be called before jpeg_create_compress / jpeg_create_decompress.
void CVGInstallJpegErrorManager(jpeg_common_struct* codec, CVGJpegErrorManager& manager);

// Ends the current libjpeg call as a failure with text (from inside a
// guarded step or a libjpeg callback).
[[noreturn]] void CVGJpegFail(j_common_ptr codec, const char* text);

// Runs step(data) under manager's jump buffer: true when it returned, false
// when libjpeg reported an error (its text is in manager.message).
bool CVGJpegGuarded(CVGJpegErrorManager& manager, void (*step)(void*), void* data);
