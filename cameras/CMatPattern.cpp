/*
 * Turns a running cell number into a dot's place, size and bit, and searches the cells by bit
 * pattern. Quotient and remainder by the bit count give sector and ring, a split that GetCell,
 * GetCellBit and both searches must share. The searches append to the caller's list without
 * clearing it.
 */
#include "cameras/CMatPattern.h"

#include <cmath>

#include "core/CVGException.h"

int CMatPattern::GetCircleCount() const { return 2; }

int CMatPattern::GetCellCount() const { return bits * SectorCount(); }

int CMatPattern::GetCell(int i, float& x, float& y, float& size) const {
  CVG_ASSERT(i >= 0 && i < GetCellCount(), "mat cell out of range");
  const int sector = i / bits + 1;
  const int ring = i % bits;
  // Float arithmetic throughout, pi as 3.14159: the printed figure and the
  // detector's mat points agree to the last bit.
  const float spacing = (1.0f - innerRadius) / static_cast<float>(bits + 1);
  // With 4 bits and inner radius 0.3888 the spacing is 0.12224, so the rings run from 0.87776 in
  // to 0.51104, one spacing clear of either circle.
  const float rho = 1.0f - static_cast<float>(ring + 1) * spacing;
  const float theta = (static_cast<float>(sector) - 0.5f) * 2.0f * 3.14159f /
                      static_cast<float>(SectorCount());
  x = rho * std::cos(theta);
  y = rho * std::sin(theta);
  size = spacing * dotScale;
  return (sector >> ring) & 1;
}

int CMatPattern::GetCellBit(int i) const {
  CVG_ASSERT(i >= 0 && i < GetCellCount(), "mat cell out of range");
  return ((i / bits + 1) >> (i % bits)) & 1;
}

void CMatPattern::GetCircle(int i, float& radius, float& penWidth) const {
  radius = i == 1 ? innerRadius : 1.0f;
  penWidth = 0.0f;
}

void CMatPattern::FindBitSequence(const std::vector<int>& sequence, std::vector<int>& cells) const {
  const int length = static_cast<int>(sequence.size());
  for (int k = 0; k < GetCellCount() && k + length <= GetCellCount(); ++k) {
    // With 4 bits, a sequence of 3 can start only on ring 0 or 1. An empty sequence matches every
    // cell.
    if (k % bits + length > bits) continue;
    bool same = true;
    for (int j = 0; j < length && same; ++j) same = GetCellBit(k + j) == sequence[j];
    if (same) cells.push_back(k);
  }
}

void CMatPattern::GetSectorCells(int k, int count, std::vector<int>& cells) const {
  const int sector = k / bits;
  // For k = 6 and count = 4 this keeps 6 and 7; cells 8 and 9 belong to the next sector.
  for (int j = k; j < k + count; ++j)
    if (j >= 0 && j < GetCellCount() && j / bits == sector) cells.push_back(j);
}

void GetLensGridDot(int row, int column, bool landscape, double& x, double& y) {
  const double gy = (row - 5.5) * kLensGridSpacing;
  const double gx = (column - 4) * kLensGridSpacing;
  x = landscape ? -gy : gx;
  y = landscape ? gx : gy;
}
