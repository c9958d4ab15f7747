#pragma once
// Checks shared by the camera-information fuzz targets: a finding is a crash,
// a sanitizer report or a record whose invariants do not hold.

#include <cstdlib>

#include "imaging/ImageCameraInfo.h"

namespace camerainfo_fuzz {

template <std::size_t N>
bool Terminated(const std::array<char, N>& field) {
  return field[N - 1] == 0;
}

inline void CheckRecord(const ImageCameraInfo& info) {
  bool sound = Terminated(info.MakeText) && Terminated(info.ModelText) &&
               Terminated(info.DateTimeText) && Terminated(info.CommentText) &&
               Terminated(info.GpsLatitudeText) && Terminated(info.GpsLongitudeText) &&
               Terminated(info.GpsAltitudeText) && info.DateFieldCount >= 0 &&
               info.DateFieldCount <= static_cast<int>(info.DateFieldPositions.size()) &&
               info.ThumbnailStart >= 0 && info.ThumbnailBytes >= 0;
  if (!sound) std::abort();
}

}  // namespace camerainfo_fuzz
