// Fuzz target: the JPEG section walk (and the EXIF blocks it parses) on an
// arbitrary file.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "FuzzChecks.h"
#include "imaging/JpegExifReader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The walk writes its notes about files that are not JPEGs to stdout.
  return std::freopen("/dev/null", "w", stdout) != nullptr ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  std::FILE* file = ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;
  JpegExifReader reader;
  try {
    reader.ScanJpegSections(file);
  } catch (const CVGExifFatalException&) {
    reader.ReleaseJpegSections();
  }
  std::fclose(file);
  camerainfo_fuzz::CheckRecord(reader.Record());
  if (reader.Sections().size() > JpegExifReader::MaxSections) std::abort();
  return 0;
}
