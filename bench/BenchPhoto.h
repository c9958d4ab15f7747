#pragma once
// Inputs shared by the imaging benchmarks.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/CVGGenericImage2D.h"
#include "imaging/CVGImageIO.h"

// A photograph-like RGB image: smooth gradients with a little noise.
inline CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> MakeBenchPhoto(int width, int height) {
  using R8 = CVGPixelOf<CVGRGBCl, char>;
  CVGMemoryArray2D<R8> image(width, height);
  std::uint32_t state = 1;
  R8* p = image.begin();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>(state >> 28);
      *p++ = R8(static_cast<std::uint8_t>((x * 255 / width + noise) & 255),
                static_cast<std::uint8_t>((y * 255 / height + noise) & 255),
                static_cast<std::uint8_t>(((x + y) / 28 + noise) & 255));
    }
  return image;
}

// count copies of one photograph-like width x height JPEG (quality 90) in
// folder, "photo0.jpg" on; files already there are kept.
inline std::vector<std::filesystem::path> BenchPhotoCopies(const std::filesystem::path& folder, int count, int width,
                                                           int height) {
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < count; ++i) files.push_back(folder / ("photo" + std::to_string(i) + ".jpg"));
  if (!std::filesystem::exists(files.front())) WriteJPEGFile(files.front(), MakeBenchPhoto(width, height), 90, false);
  for (const std::filesystem::path& file : files)
    if (!std::filesystem::exists(file)) std::filesystem::copy_file(files.front(), file);
  return files;
}
