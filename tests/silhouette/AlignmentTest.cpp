// Alignment of added photographs on rendered turned-over scenes: the object
// stands on the mat for the model, then is turned over by a known motion T
// and photographed again by a few cameras whose true poses are known. The
// candidates and the refinement must find T.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "engine/ZEL.h"
#include "Maths/CVGRotationMatrix33.h"
#include "silhouette/ZELAlignment.h"
#include "silhouette/ZELTopViewMerge.h"
#include "tests/support/AlignmentScenes.h"
#include "tests/support/TraceCapture.h"

namespace {

using alignmentscenes::Turn;
using Matrix = CVGFixedSizeMatrix<3, 3>;

constexpr Turn kTurns[] = {Turn::HalfTurn, Turn::ThirdTurn};
const char* Name(Turn turn) { return turn == Turn::HalfTurn ? "half turn" : "third turn"; }

double Trace3(const Matrix& m) { return m.GetElement(0, 0) + m.GetElement(1, 1) + m.GetElement(2, 2); }

bool IsProperRotation(const Matrix& R) {
  const Matrix I = R * R.Transpose();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (std::abs(I.GetElement(i, j) - (i == j ? 1.0 : 0.0)) > 1e-9) return false;
  return std::abs(R.Determinant() - 1.0) < 1e-9;
}

using alignmentscenes::TurnedEngine;

// ---- candidates

TEST(InitialTransform, CandidatesAreHalfTurnsApartAndTheBestIsNearTheTurn) {
  for (Turn turn : kTurns) {
    SCOPED_TRACE(Name(turn));
    TurnedEngine t(turn);
    CVGRandom::Seed(1);
    double costs[4];
    EXPECT_EQ(ZELCalculateInitialTransform(t.engine, costs), 4);
    const auto& views = t.d.viewTransforms;
    std::vector<CVGVector3> axes;
    for (int k = 0; k < 4; ++k) {
      EXPECT_TRUE(IsProperRotation(views[k].Rotation())) << k;
      EXPECT_LE(costs[0], costs[k]) << k;
      EXPECT_TRUE(std::isfinite(costs[k])) << k;
      if (k == 0) continue;
      // R_k R_0^T is a half turn: symmetric with trace -1; its axis is the
      // eigenvector of eigenvalue 1, (D + I) / 2 = a a^T.
      const Matrix D = views[k].Rotation() * views[0].Rotation().Transpose();
      EXPECT_NEAR(Trace3(D), -1.0, 1e-9) << k;
      int column = 0;
      for (int j = 1; j < 3; ++j)
        if (D.GetElement(j, j) > D.GetElement(column, column)) column = j;
      CVGVector3 a((D.GetElement(0, column) + (column == 0)) / 2, (D.GetElement(1, column) + (column == 1)) / 2,
                   (D.GetElement(2, column) + (column == 2)) / 2);
      const double n = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
      axes.push_back(CVGVector3(a.x / n, a.y / n, a.z / n));
    }
    // The three half turns are about three orthogonal axes.
    for (int i = 0; i < 3; ++i)
      for (int j = i + 1; j < 3; ++j)
        EXPECT_NEAR(axes[i].x * axes[j].x + axes[i].y * axes[j].y + axes[i].z * axes[j].z, 0.0, 1e-6);
    const double angle = alignmentscenes::RotationDifferenceDegrees(views[0], t.scene.truth);
    EXPECT_LT(angle, 20.0);
    std::printf("%s: best candidate %.2f degrees from the turn, costs %.4f %.4f %.4f %.4f\n", Name(turn), angle,
                costs[0], costs[1], costs[2], costs[3]);
    EXPECT_EQ(t.d.mergeScale, 9.0);
  }
}

// Entry 0 is the cheapest; a tie keeps the earlier candidate, and the one
// it displaces takes the place of the newcomer.
TEST(InitialTransform, CandidateOrderKeepsTheEarlierOnATie) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    std::array<double, 4> costs;
    std::array<int, 4> order;
  } rows[] = {
      {{4, 3, 2, 1}, {3, 0, 1, 2}},       {{1, 2, 3, 4}, {0, 1, 2, 3}},
      {{2, 1, 1, 3}, {1, 0, 2, 3}},       {{5, 5, 5, 5}, {0, 1, 2, 3}},
      {{3, 1, 3, 1}, {1, 0, 2, 3}},       {{nan, 2, inf, 1}, {3, 0, 2, 1}},
      {{2e6, 3e6, 1e6, 2e6}, {0, 1, 2, 3}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.costs));
    EXPECT_EQ(ZELCandidateOrder(row.costs), row.order);
  }
}

// A candidate that is an exact half turn costs what the model moved by it
// costs directly; the Gibbs parameters of the turn itself are infinite.
TEST(InitialTransform, AnExactHalfTurnScoresFiniteAndAsTheMovedModel) {
  alignmentscenes::Options options;
  TurnedEngine t(Turn::HalfTurn, options);
  ZELPrivateData& d = t.d;
  d.mergeScale = 3.0;
  hvector<ZELSimpleRasterPolygon> targets;
  hvector<CVGPerspectiveCameraModel> cameras;
  d.BuildHullSilhouettes(targets, -1, cameras);
  // The turn's rotation, a half turn about x, moves float vertices exactly.
  const CVGEuclideanTransformation3D T(t.scene.truth.Rotation(), CVGVector3(0, 0, 0));
  ZELAlignmentCost about(cameras, targets, d.vertices, d.triangles, static_cast<int>(cameras.size()), 100.0,
                         T.Rotation());
  about.Function().ChooseCameras();
  const double cost = EvaluateCostAtTransformation(T, about);
  // The model moved by T, scored at the identity.
  hvector<ZELFloatVector3> moved;
  for (const ZELFloatVector3& v : std::as_const(d.vertices)) {
    const CVGVector3 p = T.Rotation() * CVGVector3(v.x, v.y, v.z);
    moved.push_back({static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
  }
  ZELAlignmentCost direct(cameras, targets, moved, d.triangles, static_cast<int>(cameras.size()), 100.0,
                          Matrix::Identity());
  direct.Function().ChooseCameras();
  const double reference = EvaluateCostAtTransformation(CVGEuclideanTransformation3D(), direct);
  ASSERT_TRUE(std::isfinite(cost));
  EXPECT_NEAR(cost, reference, 1e-9);
  EXPECT_LT(cost, 100.0);
  double r[3];
  CVGRotationMatrix33(T.Rotation()).ToRodrigues(r[0], r[1], r[2]);
  EXPECT_FALSE(std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2]));
}

TEST(InitialTransform, OnePendingViewGivesTheTurnsAboutTheMatNormal) {
  alignmentscenes::Options options;
  options.pendingViews = 1;
  TurnedEngine t(Turn::HalfTurn, options);
  t.d.SetMergeTransformation(t.scene.truth);
  EXPECT_EQ(t.engine.CalculateInitialTransform(), 4);
  const Matrix expected[4] = {Matrix::Identity(), Matrix(-1, 0, 0, 0, -1, 0, 0, 0, 1), Matrix(0, -1, 0, 1, 0, 0, 0, 0, 1),
                              Matrix(0, 1, 0, -1, 0, 0, 0, 0, 1)};
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(t.d.viewTransforms[k].Rotation().GetElement(i, j), expected[k].GetElement(i, j), 1e-15) << k;
    EXPECT_EQ(t.d.viewTransforms[k].Translation().x, 0.0);
    EXPECT_EQ(t.d.viewTransforms[k].Translation().z, 0.0);
  }
  EXPECT_EQ(alignmentscenes::RotationDifferenceDegrees(t.d.mergeTransformation, CVGEuclideanTransformation3D()), 0.0);
  EXPECT_EQ(t.d.mergeTransformation.Translation().z, 0.0);
  EXPECT_EQ(t.d.mergeScale, 9.0);
}

// With every photograph pending and the 100 mm mat unit, the model takes
// the size of the pending views' hull: all five vertex lists scale by one
// ratio, about 2 here since the model is the object at half size.
TEST(InitialTransform, RescalesOnlyWithEveryPhotographPendingAndTheDefaultUnit) {
  alignmentscenes::Options options;
  options.pendingViews = 4;
  const alignmentscenes::Scene scene = alignmentscenes::RenderTurnedScene(Turn::HalfTurn, options);
  matfixture::Mesh half = scene.object;
  for (auto& v : half.vertices) v = {v[0] / 2, v[1] / 2, v[2] / 2};
  const struct {
    double units;
    bool oneOrdinary;
    bool rescales;
  } rows[] = {{100.0, false, true}, {100.0001, false, false}, {100.0, true, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.units) + (row.oneOrdinary ? " with an ordinary view" : ""));
    ZEL engine;
    ZELPrivateData& d = engine.Data();
    alignmentscenes::LoadScene(d, scene, options);
    alignmentscenes::SetModel(d, half);
    if (row.oneOrdinary) d.flags[0] &= ~ZELPrivateData::TopView;
    d.matUnitsMM = row.units;
    const hvector<ZELFloatVector3> probe = d.vertices;  // one list, five places
    d.controlVertices = probe;
    d.baseVertices = probe;
    d.baseControlPoints = probe;
    d.decimatedVertices = probe;
    const float x0 = probe[5].x;
    CVGRandom::Seed(1);
    engine.CalculateInitialTransform();
    const double ratio = d.vertices[5].x / x0;
    for (const hvector<ZELFloatVector3>* list : {&d.controlVertices, &d.baseVertices, &d.baseControlPoints,
                                                 &d.decimatedVertices})
      for (std::size_t i = 0; i < list->size(); ++i) {
        EXPECT_EQ((*list)[i].x, d.vertices[i].x);
        EXPECT_EQ((*list)[i].z, d.vertices[i].z);
      }
    if (row.rescales) {
      // The hull holds the object, so it is no smaller.
      EXPECT_GT(ratio, 1.97);
      EXPECT_LT(ratio, 2.4);
      EXPECT_NE(d.vertices[5].x, x0);
    } else {
      EXPECT_EQ(d.vertices[5].x, x0);
    }
    EXPECT_EQ(d.mergeScale, 9.0);
  }
}

}  // namespace
