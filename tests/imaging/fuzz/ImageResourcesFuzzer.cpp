// Fuzz target: WalkImageResourceBlocks on arbitrary resource data.

#include <cstddef>
#include <cstdint>

#include "FuzzChecks.h"
#include "imaging/ImageCameraInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ImageCameraInfo info{};
  WalkImageResourceBlocks(data, size, info);
  camerainfo_fuzz::CheckRecord(info);
  return 0;
}
