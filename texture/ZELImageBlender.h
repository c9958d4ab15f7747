#pragma once
// The two per-target blenders of texture merging. Each accumulates RGB 8-bit
// images of one size, every pixel with an 8-bit weight mapped through a table
// of 256 ints (the identity when none is given):
//
//   ZELImageBlender            the weighted mean of every colour received
//                              (base band, colours from orthographic views);
//   ZELNonLinearImageBlender   the colour of the heavier view wins, blended
//                              only in a narrow band around equal weights
//                              (detail band, centred on 128).
//
// The images are shared handles: copying a blender copies no pixels, and a
// write first takes a private copy of a shared image. A failed Add changes
// nothing. Blenders are used by one thread at a time.

#include <cstdint>

#include "imaging/CVGGenericImage2D.h"

class ZELImageBlender {
public:
  using RGBPixel = CVGPixelOf<CVGRGBCl, char>;
  using RGBImage = CVGMemoryArray2D<RGBPixel>;
  using WeightImage = CVGMemoryArray2D<char>;
  using IntImage = CVGMemoryArray2D<int>;

  // colour: the background, red in the low byte, then green, then blue.
  // Both images start 0 x 0.
  ZELImageBlender(int threshold, int colour);

  // Black colours and zero weight sums of the given size.
  void Init(int width, int height);
  // Blends image in by weights (table[weight], identity when table is null):
  // each colour becomes the weighted mean of the blended colour (weighted by
  // its sum) and the image's, rounded to the nearest level, halves up;
  // pixels of weight <= 0 stay as they are. The first Add of an empty blender
  // sizes it. Throws CVGException "bad call to image blender" when image and
  // weights differ in size, or image differs from the accumulated size.
  void Add(const RGBImage& image, const WeightImage& weights, const int* table = nullptr);
  // colour: the blended colour where the weight sum exceeds the threshold,
  // else the background; mask: 1 there, else 0. Both get the blender's size.
  void GetImage(RGBImage& colour, WeightImage& mask) const;

  int GetThreshold() const noexcept { return threshold; }
  void SetThreshold(int value) noexcept { threshold = value; }
  const RGBImage& BlendedColour() const noexcept { return blendedColour; }
  const IntImage& WeightSum() const noexcept { return weightSum; }
  RGBPixel Background() const noexcept { return background; }

private:
  RGBImage blendedColour;
  IntImage weightSum;
  int threshold;
  RGBPixel background;
};

class ZELNonLinearImageBlender {
public:
  using RGBPixel = ZELImageBlender::RGBPixel;
  using RGBImage = ZELImageBlender::RGBImage;
  using WeightImage = ZELImageBlender::WeightImage;
  using IntImage = ZELImageBlender::IntImage;

  // A divisor below 1 counts as 1.
  ZELNonLinearImageBlender(RGBPixel background, int divisor);

  void SetDivisor(int value) noexcept { divisor = value < 1 ? 1 : value; }
  int GetDivisor() const noexcept { return divisor; }
  // Grey (128, 128, 128) colours, whatever the background, and zero weights.
  void Init(int width, int height);
  // With g the best weight so far and h = table[b] for the weight byte b: a
  // pixel that received nothing takes the colour and h; otherwise, for b > 0,
  // the share s = (h + 0.5) / (g + h + 1) decides: at least 0.5 + d / 510 the
  // colour is replaced, at most 0.5 - d / 510 it is kept, in between it moves
  // part of the way (halfway at equal weights), to the nearest level, halves
  // up; the best weight becomes max(g, h). Throws CVGException "RGB image
  // wrong size for image blender" when image and weights differ in size, or
  // differ from a sized blender's.
  void Add(const RGBImage& image, const WeightImage& weights, const int* table = nullptr);
  // colour: the blended colour where the best weight is above 0, else the
  // background; mask: 1 there, else 0.
  void GetImage(RGBImage& colour, WeightImage& mask) const;

  int Width() const noexcept { return width; }
  int Height() const noexcept { return height; }
  const RGBImage& BlendedColour() const noexcept { return blendedColour; }
  const IntImage& BestWeight() const noexcept { return bestWeight; }
  RGBPixel Background() const noexcept { return background; }

private:
  RGBImage blendedColour;
  IntImage bestWeight;
  RGBPixel background;
  int width = 0;
  int height = 0;
  int divisor;
};
