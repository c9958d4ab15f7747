#pragma once
// Where the texture builder gets its photographs: per image number, the
// calibrated camera, the mask and the colour image. ZELTextureData serves
// them from the engine data.

#include "cameras/CVGCameraModel.h"
#include "imaging/CVGGenericImage2D.h"

class ZELPrivateData;

class ZELTexturerImageInputAPI {
public:
  virtual ~ZELTexturerImageInputAPI() = default;
  // The calibrated camera of image i (pose and intrinsics).
  virtual CVGPerspectiveCameraModel GetCamera(int i) = 0;
  // The mask of image i as an 8-bit image, 0 on the object and non-zero
  // elsewhere; an image without columns when the image has no mask.
  virtual CVGGenericImage2D GetMask(int i) = 0;
  // The RGB 8-bit photograph of image i.
  virtual CVGGenericImage2D GetColourImage(int i) = 0;

protected:
  ZELTexturerImageInputAPI() = default;
  ZELTexturerImageInputAPI(const ZELTexturerImageInputAPI&) = default;
  ZELTexturerImageInputAPI& operator=(const ZELTexturerImageInputAPI&) = default;
};

// Reads the engine data under the engine lock. GetColourImage makes image i
// the engine's current image (ZELPrivateData::LoadImage) and shares its
// pixels; a GUI thread that reads the current image under the lock never
// sees it half switched. An image number outside the lists throws
// CVGException "no such image".
class ZELTextureData : public ZELTexturerImageInputAPI {
public:
  explicit ZELTextureData(ZELPrivateData* data) : data(data) {}

  CVGPerspectiveCameraModel GetCamera(int i) override;
  CVGGenericImage2D GetMask(int i) override;
  CVGGenericImage2D GetColourImage(int i) override;

private:
  ZELPrivateData* data;  // not owned
};
