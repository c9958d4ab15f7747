// Fuzz target: ParseExifBlock on arbitrary bytes, both as an EXIF resource
// (TIFF header first) and as an APP1 section as stored.

#include <cstddef>
#include <cstdint>

#include "FuzzChecks.h"
#include "imaging/JpegExifReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (int headerOffset : {8, 0}) {
    JpegExifReader reader;
    reader.ParseExifBlock(data, size, headerOffset);
    camerainfo_fuzz::CheckRecord(reader.Record());
  }
  return 0;
}
