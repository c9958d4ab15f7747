#pragma once
// Lists of pixel-type pairs, for the explicit instantiations of operators'
// typed entries: M(PIn, POut) is expanded once per pair, with one-word
// aliases of the pixel types.

#include "imaging/CVGPixel.h"

namespace cvgpx {
using G8 = CVGPixelOf<CVGItCl, char>;
using GI = CVGPixelOf<CVGItCl, int>;
using GF = CVGPixelOf<CVGItCl, float>;
using GD = CVGPixelOf<CVGItCl, double>;
using R8 = CVGPixelOf<CVGRGBCl, char>;
using RI = CVGPixelOf<CVGRGBCl, int>;
using RF = CVGPixelOf<CVGRGBCl, float>;
using RD = CVGPixelOf<CVGRGBCl, double>;
}  // namespace cvgpx

#define TAVO_PAIRS_INTO_GREY(M, PIn) \
  M(PIn, cvgpx::G8) M(PIn, cvgpx::GI) M(PIn, cvgpx::GF) M(PIn, cvgpx::GD)
#define TAVO_PAIRS_INTO_RGB(M, PIn) \
  M(PIn, cvgpx::R8) M(PIn, cvgpx::RI) M(PIn, cvgpx::RF) M(PIn, cvgpx::RD)

// The 32 pairs that keep the colour class.
#define TAVO_FOR_EACH_SAME_CLASS_PAIR(M)                                              \
  TAVO_PAIRS_INTO_GREY(M, cvgpx::G8) TAVO_PAIRS_INTO_GREY(M, cvgpx::GI)               \
  TAVO_PAIRS_INTO_GREY(M, cvgpx::GF) TAVO_PAIRS_INTO_GREY(M, cvgpx::GD)               \
  TAVO_PAIRS_INTO_RGB(M, cvgpx::R8) TAVO_PAIRS_INTO_RGB(M, cvgpx::RI)                 \
  TAVO_PAIRS_INTO_RGB(M, cvgpx::RF) TAVO_PAIRS_INTO_RGB(M, cvgpx::RD)

// The 32 pairs of any input and an intensity output.
#define TAVO_FOR_EACH_PAIR_INTO_GREY(M)                                               \
  TAVO_PAIRS_INTO_GREY(M, cvgpx::G8) TAVO_PAIRS_INTO_GREY(M, cvgpx::GI)               \
  TAVO_PAIRS_INTO_GREY(M, cvgpx::GF) TAVO_PAIRS_INTO_GREY(M, cvgpx::GD)               \
  TAVO_PAIRS_INTO_GREY(M, cvgpx::R8) TAVO_PAIRS_INTO_GREY(M, cvgpx::RI)               \
  TAVO_PAIRS_INTO_GREY(M, cvgpx::RF) TAVO_PAIRS_INTO_GREY(M, cvgpx::RD)

// Explicit instantiation of both forms of Op::ApplyTyped<PIn, POut>.
#define TAVO_INSTANTIATE_UNARY_TYPED(Op, PIn, POut)                                   \
  template void Op::ApplyTyped<PIn, POut>(CVGArray2D<PIn>, CVGGenericImage2D&);       \
  template void Op::ApplyTyped<PIn, POut>(CVGMemoryArray2D<PIn>, CVGGenericImage2D&);
