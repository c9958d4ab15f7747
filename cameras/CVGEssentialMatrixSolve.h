#pragma once
// Essential matrices of two views from correspondences in normalised camera
// coordinates: the seven-point linear estimate and the random-sampling frame
// around a subset solver.

#include "cameras/CVG2ViewRelationship.h"
#include "cameras/CVGRANSAC.h"

class CVGEssentialMatrixSolve {
public:
  virtual ~CVGEssentialMatrixSolve() = default;
  virtual void Solve(const hvector<CVGPoint2D>& points1, const hvector<CVGPoint2D>& points2,
                     CVGEssentialMatrix& E) = 0;

protected:
  CVGEssentialMatrixSolve() = default;
  CVGEssentialMatrixSolve(const CVGEssentialMatrixSolve&) = default;
  CVGEssentialMatrixSolve& operator=(const CVGEssentialMatrixSolve&) = default;
};

using CVGEssentialMatrixSubsetSolver = CVGRANSACSubsetSolver<CVGPoint2DBilinearSet, CVGEssentialMatrix>;
using CVGEssentialMatrixScorer = CVGRANSACConsensusScorer<CVGPoint2DBilinearSet, CVGEssentialMatrix>;

// The random-sampling frame over the pairs (points1[i], points2[i]). The
// solver and scorer are referenced and must outlive this object.
class CVGEssentialMatrixSolveNPointRANSAC : public CVGEssentialMatrixSolve {
public:
  CVGEssentialMatrixSolveNPointRANSAC(CVGEssentialMatrixSubsetSolver& solver,
                                      CVGEssentialMatrixScorer& scorer, int iterations)
      : m_solver(solver), m_scorer(scorer), m_iterations(iterations) {}

  // E receives the best candidate and keeps its value when none scored above
  // 0. Throws CVGException when points2 is shorter than points1, or "not
  // enough correspondences" for fewer pairs than a sample; the solver's
  // exceptions leave the run.
  void Solve(const hvector<CVGPoint2D>& points1, const hvector<CVGPoint2D>& points2,
             CVGEssentialMatrix& E) override;

private:
  CVGEssentialMatrixSubsetSolver& m_solver;
  CVGEssentialMatrixScorer& m_scorer;
  int m_iterations;
};

// The seven-point estimate: the null space of the seven epipolar equations is
// spanned by two matrices; the roots of the cubic det(a F1 + (1 - a) F2) = 0
// give up to three candidates, each projected onto the essential matrices,
// and the one with the smallest residual sum over the seven pairs is chosen.
class CVGEssentialMatrixSolve7PointLinear : public CVGEssentialMatrixSolve,
                                            public CVGEssentialMatrixSubsetSolver {
public:
  // From the first seven pairs; further pairs are ignored. Throws CVGException
  // for fewer than seven pairs, and CVGSingularMatrixException when the pairs
  // give no finite candidate (E is then unchanged) or a decomposition fails.
  void Solve(const hvector<CVGPoint2D>& points1, const hvector<CVGPoint2D>& points2,
             CVGEssentialMatrix& E) override;

  int SubsetSize() const override { return 7; }
  int MaxSolutions() const override { return 1; }
  // One candidate in candidates[0] and count 1; count 0 for a degenerate
  // sample that gives no finite candidate.
  void SolveSubset(const CVGPoint2DBilinearSet& data, const int* sample, int& count,
                   CVGEssentialMatrix* candidates) override;
};

// The real roots of x^3 + a x^2 + b x + c = 0. Three real roots come back
// ordered by increasing absolute value (count 3); otherwise the one real root
// is in roots[0], +infinity in the other two places, and the count is 1.
int SolveCubic(double a, double b, double c, double roots[3]);
