// image_space: the model's coverage rendered in image space.
//
// RenderTriangleIds through a camera view of the whole photograph at
// 1364 x 1020 and 4000 x 3000, for spheres of about 50k and 200k triangles
// filling most of the view (canvas and render model made once, the steady
// state of repeated renders); RenderVisibilityImage of the same view, which
// also makes and releases the canvas and crops to the model's box. Beside
// them in the same run, when OpenCV's imgproc is installed, cv::fillConvexPoly
// of the same front-facing triangles, projected once beforehand, into an
// 8-bit image of the same size (a CPU floor). Times are wall-clock medians in
// milliseconds (llvmpipe renders on its own threads).
//
// ZEL::MaskImageFromModel of a working-size (1364 x 1020) image with a stored
// mask and the 50k-triangle sphere, at the default DECIMATION_THRESHOLD 2
// (coverage render, two box filters and the mask packed back).
//
// ZEL::MergeViewIntoTexture of a 4000 x 3000 photograph (read from a BMP
// file each time, with a stored mask) into a 2048 x 2048 map over the
// 50k-triangle sphere laid out one triangle per grid cell: photograph
// scaled to the canvas, weight map, projection into the map, blending,
// growing the map's gutters and filling its gaps.

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchScenes.h"
#include "engine/ZEL.h"
#include "engine/ZELTexturedLoad.h"
#include "imaging/CVGImageIO.h"
#include "platform/gl/GLCanvas.h"
#include "texture/ZELMapTexModel.h"
#include "texture/ZELTextureStage.h"
#include "texture/ZELPerspTexModel.h"

#ifdef TAVO_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

struct Mesh {
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
};

Mesh Sphere(int rings, int segments) {
  Mesh m;
  bench::UvSphere(
      rings, segments,
      [&](double x, double y, double z) {
        m.vertices.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
      },
      [&](int a, int b, int c) { m.triangles.push_back({a, b, c}); });
  return m;
}

// The bench camera with its focal length scaled so that the sphere takes the
// same share of every image size.
CVGPerspectiveCameraModel Camera(int width, int height) {
  CVGPerspectiveCameraModel camera = bench::LookAtCamera(width, height);
  const double f = 1500.0 * width / 1364.0;
  camera.SetIntrinsics(CVGIntrinsicMatrix(f, f, width / 2.0, height / 2.0));
  return camera;
}

long Covered(const CVGMemoryArray2D<char>& image) {
  long n = 0;
  for (const auto* p = image.cbegin(); p != image.cend(); ++p) n += p->value == 0;
  return n;
}

}  // namespace

int main() {
  const char* lp = std::getenv("LP_NUM_THREADS");
  std::printf("LP_NUM_THREADS %s, cores %u; wall-clock medians in ms\n", lp ? lp : "(unset)",
              std::thread::hardware_concurrency());
#ifndef TAVO_HAVE_OPENCV
  std::printf("cv::fillConvexPoly: skipped (OpenCV's imgproc is not installed)\n");
#endif
  const int sizes[2][2] = {{1364, 1020}, {4000, 3000}};
  const int spheres[2][2] = {{125, 200}, {250, 400}};  // 49.8k and 199.6k triangles
  for (const auto& sphere : spheres) {
    const Mesh mesh = Sphere(sphere[0], sphere[1]);
    const int n = static_cast<int>(mesh.triangles.size());
    for (const auto& size : sizes) {
      const int W = size[0], H = size[1];
      const CVGPerspectiveCameraModel camera = Camera(W, H);

      EnsureGLCanvas(W, H);
      CVGMemoryArray2D<char> out(W, H);
      double idsMs = 0;
      long covered = 0;
      {
        ZELPerspTexModel model(camera, W, H, 0.01, 100.0, 1.0);
        RenderTriangleIds(&model, mesh.vertices, mesh.triangles, out, 1, 0);  // warm-up
        idsMs = bench::WallMedianMs(7, [&] {
          RenderTriangleIds(&model, mesh.vertices, mesh.triangles, out, 1, 0);
        });
        covered = Covered(out);
      }
      ReleaseGLCanvas();
      const double visibilityMs = bench::WallMedianMs(5, [&] {
        RenderVisibilityImage(camera, W, H, mesh.vertices, mesh.triangles, out, 1, 0);
      });
      std::printf("%d triangles at %d x %d: RenderTriangleIds %.1f ms (%ld px covered); "
                  "RenderVisibilityImage (canvas made and released) %.1f ms (%ld px)",
                  n, W, H, idsMs, covered, visibilityMs, Covered(out));
#ifdef TAVO_HAVE_OPENCV
      // The same triangles, front faces only (the render model culls back
      // faces), 8 fractional bits.
      std::vector<std::array<cv::Point, 3>> polygons;
      const CVGPoint3D C = camera.CameraCentre();
      for (const ZELSimpleTriangle& t : mesh.triangles) {
        CVGVector3 corner[3];
        std::array<cv::Point, 3> q;
        for (int k = 0; k < 3; ++k) {
          const ZELFloatVector3& v = mesh.vertices[static_cast<std::size_t>(t[k])];
          corner[k] = CVGVector3(v.x, v.y, v.z);
          const CVGPoint2D p = camera.Project(CVGPoint3D(v.x, v.y, v.z));
          q[k] = cv::Point(static_cast<int>(std::lround((p.x - 0.5) * 256)),
                           static_cast<int>(std::lround((p.y - 0.5) * 256)));
        }
        // Outward normals (counter-clockwise from outside) facing the camera.
        const CVGVector3 normal = Cross(corner[1] - corner[0], corner[2] - corner[0]);
        if (normal.Dot(C.Vector() - corner[0]) > 0) polygons.push_back(q);
      }
      cv::Mat image(H, W, CV_8UC1);
      const double fillMs = bench::WallMedianMs(7, [&] {
        image.setTo(1);
        for (const auto& q : polygons) cv::fillConvexPoly(image, q.data(), 3, cv::Scalar(0), cv::LINE_8, 8);
      });
      std::printf("; cv::fillConvexPoly (%zu front faces) %.1f ms (%d px covered)", polygons.size(), fillMs,
                  H * W - cv::countNonZero(image));
#endif
      std::printf("\n");
    }
  }
  {
    const int W = 1364, H = 1020;
    const Mesh mesh = Sphere(125, 200);
    ZEL engine;
    ZELPrivateData& d = engine.Data();
    ZELInstallTextureStage(d);
    engine.AddImage("view.jpg");
    d.imageWidth = W;
    d.imageHeight = H;
    d.cameras[0] = Camera(W, H);
    d.flags[0] |= ZELPrivateData::CameraSolved | ZELPrivateData::HasMask;
    CVGMemoryArray2D<char> mask(W, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) mask.Row(y)[x].value = (x > W / 5 && x < 4 * W / 5) ? 0 : 1;
    const ZELPrivateData::PackedMask stored(mask);
    d.vertices = mesh.vertices;
    d.triangles = mesh.triangles;
    d.hasModel = true;
    engine.SetDecimationThreshold(2.0);
    const double ms = bench::WallMedianMs(5, [&] {
      d.masks[0] = stored;
      engine.MaskImageFromModel(0);
    });
    std::printf("MaskImageFromModel %d x %d, %zu triangles, threshold 2: %.1f ms\n", W, H, mesh.triangles.size(), ms);
  }
  {
    const int W = 4000, H = 3000, side = 2048;
    const Mesh mesh = Sphere(125, 200);
    const int n = static_cast<int>(mesh.triangles.size());
    ZEL engine;
    ZELPrivateData& d = engine.Data();
    ZELInstallTextureStage(d);
    // A photograph with a colour ramp, saved where the engine reads it.
    const std::filesystem::path photo =
        std::filesystem::temp_directory_path() / ("tavo-bench-paste-" + std::to_string(getpid()) + ".bmp");
    {
      ZELPrivateData::RGBImage image(W, H);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          image.Row(y)[x] = {static_cast<std::uint8_t>(x * 255 / W), static_cast<std::uint8_t>(y * 255 / H), 90};
      CVGImageIO::SaveBMP(image, photo.string().c_str());
    }
    engine.AddImage(photo.string().c_str());
    d.imageWidth = W;
    d.imageHeight = H;
    d.cameras[0] = Camera(W, H);
    d.flags[0] |= ZELPrivateData::CameraSolved | ZELPrivateData::HasMask;
    CVGMemoryArray2D<char> mask(W, H);
    d.masks[0] = ZELPrivateData::PackedMask(mask);
    d.vertices = mesh.vertices;
    d.triangles = mesh.triangles;
    d.hasModel = true;
    d.textured = true;
    d.toneCorrectTexture = false;
    // One triangle per cell of a square grid on the map.
    auto corners = std::make_shared<ZELTriangleCornerMap>();
    const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    const double cell = static_cast<double>(side) / columns;
    for (int t = 0; t < n; ++t) {
      const double x = (t % columns) * cell, y = (t / columns) * cell;
      ZELTriple<CVGPoint2D> c;
      c[0] = CVGPoint2D(x + 1, y + 1);
      c[1] = CVGPoint2D(x + cell - 1, y + 1);
      c[2] = CVGPoint2D(x + 1, y + cell - 1);
      (*corners)[t] = c;
    }
    ZELPrivateData::RGBImage map(side, side);
    for (auto& p : map) p = {128, 128, 128};
    d.textureMaps.push_back(map);
    d.AddTextureRenderModel(ZELMakeOwned<ZELTextureRenderModel, ZELSTLMapTexModel>(side, side, corners));
    d.textureMapSize = d.BuildTextureArrays();
    const double ms = bench::WallMedianMs(3, [&] { engine.MergeViewIntoTexture(0); });
    int cw = 0, ch = 0;
    GetGLCanvasSize(cw, ch);
    std::printf("MergeViewIntoTexture %d x %d photograph into a %d x %d map, %d triangles (canvas %d x %d): %.1f ms\n",
                W, H, side, side, n, cw, ch, ms);
    std::filesystem::remove(photo);
  }
  return 0;
}
