#pragma once
// Fixtures of the photograph tests: a private TMPDIR for the process, and
// synthetic photographs.

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "imaging/CVGGenericImage2D.h"

namespace photo_test {

using RGB8 = CVGPixelOf<CVGRGBCl, char>;
using RGBImage = CVGMemoryArray2D<RGB8>;

// Points TMPDIR at a new folder for the test's lifetime and removes it after.
class PrivateTmpDir {
public:
  PrivateTmpDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavo-photo-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) previous = old, hadPrevious = true;
    ::setenv("TMPDIR", path.c_str(), 1);
  }
  ~PrivateTmpDir() {
    if (hadPrevious)
      ::setenv("TMPDIR", previous.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  PrivateTmpDir(const PrivateTmpDir&) = delete;
  PrivateTmpDir& operator=(const PrivateTmpDir&) = delete;
  std::filesystem::path File(const std::string& name) const { return path / name; }
  // The folder where the program's private files go.
  std::filesystem::path Private() const { return path / ("tavo-" + std::to_string(::geteuid())); }

  std::filesystem::path path;

private:
  std::string previous;
  bool hadPrevious = false;
};

// Smooth, photo-like content: low-frequency waves and gradients.
inline RGBImage SmoothPhoto(int w, int h, int seed = 0) {
  RGBImage image(w, h);
  for (int y = 0; y < h; ++y) {
    RGB8* row = image.Row(y);
    for (int x = 0; x < w; ++x) {
      const double u = static_cast<double>(x) / w;
      const double v = static_cast<double>(y) / h;
      auto channel = [&](double phase) {
        const double value = 128 + 60 * std::sin(6.0 * u + phase + seed) * std::cos(4.0 * v - phase) + 50 * (u - v);
        return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
      };
      row[x] = {channel(0.0), channel(1.3), channel(2.1)};
    }
  }
  return image;
}

// Content that compresses poorly: pseudo-random bytes.
inline RGBImage NoisyPhoto(int w, int h, std::uint32_t seed) {
  RGBImage image(w, h);
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& p : image) {
    state = state * 1664525u + 1013904223u;
    p = {static_cast<std::uint8_t>(state >> 24), static_cast<std::uint8_t>(state >> 16),
         static_cast<std::uint8_t>(state >> 8)};
  }
  return image;
}

inline bool SamePixels(const RGBImage& a, const RGBImage& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  return std::equal(a.cbegin(), a.cend(), b.cbegin());
}

}  // namespace photo_test
