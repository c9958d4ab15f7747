#include "Maths/CVGSFMJacobianMatrix.h"

#include <algorithm>
#include <memory>

#include "Maths/CVGBorderBlockDiagonalMatrix.h"
#include "core/CVGException.h"

namespace {

constexpr const char* kSource = "packages\\Maths\\src\\__CVGSFMJacobianMatrix";

[[noreturn]] void RefuseAt(unsigned line) { CVGFailedCheckAt("not allowed", line, kSource); }

std::size_t U(int v) { return static_cast<std::size_t>(v); }

}  // namespace

__CVGSFMJacobianMatrix::__CVGSFMJacobianMatrix(int cameras, int parametersPerCamera, int points)
    : nC(cameras),
      nP(parametersPerCamera),
      nX(points),
      freeCameraParameters(cameras * parametersPerCamera),
      freePointCoordinates(3 * points),
      storedRows(2 * U(points) * U(cameras)),
      blockColumns(parametersPerCamera + 3),
      cameraFree(U(cameras), parametersPerCamera),
      pointFree(U(points), 3),
      cameraFixed(U(cameras), std::vector<std::uint8_t>(U(parametersPerCamera), 0)),
      pointFixed(U(points), std::vector<std::uint8_t>(3, 0)),
      present(U(cameras), std::vector<std::uint8_t>(U(points), 0)) {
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

void __CVGSFMJacobianMatrix::Resize(int, int) { RefuseAt(466); }
void __CVGSFMJacobianMatrix::Assign(const __CVGMatrix&) { RefuseAt(473); }
void __CVGSFMJacobianMatrix::SetElement(int, int, double) { RefuseAt(482); }
double __CVGSFMJacobianMatrix::GetElement(int, int) const { RefuseAt(490); }

int __CVGSFMJacobianMatrix::NumRows() const { return presentRows; }

int __CVGSFMJacobianMatrix::NumCols() const {
  return freeCameraParameters + freePointCoordinates;
}

bool __CVGSFMJacobianMatrix::IsPresent(int camera, int point) const {
  return present[U(camera)][U(point)] != 0;
}

void __CVGSFMJacobianMatrix::SetBlock(int camera, int point, const __CVGMatrix& block) {
  CVG_ASSERT(camera >= 0 && camera < nC && point >= 0 && point < nX, "index out of range");
  CVG_ASSERT(block.NumRows() == 2 && block.NumCols() == blockColumns, "matrix shapes do not agree");
  const std::size_t row = 2 * (U(camera) * U(nX) + U(point));
  for (int k = 0; k < blockColumns; ++k) {
    first[row + U(k) * storedRows] = block.GetElement(0, k);
    first[row + 1 + U(k) * storedRows] = block.GetElement(1, k);
  }
  std::uint8_t& flag = present[U(camera)][U(point)];
  if (flag == 0) {
    flag = 1;
    presentRows += 2;
  }
}

void __CVGSFMJacobianMatrix::FixCameraParameters(int camera, int firstParameter,
                                                 int lastParameter) {
  CVG_ASSERT(camera >= 0 && camera < nC && firstParameter >= 0 && lastParameter < nP,
             "index out of range");
  for (int k = firstParameter; k <= lastParameter; ++k) {
    std::uint8_t& flag = cameraFixed[U(camera)][U(k)];
    if (flag != 0) continue;
    flag = 1;
    --freeCameraParameters;
    --cameraFree[U(camera)];
  }
}

void __CVGSFMJacobianMatrix::FixPointParameters(int point, int firstCoordinate,
                                                int lastCoordinate) {
  CVG_ASSERT(point >= 0 && point < nX && firstCoordinate >= 0 && lastCoordinate < 3,
             "index out of range");
  for (int u = firstCoordinate; u <= lastCoordinate; ++u) {
    std::uint8_t& flag = pointFixed[U(point)][U(u)];
    if (flag != 0) continue;
    flag = 1;
    --freePointCoordinates;
    --pointFree[U(point)];
  }
}

__CVGSFMJacobianMatrix::Layout __CVGSFMJacobianMatrix::MakeLayout() const {
  Layout l;
  l.cameraStart.resize(U(nC));
  l.cameraSlot.resize(U(nC) * U(nP));
  int next = 0;
  for (int c = 0; c < nC; ++c) {
    l.cameraStart[U(c)] = next;
    int slot = 0;
    for (int k = 0; k < nP; ++k)
      l.cameraSlot[U(c) * U(nP) + U(k)] = cameraFixed[U(c)][U(k)] ? -1 : slot++;
    next += slot;
  }
  l.pointStart.resize(U(nX));
  l.pointSlot.resize(U(nX) * 3);
  next = 0;
  for (int p = 0; p < nX; ++p) {
    l.pointStart[U(p)] = next;
    int slot = 0;
    for (int u = 0; u < 3; ++u) l.pointSlot[U(p) * 3 + U(u)] = pointFixed[U(p)][U(u)] ? -1 : slot++;
    next += slot;
  }
  return l;
}

void __CVGSFMJacobianMatrix::TransposeMultiplyInto(const __CVGMatrix& r, __CVGMatrix& out) const {
  CVG_ASSERT(r.NumRows() == presentRows && out.IsArrayBacked() &&
                 out.Elements().size() == U(NumCols()),
             "matrix shapes do not agree");
  std::unique_ptr<__CVGMatrix> copy;
  const std::span<const double> res = ArrayOperand(r, copy).Elements();
  out.Fill(0.0);
  const std::span<double> o = out.Elements();
  const Layout l = MakeLayout();
  std::size_t i = 0;
  for (int c = 0; c < nC; ++c) {
    const std::size_t cameraOffset = U(l.cameraStart[U(c)]);
    for (int p = 0; p < nX; ++p) {
      if (!present[U(c)][U(p)]) continue;
      const std::size_t row = 2 * (U(c) * U(nX) + U(p));
      for (int k = 0; k < nP; ++k) {
        const int slot = l.cameraSlot[U(c) * U(nP) + U(k)];
        if (slot < 0) continue;
        const double* J = Column(k) + row;
        o[cameraOffset + U(slot)] += J[0] * res[i] + J[1] * res[i + 1];
      }
      const std::size_t pointOffset = U(freeCameraParameters + l.pointStart[U(p)]);
      for (int u = 0; u < 3; ++u) {
        const int slot = l.pointSlot[U(p) * 3 + U(u)];
        if (slot < 0) continue;
        const double* J = Column(nP + u) + row;
        o[pointOffset + U(slot)] += J[0] * res[i] + J[1] * res[i + 1];
      }
      i += 2;
    }
  }
}

__CVGMatrix* __CVGSFMJacobianMatrix::WeightedNormalMatrix(const __CVGMatrix& W) const {
  if (W.StorageType() != 5) CVGFailedCheckAt("not finished", 455, kSource);
  std::vector<int> sizes(cameraFree.begin(), cameraFree.end());
  sizes.insert(sizes.end(), pointFree.begin(), pointFree.end());
  auto N = std::make_unique<__CVGBorderBlockDiagonalMatrix>(freePointCoordinates,
                                                            freeCameraParameters, sizes);
  FillNormalMatrix(W, *N);
  return N.release();
}

void __CVGSFMJacobianMatrix::FillNormalMatrix(const __CVGMatrix& W,
                                              __CVGBorderBlockDiagonalMatrix& N) const {
  if (W.StorageType() != 5) CVGFailedCheckAt("not finished", 455, kSource);
  CVG_ASSERT(W.NumRows() == presentRows, "matrix shapes do not agree");
  bool matches = N.NumBlocks() == nC + nX && N.Border().NumRows() == freePointCoordinates &&
                 N.Border().NumCols() == freeCameraParameters;
  for (int c = 0; matches && c < nC; ++c) matches = N.BlockSize(c) == cameraFree[U(c)];
  for (int p = 0; matches && p < nX; ++p) matches = N.BlockSize(nC + p) == pointFree[U(p)];
  CVG_ASSERT(matches, "matrix shapes do not agree");

  const auto& weights = static_cast<const __CVGDiagonalMatrix&>(W);
  N.Fill(0.0);
  const Layout l = MakeLayout();
  const std::span<double> border = N.Border().Elements();
  const std::size_t borderRows = U(freePointCoordinates);
  const int nj = blockColumns;
  // Free columns of the observation: camera parameters, then point coordinates.
  std::vector<int> column(U(nj));
  std::vector<int> slot(U(nj));
  double J0[64], J1[64];
  std::vector<double> heap0, heap1;
  double* j0 = J0;
  double* j1 = J1;
  if (nj > 64) {
    heap0.resize(U(nj));
    heap1.resize(U(nj));
    j0 = heap0.data();
    j1 = heap1.data();
  }

  // Residuals run camera by camera; each camera block collects its points in
  // order, each point block its cameras in order, as any loop order would.
  std::size_t w = 0;
  for (int c = 0; c < nC; ++c) {
    int nCam = 0;
    for (int k = 0; k < nP; ++k) {
      const int s = l.cameraSlot[U(c) * U(nP) + U(k)];
      if (s >= 0) {
        column[U(nCam)] = k;
        slot[U(nCam)] = s;
        ++nCam;
      }
    }
    const std::span<double> cameraBlock = N.Block(c).Elements();
    const std::size_t cameraOffset = U(l.cameraStart[U(c)]);
    for (int p = 0; p < nX; ++p) {
      if (!present[U(c)][U(p)]) continue;
      const double a = weights.GetDiagonalElement(static_cast<int>(w));
      const double b = weights.GetDiagonalElement(static_cast<int>(w) + 1);
      w += 2;
      const std::size_t row = 2 * (U(c) * U(nX) + U(p));
      for (int k = 0; k < nj; ++k) {
        j0[k] = Column(k)[row];
        j1[k] = Column(k)[row + 1];
      }
      auto product = [&](int u, int v) { return a * j0[u] * j0[v] + b * j1[u] * j1[v]; };

      for (int x = 0; x < nCam; ++x)
        for (int y = 0; y < nCam; ++y)
          cameraBlock[U(slot[U(x)]) + U(slot[U(y)]) * U(cameraFree[U(c)])] +=
              product(column[U(x)], column[U(y)]);

      const int nPoint = pointFree[U(p)];
      if (nPoint == 0) continue;
      const std::span<double> pointBlock = N.Block(nC + p).Elements();
      const std::size_t pointOffset = U(l.pointStart[U(p)]);
      for (int u = 0; u < 3; ++u) {
        const int su = l.pointSlot[U(p) * 3 + U(u)];
        if (su < 0) continue;
        for (int x = 0; x < nCam; ++x)
          border[pointOffset + U(su) + (cameraOffset + U(slot[U(x)])) * borderRows] +=
              product(nP + u, column[U(x)]);
        for (int v = 0; v < 3; ++v) {
          const int sv = l.pointSlot[U(p) * 3 + U(v)];
          if (sv < 0) continue;
          pointBlock[U(su) + U(sv) * U(nPoint)] += product(nP + u, nP + v);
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
  const CVGMatrix keep(block);
  static_cast<__CVGSFMJacobianMatrix*>(WritableBody())->SetBlock(camera, point, *keep.Body());
}
