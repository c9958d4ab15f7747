// texture_merge: merging 14 photographs of a 50k-triangle sphere into one
// texture map and completing it, at photographs of 800 x 600 and of
// 1364 x 1020 (the working copy of a 12-megapixel photograph), into maps of
// 768 x 768 and 1600 x 1600.
//
// Per case: ms per merged view, in total and per step (the region cut,
// weight map, equalisation, blur and subsample, the two renders with the
// band difference, the weight projection and the blender adds); ms per quick
// fill; ms of the final fill with its six orthographic views apart from the
// rest (pull-push and arithmetic). No library does these steps; printed
// beside them from the same run: one copy of the map (the floor of any
// per-texel pass) and one depth-only pass of the mesh through one view (the
// floor of any render). Times are wall-clock medians in ms (llvmpipe renders
// on its own threads: LP_NUM_THREADS and the core count are printed).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "BenchScenes.h"
#include "core/CVGRandom.h"
#include "mesh/ZELArrayTriangulation.h"
#include "platform/gl/GLCanvas.h"
#include "texture/ZELMapTexModel.h"
#include "texture/ZELPerspTexModel.h"
#include "texture/ZELTexturer.h"

namespace {

using RGB = CVGPixelOf<CVGRGBCl, char>;

double Ms(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A camera at eye looking at the origin, z up, focal f, principal point at
// the image centre.
class Input : public ZELTexturerImageInputAPI {
public:
  CVGPerspectiveCameraModel GetCamera(int i) override { return cameras.at(static_cast<std::size_t>(i)); }
  CVGGenericImage2D GetMask(int) override { return CVGGenericImage2D(); }
  CVGGenericImage2D GetColourImage(int) override { return photo; }
  std::vector<CVGPerspectiveCameraModel> cameras;
  CVGGenericImage2D photo;
};

}  // namespace

int main() {
  const char* lp = std::getenv("LP_NUM_THREADS");
  std::printf("LP_NUM_THREADS %s, cores %u\n", lp ? lp : "(unset)", std::thread::hardware_concurrency());

  // About 50k triangles.
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
  bench::UvSphere(
      126, 200,
      [&](double x, double y, double z) {
        vertices.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
      },
      [&](int a, int b, int c) { triangles.push_back(ZELSimpleTriangle(a, b, c)); });
  const ZELArrayTriangulation mesh(vertices, triangles);
  const int n = mesh.GetTriangleCount();
  std::printf("sphere of %d triangles, 14 views\n", n);

  const int photoSizes[2][2] = {{800, 600}, {1364, 1020}};
  for (const auto& size : photoSizes) {
    const int W = size[0], H = size[1];
    Input input;
    for (int k = 0; k < 14; ++k) {
      const double az = (k < 12 ? 30.0 * k : 15.0 + 180.0 * (k - 12)) * std::acos(-1.0) / 180.0;
      const double el = (k < 12 ? 25.0 : 70.0) * std::acos(-1.0) / 180.0;
      const CVGVector3 eye(4 * std::cos(el) * std::cos(az), 4 * std::cos(el) * std::sin(az), 4 * std::sin(el));
      input.cameras.push_back(bench::LookAtOrigin(eye, W, H, 1.2 * W));
    }
    CVGMemoryArray2D<RGB> photo(W, H);
    RGB* p = photo.begin();
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        p[static_cast<std::size_t>(y) * W + x] =
            RGB(static_cast<std::uint8_t>(x * 255 / W), static_cast<std::uint8_t>(y * 255 / H),
                static_cast<std::uint8_t>(((x / 16 + y / 16) % 2) * 120 + 60));
    input.photo = photo;
    std::vector<int> views(14);
    for (int i = 0; i < 14; ++i) views[static_cast<std::size_t>(i)] = i;

    for (const int mapSize : {768, 1600}) {
      // One triangle per cell, half a texel inside.
      auto corners = std::make_shared<ZELTriangleCornerMap>();
      const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
      const double cell = static_cast<double>(mapSize) / columns;
      for (int t = 0; t < n; ++t) {
        const double x = (t % columns) * cell, y = (t / columns) * cell;
        ZELTriple<CVGPoint2D> c;
        c[0] = CVGPoint2D(x + 0.25, y + 0.25);
        c[1] = CVGPoint2D(x + cell - 0.25, y + 0.25);
        c[2] = CVGPoint2D(x + 0.25, y + cell - 0.25);
        (*corners)[t] = c;
      }
      CVGRandom::Seed(1);
      ZELTexturer texturer(&input, views.data(), views.data() + views.size(), &mesh, mapSize, false, 25, false);
      ZELTexturer::TargetList targets;
      targets.push_back(new ZELSTLMapTexModel(mapSize, mapSize, corners));
      texturer.SetTextureModels(targets);
      if (!texturer.BuildTextures()) {
        std::printf("nothing to merge\n");
        return 1;
      }
      std::vector<double> total, load, weights, equalise, blur, render, project, add, quick;
      bool more = true;
      while (more) {
        more = texturer.MergeImages();
        const ZELTexturer::MergeRecord& r = texturer.LastMerge();
        total.push_back(r.totalMs);
        load.push_back(r.loadMs);
        weights.push_back(r.weightMapMs);
        equalise.push_back(r.equaliseMs);
        blur.push_back(r.blurMs);
        render.push_back(r.renderMs);
        project.push_back(r.projectMs);
        add.push_back(r.addMs);
        if (more) {
          const auto a = std::chrono::steady_clock::now();
          texturer.InterpolateTextureMap(false);
          quick.push_back(Ms(a));
        }
      }
      const auto a = std::chrono::steady_clock::now();
      texturer.InterpolateTextureMap(true);
      const double finalMs = Ms(a);
      const double viewsMs = texturer.LastViewsMs();

      // Floors: one copy of the map; one depth-only pass through one view.
      const ZELTexturer::RGBImage map = texturer.GetTextureMaps().at(0);
      std::vector<double> copies;
      for (int i = 0; i < 9; ++i) {
        ZELTexturer::RGBImage copy(map.Width(), map.Height());
        const auto b = std::chrono::steady_clock::now();
        std::memcpy(copy.begin(), map.cbegin(), sizeof(RGB) * static_cast<std::size_t>(map.Width()) * map.Height());
        copies.push_back(Ms(b));
      }
      std::vector<double> depth;
      {
        ZELPerspTexModel view(input.cameras[0], W, H, 2.0, 6.0, 1.0);
        for (int i = 0; i < 5; ++i) {
          const auto b = std::chrono::steady_clock::now();
          view.BeginDepthOnly();
          view.Clear();
          view.BeginTriangles();
          ZELTriple<CVGPoint3D> q;
          for (int k = 0; k < n; ++k) {
            mesh.GetTrianglePoints(k, q);
            view.DrawTriangleWithId(q[0], q[1], q[2], k);
          }
          view.EndTriangles();
          ZELGreyImage ids;
          view.ReadIndexImage(ids);
          depth.push_back(Ms(b));
        }
      }
      std::printf(
          "photo %dx%d map %d: per view %.1f ms (LoadROI %.1f, weight map %.1f, equalisation %.1f, blur and "
          "subsample %.1f, two renders %.1f, ProjectWeights %.1f, blender adds %.1f); quick fill %.1f ms; final fill "
          "%.1f ms (six views %.1f, the rest with pull-push %.1f); floors: map copy %.2f ms, depth-only pass %.1f ms\n",
          W, H, mapSize, Median(total), Median(load), Median(weights), Median(equalise), Median(blur), Median(render),
          Median(project), Median(add), Median(quick), finalMs, viewsMs, finalMs - viewsMs, Median(copies),
          Median(depth));
      std::fflush(stdout);
    }
  }
  ReleaseGLCanvas();
  return 0;
}
