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
  const double pi = std::acos(-1.0);
  v.push_back({0, 0, 1});
  for (int i = 1; i < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      const double theta = pi * i / rings, phi = 2 * pi * j / segments;
      v.push_back({static_cast<float>(std::sin(theta) * std::cos(phi)),
                   static_cast<float>(std::sin(theta) * std::sin(phi)), static_cast<float>(std::cos(theta))});
    }
  v.push_back({0, 0, -1});
  const int south = static_cast<int>(v.size()) - 1;
  auto ring = [segments](int i, int j) { return 1 + (i - 1) * segments + (j % segments); };
  for (int j = 0; j < segments; ++j) t.push_back(ZELSimpleTriangle(0, ring(1, j), ring(1, j + 1)));
  for (int i = 1; i + 1 < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      t.push_back(ZELSimpleTriangle(ring(i, j), ring(i + 1, j), ring(i + 1, j + 1)));
      t.push_back(ZELSimpleTriangle(ring(i, j), ring(i + 1, j + 1), ring(i, j + 1)));
    }
  for (int j = 0; j < segments; ++j) t.push_back(ZELSimpleTriangle(south, ring(rings - 1, j + 1), ring(rings - 1, j)));
  return new ZELArrayTriangulation(v, t);
}

CVGPerspectiveCameraModel Camera(int width, int height) {
  // At (0, -3.2, 1.2) looking at the origin, image up along +z.
  const CVGVector3 eye(0, -3.2, 1.2);
  CVGVector3 f(-eye.x, -eye.y, -eye.z);
  f /= f.Length();
  CVGVector3 x = Cross(CVGVector3(0, 0, 1), f);
  x /= x.Length();
  const CVGVector3 y = Cross(f, x);
  const CVGVector3 rows[3] = {x, y, f};
  double R[9], t[3];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) R[r + 3 * c] = rows[r][c];
    t[r] = -rows[r].Dot(eye);
  }
  return CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(R, t),
                                   CVGIntrinsicMatrix(1500, 1500, width / 2.0, height / 2.0));
}

double Ms(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
}

template <class F>
double MedianMs(int runs, F f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = std::chrono::steady_clock::now();
    f();
    t.push_back(Ms(a));
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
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
  const CVGPerspectiveCameraModel camera = Camera(W, H);
  const double density = (1500 / 2.0) * (1500 / 2.0);  // focal over the nearest depth, squared

  const int sizes[3][2] = {{100, 100}, {224, 224}, {448, 448}};
  for (const auto& size : sizes) {
    ZELArrayTriangulation* mesh = Sphere(size[0], size[1]);
    const int n = mesh->GetTriangleCount();
    std::vector<float> areas;
    ComputeTriangleAreas(*mesh, areas);
    ZELPerspTexModel model(camera, W, H, 2.0, 5.0, 1.0);
    const int runs = n > 150000 ? 1 : 3;

    const double floorMs = MedianMs(5, [&] {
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
    const double countMs = MedianMs(runs, [&] { texturer.CountVisibleTriangles(&model, list); });

    double window[12];
    model.GetWindowProjection(window);
    const double cpuMs = MedianMs(runs, [&] {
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
