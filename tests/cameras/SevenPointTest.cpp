// The seven-point essential-matrix solver on exact and on contaminated
// correspondences of known motions.

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/SolverScenes.h"
#include "cameras/CVGEssentialMatrixSolve.h"

namespace {

// Normalised correspondences of random points seen by the identity camera and
// by the camera X2 = R X1 + t.
struct TwoViews {
  CVGEuclideanTransformation3D motion;
  hvector<CVGPoint2D> points1, points2;
};

TwoViews MakeTwoViews(int n) {
  TwoViews v;
  v.motion = CVGEuclideanTransformation3D(AxisRotation(RandomVector(1.0), Uniform(0.1, 0.6)),
                                          RandomVector(1.0));
  while (static_cast<int>(v.points1.size()) < n) {
    const CVGPoint3D X(Uniform(-2, 2), Uniform(-2, 2), Uniform(4, 8));
    const CVGPoint3D Y = v.motion.TransformPoint(X);
    if (Y.z < 1.0) continue;
    v.points1.push_back(CVGPoint2D(X.x / X.z, X.y / X.z));
    v.points2.push_back(CVGPoint2D(Y.x / Y.z, Y.y / Y.z));
  }
  return v;
}

// [t]x R scaled to unit Frobenius norm with a positive largest element.
CVGFixedSizeMatrix<3, 3> Normalised(const CVGFixedSizeMatrix<3, 3>& E) {
  double n = 0.0, big = 0.0;
  for (int k = 0; k < 9; ++k) {
    n += E.Data()[k] * E.Data()[k];
    if (std::fabs(E.Data()[k]) > std::fabs(big)) big = E.Data()[k];
  }
  return ((big > 0 ? 1.0 : -1.0) / std::sqrt(n)) * E;
}

TEST(SevenPoint, ExactCorrespondencesGiveTheTrueMatrix) {
  CVGRandom::Seed(11);
  CVGEssentialMatrixSolve7PointLinear solver;
  for (int scene = 0; scene < 10; ++scene) {
    const TwoViews v = MakeTwoViews(20);
    const CVGFixedSizeMatrix<3, 3> truth =
        Normalised(CrossProductMatrix(v.motion.Translation()) * v.motion.Rotation());
    for (int subset = 0; subset < 5; ++subset) {
      // Seven distinct records, through the subset interface and Solve.
      std::vector<int> sample;
      while (sample.size() < 7) {
        const int i = static_cast<int>(Uniform(0, 19.999));
        if (std::find(sample.begin(), sample.end(), i) == sample.end()) sample.push_back(i);
      }
      CVGPoint2DBilinearSet data;
      hvector<CVGPoint2D> p1, p2;
      for (std::size_t i = 0; i < 20; ++i)
        data.push_back(CVGPoint2DBilinearPair::FromPoints(v.points1[i], v.points2[i]));
      for (const int i : sample) {
        p1.push_back(v.points1[static_cast<std::size_t>(i)]);
        p2.push_back(v.points2[static_cast<std::size_t>(i)]);
      }
      CVGEssentialMatrix fromSubset, fromSolve;
      int count = -1;
      solver.SolveSubset(data, sample.data(), count, &fromSubset);
      ASSERT_EQ(count, 1);
      solver.Solve(p1, p2, fromSolve);
      EXPECT_EQ(MaxAbsDifference(fromSubset, fromSolve), 0.0);
      for (std::size_t i = 0; i < 20; ++i)
        EXPECT_LT(fromSubset.ResidualOfPoints(v.points1[i], v.points2[i]), 1e-10);
      EXPECT_LT(MaxAbsDifference(Normalised(fromSubset), truth), 1e-7)
          << "scene " << scene << " subset " << subset;
    }
  }
}

// Counts pairs whose Sampson residual is below a threshold.
class SampsonScorer : public CVGEssentialMatrixScorer {
public:
  explicit SampsonScorer(double threshold) : threshold(threshold) {}
  void Reset() override { best = 0; }
  double Count(const CVGPoint2DBilinearSet& data, const CVGEssentialMatrix& E) override {
    int count = 0;
    for (const CVGPoint2DBilinearPair& pair : data)
      if (E.Residual(pair) < threshold) ++count;
    best = std::max(best, count);
    return count;
  }
  double threshold;
  int best = 0;
};

TEST(SevenPoint, RansacRecoversTheMotionDespiteOutliers) {
  CVGRandom::Seed(5);
  for (int scene = 0; scene < 3; ++scene) {
    TwoViews v = MakeTwoViews(100);
    const double noise = 2e-4;  // about 0.2 px at a focal length of 1000 px
    std::vector<bool> outlier(100);
    for (std::size_t i = 0; i < 100; ++i) {
      outlier[i] = i % 10 < 3;
      if (outlier[i]) {
        v.points2[i] = CVGPoint2D(Uniform(-0.5, 0.5), Uniform(-0.5, 0.5));
      } else {
        v.points1[i] += CVGVector2(noise * Gaussian(), noise * Gaussian());
        v.points2[i] += CVGVector2(noise * Gaussian(), noise * Gaussian());
      }
    }
    CVGEssentialMatrixSolve7PointLinear seven;
    SampsonScorer scorer(9 * noise * noise * 4);
    CVGEssentialMatrixSolveNPointRANSAC ransac(seven, scorer, 1000);
    CVGEssentialMatrix E;
    ransac.Solve(v.points1, v.points2, E);
    EXPECT_GE(scorer.best, 65);

    hvector<CVGPoint2D> in1, in2;
    for (std::size_t i = 0; i < 100; ++i)
      if (E.ResidualOfPoints(v.points1[i], v.points2[i]) < scorer.threshold) {
        in1.push_back(v.points1[i]);
        in2.push_back(v.points2[i]);
      }
    CVGEuclideanTransformation3D motion;
    E.Decompose(in1, in2, motion);
    EXPECT_LT(AngleBetweenDegrees(motion.Rotation(), v.motion.Rotation()), 0.5) << "scene " << scene;
    const CVGVector3 t = v.motion.Translation() / v.motion.Translation().Length();
    EXPECT_GT(motion.Translation().Dot(t), std::cos(2.0 * std::numbers::pi / 180));
  }
}

}  // namespace
