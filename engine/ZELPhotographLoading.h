#pragma once
// Helpers of photograph loading that the masking operations also use.

#include <cstdint>
#include <filesystem>

#include "core/CVGString.h"
#include "imaging/CVGGenericImage2D.h"

// Reads path into image; when that fails, reads the path's file name
// (split on both '\' and '/', a drive prefix dropped) inside folder. The
// path read goes to loadedPath. False when both fail. With alpha, a PNG's or
// TIFF's alpha image goes there (CVGImageIO::Load).
bool TryLoadImageFile(const CVGString& path, const std::filesystem::path& folder, CVGGenericImage2D& image,
                      CVGString& loadedPath, CVGGenericImage2D* alpha = nullptr);

// Fill the width x height bytes of target, row after row, with 1 where the
// nearest source byte is not 0, else 0. Per axis: where the target is
// larger, source index = trunc(i / s) with s = target / source; where it is
// not, trunc(s i + 0.5) with s = source / target (s in single precision).
// The two names keep their traces; both follow the same rule.
void ScaleMaskUp(const CVGMemoryArray2D<char>& source, std::uint8_t* target, int width, int height);
void ScaleMaskDown(const CVGMemoryArray2D<char>& source, std::uint8_t* target, int width, int height);
