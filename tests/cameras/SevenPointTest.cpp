// The seven-point essential-matrix solver on exact and on contaminated
// correspondences of known motions.

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "tests/support/SolverScenes.h"
#include "Maths/CVGLapack.h"
#include "cameras/CVGEssentialMatrixSolve.h"

namespace {

// Normalised correspondences of random points seen by the identity camera and
// by the camera X2 = R X1 + t.
struct TwoViews {
  // Maps coordinates of the first camera to those of the second. Equal indices in the two point
  // lists belong to the same world point.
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
    // Points behind or close to the second camera are drawn again, which keeps the divisions by
    // Y.z well away from zero. The test precedes both insertions, so the lists stay equally long.
    if (Y.z < 1.0) continue;
    v.points1.push_back(CVGPoint2D(X.x / X.z, X.y / X.z));
    v.points2.push_back(CVGPoint2D(Y.x / Y.z, Y.y / Y.z));
  }
  return v;
}

// [t]x R scaled to unit Frobenius norm with a positive largest element.
CVGFixedSizeMatrix<3, 3> Normalised(const CVGFixedSizeMatrix<3, 3>& E) {
  // An essential matrix is fixed only up to scale and sign, so matrices have to pass through here
  // before they are compared. The signed element of largest magnitude is kept in big: if it is -4,
  // the factor is negative and that element comes out positive.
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
        // Truncation gives 0 to 19. The upper bound stays below 20 because 20 would index past the
        // last record.
        const int i = static_cast<int>(Uniform(0, 19.999));
        if (std::find(sample.begin(), sample.end(), i) == sample.end()) sample.push_back(i);
      }
      CVGPoint2DBilinearSet data;
      hvector<CVGPoint2D> p1, p2;
      for (std::size_t i = 0; i < 20; ++i)
        data.push_back(CVGPoint2DBilinearPair::FromPoints(v.points1[i], v.points2[i]));
      // The points are copied in sample order, so both calls work on the same equations in the
      // same order. This is what allows the exact comparison with 0.0 below.
      for (const int i : sample) {
        p1.push_back(v.points1[static_cast<std::size_t>(i)]);
        p2.push_back(v.points2[static_cast<std::size_t>(i)]);
      }
      CVGEssentialMatrix fromSubset, fromSolve;
      int count = -1;
      solver.SolveSubset(data, sample.data(), count, &fromSubset);
      // The solver hands over one candidate even where its cubic has several roots, and fromSubset
      // has room for just one.
      ASSERT_EQ(count, 1);
      solver.Solve(p1, p2, fromSolve);
      EXPECT_EQ(MaxAbsDifference(fromSubset, fromSolve), 0.0);
      // The 13 records outside the sample have to fit as well, which a wrong root would not
      // achieve.
      for (std::size_t i = 0; i < 20; ++i)
        EXPECT_LT(fromSubset.ResidualOfPoints(v.points1[i], v.points2[i]), 1e-10);
      EXPECT_LT(MaxAbsDifference(Normalised(fromSubset), truth), 1e-7)
          << "scene " << scene << " subset " << subset;
    }
  }
}

// The seven-point estimate with the null space taken, as first built, from
// the vectors of the two smallest eigenvalues of A^T A by LAPACK's packed
// eigen-solver; the rest as the solver does it.
CVGEssentialMatrix EigenSevenPoint(const hvector<CVGPoint2D>& p1, const hvector<CVGPoint2D>& p2) {
  // The upper triangle of a symmetric 9 x 9 matrix, 9 * 10 / 2 = 45 elements, packed by columns.
  // Element (i, j) with i <= j lies at i + j (j + 1) / 2, so (2, 3) is at 8 and (8, 8) at 44.
  double packed[45] = {};
  for (std::size_t k = 0; k < 7; ++k) {
    const CVGPoint2DBilinearPair pair = CVGPoint2DBilinearPair::FromPoints(p1[k], p2[k]);
    double a[9];
    for (int i = 0; i < 8; ++i) a[i] = pair.terms[static_cast<std::size_t>(i)];
    // The ninth coefficient multiplies the product of the two homogeneous ones, so it is 1 for
    // each pair.
    a[8] = 1.0;
    for (int j = 0; j < 9; ++j)
      for (int i = 0; i <= j; ++i) packed[i + j * (j + 1) / 2] += a[i] * a[j];
  }
  // Seven equations in nine unknowns leave at least two free directions. The eigenvectors are
  // stored one after another in z, nine values each, so with increasing eigenvalues the first 18
  // values span that null space.
  double values[9], z[81];  // increasing values
  CVGLapack::Spev(CVGLapackFailure{CVGLapackFailure::Kind::Singular, "reference"}, 'V', 'U', 9, packed, values, z, 9);
  const double* v1 = z;
  const double* v2 = z + 9;
  const CVGFixedSizeMatrix<3, 3> F1(v1[0], v1[1], v1[2], v1[3], v1[4], v1[5], v1[6], v1[7], v1[8]);
  const CVGFixedSizeMatrix<3, 3> F2(v2[0], v2[1], v2[2], v2[3], v2[4], v2[5], v2[6], v2[7], v2[8]);
  // Any combination r F1 + (1 - r) F2 equals F2 + r D, and the solution must have determinant
  // zero, which is a cubic in r.
  const CVGFixedSizeMatrix<3, 3> D = F1 + (-1.0) * F2;
  const auto column = [](const CVGFixedSizeMatrix<3, 3>& m, int k) { return CVGVector3(m(0, k), m(1, k), m(2, k)); };
  const auto det = [](const CVGVector3& u, const CVGVector3& v, const CVGVector3& w) { return u.Dot(Cross(v, w)); };
  const CVGVector3 D0 = column(D, 0), D1 = column(D, 1), D2 = column(D, 2);
  const CVGVector3 B0 = column(F2, 0), B1 = column(F2, 1), B2 = column(F2, 2);
  const double c3 = det(D0, D1, D2);
  // The determinant is linear in each column, so the r^2 coefficient collects the three terms with
  // two columns of D and one of F2. The r coefficient below does the same with one column of D.
  const double c2 = det(D0, D1, B2) + det(D0, B1, D2) + det(B0, D1, D2);
  const double c1 = det(D0, B1, B2) + det(B0, D1, B2) + det(B0, B1, D2);
  double roots[3];
  // SolveCubic expects a leading coefficient of 1, hence the division by c3.
  const int count = SolveCubic(c2 / c3, c1 / c3, det(B0, B1, B2) / c3, roots);
  CVGEssentialMatrix best;
  double bestSum = std::numeric_limits<double>::infinity();
  for (int k = 0; k < count; ++k) {
    CVGEssentialMatrix E(roots[k] * F1 + (1.0 - roots[k]) * F2);
    E.MakeEssential();
    double sum = 0.0;
    for (std::size_t j = 0; j < 7; ++j) sum += E.ResidualOfPoints(p1[j], p2[j]);
    // A single root is taken without comparison, so it is kept even if its sum is NaN. Otherwise
    // the smallest residual sum over the seven pairs wins, and a tie keeps the earlier root.
    if (count == 1 || sum < bestSum) bestSum = sum, best = E;
  }
  return best;
}

TEST(SevenPoint, AgreesWithTheEigenSolveOfTheNormalEquations) {
  // Noisy correspondences, then samples with one or two gross outliers: the
  // null space by reflections gives the candidates of the eigen-solve up to
  // scale, sign and the system's conditioning.
  CVGRandom::Seed(13);
  CVGEssentialMatrixSolve7PointLinear solver;
  for (int scene = 0; scene < 60; ++scene) {
    TwoViews v = MakeTwoViews(7);
    // Scenes 0 to 19 are exact, 20 to 39 noisy, 40 to 49 have one outlier and 50 to 59 two, at
    // pairs 0 and 3.
    const double noise = scene < 20 ? 0.0 : 1e-3;
    for (std::size_t i = 0; i < 7; ++i) {
      v.points1[i] += CVGVector2(noise * Gaussian(), noise * Gaussian());
      v.points2[i] += CVGVector2(noise * Gaussian(), noise * Gaussian());
    }
    const int outliers = scene < 40 ? 0 : scene < 50 ? 1 : 2;
    for (int k = 0; k < outliers; ++k)
      v.points2[static_cast<std::size_t>(3 * k)] = CVGPoint2D(Uniform(-0.5, 0.5), Uniform(-0.5, 0.5));
    CVGEssentialMatrix E;
    solver.Solve(v.points1, v.points2, E);
    // Both estimates go through Normalised, since the two null-space bases may differ in scale and
    // sign.
    EXPECT_LT(MaxAbsDifference(Normalised(E), Normalised(EigenSevenPoint(v.points1, v.points2))), 1e-9)
        << "scene " << scene;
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
    // Keeps the highest count since the last reset; the test reads it after the run. A NaN
    // residual fails the comparison above and is not counted.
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
      // Three of every ten pairs are outliers, which leaves 70 good ones. The later demand for 65
      // allows a few of these to be lost to noise.
      outlier[i] = i % 10 < 3;
      if (outlier[i]) {
        v.points2[i] = CVGPoint2D(Uniform(-0.5, 0.5), Uniform(-0.5, 0.5));
      } else {
        v.points1[i] += CVGVector2(noise * Gaussian(), noise * Gaussian());
        v.points2[i] += CVGVector2(noise * Gaussian(), noise * Gaussian());
      }
    }
    CVGEssentialMatrixSolve7PointLinear seven;
    // The product is (6 * noise)^2, here 1.44e-6.
    SampsonScorer scorer(9 * noise * noise * 4);
    // A sample of seven is free of outliers with a chance of about 7.5 percent (70/100 * 69/99 *
    // ... * 64/94), so 1000 iterations give roughly 75 such samples.
    CVGEssentialMatrixSolveNPointRANSAC ransac(seven, scorer, 1000);
    CVGEssentialMatrix E;
    ransac.Solve(v.points1, v.points2, E);
    EXPECT_GE(scorer.best, 65);

    // Only pairs that pass the scorer's own test go into the decomposition. An essential matrix by
    // itself fits four combinations of rotation and translation direction, so point pairs are
    // needed to choose among them.
    hvector<CVGPoint2D> in1, in2;
    for (std::size_t i = 0; i < 100; ++i)
      if (E.ResidualOfPoints(v.points1[i], v.points2[i]) < scorer.threshold) {
        in1.push_back(v.points1[i]);
        in2.push_back(v.points2[i]);
      }
    CVGEuclideanTransformation3D motion;
    E.Decompose(in1, in2, motion);
    EXPECT_LT(AngleBetweenDegrees(motion.Rotation(), v.motion.Rotation()), 0.5) << "scene " << scene;
    // Image points do not reveal the length of the translation, so only its direction is compared.
    const CVGVector3 t = v.motion.Translation() / v.motion.Translation().Length();
    // The dot product is the cosine of the angle only if the recovered translation has unit
    // length; the bound then means less than 2 degrees. The sign matters too, as an opposite
    // direction would give about -1.
    EXPECT_GT(motion.Translation().Dot(t), std::cos(2.0 * std::numbers::pi / 180));
  }
}

}  // namespace
