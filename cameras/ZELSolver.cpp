/*
 * Finds the camera of one photograph from point pairs and supplies the consensus counters that
 * judge candidate models. Solve takes its intrinsics from the caller or from the best of many
 * random five-pair calibrations, then finds the pose by three-point sampling, refines it on the
 * inliers and rates the result. The counters keep their best inlier count between calls and use it
 * to abandon weaker candidates early. A Reset is therefore needed before a count that has to cover
 * all pairs.
 */
#include "cameras/ZELSolver.h"

#include <cmath>

#include "cameras/CVGPerspectiveCameraCalibrate.h"
#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "core/Trace.h"

namespace {

// The squared reprojection error, or -1 for a point not in front.
double SquaredErrorOrBehind(const CVGPerspectiveCameraModel& camera, const CVGPoint3D2D& record) {
  // The negated test also sends a NaN depth to -1, which the callers' range check 0 <= e rejects.
  if (!(camera.Depth(record.world) > 0.0)) return -1.0;
  return camera.SquaredProjectionError(record.world, record.pixel);
}

// Half the mean of e / threshold. Inlier errors lie below the threshold, so the term stays under
// 0.5 and cannot outweigh one more inlier. With threshold 9, four inliers summing to 18 give 0.5 *
// 18 / 36 = 0.25.
double MeanErrorTerm(double s, int n, double threshold) {
  return n == 0 ? 0.0 : 0.5 * s / (n * threshold);
}

}  // namespace

// ---- ZELPerspectiveModelCountInliers

double ZELPerspectiveModelCountInliers::Score(const CVGPoint3D2DSet& data,
                                              const CVGPerspectiveCameraModel& camera,
                                              CVGPoint3D2DSet* inliers) {
  // The largest inlier count still reachable: all pairs less the outliers met so far. With 10
  // pairs and a best count of 8, the third outlier leaves 7 and ends the scan. A possible tie is
  // scanned to the end, so the smaller mean error can decide it.
  int remaining = static_cast<int>(data.size());
  int n = 0;
  double s = 0.0;
  for (const CVGPoint3D2D& record : data) {
    const double e = SquaredErrorOrBehind(camera, record);
    if (0.0 <= e && e < m_threshold) {
      ++n;
      s += e;
      if (inliers != nullptr) inliers->push_back(record);
    } else if (--remaining < m_best) {
      break;
    }
  }
  if (n > m_best) m_best = n;
  // After an early stop n is below m_best, so this partial score stays at or under m_best - 0.5,
  // while the best candidate scored above m_best.
  return n + 0.5 - MeanErrorTerm(s, n, m_threshold);
}

double ZELPerspectiveModelCountInliers::Count(const CVGPoint3D2DSet& data,
                                              const CVGPerspectiveCameraModel& camera) {
  return Score(data, camera, nullptr);
}

double ZELPerspectiveModelCountInliers::CollectInliers(const CVGPoint3D2DSet& data,
                                                       const CVGPerspectiveCameraModel& camera,
                                                       CVGPoint3D2DSet& inliers) {
  return Score(data, camera, &inliers);
}

bool ZELPerspectiveModelCountInliers::IsInlier(const CVGPoint3D2D& record,
                                               const CVGPerspectiveCameraModel& camera) const {
  const double e = SquaredErrorOrBehind(camera, record);
  return 0.0 <= e && e < m_threshold;
}

// ---- ZELPerspectiveCameraModelCountInlierPoints

double ZELPerspectiveCameraModelCountInlierPoints::Count(const CVGPoint3D2DSet& data,
                                                         const CVGPerspectiveCameraModel& camera) {
  int remaining = static_cast<int>(data.size());
  int n = 0;
  double s = 0.0;
  for (const CVGPoint3D2D& record : data) {
    double e;
    try {
      e = camera.SquaredProjectionError(record.world, record.pixel);
    } catch (const CVGException&) {
      // Any value at or above the threshold would do: a failed projection counts as an outlier and
      // does not end the scan.
      e = 10.0 * m_threshold;
    }
    if (0.0 <= e && e < m_threshold) {
      ++n;
      // Unlike ZELPerspectiveModelCountInliers, the test below also stops on a possible tie, since
      // a candidate has to exceed the best count to be worth finishing.
      s += e;
    } else if (--remaining <= m_best) {
      break;
    }
  }
  if (n > m_best) m_best = n;
  return n - MeanErrorTerm(s, n, m_threshold);
}

bool ZELPerspectiveCameraModelCountInlierPoints::IsInlier(const CVGPoint3D2D& record,
                                                          const CVGPerspectiveCameraModel& camera) const {
  try {
    const double e = camera.SquaredProjectionError(record.world, record.pixel);
    return 0.0 <= e && e < m_threshold;
  } catch (const CVGException&) {
    return false;
  }
}

// ---- ZELEssentialMatrixCountInlierPoints

double ZELEssentialMatrixCountInlierPoints::Count(const CVGPoint2DBilinearSet& data,
                                                  const CVGEssentialMatrix& matrix) {
  // A copy, because MakeEssential changes the matrix and the caller's must stay as it is.
  CVGEssentialMatrix E = matrix;
  if (m_enforce) E.MakeEssential();
  int remaining = static_cast<int>(data.size());
  int n = 0;
  double s = 0.0;
  for (const CVGPoint2DBilinearPair& pair : data) {
    const double e = E.Residual(pair);
    if (e < m_threshold) {
      ++n;
      s += e;
    } else if (--remaining < m_best) {
      // Ranks below a complete scan without inliers, which scores 0. m_best needs no update here,
      // as n is smaller.
      return -1.0;
    }
  }
  if (n > m_best) m_best = n;
  return n - MeanErrorTerm(s, n, m_threshold);
}

bool ZELEssentialMatrixCountInlierPoints::IsInlier(const CVGPoint2DBilinearPair& pair,
                                                   const CVGEssentialMatrix& E) const {
  // The pair's terms hold x1 y1 at 6, 7 and x2 y2 at 2, 5.
  const CVGPoint2D p1(pair.terms[6], pair.terms[7]);
  const CVGPoint2D p2(pair.terms[2], pair.terms[5]);
  // E is used as passed; the enforced constraint takes effect in Count alone.
  return E.ResidualOfPoints(p1, p2) < m_threshold;
}

void ZELEssentialMatrixCountInlierPoints::LoosenThreshold() {
  // The threshold is 9 t^2, so both members must change together: t = 1 with threshold 9 becomes
  // 1.414 with 18. The best count was taken under the old threshold, hence the Reset.
  m_tolerance *= std::sqrt(2.0);
  m_threshold *= 2.0;
  Reset();
}

// ---- ZELSolver

double ZELSolver::Rating(const CVGPoint3D2DSet& pairs, const CVGPerspectiveCameraModel& camera) {
  const CVGIntrinsicMatrix& K = camera.Intrinsics();
  const double f = K.Fx();
  const double x0 = K.PrincipalPoint().x;
  const double y0 = K.PrincipalPoint().y;
  const CVGEuclideanTransformation3D& pose = camera.Pose();
  // Second derivatives of the summed squared error by focal length f and by a common shift z of
  // all depths. When both can change together with little effect on the error, the pairs hardly
  // fix f and the rating is low.
  double Hff = 0.0, Hfz = 0.0, Hzz = 0.0;
  for (const CVGPoint3D2D& record : pairs) {
    const CVGVector3 X = pose.Rotation() * CVGVector3(record.world.x, record.world.y, record.world.z) +
                         pose.Translation();
    const double a = X.x * X.x + X.y * X.y;
    const double l = X.x * (x0 - record.pixel.x) + X.y * (y0 - record.pixel.y);
    const double z2 = X.z * X.z;
    Hff += 2.0 * a / z2;
    Hfz += (2.0 * l - 4.0 * f * a / X.z) / z2;
    Hzz += (6.0 * f * f * a / z2 - 4.0 * f * l / X.z) / z2;
  }
  // Guards the division by Hfz below; an empty pair list also ends here, with rating 0.
  if (Hfz == 0.0) return Hff;
  const double T = Hff + Hzz;
  const double d2 = T * T - 4.0 * (Hff * Hzz - Hfz * Hfz);
  // In exact arithmetic d2 is (Hff - Hzz)^2 + 4 Hfz^2 and cannot be negative.
  const double disc = d2 > 0.0 ? std::sqrt(d2) : 0.0;
  const double lambda = (T - disc) / 2.0;
  // (1, w) is the eigenvector of the smaller eigenvalue lambda, left unnormalised so that f
  // changes by one. Hff = Hzz = 2 and Hfz = -1 give lambda = 1, w = 1 and rating 2.
  const double w = (lambda - Hff) / Hfz;
  return lambda * (1.0 + w * w);
}

void ZELSolver::Solve(const hvector<CVGPoint3D>& matPoints, const hvector<CVGPoint2D>& imagePoints,
                      CVGPerspectiveCameraModel& camera) {
  CVGIntervalProgressReporter progress("");
  progress.NextInterval(50);
  const int n = static_cast<int>(matPoints.size());
  if (static_cast<int>(imagePoints.size()) != n)
    throw CVGException("Solver: point lists differ in length");
  if (n < (m_useKnownIntrinsics ? 3 : 5)) throw CVGException("Solver: not enough correspondences");

  ZELPerspectiveModelCountInliers scorer(m_tolerance);
  CVGPoint3D2DSet pairs;
  for (int k = 0; k < n; ++k)
    pairs.push_back({matPoints[static_cast<std::size_t>(k)], imagePoints[static_cast<std::size_t>(k)]});

  CVGPerspectiveCameraModel working;
  if (m_useKnownIntrinsics) {
    working = camera;
  } else {
    const CVGIntrinsicMatrix& given = camera.Intrinsics();
    const double aspect = given.Fx() != 0.0 && given.Fy() != 0.0 ? given.Fx() / given.Fy() : 1.0;
    double bestScore = 0.0;
    bool calibrated = false;
    int sample[5];
    for (int trial = 0; trial < m_iterations; ++trial) {
      hvector<CVGPoint3D> samplePoints;
      hvector<CVGPoint2D> samplePixels;
      for (int i = 0; i < 5; ++i) {
        bool repeated = true;
        while (repeated) {
          // Scales a draw below 32768 to an index below n: with n = 60, 16384 gives 30. Repeats
          // are drawn again, which can end only because n is at least 5 here.
          sample[i] = static_cast<int>(CVGRandom::Next() * static_cast<double>(n) / 32768.0);
          repeated = false;
          for (int k = 0; k < i && !repeated; ++k) repeated = sample[k] == sample[i];
        }
        samplePoints.push_back(matPoints[static_cast<std::size_t>(sample[i])]);
        samplePixels.push_back(imagePoints[static_cast<std::size_t>(sample[i])]);
      }
      CVGPerspectiveCameraModel candidate;
      try {
        CVGPerspectiveCameraCalibrateKViewNCoplanarPoints calibrate(aspect, given.PrincipalPoint());
        calibrate.AddView(samplePoints, samplePixels);
        CVGIntrinsicMatrix K;
        calibrate.Solve(K);
        calibrate.GetCamera(0, candidate);
      } catch (const CVGException&) {
        continue;
      }
      // NaN errors would count as outliers and still score 0.5, enough to beat the initial
      // bestScore of 0.
      if (!std::isfinite(candidate.Intrinsics().Fx()) || !std::isfinite(candidate.Intrinsics().Fy()))
        continue;
      double score;
      try {
        // With the best count at zero the scan cannot stop early, so candidates are compared by
        // complete scores.
        scorer.Reset();
        score = scorer.Count(pairs, candidate);
      } catch (const CVGPointBehindCameraException& e) {
        Trace("Handling exception %s", e.what());
        continue;
      }
      if (score > bestScore) {
        bestScore = score;
        working = candidate;
        calibrated = true;
      }
    }
    if (!calibrated) throw CVGException("Solver: not enough correspondences");
  }

  progress.NextInterval(75);
  CVGPerspectiveCameraPositionSolve3Point minimal(working.Intrinsics());
  CVGPerspectiveCameraPositionSolveNPointRANSAC ransac(minimal, scorer, m_iterations);
  ransac.Solve(matPoints, imagePoints, working);

  progress.NextInterval(90);
  // A best count left from the sampling could cut the scan short and leave the inlier list
  // incomplete.
  scorer.Reset();
  CVGPoint3D2DSet inliers;
  const double consensus = scorer.CollectInliers(pairs, working, inliers);
  Trace("consensus score %f", consensus);
  // The score lies above n and at most at n + 0.5, so this compares the inlier count: for a
  // minimum of 10, ten inliers pass and nine, at most 9.5, fail.
  if (consensus < m_minimumConsensus) throw CVGException("Solver: not enough correspondences");

  hvector<CVGPoint3D> inlierPoints;
  hvector<CVGPoint2D> inlierPixels;
  for (const CVGPoint3D2D& record : inliers) {
    inlierPoints.push_back(record.world);
    inlierPixels.push_back(record.pixel);
  }
  CVGPerspectiveCameraPositionSolveNPointLevenbergMarquardt refine;
  refine.Solve(inlierPoints, inlierPixels, working);
  progress.NextInterval(100);

  // Reached after the last step that can reject the solve, so earlier exceptions leave camera
  // unchanged. The inliers are those found before refinement, while the rating uses the refined
  // camera.
  camera = working;
  m_inliers = static_cast<int>(inliers.size());
  m_score = Rating(inliers, camera);
}
