// render_models: the texture render models on the offscreen canvas.
//
// Visibility weighting through a 1364 x 1020 camera view (a depth pass, then
// GetTriangleWeight for every triangle) on spheres of about 10k, 50k and
// 200k triangles, in triangles tested per second; beside it, in the same
// run, one depth-only pass of the mesh (the floor) and a CPU z-buffer
// counting every triangle's visible pixel centres on the same view (a CPU
// reference), with the largest difference between the two counts. Then a
// textured pass of the 10k sphere into a 768 x 768 map from a 4000 x 3000
// source (drawn in tiles) and from a 1024 x 768 source, in milliseconds.
// Times are wall-clock medians (llvmpipe renders on its own threads).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "BenchScenes.h"
#include "platform/gl/GLCanvas.h"
#include "tests/support/CpuZBuffer.h"
#include "texture/ZELMapTexModel.h"
#include "texture/ZELPerspTexModel.h"

namespace {

struct Mesh {
  std::vector<CVGPoint3D> vertices;
  std::vector<std::array<int, 3>> triangles;
};

// A sphere of radius 1 at the origin, outward counter-clockwise triangles.
Mesh Sphere(int rings, int segments) {
  Mesh m;
  bench::UvSphere(
      rings, segments, [&](double x, double y, double z) { m.vertices.emplace_back(x, y, z); },
      [&](int a, int b, int c) { m.triangles.push_back({a, b, c}); });
  return m;
}

void DrawMesh(ZELTextureRenderModel& model, const Mesh& mesh) {
  model.BeginTriangles();
  for (std::size_t k = 0; k < mesh.triangles.size(); ++k) {
    const auto& t = mesh.triangles[k];
    model.DrawTriangleWithId(mesh.vertices[t[0]], mesh.vertices[t[1]], mesh.vertices[t[2]], static_cast<int>(k));
  }
  model.EndTriangles();
}

ZELColourImage Source(int width, int height) {
  ZELColourImage image(width, height);
  for (int y = 0; y < height; ++y) {
    auto* row = image.Row(y);
    for (int x = 0; x < width; ++x)
      row[x] = CVGPixelOf<CVGRGBCl, char>(static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(y * 3),
                                          static_cast<std::uint8_t>(x ^ y));
  }
  return image;
}

}  // namespace

int main() {
  const char* lp = std::getenv("LP_NUM_THREADS");
  std::printf("LP_NUM_THREADS %s, cores %u\n", lp ? lp : "(unset)", std::thread::hardware_concurrency());
  const int W = 1364, H = 1020;
  EnsureGLCanvas(W, H);
  const CVGPerspectiveCameraModel camera = bench::LookAtCamera(W, H);

  const int sizes[3][2] = {{50, 100}, {112, 224}, {224, 448}};
  for (const auto& size : sizes) {
    const Mesh mesh = Sphere(size[0], size[1]);
    const int n = static_cast<int>(mesh.triangles.size());
    ZELPerspTexModel model(camera, W, H, 1.0, 6.0, 1.0);

    const double floorMs = bench::WallMedianMs(5, [&] {
      model.BeginDepthOnly();
      model.Clear();
      DrawMesh(model, mesh);
    });
    std::vector<int> glCounts(static_cast<std::size_t>(n));
    const double weightMs = bench::WallMedianMs(n > 60000 ? 1 : 3, [&] {
      model.BeginDepthOnly();
      model.Clear();
      DrawMesh(model, mesh);
      model.BeginVisibilityPass();
      for (int k = 0; k < n; ++k) {
        const auto& t = mesh.triangles[static_cast<std::size_t>(k)];
        model.GetTriangleWeight(mesh.vertices[t[0]], mesh.vertices[t[1]], mesh.vertices[t[2]], k, 1.0);
      }
    });
    // The visible counts once more, for the comparison.
    model.BeginDepthOnly();
    model.Clear();
    DrawMesh(model, mesh);
    model.BeginVisibilityPass();
    for (int k = 0; k < n; ++k) {
      const auto& t = mesh.triangles[static_cast<std::size_t>(k)];
      GreyImagePair pair;
      int visible = 0, occluded = 0;
      model.GetOcclusionInfo(mesh.vertices[t[0]], mesh.vertices[t[1]], mesh.vertices[t[2]], k, pair, visible,
                             occluded);
      glCounts[static_cast<std::size_t>(k)] = visible;
    }

    double window[12];
    model.GetWindowProjection(window);
    std::vector<int> cpuCounts;
    const double cpuMs = bench::WallMedianMs(3, [&] {
      CpuZBuffer zbuffer(model.GetZoomedWidth(), model.GetZoomedHeight());
      for (int k = 0; k < n; ++k) {
        const auto& t = mesh.triangles[static_cast<std::size_t>(k)];
        CpuWindowTriangle w{};
        for (int i = 0; i < 3; ++i) {
          const CVGPoint3D& X = mesh.vertices[t[i]];
          const double u = window[0] * X.x + window[3] * X.y + window[6] * X.z + window[9];
          const double v = window[1] * X.x + window[4] * X.y + window[7] * X.z + window[10];
          w.w[i] = window[2] * X.x + window[5] * X.y + window[8] * X.z + window[11];
          w.x[i] = u / w.w[i];
          w.y[i] = v / w.w[i];
        }
        // Front faces only, as the depth pass culls back faces.
        const double area = (w.x[1] - w.x[0]) * (w.y[2] - w.y[0]) - (w.y[1] - w.y[0]) * (w.x[2] - w.x[0]);
        if (area < 0) zbuffer.Draw(w, k);
      }
      cpuCounts = zbuffer.Counts(n);
    });
    int largestDifference = 0;
    for (int k = 0; k < n; ++k)
      largestDifference = std::max(largestDifference, std::abs(glCounts[static_cast<std::size_t>(k)] -
                                                               cpuCounts[static_cast<std::size_t>(k)]));
    std::printf(
        "visibility %d triangles: weighting %.1f ms (%.0f tests/s); depth-only pass %.2f ms; "
        "CPU z-buffer %.1f ms; largest visible-count difference %d px\n",
        n, weightMs, n / (weightMs / 1000.0), floorMs, cpuMs, largestDifference);
  }

  // Textured passes into a 768 x 768 map: each triangle of the 10k sphere
  // gets a 7-texel cell.
  const Mesh mesh = Sphere(50, 100);
  auto corners = std::make_shared<ZELTriangleCornerMap>();
  for (std::size_t k = 0; k < mesh.triangles.size(); ++k) {
    const double x = static_cast<double>(k % 109) * 7, y = static_cast<double>(k / 109) * 7;
    ZELTriple<CVGPoint2D> t;
    t[0] = CVGPoint2D(x + 0.5, y + 0.5);
    t[1] = CVGPoint2D(x + 6.5, y + 0.5);
    t[2] = CVGPoint2D(x + 0.5, y + 6.5);
    (*corners)[static_cast<int>(k)] = t;
  }
  ZELSTLMapTexModel map(768, 768, corners);
  for (const auto& source : {std::pair<int, int>{4000, 3000}, std::pair<int, int>{1024, 768}}) {
    const ZELColourImage image = Source(source.first, source.second);
    const CVGPerspectiveCameraModel sourceCamera = bench::LookAtCamera(source.first, source.second);
    const double ms = bench::WallMedianMs(5, [&] {
      map.SetCameraSourceImage(image, sourceCamera);
      map.Clear();
      DrawMesh(map, mesh);
    });
    std::printf("textured pass %zu triangles into 768 x 768 from %d x %d%s: %.1f ms\n", mesh.triangles.size(),
                source.first, source.second, source.first > 1024 ? " (tiles)" : "", ms);
  }
  std::printf("embree: not built (no Embree package on this machine)\n");
  return 0;
}
