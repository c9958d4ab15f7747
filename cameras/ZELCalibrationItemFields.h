#pragma once
// The values of a calibration item under their keywords, in the order the
// calibration file and the project file write them.

#include <string_view>

#include "cameras/ZELCalibrationData.h"

struct ZELCalibrationItemField {
  std::string_view keyword;
  double ZELCalibrationData::ZELFixedIntrinsics::*field;
};

inline constexpr ZELCalibrationItemField ZELCalibrationItemFields[] = {
    {"CALIB_F", &ZELCalibrationData::ZELFixedIntrinsics::f},
    {"CALIB_ASPECT", &ZELCalibrationData::ZELFixedIntrinsics::aspect},
    {"CALIB_K1", &ZELCalibrationData::ZELFixedIntrinsics::k1},
    {"CALIB_K2", &ZELCalibrationData::ZELFixedIntrinsics::k2},
    {"CALIB_X0", &ZELCalibrationData::ZELFixedIntrinsics::x0},
    {"CALIB_Y0", &ZELCalibrationData::ZELFixedIntrinsics::y0},
    {"CALIB_EXIF_F", &ZELCalibrationData::ZELFixedIntrinsics::exifF},
    {"CALIB_K1_NORM", &ZELCalibrationData::ZELFixedIntrinsics::k1Norm},
    {"CALIB_K2_NORM", &ZELCalibrationData::ZELFixedIntrinsics::k2Norm},
    {"CALIB_RESCALE", &ZELCalibrationData::ZELFixedIntrinsics::rescale},
};

// The field named by keyword, or null.
inline const ZELCalibrationItemField* FindCalibrationItemField(std::string_view keyword) {
  for (const ZELCalibrationItemField& f : ZELCalibrationItemFields)
    if (f.keyword == keyword) return &f;
  return nullptr;
}
