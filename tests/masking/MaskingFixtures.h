#pragma once
// Small images for the masking tests.

#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "core/CVGException.h"
#include "imaging/CVGGenericImage2D.h"

namespace maskingtest {

using Pixel = CVGPixelOf<CVGRGBCl, char>;
using RGBImage = CVGMemoryArray2D<Pixel>;
using ByteImage = CVGMemoryArray2D<char>;

inline std::uint8_t At(const ByteImage& image, int x, int y) { return image.ConstRow(y)[x].value; }
inline void Put(ByteImage& image, int x, int y, int v) { image.Row(y)[x].value = static_cast<std::uint8_t>(v); }

inline ByteImage Bytes(int w, int h, int v) {
  ByteImage image(w, h);
  image.Fill(CVGPixelOf<CVGItCl, char>(static_cast<std::uint8_t>(v)));
  return image;
}

inline RGBImage Colour(int w, int h, Pixel p) {
  RGBImage image(w, h);
  image.Fill(p);
  return image;
}

// A plain backdrop with a little seeded noise, a dark subject filling
// columns [sx0, sx1) from row sy0 to the edge at the mat side (the last row
// when matAtBottom, else row 0), an optional small dark island, and an
// optional dark spur one pixel wide rising from the subject's top at spurX.
struct BackdropScene {
  int width = 400, height = 300;
  int sx0 = 150, sx1 = 250, subjectDepth = 150;
  bool matAtBottom = true;
  bool island = true;
  int islandX = 80, islandY = 60, islandSize = 6;
  int spurX = -1, spurHeight = 12;
};

inline bool InSubject(const BackdropScene& s, int x, int y) {
  const int yy = s.matAtBottom ? y : s.height - 1 - y;
  return x >= s.sx0 && x < s.sx1 && yy >= s.height - s.subjectDepth;
}

inline bool InIsland(const BackdropScene& s, int x, int y) {
  const int yy = s.matAtBottom ? y : s.height - 1 - y;
  return s.island && x >= s.islandX && x < s.islandX + s.islandSize && yy >= s.islandY &&
         yy < s.islandY + s.islandSize;
}

inline bool InSpur(const BackdropScene& s, int x, int y) {
  const int yy = s.matAtBottom ? y : s.height - 1 - y;
  const int top = s.height - s.subjectDepth;
  return x == s.spurX && yy >= top - s.spurHeight && yy < top;
}

inline RGBImage Render(const BackdropScene& s, std::uint32_t seed = 7) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-3, 3);
  RGBImage image(s.width, s.height);
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      Pixel p;
      if (InSubject(s, x, y) || InIsland(s, x, y) || InSpur(s, x, y)) {
        p = Pixel(40, 35, 30);
      } else {
        const int shade = x / 40;  // a gentle gradient across the backdrop
        p = Pixel(static_cast<std::uint8_t>(190 + shade + noise(random)),
                  static_cast<std::uint8_t>(170 + shade + noise(random)),
                  static_cast<std::uint8_t>(150 + shade + noise(random)));
      }
      image.Row(y)[x] = p;
    }
  }
  return image;
}

// The scene with a textured subject: each subject pixel a dark brown of a
// random brightness (the levels take uniform cells for backdrop, wherever
// they are).
inline RGBImage TexturedRender(const BackdropScene& s, std::uint32_t textureSeed) {
  RGBImage image = Render(s);
  std::mt19937 random(textureSeed);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      if (InSubject(s, x, y)) {
        const int n = static_cast<int>(random() % 61);
        image.Row(y)[x] = Pixel(static_cast<std::uint8_t>(20 + n), static_cast<std::uint8_t>(15 + n),
                                static_cast<std::uint8_t>(10 + n));
      }
  return image;
}

// The message of the engine error that the call throws, or "no exception".
inline std::string What(const std::function<void()>& call) {
  try {
    call();
  } catch (const CVGException& e) {
    return e.what();
  }
  return "no exception";
}

}  // namespace maskingtest
