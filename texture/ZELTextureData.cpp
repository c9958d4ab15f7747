/*
 * Reads one image's camera, mask or photograph out of the engine data; each call holds the engine
 * lock from the check of the number until the result is made.
 */
#include "texture/ZELTextureData.h"

#include "core/CVGException.h"
#include "engine/ZELPrivateData.h"

namespace {

void CheckImage(const ZELPrivateData& data, int i) {
  if (i < 0 || i >= data.GetImageCount()) throw CVGException("no such image");
}

}  // namespace

CVGPerspectiveCameraModel ZELTextureData::GetCamera(int i) {
  ZELLockGuard guard(*data);
  CheckImage(*data, i);
  return data->cameras[static_cast<std::size_t>(i)];
}

CVGGenericImage2D ZELTextureData::GetMask(int i) {
  ZELLockGuard guard(*data);
  CheckImage(*data, i);
  const ZELPrivateData::PackedMask& packed = data->masks[static_cast<std::size_t>(i)];
  if (!packed.HasBody()) return ZELPrivateData::MaskImage();
  return packed.Unpack();
}

CVGGenericImage2D ZELTextureData::GetColourImage(int i) {
  ZELLockGuard guard(*data);
  CheckImage(*data, i);
  // Must come first, under the same lock: currentImage holds whichever image was loaded last.
  data->LoadImage(i);
  return data->currentImage;
}
