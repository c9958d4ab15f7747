#pragma once
// A synthetic bundle-adjustment problem: pinhole cameras (fixed focal length
// and principal point) looking at points near the origin, with the residual
// function of the camera solvers: u = x0 - f X.x / X.z, v = y0 - f X.y / X.z
// with X = R(a, b, c) P + t, R the normalised matrix of the quaternion
// (1, a, b, c). Camera 0 and the Z coordinate of point 0 are held fixed; the
// parameters are cameras 1.. (a, b, c, tx, ty, tz), point 0's X and Y, then
// points 1.. (X, Y, Z).

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "Numerics/CVGFunction.h"

namespace bundle {

struct Problem {
  double focal = 800.0, x0 = 320.0, y0 = 240.0;
  std::vector<std::array<double, 6>> cameras;  // true poses
  std::vector<std::array<double, 3>> points;   // true points
  std::vector<std::pair<int, int>> observations;  // (camera, point), camera by camera
};

// views: how many cameras see each point (all when 0); the first point is
// seen by camera 0. Seeds the program's generator with seed.
Problem MakeProblem(int cameras, int points, int views, unsigned seed);

int NumParameters(const Problem& p);
// The parameters of the given poses and points.
CVGVector Pack(const Problem& p, const std::vector<std::array<double, 6>>& cameras,
               const std::vector<std::array<double, 3>>& points);
// The true parameters moved by uniform noise of the given sizes.
CVGVector Perturbed(const Problem& p, double rotation, double translation, double point);
// Projections of the true points, plus Gaussian noise of sigma pixels.
CVGVector Observations(const Problem& p, double sigma);

// Rotation matrix (row by row) of (a, b, c) and its three derivatives.
void Rotation(double a, double b, double c, double R[9], double dR[3][9]);

class Function : public __CVGDifferentiableVectorFunction {
public:
  // dense: a dense Jacobian instead of the structure-from-motion one. log,
  // when given, receives every point at which the function is evaluated.
  Function(const Problem& p, bool dense, std::shared_ptr<std::vector<CVGVector>> log = nullptr);

  CVGVector Evaluate(const CVGVector& q) const override;
  CVGMatrix Jacobian(const CVGVector& q) const override;
  __CVGVectorFunction* Clone() const override { return new Function(*this); }

  // The 2 x 9 block of observation j at q (row 0 then row 1).
  std::array<double, 18> Block(const CVGVector& q, int j) const;

private:
  std::array<double, 6> Pose(const CVGVector& q, int camera) const;
  std::array<double, 3> Point(const CVGVector& q, int point) const;
  int CameraIndex(int camera) const { return 6 * (camera - 1); }
  int PointIndex(int point) const;  // of its first free coordinate

  std::shared_ptr<const Problem> problem;
  bool dense;
  std::shared_ptr<std::vector<CVGVector>> log;
};

}  // namespace bundle
