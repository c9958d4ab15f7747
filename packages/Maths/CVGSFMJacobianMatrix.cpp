/*
 * Forms J^T r and J^T W J directly from a dense array of per-observation derivative blocks,
 * without building the sparse Jacobian itself. SetBlock stores derivatives and marks observations,
 * while the Fix methods change flags and free counts but leave stored derivatives alone, so the
 * two may be called in either order. Both products derive the compact variable numbering afresh
 * through MakeLayout and skip absent observations and fixed columns. They walk cameras outermost
 * and points within them, and this order is what ties entries of r and W to observations. The
 * handle class at the end passes its changes on through WritableBody.
 */
#include "Maths/CVGSFMJacobianMatrix.h"

#include <algorithm>
#include <memory>

#include "Maths/CVGBorderBlockDiagonalMatrix.h"
#include "core/CVGException.h"

namespace {

constexpr const char* kJacobianSource = "packages\\Maths\\src\\__CVGSFMJacobianMatrix";

// Being [[noreturn]], this lets GetElement, which must return a double, consist of nothing but the
// refusal.
[[noreturn]] void RefuseJacobianAt(unsigned line) { CVGFailedCheckAt("not allowed", line, kJacobianSource); }

// Widens before multiplying, so products such as camera * nX * 2 are formed in std::size_t rather
// than int. A negative argument would wrap to a huge index, so slots of -1 are tested before they
// get here.
std::size_t UJ(int v) { return static_cast<std::size_t>(v); }

}  // namespace

// Every parameter starts free and every observation absent, so NumRows() is 0 until the first
// SetBlock. For 2 cameras of 6 parameters and 4 points, storedRows is 2 * 4 * 2 = 16, blockColumns
// is 9, and there are 12 free camera parameters and 12 free point coordinates.
__CVGSFMJacobianMatrix::__CVGSFMJacobianMatrix(int cameras, int parametersPerCamera, int points)
    : nC(cameras),
      nP(parametersPerCamera),
      nX(points),
      freeCameraParameters(cameras * parametersPerCamera),
      freePointCoordinates(3 * points),
      storedRows(2 * UJ(points) * UJ(cameras)),
      blockColumns(parametersPerCamera + 3),
      cameraFree(UJ(cameras), parametersPerCamera),
      pointFree(UJ(points), 3),
      cameraFixed(UJ(cameras), std::vector<std::uint8_t>(UJ(parametersPerCamera), 0)),
      pointFixed(UJ(points), std::vector<std::uint8_t>(3, 0)),
      present(UJ(cameras), std::vector<std::uint8_t>(UJ(points), 0)) {
  CVG_ASSERT(cameras >= 0 && parametersPerCamera >= 0 && points >= 0, "negative size");
  Allocate(static_cast<int>(storedRows), blockColumns);
}

__CVGSFMJacobianMatrix::__CVGSFMJacobianMatrix(const __CVGSFMJacobianMatrix& m)
    : __CVGWithoutElementArray(m, BasePartCopy{}),
      nC(m.nC),
      nP(m.nP),
      nX(m.nX),
      freeCameraParameters(m.freeCameraParameters),
      freePointCoordinates(m.freePointCoordinates),
      presentRows(m.presentRows),
      storedRows(m.storedRows),
      blockColumns(m.blockColumns),
      cameraFree(m.cameraFree),
      pointFree(m.pointFree),
      cameraFixed(m.cameraFixed),
      pointFixed(m.pointFixed),
      present(m.present) {}

__CVGMatrix* __CVGSFMJacobianMatrix::Clone() const { return new __CVGSFMJacobianMatrix(*this); }

int __CVGSFMJacobianMatrix::StorageType() const { return 3; }

void __CVGSFMJacobianMatrix::Resize(int, int) { RefuseJacobianAt(466); }
void __CVGSFMJacobianMatrix::Assign(const __CVGMatrix&) { RefuseJacobianAt(473); }
void __CVGSFMJacobianMatrix::SetElement(int, int, double) { RefuseJacobianAt(482); }
double __CVGSFMJacobianMatrix::GetElement(int, int) const { RefuseJacobianAt(490); }

// Counts residuals of present observations, which is at most storedRows. Indexing into the element
// array must use storedRows, the column stride, instead.
int __CVGSFMJacobianMatrix::NumRows() const { return presentRows; }

int __CVGSFMJacobianMatrix::NumCols() const {
  return freeCameraParameters + freePointCoordinates;
}

bool __CVGSFMJacobianMatrix::IsPresent(int camera, int point) const {
  return present[UJ(camera)][UJ(point)] != 0;
}

// Stores the derivatives of fixed parameters too; they are skipped later, when a product is
// formed. Setting the same observation again replaces its block.
void __CVGSFMJacobianMatrix::SetBlock(int camera, int point, const __CVGMatrix& block) {
  CVG_ASSERT(camera >= 0 && camera < nC && point >= 0 && point < nX, "index out of range");
  CVG_ASSERT(block.NumRows() == 2 && block.NumCols() == blockColumns, "matrix shapes do not agree");
  // The place depends on camera and point alone, not on which observations are present: with nX =
  // 4, camera 1 and point 2 own rows 2 * (1 * 4 + 2) = 12 and 13.
  const std::size_t row = 2 * (UJ(camera) * UJ(nX) + UJ(point));
  for (int k = 0; k < blockColumns; ++k) {
    first[row + UJ(k) * storedRows] = block.GetElement(0, k);
    first[row + 1 + UJ(k) * storedRows] = block.GetElement(1, k);
  }
  std::uint8_t& flag = present[UJ(camera)][UJ(point)];
  // The residual count grows on the first call for an observation only, so replacing a block
  // leaves NumRows() right.
  if (flag == 0) {
    flag = 1;
    presentRows += 2;
  }
}

// Keeps freeCameraParameters equal to the sum of cameraFree, and each cameraFree entry equal to
// the number of clear flags of that camera. A range with firstParameter above lastParameter
// changes nothing.
void __CVGSFMJacobianMatrix::FixCameraParameters(int camera, int firstParameter,
                                                 int lastParameter) {
  CVG_ASSERT(camera >= 0 && camera < nC && firstParameter >= 0 && lastParameter < nP,
             "index out of range");
  for (int k = firstParameter; k <= lastParameter; ++k) {
    std::uint8_t& flag = cameraFixed[UJ(camera)][UJ(k)];
    // Overlapping ranges must not be counted twice: fixing 0..2 and then 1..3 lowers the counts by
    // 4, not 6.
    if (flag != 0) continue;
    flag = 1;
    --freeCameraParameters;
    --cameraFree[UJ(camera)];
  }
}

// Keeps pointFree and freePointCoordinates in step with the flags in the same way. A point with
// all three coordinates fixed still has its block, of size 0, in the normal matrix.
void __CVGSFMJacobianMatrix::FixPointParameters(int point, int firstCoordinate,
                                                int lastCoordinate) {
  CVG_ASSERT(point >= 0 && point < nX && firstCoordinate >= 0 && lastCoordinate < 3,
             "index out of range");
  for (int u = firstCoordinate; u <= lastCoordinate; ++u) {
    std::uint8_t& flag = pointFixed[UJ(point)][UJ(u)];
    if (flag != 0) continue;
    flag = 1;
    --freePointCoordinates;
    --pointFree[UJ(point)];
  }
}

// Numbers the free parameters consecutively and gives fixed ones -1. With nP = 3 and parameter 1
// of camera 0 fixed, that camera's slots are 0, -1, 1 and camera 1 starts at 2. It is rebuilt for
// each product, so it cannot lag behind the flags.
__CVGSFMJacobianMatrix::Layout __CVGSFMJacobianMatrix::MakeLayout() const {
  Layout l;
  l.cameraStart.resize(UJ(nC));
  l.cameraSlot.resize(UJ(nC) * UJ(nP));
  int next = 0;
  for (int c = 0; c < nC; ++c) {
    l.cameraStart[UJ(c)] = next;
    int slot = 0;
    for (int k = 0; k < nP; ++k)
      l.cameraSlot[UJ(c) * UJ(nP) + UJ(k)] = cameraFixed[UJ(c)][UJ(k)] ? -1 : slot++;
    next += slot;
  }
  l.pointStart.resize(UJ(nX));
  l.pointSlot.resize(UJ(nX) * 3);
  // Point variables are numbered from 0 again, which makes pointStart a row index of the border as
  // it stands. TransposeMultiplyInto adds freeCameraParameters to reach their place in the full
  // vector.
  next = 0;
  for (int p = 0; p < nX; ++p) {
    l.pointStart[UJ(p)] = next;
    int slot = 0;
    for (int u = 0; u < 3; ++u) l.pointSlot[UJ(p) * 3 + UJ(u)] = pointFixed[UJ(p)][UJ(u)] ? -1 : slot++;
    next += slot;
  }
  return l;
}

void __CVGSFMJacobianMatrix::TransposeMultiplyInto(const __CVGMatrix& r, __CVGMatrix& out) const {
  CVG_ASSERT(r.NumRows() == presentRows && out.IsArrayBacked() &&
                 out.Elements().size() == UJ(NumCols()),
             "matrix shapes do not agree");
  // Declared ahead of res because the span may view an operand held here, which must live until
  // the loops end.
  std::unique_ptr<__CVGMatrix> copy;
  const std::span<const double> res = ArrayOperand(r, copy).Elements();
  // The loops only accumulate, so out has to start at zero. It is cleared before r is read, so the
  // two must not share elements.
  out.Fill(0.0);
  const std::span<double> o = out.Elements();
  const Layout l = MakeLayout();
  // Position in r, advanced for present observations only, while row counts absent ones as well.
  // With one camera and only points 0 and 2 present, point 2 takes residuals 2 and 3 but stored
  // rows 4 and 5.
  std::size_t i = 0;
  for (int c = 0; c < nC; ++c) {
    const std::size_t cameraOffset = UJ(l.cameraStart[UJ(c)]);
    for (int p = 0; p < nX; ++p) {
      if (!present[UJ(c)][UJ(p)]) continue;
      const std::size_t row = 2 * (UJ(c) * UJ(nX) + UJ(p));
      for (int k = 0; k < nP; ++k) {
        const int slot = l.cameraSlot[UJ(c) * UJ(nP) + UJ(k)];
        if (slot < 0) continue;
        // The two rows of an observation are adjacent within a column, so J[0] and J[1] are its
        // two derivatives by this parameter.
        const double* J = Column(k) + row;
        o[cameraOffset + UJ(slot)] += J[0] * res[i] + J[1] * res[i + 1];
      }
      const std::size_t pointOffset = UJ(freeCameraParameters + l.pointStart[UJ(p)]);
      for (int u = 0; u < 3; ++u) {
        const int slot = l.pointSlot[UJ(p) * 3 + UJ(u)];
        if (slot < 0) continue;
        const double* J = Column(nP + u) + row;
        o[pointOffset + UJ(slot)] += J[0] * res[i] + J[1] * res[i + 1];
      }
      i += 2;
    }
  }
}

__CVGMatrix* __CVGSFMJacobianMatrix::WeightedNormalMatrix(const __CVGMatrix& W) const {
  if (W.StorageType() != 5) CVGFailedCheckAt("not finished", 455, kJacobianSource);
  // Block sizes go cameras first, then points, the order FillNormalMatrix checks and relies on
  // when it addresses point p as block nC + p.
  std::vector<int> sizes(cameraFree.begin(), cameraFree.end());
  sizes.insert(sizes.end(), pointFree.begin(), pointFree.end());
  auto N = std::make_unique<__CVGBorderBlockDiagonalMatrix>(freePointCoordinates,
                                                            freeCameraParameters, sizes);
  FillNormalMatrix(W, *N);
  // Released only once filled, so an exception on the way frees the matrix. The caller owns the
  // result.
  return N.release();
}

void __CVGSFMJacobianMatrix::FillNormalMatrix(const __CVGMatrix& W,
                                              __CVGBorderBlockDiagonalMatrix& N) const {
  if (W.StorageType() != 5) CVGFailedCheckAt("not finished", 455, kJacobianSource);
  CVG_ASSERT(W.NumRows() == presentRows, "matrix shapes do not agree");
  // The loops below write by computed index into the blocks and the border, so every dimension is
  // compared first. Once matches is false the loops stop, and BlockSize is not asked for blocks N
  // may not have.
  bool matches = N.NumBlocks() == nC + nX && N.Border().NumRows() == freePointCoordinates &&
                 N.Border().NumCols() == freeCameraParameters;
  for (int c = 0; matches && c < nC; ++c) matches = N.BlockSize(c) == cameraFree[UJ(c)];
  for (int p = 0; matches && p < nX; ++p) matches = N.BlockSize(nC + p) == pointFree[UJ(p)];
  CVG_ASSERT(matches, "matrix shapes do not agree");

  // The cast rests on the storage code 5 tested above.
  const auto& weights = static_cast<const __CVGDiagonalMatrix&>(W);
  N.Fill(0.0);
  const Layout l = MakeLayout();
  const std::span<double> border = N.Border().Elements();
  const std::size_t borderRows = UJ(freePointCoordinates);
  const int nj = blockColumns;
  // Free columns of the observation: camera parameters, then point coordinates.
  std::vector<int> column(UJ(nj));
  // column[x] is the stored column of the x-th free camera parameter and slot[x] its index in the
  // camera block.
  std::vector<int> slot(UJ(nj));
  // The fixed buffers serve cameras of up to 61 parameters (61 + 3 = 64 columns); larger ones use
  // the heap.
  double J0[64], J1[64];
  std::vector<double> heap0, heap1;
  double* j0 = J0;
  double* j1 = J1;
  if (nj > 64) {
    heap0.resize(UJ(nj));
    heap1.resize(UJ(nj));
    j0 = heap0.data();
    j1 = heap1.data();
  }

  // Residuals run camera by camera; each camera block collects its points in
  // order, each point block its cameras in order, as any loop order would.
  std::size_t w = 0;
  for (int c = 0; c < nC; ++c) {
    int nCam = 0;
    for (int k = 0; k < nP; ++k) {
      const int s = l.cameraSlot[UJ(c) * UJ(nP) + UJ(k)];
      if (s >= 0) {
        column[UJ(nCam)] = k;
        slot[UJ(nCam)] = s;
        ++nCam;
      }
    }
    const std::span<double> cameraBlock = N.Block(c).Elements();
    const std::size_t cameraOffset = UJ(l.cameraStart[UJ(c)]);
    for (int p = 0; p < nX; ++p) {
      if (!present[UJ(c)][UJ(p)]) continue;
      const double a = weights.GetDiagonalElement(static_cast<int>(w));
      const double b = weights.GetDiagonalElement(static_cast<int>(w) + 1);
      // Advanced before the skip for fully fixed points further down, which keeps the weights
      // aligned with the observations.
      w += 2;
      const std::size_t row = 2 * (UJ(c) * UJ(nX) + UJ(p));
      // Neighbouring columns lie storedRows apart in the array, so both rows are gathered once
      // instead of being fetched anew for each product.
      for (int k = 0; k < nj; ++k) {
        j0[k] = Column(k)[row];
        j1[k] = Column(k)[row + 1];
      }
      // One observation's share of element (u, v) of J^T W J. With a = 1, b = 2, j0 values 2 and 3
      // and j1 values 1 and 4, it is 1 * 2 * 3 + 2 * 1 * 4 = 14.
      auto product = [&](int u, int v) { return a * j0[u] * j0[v] + b * j1[u] * j1[v]; };

      // Fills both triangles of the camera block.
      for (int x = 0; x < nCam; ++x)
        for (int y = 0; y < nCam; ++y)
          cameraBlock[UJ(slot[UJ(x)]) + UJ(slot[UJ(y)]) * UJ(cameraFree[UJ(c)])] +=
              product(column[UJ(x)], column[UJ(y)]);

      const int nPoint = pointFree[UJ(p)];
      // A fully fixed point has no border rows and an empty block, but its observation has already
      // counted towards the camera block.
      if (nPoint == 0) continue;
      const std::span<double> pointBlock = N.Block(nC + p).Elements();
      const std::size_t pointOffset = UJ(l.pointStart[UJ(p)]);
      for (int u = 0; u < 3; ++u) {
        const int su = l.pointSlot[UJ(p) * 3 + UJ(u)];
        if (su < 0) continue;
        // An observation involves one camera and one point, so this border entry is the only
        // coupling between blocks; two cameras or two points never share a term.
        for (int x = 0; x < nCam; ++x)
          border[pointOffset + UJ(su) + (cameraOffset + UJ(slot[UJ(x)])) * borderRows] +=
              product(nP + u, column[UJ(x)]);
        for (int v = 0; v < 3; ++v) {
          const int sv = l.pointSlot[UJ(p) * 3 + UJ(v)];
          if (sv < 0) continue;
          pointBlock[UJ(su) + UJ(sv) * UJ(nPoint)] += product(nP + u, nP + v);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Refused operations

void __CVGSFMJacobianMatrix::AddInPlace(const __CVGMatrix&) { Refuse(); }
void __CVGSFMJacobianMatrix::SubtractInPlace(const __CVGMatrix&) { Refuse(); }
void __CVGSFMJacobianMatrix::SetIdentity() { Refuse(); }

// ---------------------------------------------------------------------------
// Handle

CVGSFMJacobianMatrix::CVGSFMJacobianMatrix(int cameras, int parametersPerCamera, int points)
    : CVGMatrix(new __CVGSFMJacobianMatrix(cameras, parametersPerCamera, points)) {}

const __CVGSFMJacobianMatrix& CVGSFMJacobianMatrix::JacobianBody() const {
  return static_cast<const __CVGSFMJacobianMatrix&>(*body);
}

void CVGSFMJacobianMatrix::FixCameraParameters(int camera, int first, int last) {
  static_cast<__CVGSFMJacobianMatrix*>(WritableBody())->FixCameraParameters(camera, first, last);
}

void CVGSFMJacobianMatrix::FixPointParameters(int point, int first, int last) {
  static_cast<__CVGSFMJacobianMatrix*>(WritableBody())->FixPointParameters(point, first, last);
}

void CVGSFMJacobianMatrix::SetBlock(int camera, int point, const CVGMatrix& block) {
  // Holds block's body for the whole call, so the reference passed on stays valid even if block is
  // this very handle and WritableBody replaces its body.
  const CVGMatrix keep(block);
  static_cast<__CVGSFMJacobianMatrix*>(WritableBody())->SetBlock(camera, point, *keep.Body());
}
