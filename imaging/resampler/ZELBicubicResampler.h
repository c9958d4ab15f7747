#pragma once
// Copies texture from one layout of a mesh to another: for every triangle it
// takes the triangle's texture points in a source layout and in the target
// layout and fills the triangle's texels in the target image with colours
// sampled from the source image by a cubic convolution kernel (the
// Mitchell-Netravali family with parameters B and C), tabulated at 1/256
// pixel. Along texture seams it also paints a strip outside each triangle,
// so that filtering across a seam in the target finds meaningful colours.
//
// Texture points are in texels with y upward: image row = height - 1 - y.
// The result starts as (128, 0, 0) everywhere and the coverage image as 0;
// every texel written gets 1 in the coverage image. Results accumulate over
// calls: a later call draws over earlier ones.
//
// A triangle is skipped when either layout does not place it, or places a
// corner at a point that is not finite or lies beyond 2^20 texels of the
// origin. An empty source image draws nothing.

#include <vector>

#include "core/CVGHandle.h"
#include "imaging/CVGGenericImage2D.h"
#include "imaging/resampler/ZELTextureLayout.h"

class ZELTriangulation;

class ZELBicubicResampler {
public:
  using ColourImage = CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>>;
  using GreyImage = CVGMemoryArray2D<char>;

  // The target layout is not owned and must outlive the resampler.
  ZELBicubicResampler(ZELTextureLayout& target, double B, double C, double seamWidth);

  // Draws every triangle of mesh (allTriangles) or those of the index range
  // [first, end). Two passes (seam strips, then triangles) under a two-step
  // reporter, each over as many steps as the mesh has triangles; the cancel
  // flag is tested before each pass and each triangle, and a cancel ends the
  // call with what was drawn so far.
  void Resample(const ZELTriangulation& mesh, ZELTextureLayout& source, const ColourImage& sourceImage,
                bool allTriangles, int first, int end);
  // The same over a list of triangle indices, drawn in the list's order.
  void Resample(const ZELTriangulation& mesh, ZELTextureLayout& source, const ColourImage& sourceImage,
                const std::vector<int>& triangles);

  // Handles sharing the result and the coverage image.
  ColourImage ResultImage() const { return result; }
  GreyImage CoverageImage() const { return coverage; }
  // The kernel at distance i / 256 pixels for i = 0..511; entry 512 is 0.
  const hvector<float>& KernelTable() const { return kernel; }

private:
  template <class Next>
  void Run(const ZELTriangulation& mesh, ZELTextureLayout& source, const ColourImage& sourceImage,
           Next&& next);
  // Target points P and source points Q in texels (y upward).
  void DrawTriangle(const CVGPoint2D P[3], const CVGPoint2D Q[3], const ColourImage& sourceImage);

  hvector<float> kernel;
  ColourImage result;
  GreyImage coverage;
  ZELTextureLayout& target;
  double seamWidth;
};
