// The control-point fit of a Loop subdivision surface: the solver's normal
// matrix against one built column by column from the forward map, the
// preconditioner's divisors, recovery of known control points from their
// limit surface, and the control meshes with a point that no triangle uses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGRandom.h"
#include "mesh/ZELSubdivisionConverter.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/TraceCapture.h"

namespace {

using Point = ZELSubdivisionConverter::Point;

// Gives values from -0.5 to 0.5 from the shared generator, so callers seed it first to get
// repeatable data.
double Uniform() { return double(CVGRandom::Next()) / CVGRandom::Max - 0.5; }

// The fine limit points of the control points after levels steps.
hvector<Point> LimitPoints(const TestMesh& control, const hvector<ZELFloatVector3>& points, int levels) {
  // The converter takes its triangles from the control mesh and its positions from points, so
  // points must match the control vertices in number and order. Smoothing comes last: it moves the
  // vertices of the finest level to their limit positions.
  ZELSubdivisionConverter converter(control.vertices, control.triangles);
  converter.SetupWorkspaceVertices(points);
  for (int l = 0; l < levels; ++l) converter.SubdivideOnce();
  converter.SmoothVertices();
  return converter.GetWorkspacePoints();
}

// Each coordinate moves by at most half of amount, so 0.2 means up to 0.1 either way.
hvector<ZELFloatVector3> Disturbed(const hvector<ZELFloatVector3>& points, double amount) {
  hvector<ZELFloatVector3> out;
  for (const ZELFloatVector3& p : points)
    out.push_back({float(p.x + amount * Uniform()), float(p.y + amount * Uniform()), float(p.z + amount * Uniform())});
  return out;
}

// Subdivision and limit smoothing are linear in the control points, so feeding in unit vectors
// yields the matrix A of the whole map. The solver's product must then equal A transposed times A
// times x.
TEST(ControlPointFit, NormalMatrixMatchesTheForwardMapBuiltColumnByColumn) {
  const TestMesh control = Icosphere(0);
  const std::size_t n = 3 * control.vertices.size();
  for (const int levels : {0, 1}) {
    // Column j of A: the limit points of the unit vector e_j.
    std::vector<std::vector<double>> A;
    for (std::size_t j = 0; j < n; ++j) {
      std::vector<double> e(n, 0.0);
      e[j] = 1.0;
      // A new converter is needed for each column, because the steps refine the one in use.
      ZELSubdivisionConverter converter(control.vertices, control.triangles);
      converter.SetWorkspaceFromVector(n, e.data());
      for (int l = 0; l < levels; ++l) converter.SubdivideOnce();
      converter.SmoothVertices();
      // There are three coordinates for each point. With one step the icosahedron's 12 points and
      // 30 edges give 42 points, so a column has 126 entries.
      std::vector<double> column(3 * converter.GetWorkspacePoints().size());
      converter.UnpackWorkspaceData(column.size(), column.data());
      A.push_back(column);
    }
    CVGRandom::Seed(3);
    std::vector<double> x(n);
    for (double& v : x) v = Uniform();
    std::vector<double> Ax(A[0].size(), 0.0);
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t i = 0; i < Ax.size(); ++i) Ax[i] += A[j][i] * x[j];
    ZELSubdivisionConverter converter(control.vertices, control.triangles);
    // ApplyNormalMatrix performs the steps itself and takes their number from here; no workspace
    // has to be prepared by hand.
    converter.SetLevelCount(levels);
    std::vector<double> y(n);
    converter.ApplyNormalMatrix(n, x.data(), y.data());
    for (std::size_t j = 0; j < n; ++j) {
      double expected = 0.0;
      // A[j] holds column j, so this dot product with Ax is row j of the transposed matrix applied
      // to it.
      for (std::size_t i = 0; i < Ax.size(); ++i) expected += A[j][i] * Ax[i];
      EXPECT_NEAR(y[j], expected, 1e-12) << "levels " << levels << " entry " << j;
    }
  }
}

TEST(ControlPointFit, PreconditionerDividesByValenceTimesGrowth) {
  // The icosahedron's points have valence 5; a sixth point uses no triangle.
  TestMesh control = Icosphere(0);
  control.vertices.push_back({2.0f, 0.0f, 0.0f});
  const std::size_t n = 3 * control.vertices.size();
  const std::vector<double> ones(n, 1.0);
  for (const int levels : {0, 2}) {
    ZELSubdivisionConverter converter(control.vertices, control.triangles);
    converter.SetLevelCount(levels);
    std::vector<double> out(n);
    converter.ApplyPreconditioner(n, ones.data(), out.data());
    // Each step splits a triangle into four, hence the power of 4. For two steps growth is 16 / 6,
    // so a point of valence 5 gets 6 / 80 = 0.075 and the unused one 6 / 16 = 0.375. The unused
    // point counts as valence 1, which avoids a division by zero.
    const double growth = std::pow(4.0, levels) / 6.0;
    EXPECT_DOUBLE_EQ(out[0], 1.0 / (5 * growth)) << levels;
    EXPECT_DOUBLE_EQ(out[n - 1], 1.0 / growth) << levels;
  }
}

// Targets made from other control points over the same triangles are
// matched by those points, and the fit returns their mean squared move.
TEST(ControlPointFit, RecoversControlPointsOfTheirLimitSurface) {
  const TestMesh control = Icosphere(1);
  for (const int levels : {0, 2}) {
    CVGRandom::Seed(7);
    const hvector<ZELFloatVector3> truth = Disturbed(control.vertices, 0.2);
    const hvector<Point> targets = LimitPoints(control, truth, levels);

    ZELSubdivisionConverter converter(control.vertices, control.triangles);
    // The fit starts from the undisturbed control points, and the workspace must already be
    // refined by the same number of steps as the targets.
    converter.SetupWorkspaceVertices(control.vertices);
    for (int l = 0; l < levels; ++l) converter.SubdivideOnce();
    // The capture has to exist before the fit starts, since the solver's messages are checked
    // afterwards.
    TraceCapture trace;
    const double moved = converter.FitControlPoints(levels, targets);

    const hvector<ZELFloatVector3> fitted = converter.GetVertices();
    ASSERT_EQ(fitted.size(), truth.size());
    EXPECT_EQ(converter.GetTriangles().size(), control.triangles.size());
    double expected = 0.0, worst = 0.0;
    for (std::size_t i = 0; i < truth.size(); ++i) {
      const ZELFloatVector3 &f = fitted[i], &t = truth[i], &c = control.vertices[i];
      worst = std::max({worst, double(std::abs(f.x - t.x)), double(std::abs(f.y - t.y)), double(std::abs(f.z - t.z))});
      // The squared move adds up the three coordinates and is averaged over points, not over
      // coordinates. It is measured from the starting points to the known solution, which the fit
      // should have reached.
      expected += double(t.x - c.x) * (t.x - c.x) + double(t.y - c.y) * (t.y - c.y) + double(t.z - c.z) * (t.z - c.z);
    }
    expected /= double(truth.size());
    EXPECT_LT(worst, 1e-4) << "levels " << levels;
    EXPECT_NEAR(moved, expected, 1e-3 * expected) << "levels " << levels;
    const std::vector<std::string>& lines = trace.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "starting to solve... "), lines.end());
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("iterations to solver with error") != std::string::npos; }));
  }
}

TEST(ControlPointFit, UnusedLastPoint) {
  TestMesh control = Icosphere(1);
  const ZELFloatVector3 spare{3.0f, -1.0f, 0.5f};
  control.vertices.push_back(spare);
  {
    // With one step the restriction yields one point too few.
    ZELSubdivisionConverter converter(control.vertices, control.triangles);
    converter.SetupWorkspaceVertices(control.vertices);
    converter.SubdivideOnce();
    const hvector<Point> targets = converter.GetWorkspacePoints();
    TraceCapture trace;
    // A plain try block is used because the message is compared as well as the type. Reaching the
    // line after the call counts as a failure.
    try {
      converter.FitControlPoints(1, targets);
      ADD_FAILURE() << "no exception";
    } catch (const CVGException& e) {
      EXPECT_STREQ(e.what(), "programming error");
    }
    EXPECT_NE(std::find(trace.Lines().begin(), trace.Lines().end(), "error in UnpackWorkspaceData"),
              trace.Lines().end());
  }
  {
    // Without steps the fit stays finite and leaves the point in place.
    CVGRandom::Seed(11);
    hvector<ZELFloatVector3> truth = Disturbed(control.vertices, 0.2);
    // The spare point goes back to its starting place, so the target asks for no move there, while
    // the other points still have to be fitted.
    truth.Write().back() = spare;
    const hvector<Point> targets = LimitPoints(control, truth, 0);
    ZELSubdivisionConverter converter(control.vertices, control.triangles);
    converter.SetupWorkspaceVertices(control.vertices);
    const double moved = converter.FitControlPoints(0, targets);
    EXPECT_TRUE(std::isfinite(moved));
    const hvector<ZELFloatVector3> fitted = converter.GetVertices();
    // A division by the spare point's valence of zero would show up here as an infinite or
    // undefined coordinate, possibly spread to other points by the solver.
    for (const ZELFloatVector3& p : fitted)
      ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    EXPECT_NEAR(fitted.Read().back().x, spare.x, 1e-5);
    EXPECT_NEAR(fitted.Read().back().y, spare.y, 1e-5);
    EXPECT_NEAR(fitted.Read().back().z, spare.z, 1e-5);
    EXPECT_NEAR(fitted[0].x, truth[0].x, 1e-4);
  }
}

TEST(ControlPointFit, TargetListOfWrongLengthIsRefused) {
  const TestMesh control = Icosphere(0);
  ZELSubdivisionConverter converter(control.vertices, control.triangles);
  converter.SetupWorkspaceVertices(control.vertices);
  converter.SubdivideOnce();
  hvector<Point> targets = converter.GetWorkspacePoints();
  // One point is removed from a list that otherwise fits, 41 instead of 42, so the length is the
  // only reason to refuse it.
  targets.Write().pop_back();
  EXPECT_THROW(converter.FitControlPoints(1, targets), CVGException);
}

}  // namespace
