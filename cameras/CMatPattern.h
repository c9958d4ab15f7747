#pragma once
// The calibration mat's printed pattern: sectors of dots whose sizes code the
// sector number in bits, inside an outer circle of radius 1 (one mat unit).
//
// Cell i lies in sector s = i / n + 1 (1 .. 2^n - 1) on ring r = i % n
// (0 = outermost); its dot is large when bit r of s is set. The printer draws
// this figure and the mat detector gives its dots these mat positions.

#include <vector>

// The lens-calibration grid: 12 rows by 9 columns of dots of radius 1/18,
// 2/9 apart, centred on the origin; on a landscape page it lies turned a
// quarter. The grid printer and the test scenes place the dots here.
inline constexpr int kLensGridRows = 12;
inline constexpr int kLensGridColumns = 9;
inline constexpr double kLensGridSpacing = 2.0 / 9.0;
inline constexpr double kLensGridDotRadius = 1.0 / 18.0;
// The centre of the dot in row 0 .. 11 and column 0 .. 8.
void GetLensGridDot(int row, int column, bool landscape, double& x, double& y);

class CMatPatternBase {
public:
  virtual ~CMatPatternBase() = default;

  virtual int GetCircleCount() const = 0;
  virtual int GetCellCount() const = 0;
  // Centre (x, y) in mat units and dot diameter of cell i (0 <= i <
  // GetCellCount()); returns the cell's bit.
  virtual int GetCell(int i, float& x, float& y, float& size) const = 0;
  // Radius and pen width of circle i.
  virtual void GetCircle(int i, float& radius, float& penWidth) const = 0;
  // Appends, in increasing order, every start cell k whose cells k, k + 1, ...
  // carry the given bits without leaving k's sector.
  virtual void FindBitSequence(const std::vector<int>& bits, std::vector<int>& cells) const = 0;
  // Appends those of the cells k .. k + count - 1 that lie in k's sector.
  virtual void GetSectorCells(int k, int count, std::vector<int>& cells) const = 0;
};

class CMatPattern : public CMatPatternBase {
public:
  int GetCircleCount() const override;
  int GetCellCount() const override;
  int GetCell(int i, float& x, float& y, float& size) const override;
  void GetCircle(int i, float& radius, float& penWidth) const override;
  void FindBitSequence(const std::vector<int>& bits, std::vector<int>& cells) const override;
  void GetSectorCells(int k, int count, std::vector<int>& cells) const override;

  int GetCellBit(int i) const;

  int SectorCount() const { return (1 << bits) - 1; }
  int Bits() const { return bits; }

private:
  int bits = 4;
  float innerRadius = 0.3888f;
  float dotScale = 0.65f;
};
