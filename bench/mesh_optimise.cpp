// The mesh optimiser on object masks of 1364 x 1020 (a sphere rendered by the
// fixture renderer from 8 and 32 cameras at two elevations), on meshes of
// about 20k and 40k triangles enclosing it, as the driver stores them:
//  - InitialiseSnake per image (the silhouette maps, constrain inside off);
//  - one iteration (ZELSmoothMesh::Iterate without the repair pass) and its
//    parts: the silhouette check (with its time per camera and per key edge)
//    and the solve (the smoother built and solved, as the iteration does);
//  - the repair pass after every fifth iteration and its parts: the
//    self-intersection repair (unstable vertices, the Fuse), the decimation
//    of tiny edges and the resampling;
//  - with Eigen installed (bench only), the iteration's sparse system
//    assembled column by column through the smoother's products over the
//    mesh's neighbourhoods, and solved by Eigen::ConjugateGradient and
//    Eigen::SimplicialLDLT: milliseconds and relative residual
//    |A x - b| / |b| beside ZELLinearSmoother::Solve. The smoother's matrix is
//    not symmetric on a mesh of mixed valences; Eigen's symmetric solvers then
//    solve the normal equations (printed as "system"). Once per mesh, at 32
//    cameras; the sparse LDLT factorisation is timed once.
// Medians of processor time over the runs (argument 1, default 3): seconds
// for the iteration and the pass and their parts, milliseconds per image,
// camera and key edge and for the solves. Prints one JSON object.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "core/CVGProgress.h"
#include "mesh/ZELDecimator.h"
#include "mesh/ZELFuseMesh.h"
#include "mesh/processing/ZELSmoothMesh.h"
#include "silhouette/ZELKeyPointDetector.h"
#include "tests/support/MatFixture.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/OptimiserScene.h"

#ifdef TAVO_HAVE_EIGEN
#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#endif

namespace {

constexpr int kWidth = 1364, kHeight = 1020;

std::string Number(double v, const char* format = "%.4g") {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

struct Views {
  hvector<CVGPerspectiveCameraModel> cameras;
  hvector<CVGPackedArray2D<char>> masks;
};

Views Render(const TestMesh& object, int count) {
  const matfixture::Mesh mesh = optimiserscene::ToFixture(object);
  Views views;
  for (int k = 0; k < count; ++k) {
    const matfixture::Camera c =
        matfixture::LookAtCamera(kWidth, kHeight, 2400, 7.0 + 360.0 * k / count, k % 2 ? 40.0 : 20.0, 0, 3.0);
    matfixture::Scene scene;
    scene.width = kWidth;
    scene.height = kHeight;
    scene.camera = c;
    scene.supersampling = 1;
    matfixture::MeshObject part;
    part.mesh = mesh;
    scene.meshes.push_back(part);
    views.cameras.push_back(matfixture::CameraModelOf(c));
    views.masks.push_back(CVGPackedArray2D<char>(matfixture::RenderScene(scene).mask));
  }
  return views;
}

// A sphere of about `triangles` triangles enclosing the object, decimated
// from a finer one as the driver stores its meshes.
TestMesh Enclosing(std::size_t triangles) {
  TestMesh mesh = Placed(Icosphere(6), 0.32, 0.0, 0.0, 0.35);
  const std::size_t T = mesh.triangles.size(), V = mesh.vertices.size();
  ZELDecimator decimator(static_cast<int>(V - ((T - triangles) >> 1)), 1.0, static_cast<double>(0.1f), false);
  decimator.DisableProgress();
  decimator.Decimate(mesh.vertices, mesh.triangles);
  return mesh;
}

// The iteration's data term, built as the iteration builds it: full
// stiffness along the normal, half in the tangent plane, towards the offset.
void DataTerm(const ZELSmoothMesh& optimiser, const ZELDoubleVectors& normals, const ZELDoubleVectors& X,
              std::vector<ZELPackedSymmetric3>& blocks, std::vector<CVGFixedSizeVector<3>>& targets) {
  const std::size_t n = X.size();
  blocks.assign(n, ZELPackedSymmetric3{});
  targets.assign(n, CVGFixedSizeVector<3>());
  for (std::size_t i = 0; i < n; ++i) {
    const CVGVector3& N = normals[i];
    const double w = optimiser.VertexWeights()[i], o = optimiser.VertexOffsets()[i];
    CVGFixedSizeMatrix<3, 3> M;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) M(r, c) = w * N[r] * N[c] + 0.5 * w * ((r == c ? 1.0 : 0.0) - N[r] * N[c]);
    SetPackedSymmetric3(blocks[i], M);
    targets[i] = X[i] + o * N;
  }
}

#ifdef TAVO_HAVE_EIGEN
// Each vertex's neighbours within `depth` edges (itself included).
std::vector<std::vector<int>> Rings(const hvector<ZELSimpleTriangle>& triangles, std::size_t n, int depth) {
  std::vector<std::set<int>> adjacent(n);
  for (const ZELSimpleTriangle& t : triangles)
    for (int e = 0; e < 3; ++e) {
      adjacent[static_cast<std::size_t>(t[e])].insert(t[(e + 1) % 3]);
      adjacent[static_cast<std::size_t>(t[(e + 1) % 3])].insert(t[e]);
    }
  std::vector<std::vector<int>> rings(n);
  std::vector<int> mark(n, -1);
  for (std::size_t v = 0; v < n; ++v) {
    std::vector<int> front = {static_cast<int>(v)}, all = front;
    mark[v] = static_cast<int>(v);
    for (int d = 0; d < depth; ++d) {
      std::vector<int> next;
      for (int u : front)
        for (int w : adjacent[static_cast<std::size_t>(u)])
          if (mark[static_cast<std::size_t>(w)] != static_cast<int>(v)) {
            mark[static_cast<std::size_t>(w)] = static_cast<int>(v);
            next.push_back(w);
          }
      all.insert(all.end(), next.begin(), next.end());
      front = next;
    }
    rings[v] = all;
  }
  return rings;
}

using SparseMatrix = Eigen::SparseMatrix<double>;

// The smoother's matrix A of this data term, column by column: the product
// with the bi-Laplacian reaches two rings, so columns of vertices more than
// four edges apart never share a row and are probed together (a greedy
// colouring over the four-ring neighbourhoods).
SparseMatrix Assemble(ZELLinearSmoother& smoother, const hvector<ZELSimpleTriangle>& triangles,
                      const std::vector<ZELPackedSymmetric3>& blocks, int& products) {
  const std::size_t n = static_cast<std::size_t>(smoother.VertexCount());
  const std::vector<std::vector<int>> two = Rings(triangles, n, 2), four = Rings(triangles, n, 4);
  std::vector<int> colour(n, -1);
  int colours = 0;
  for (std::size_t v = 0; v < n; ++v) {
    std::vector<bool> taken(static_cast<std::size_t>(colours) + 1, false);
    for (int u : four[v])
      if (colour[static_cast<std::size_t>(u)] >= 0) taken[static_cast<std::size_t>(colour[static_cast<std::size_t>(u)])] = true;
    int c = 0;
    while (taken[static_cast<std::size_t>(c)]) ++c;
    colour[v] = c;
    colours = std::max(colours, c + 1);
  }
  std::vector<Eigen::Triplet<double>> entries;
  std::vector<double> x(3 * n), y(3 * n);
  products = 0;
  for (int c = 0; c < colours; ++c)
    for (int k = 0; k < 3; ++k) {
      std::fill(x.begin(), x.end(), 0.0);
      for (std::size_t v = 0; v < n; ++v)
        if (colour[v] == c) x[3 * v + static_cast<std::size_t>(k)] = 1.0;
      smoother.ApplySystem(x, y, false, blocks, {});
      ++products;
      for (std::size_t v = 0; v < n; ++v) {
        if (colour[v] != c) continue;
        const int column = static_cast<int>(3 * v) + k;
        for (int u : two[v])
          for (int r = 0; r < 3; ++r) {
            const double a = y[3 * static_cast<std::size_t>(u) + static_cast<std::size_t>(r)];
            if (a != 0.0) entries.emplace_back(3 * u + r, column, a);
          }
      }
    }
  SparseMatrix A(static_cast<Eigen::Index>(3 * n), static_cast<Eigen::Index>(3 * n));
  A.setFromTriplets(entries.begin(), entries.end());
  return A;
}

std::string EigenRow(ZELLinearSmoother& smoother, const hvector<ZELSimpleTriangle>& triangles,
                     const std::vector<ZELPackedSymmetric3>& blocks, const Eigen::VectorXd& x0,
                     const Eigen::VectorXd& b, const Eigen::VectorXd& ours, int runs) {
  int products = 0;
  SparseMatrix A;
  const double assembleMs = bench::MedianMs(1, [&] { A = Assemble(smoother, triangles, blocks, products); });
  const SparseMatrix At = A.transpose();
  const double asymmetry = SparseMatrix(A - At).coeffs().cwiseAbs().maxCoeff() / A.coeffs().cwiseAbs().maxCoeff();
  const bool symmetric = asymmetry < 1e-12;
  const SparseMatrix N = symmetric ? A : SparseMatrix(At * A);
  const Eigen::VectorXd rhs = symmetric ? b : Eigen::VectorXd(At * b);
  auto residual = [&](const Eigen::VectorXd& x) { return (A * x - b).norm() / b.norm(); };

  Eigen::VectorXd cgX;
  int cgIterations = 0;
  const double cgMs = bench::MedianMs(runs, [&] {
    Eigen::ConjugateGradient<SparseMatrix, Eigen::Lower | Eigen::Upper> cg;
    cg.setTolerance(1e-10);
    cg.compute(N);
    cgX = cg.solveWithGuess(rhs, x0);
    cgIterations = static_cast<int>(cg.iterations());
  });
  Eigen::VectorXd ldltX;
  // The factorisation fills in heavily (the bi-Laplacian's reach, squared
  // by the normal equations): one run.
  const double ldltMs = bench::MedianMs(1, [&] {
    Eigen::SimplicialLDLT<SparseMatrix> ldlt;
    ldlt.compute(N);
    ldltX = ldlt.solve(rhs);
  });
  return "{\"unknowns\":" + std::to_string(A.rows()) + ",\"nonZeros\":" + std::to_string(A.nonZeros()) +
         ",\"assembleMs\":" + Number(assembleMs, "%.1f") + ",\"products\":" + std::to_string(products) +
         ",\"asymmetry\":" + Number(asymmetry, "%.2e") + ",\"system\":\"" +
         (symmetric ? "A x = b" : "normal equations A^T A x = A^T b") + "\",\"oursResidual\":" +
         Number(residual(ours), "%.2e") + ",\"conjugateGradient\":{\"ms\":" + Number(cgMs, "%.1f") +
         ",\"iterations\":" + std::to_string(cgIterations) + ",\"residual\":" + Number(residual(cgX), "%.2e") +
         "},\"simplicialLDLT\":{\"ms\":" + Number(ldltMs, "%.1f") + ",\"runs\":1,\"residual\":" +
         Number(residual(ldltX), "%.2e") + "}}";
}
#endif

std::string Row(const Views& views, const TestMesh& start, int runs) {
  ZELSmoothMesh optimiser(views.cameras, views.masks, false, 2, false);
  optimiser.SetQuality(1);
  optimiser.InitialiseSnake(start.vertices, start.triangles);
  const ZELSmoothMesh::LengthScale scale = optimiser.ComputeLengthScale(start.vertices);
  const int cameras = optimiser.GetCameraCount();

  // The silhouette check and its key edges.
  ZELDoubleVectors normals;
  ComputeVertexNormals(normals, start.vertices, start.triangles);
  optimiser.ComputeVertexScales(start.vertices, start.triangles);
  const double checkMs =
      bench::MedianMs(runs, [&] { optimiser.CheckSilhouettes(normals, start.vertices, start.triangles); });
  long keyEdges = 0;
  {
    ZELKeyPointDetector detector(1.0, 0.5, 8, 8);
    detector.SetMesh(start.vertices, start.triangles);
    std::vector<ZELEdgeKeyPoints> found;
    for (const CVGPerspectiveCameraModel& camera : optimiser.Cameras()) {
      found.clear();
      detector.FindKeyPoints(&camera, found);
      keyEdges += static_cast<long>(found.size());
    }
  }

  // The solve of the iteration's system.
  ZELDoubleVectors X0;
  ToDoubleVertices(start.vertices, X0);
  std::vector<ZELPackedSymmetric3> blocks;
  std::vector<CVGFixedSizeVector<3>> targets;
  DataTerm(optimiser, normals, X0, blocks, targets);
  ZELDoubleVectors solved;
  const double solveMs = bench::MedianMs(runs, [&] {
    solved = X0;
    ZELLinearSmoother smoother(optimiser.FirstCoefficient(), optimiser.SecondCoefficient(),
                               1.0 / optimiser.ThirdCoefficient(), start.vertices, start.triangles, {});
    smoother.Solve(solved, blocks, targets, false);
  });

  // Whole iterations without the pass (the count skips the fifth).
  const double iterationMs = bench::MedianMs(runs, [&] {
    if (optimiser.IterationCount() % 5 == 4) optimiser.UpdateConvergence(1.0, 1.0);
    hvector<ZELFloatVector3> vertices = start.vertices;
    hvector<ZELSimpleTriangle> triangles = start.triangles;
    optimiser.Iterate(vertices, triangles);
  });

  // The repair pass's parts, each on the lists the part before left.
  const double eps = 0.0001 * scale.s;
  hvector<ZELFloatVector3> repairedVertices;
  hvector<ZELSimpleTriangle> repairedTriangles;
  const double repairMs = bench::MedianMs(runs, [&] {
    ZELDoubleVectors n;
    std::set<int> unstable;
    repairedVertices = start.vertices;
    repairedTriangles = start.triangles;
    FindUnstableVertices(n, repairedVertices, repairedTriangles, unstable);
    ZELDoubleVectors X;
    ToDoubleVertices(repairedVertices, X);
    for (std::size_t i = 0; i < X.size(); ++i) X[i] -= eps * n[i];
    ToFloatVertices(X, repairedVertices);
    ZELFuseMesh fuse(repairedVertices, repairedTriangles, ZELRepairSettings::Optimiser());
    fuse.Fuse(repairedVertices, repairedTriangles, unstable);
    ToDoubleVertices(repairedVertices, X);
    for (std::size_t i = 0; i < X.size() && i < n.size(); ++i) X[i] += eps * n[i];
    ToFloatVertices(X, repairedVertices);
  });
  hvector<ZELFloatVector3> decimatedVertices;
  hvector<ZELSimpleTriangle> decimatedTriangles;
  const double decimationMs = bench::MedianMs(runs, [&] {
    decimatedVertices = repairedVertices;
    decimatedTriangles = repairedTriangles;
    ZELDecimator(0, 0.01 * scale.A, 0.0, true).Decimate(decimatedVertices, decimatedTriangles);
  });
  std::size_t resampledTriangles = 0;
  const double resampleMs = bench::MedianMs(runs, [&] {
    hvector<ZELFloatVector3> vertices = decimatedVertices;
    hvector<ZELSimpleTriangle> triangles = decimatedTriangles;
    ZELDoubleVectors n;
    ComputeVertexNormals(n, vertices, triangles);
    optimiser.Resample(scale.A, scale.B, n, vertices, triangles);
    resampledTriangles = triangles.size();
  });

  std::string json = "{\"triangles\":" + std::to_string(start.triangles.size()) +
                     ",\"vertices\":" + std::to_string(start.vertices.size()) +
                     ",\"cameras\":" + std::to_string(cameras) + ",\"keyEdges\":" + std::to_string(keyEdges) +
                     ",\"iterationSeconds\":" + Number(iterationMs / 1e3) +
                     ",\"checkSeconds\":" + Number(checkMs / 1e3) +
                     ",\"checkMsPerCamera\":" + Number(checkMs / cameras) +
                     ",\"checkMsPerKeyEdge\":" + Number(keyEdges ? checkMs / static_cast<double>(keyEdges) : 0.0) +
                     ",\"solveSeconds\":" + Number(solveMs / 1e3) +
                     ",\"repairPassSeconds\":" + Number((repairMs + decimationMs + resampleMs) / 1e3) +
                     ",\"repairSeconds\":" + Number(repairMs / 1e3) +
                     ",\"decimationSeconds\":" + Number(decimationMs / 1e3) +
                     ",\"resamplingSeconds\":" + Number(resampleMs / 1e3) +
                     ",\"trianglesAfterPass\":" + std::to_string(resampledTriangles);
#ifdef TAVO_HAVE_EIGEN
  // The system's pattern is the mesh's; the cameras change only the data
  // term: compared once per mesh, at 32 cameras.
  if (cameras < 32) {
    json += ",\"eigen\":\"at 32 cameras\"";
  } else {
    const std::size_t n = X0.size();
    Eigen::VectorXd x0(static_cast<Eigen::Index>(3 * n)), b(static_cast<Eigen::Index>(3 * n)),
        ours(static_cast<Eigen::Index>(3 * n));
    const double h = 1.0 / optimiser.ThirdCoefficient();
    for (std::size_t i = 0; i < n; ++i) {
      const double t[3] = {targets[i][0], targets[i][1], targets[i][2]};
      double Bt[3];
      PackedSymmetricTimes(blocks[i], t, Bt);
      for (int c = 0; c < 3; ++c) {
        const auto at = static_cast<Eigen::Index>(3 * i) + c;
        x0[at] = X0[i][c];
        b[at] = X0[i][c] + h * Bt[c];
        ours[at] = solved[i][c];
      }
    }
    ZELLinearSmoother smoother(optimiser.FirstCoefficient(), optimiser.SecondCoefficient(), h, start.vertices,
                               start.triangles, {});
    json += ",\"oursSolveMs\":" + Number(solveMs, "%.1f") + ",\"eigen\":" +
            EigenRow(smoother, start.triangles, blocks, x0, b, ours, runs);
  }
#else
  json += ",\"eigen\":\"not installed\"";
#endif
  return json + "}";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage = "usage: mesh_optimise [RUNS]\nMedians of RUNS runs (default 3) of the mesh optimiser's "
                            "steps on " + std::to_string(kWidth) + " x " + std::to_string(kHeight) +
                            " masks; prints JSON (seconds, milliseconds).\n";
  if (bench::AnswerHelp(argc, argv, usage.c_str())) return 0;
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  if (runs < 1) {
    std::fprintf(stderr, "mesh_optimise: RUNS must be a positive number\n");
    return 2;
  }
  const TestMesh object = Placed(Icosphere(4), 0.3, 0.0, 0.0, 0.35);
  const TestMesh meshes[] = {Enclosing(20000), Enclosing(40000)};
  std::printf("{\"masks\":[%d,%d],\"runs\":%d,\"units\":\"processor time; seconds and milliseconds as named\","
              "\"object\":\"sphere of radius 0.3, meshes enclosing it at radius 0.32\",\"rows\":[\n",
              kWidth, kHeight, runs);
  bool first = true;
  for (const int count : {8, 32}) {
    const Views views = Render(object, count);
    double initialiseMs = 0.0;
    initialiseMs = bench::MedianMs(runs, [&] {
      ZELSmoothMesh optimiser(views.cameras, views.masks, false, 2, false);
      optimiser.InitialiseSnake(meshes[0].vertices, meshes[0].triangles);
    });
    std::printf("%s{\"cameras\":%d,\"initialiseSnakeMsPerImage\":%s}", first ? "" : ",\n", count,
                Number(initialiseMs / count).c_str());
    first = false;
    std::fflush(stdout);
    for (const TestMesh& mesh : meshes) {
      std::printf(",\n%s", Row(views, mesh, runs).c_str());
      std::fflush(stdout);
    }
  }
  std::printf("\n]}\n");
  return 0;
}
