// texture_builder: the weight map of one 1364 x 1020 view and the texture
// builder's visibility count, on spheres of about 20k, 100k and 400k
// triangles.
//
// Per sphere: ZELCameraWeightMap::Setup at subsampling 1 and 3, in total and
// per step (triangle weights, visibility classes, edge image, distance ramp
// with blur, suppression and chamfer ramp); ZELTexturer::CountVisibleTriangles
// for a target on the same view. No library does these steps; printed beside
// them from the same run: one depth-only pass of the mesh (the floor) and a
// CPU z-buffer counting every triangle's visible pixel centres on the view.
// Times are wall-clock medians in ms (llvmpipe renders on its own threads:
// LP_NUM_THREADS and the core count are printed).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "BenchScenes.h"
#include "imaging/ZELBlurAndSubsampleOp.h"
#include "imaging/subsampler/CVGGaussianKernel.h"
#include "mesh/ZELArrayTriangulation.h"
#include "platform/gl/GLCanvas.h"
#include "tests/support/CpuZBuffer.h"
#include "texture/ZELCameraWeightMap.h"
#include "texture/ZELPerspTexModel.h"
#include "texture/ZELTexturer.h"
#include "texture/ZELWeightFilters.h"

namespace {

// A sphere of radius 1 at the origin, outward counter-clockwise triangles.
ZELArrayTriangulation* Sphere(int rings, int segments) {
  hvector<ZELFloatVector3> v;
  hvector<ZELSimpleTriangle> t;
  bench::UvSphere(
      rings, segments,
      [&](double x, double y, double z) {
        v.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
      },
      [&](int a, int b, int c) { t.push_back(ZELSimpleTriangle(a, b, c)); });
  return new ZELArrayTriangulation(v, t);
}

double Ms(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void DrawMesh(ZELTextureRenderModel& model, const ZELTriangulation& mesh) {
  model.BeginTriangles();
  ZELTriple<CVGPoint3D> p;
  for (int k = 0; k < mesh.GetTriangleCount(); ++k) {
    mesh.GetTrianglePoints(k, p);
    model.DrawTriangleWithId(p[0], p[1], p[2], k);
  }
  model.EndTriangles();
}

}  // namespace

int main() {
  const char* lp = std::getenv("LP_NUM_THREADS");
  std::printf("LP_NUM_THREADS %s, cores %u\n", lp ? lp : "(unset)", std::thread::hardware_concurrency());
  const int W = 1364, H = 1020;
  EnsureGLCanvas(W, H);
  const CVGPerspectiveCameraModel camera = bench::LookAtCamera(W, H);
  const double density = (1500 / 2.0) * (1500 / 2.0);  // focal over the nearest depth, squared

  const int sizes[3][2] = {{100, 100}, {224, 224}, {448, 448}};
  for (const auto& size : sizes) {
    ZELArrayTriangulation* mesh = Sphere(size[0], size[1]);
    const int n = mesh->GetTriangleCount();
    std::vector<float> areas;
    ComputeTriangleAreas(*mesh, areas);
    ZELPerspTexModel model(camera, W, H, 2.0, 5.0, 1.0);
    const int runs = n > 150000 ? 1 : 3;

    const double floorMs = bench::WallMedianMs(5, [&] {
      model.BeginDepthOnly();
      model.Clear();
      DrawMesh(model, *mesh);
    });

    for (const int S : {1, 3}) {
      std::vector<double> total, weights, visibility, edges, ramp;
      for (int r = 0; r < runs; ++r) {
        auto a = std::chrono::steady_clock::now();
        ZELCameraWeightMap whole(density, 0.05, S, 0);
        whole.Setup(model, 2.0, 1.5, *mesh, areas);
        total.push_back(Ms(a));

        // The same steps one by one.
        ZELCameraWeightMap map(density, 0.05, S, 0);
        map.triangleWeights.assign(static_cast<std::size_t>(n), 0.0f);
        map.triangleFlags.assign(static_cast<std::size_t>(n), 0);
        a = std::chrono::steady_clock::now();
        map.RenderTriangleWeights(model, *mesh, areas);
        weights.push_back(Ms(a));
        a = std::chrono::steady_clock::now();
        map.ClassifyVisibility(model, *mesh);
        visibility.push_back(Ms(a));
        a = std::chrono::steady_clock::now();
        map.RenderEdgeImage(model, *mesh);
        edges.push_back(Ms(a));
        a = std::chrono::steady_clock::now();
        DistanceRampSubsample(map.edgeImage, map.edgeDistanceMask, 1, 3, S, 0, 0);
        if (S > 1) {
          ZELGreyImage blurred;
          ZELBlurAndSubsampleOp(0, 0, S, CVGGaussianKernel(S, S)).ApplyGreyMasked(map.weightImage, map.edgeDistanceMask, blurred);
          map.finalWeights = blurred;
        } else {
          map.finalWeights = map.weightImage;
        }
        map.SuppressNearEdges();
        ChamferRamp(map.finalWeights, std::max(1, static_cast<int>(8.0 / S + 0.5)));
        ramp.push_back(Ms(a));
      }
      std::printf("weight map %d triangles, S = %d: Setup %.1f ms (weights %.1f, visibility %.1f, edges %.1f, "
                  "blur and ramp %.1f)\n",
                  n, S, Median(total), Median(weights), Median(visibility), Median(edges), Median(ramp));
    }

    ZELTexturer texturer(mesh);
    ZELTexturer::IndexWeightList list;
    const double countMs = bench::WallMedianMs(runs, [&] { texturer.CountVisibleTriangles(&model, list); });

    double window[12];
    model.GetWindowProjection(window);
    const double cpuMs = bench::WallMedianMs(runs, [&] {
      CpuZBuffer zbuffer(model.GetZoomedWidth(), model.GetZoomedHeight());
      ZELTriple<CVGPoint3D> p;
      for (int k = 0; k < n; ++k) {
        mesh->GetTrianglePoints(k, p);
        CpuWindowTriangle w{};
        for (int i = 0; i < 3; ++i) {
          const CVGPoint3D& X = p[i];
          const double u = window[0] * X.x + window[3] * X.y + window[6] * X.z + window[9];
          const double v = window[1] * X.x + window[4] * X.y + window[7] * X.z + window[10];
          w.w[i] = window[2] * X.x + window[5] * X.y + window[8] * X.z + window[11];
          w.x[i] = u / w.w[i];
          w.y[i] = v / w.w[i];
        }
        const double area = (w.x[1] - w.x[0]) * (w.y[2] - w.y[0]) - (w.y[1] - w.y[0]) * (w.x[2] - w.x[0]);
        if (area < 0) zbuffer.Draw(w, k);
      }
      (void)zbuffer.Counts(n);
    });
    std::printf("visibility count %d triangles: CountVisibleTriangles %.1f ms (%zu visible); depth-only pass "
                "%.2f ms; CPU z-buffer count %.1f ms\n",
                n, countMs, list.size(), floorMs, cpuMs);
    delete mesh;
  }
  return 0;
}
