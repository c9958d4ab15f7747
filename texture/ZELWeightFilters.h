#pragma once
// Filters on 8-bit single-channel images from which the camera weight map
// builds its blending weights, and the triangle areas it weighs them by. All
// work on unsigned bytes; pixel (x, y) is column x, row y. Source and out may
// be the same image. Arguments that would divide by zero or index outside
// throw CVGException "bad call to weight filter"; sizes that compute to 0 or
// less give empty (0 x 0) outputs.

#include <vector>

#include "imaging/CVGGenericImage2D.h"

class ZELTriangulation;

using ZELByteImage = CVGMemoryArray2D<char>;

// areas: one entry per triangle of the mesh, half the length of the cross
// product of its two edges from corner 0, computed in doubles.
void ComputeTriangleAreas(const ZELTriangulation& mesh, std::vector<float>& areas);

// Subsamples at every step-th column and row from origin (out is
// (w + step - origin - 1) / step by (h + step - origin - 1) / step) the
// city-block distance to the nearest dark pixel: each sample is the least
// source(x', y') + |x' - x| + |y' - y| over the square window of radius
// R = innerDistance + plateau + rampWidth, its own value at worst. The
// values then pass the ramp: up to innerDistance 0, up to innerDistance +
// plateau 1, up to R rising from 254 / rampWidth + 1 to 255, above R 255.
// step < 1 or origin < 0 throws.
void DistanceRampSubsample(const ZELByteImage& source, ZELByteImage& out, int rampWidth, int innerDistance,
                           int step, int origin, int plateau);

// Limits every pixel to its 4-neighbours plus step = 255 / rampWidth rounded,
// by a forward and a backward chamfer pass: no pixel is raised, and a pixel
// ends at most step times the city-block distance above any other.
// rampWidth < 1 throws.
void ChamferRamp(ZELByteImage& image, int rampWidth);

// out: high where source > threshold, else low (both taken as bytes).
void ThresholdImage(const ZELByteImage& source, ZELByteImage& out, int threshold, int high, int low);

// passes times: every interior pixel whose 3 x 3 neighbourhood holds value
// becomes value; the border rows and columns stay.
void DilateValue(int passes, int value, const ZELByteImage& source, ZELByteImage& out);

// passes times: every interior pixel becomes the index-th smallest (from 0;
// 4 is the median) of its 3 x 3 neighbourhood; the border stays. index
// outside 0..8 throws.
void RankFilter3x3(int passes, const ZELByteImage& source, ZELByteImage& out, int index);

// Sets a frame of width pixels to value (all of a narrow image).
void FillBorder(int width, int value, ZELByteImage& image);

// out: 255 where source is 0, else 0.
void InvertMask(const ZELByteImage& source, ZELByteImage& out);

// Moves a footprint whose top-left pixel lies at view pixel (x, y) onto the
// weight grid of the given step and origin (grid cell c samples view pixel
// origin + step c). out covers grid columns c0 = (x + step - origin - 1) /
// step - 2 to (x + fw - origin - 1) / step + 2 and likewise rows; x and y
// become c0 and r0. With step 1 and origin 0 out is the footprint with two
// empty rows and columns around it; otherwise out is 255 on every cell whose
// sample lies within city-block distance 2 step - 1 of a nonzero footprint
// pixel, else 0. step < 1 or origin < 0 throws.
void FootprintToGrid(const ZELByteImage& footprint, int& x, int& y, int step, int origin, ZELByteImage& out);
