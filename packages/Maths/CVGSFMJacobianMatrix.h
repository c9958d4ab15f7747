#pragma once
// The Jacobian of the image residuals of bundle adjustment (storage code 3):
// nC cameras of nP parameters, nX points of three coordinates, two residuals
// per observation of a point in a photograph.
//
// The element array is (2 nX nC) x (nP + 3), column by column; observation
// (c, p) owns the two rows from 2 (c nX + p): columns 0 .. nP - 1 hold the
// derivatives by the camera's parameters, nP .. nP + 2 those by the point's
// coordinates. Only the rows of present observations are read.
//
// The residuals run camera by camera and, within a camera, point by point over
// the present observations. The variables run over the free parameters of
// camera 0, camera 1, ..., then the free coordinates of point 0, point 1, ...;
// fixed ones take no place. Single elements cannot be read: the kind is used
// through WeightedNormalMatrix and TransposeMultiplyInto.

#include <cstdint>
#include <vector>

#include "Maths/CVGMatrix.h"
#include "Maths/CVGWithoutElementArray.h"

class __CVGBorderBlockDiagonalMatrix;

class __CVGSFMJacobianMatrix : public __CVGWithoutElementArray<__CVGMatrix> {
public:
  __CVGSFMJacobianMatrix(int cameras, int parametersPerCamera, int points);
  __CVGSFMJacobianMatrix(const __CVGSFMJacobianMatrix& m);

  __CVGMatrix* Clone() const override;
  int StorageType() const override;
  void Resize(int rows, int cols) override;          // refused
  void Assign(const __CVGMatrix& m) override;        // refused
  void SetElement(int i, int j, double v) override;  // refused
  double GetElement(int i, int j) const override;    // refused
  int NumRows() const override;  // 2 per present observation
  int NumCols() const override;  // free camera parameters + free point coordinates
  // W must be diagonal (a __CVGDiagonalMatrix of NumRows()): a new
  // border-block-diagonal J^T W J with one block per camera, then one per
  // point, and a border of free point coordinates x free camera parameters.
  __CVGMatrix* WeightedNormalMatrix(const __CVGMatrix& W) const override;
  // out := J^T r; r holds NumRows() residuals, out NumCols() elements.
  void TransposeMultiplyInto(const __CVGMatrix& r, __CVGMatrix& out) const override;

  // Outside this kind's contract, refused (besides those of the base).
  void AddInPlace(const __CVGMatrix& m) override;
  void SubtractInPlace(const __CVGMatrix& m) override;
  void SetIdentity() override;

  // block: 2 x (nP + 3), camera derivatives then point derivatives. Marks the
  // observation present.
  void SetBlock(int camera, int point, const __CVGMatrix& block);
  // Fixes parameters first..last (inclusive); fixing again changes nothing.
  void FixCameraParameters(int camera, int first, int last);
  void FixPointParameters(int point, int first, int last);
  // N := J^T W J; N's blocks and border must match this Jacobian. The weight
  // of an observation's residual rows is read at their residual position.
  void FillNormalMatrix(const __CVGMatrix& W, __CVGBorderBlockDiagonalMatrix& N) const;

  int NumCameras() const { return nC; }
  int NumCameraParameters() const { return nP; }
  int NumPoints() const { return nX; }
  int NumFreeCameraParameters() const { return freeCameraParameters; }
  int NumFreePointCoordinates() const { return freePointCoordinates; }
  bool IsPresent(int camera, int point) const;

private:
  // For each camera (point): its variables' first index, and per parameter
  // (coordinate) its offset within them or -1 when fixed.
  struct Layout {
    std::vector<int> cameraStart, pointStart;
    std::vector<int> cameraSlot, pointSlot;  // nC x nP, nX x 3
  };
  Layout MakeLayout() const;
  const double* Column(int k) const { return first + static_cast<std::size_t>(k) * storedRows; }

  int nC, nP, nX;
  int freeCameraParameters, freePointCoordinates;
  int presentRows = 0;
  std::size_t storedRows;  // 2 nX nC, the column stride
  int blockColumns;        // nP + 3
  std::vector<int> cameraFree;  // free parameters per camera
  std::vector<int> pointFree;   // free coordinates per point
  std::vector<std::vector<std::uint8_t>> cameraFixed;  // nP flags per camera
  std::vector<std::vector<std::uint8_t>> pointFixed;   // 3 flags per point
  std::vector<std::vector<std::uint8_t>> present;      // nX flags per camera
};

class CVGSFMJacobianMatrix : public CVGMatrix {
public:
  CVGSFMJacobianMatrix(int cameras, int parametersPerCamera, int points);

  // Each mutator detaches first.
  void FixCameraParameters(int camera, int first, int last);
  void FixPointParameters(int point, int first, int last);
  void SetBlock(int camera, int point, const CVGMatrix& block);

  const __CVGSFMJacobianMatrix& JacobianBody() const;
};
