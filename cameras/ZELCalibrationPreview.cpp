// The preview of the calibration photographs: a photograph scaled on the
// offscreen canvas and its correction by the staged calibration. Kept apart
// from the rest of ZELCalibrationData so that only what shows the preview
// links the canvas (library tavo_calibrationpreview).

#include <cstddef>
#include <cstdint>

#include "cameras/ZELCalibrationData.h"
#include "core/CVGException.h"
#include "imaging/subsampler/ZELImageSubsampler.h"

CVGString ZELCalibrationData::GetCorrectedCalibrationImage(int& index, int size, RGBImage& preview,
                                                          RGBImage& corrected) {
  const int n = static_cast<int>(calibrationImages.size());
  if (n < 1) throw CVGException("no calibration images");
  while (index < 0) index += n;
  index %= n;
  const CVGString path = calibrationImages[static_cast<std::size_t>(index)];
  const RGBImage photograph = LoadCalibrationPhotograph(path.CStr());
  const int w = photograph.Width();
  const int h = photograph.Height();
  const int boxWidth = 4 * size / 3;
  int pw = boxWidth;
  int ph = size;
  if (static_cast<std::int64_t>(size) * w < static_cast<std::int64_t>(boxWidth) * h)
    pw = static_cast<int>(static_cast<std::int64_t>(size) * w / h);
  else
    ph = static_cast<int>(static_cast<std::int64_t>(boxWidth) * h / w);
  pw &= ~7;
  ph &= ~7;
  if (pw < 8 || ph < 8) throw CVGException("preview too small");
  preview = RGBImage(pw, ph);
  ZELImageSubsampler scaler;
  scaler.ResampleGL(photograph, preview);

  const ItemList items = activeItems;
  const CVGString identity = activeIdentity;
  const bool calibrated = isCalibrated;
  activeItems = stagedItems;
  activeIdentity = stagedIdentity;
  isCalibrated = true;
  CVGGenericImage2D result = preview;
  try {
    CorrectImage(result, path, pw, ph, false);
  } catch (...) {
    activeItems = items;
    activeIdentity = identity;
    isCalibrated = calibrated;
    throw;
  }
  activeItems = items;
  activeIdentity = identity;
  isCalibrated = calibrated;
  corrected = RGBImage(result);
  return path;
}
