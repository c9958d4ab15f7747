// view_render: the model views' drawing on the offscreen context.
//
// CModelRenderer::Draw frame times (clear, projection, headlight, one draw,
// glFinish) at 1280 x 1024 for spheres of about 4k, 16k and 100k triangles
// in the wireframe, hidden-line, shaded and textured modes (a 1024 x 1024
// map); beside each, the same triangles by one glDrawElements from vertex
// arrays in the same state (the anchor). Then the software frame's read-back
// (glReadPixels, turned the right way up) and its paint with QPainter, and
// CGLTexture::Upload of a 6000 x 4000 photograph in cells (limit 2048) and
// sampled down (2048 x 2048), made afresh and updated in place, in MB/s of
// source pixels. Times are wall-clock medians in milliseconds.

#include <GL/gl.h>
#include <GL/glu.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "BenchScenes.h"
#include "platform/gl/CVGRenderer.h"
#include "views/GLTexture.h"
#include "views/ModelRenderer.h"
#include "views/RenderedModel.h"
#include "views/ViewCamera.h"

namespace {

// This size sets the framebuffer, the viewport, the aspect ratio (1280 / 1024 = 1.25) and the
// read-back and paint images, so a change here reaches all of them together.
constexpr int kViewBenchWidth = 1280;
constexpr int kViewBenchHeight = 1024;

// A sphere as the renderer reads a model: corners with normals and
// spherical texture coordinates, a smooth map.
class ViewBenchSphere : public CRenderedModel {
public:
  ViewBenchSphere(int rings, int segments) {
    bench::UvSphere(
        rings, segments,
        [&](double x, double y, double z) {
          // Only positions are stored. They serve as normals too, which holds because the sphere
          // is centred on the origin with radius 1.
          positions.insert(positions.end(), {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
          // atan2 runs from -pi to pi, so u runs from 0 to 1: the point (1, 0) gets 0.5 and (0, 1)
          // gets 0.75. The line for v takes z from -1..1 to 0..1.
          uvs.push_back(static_cast<float>(0.5 + std::atan2(y, x) / (2.0 * std::acos(-1.0))));
          uvs.push_back(static_cast<float>(0.5 + 0.5 * z));
        },
        [&](int a, int b, int c) { indices.insert(indices.end(), {a, b, c}); });
    map.resize(1024 * 1024 * 3);
    for (int y = 0; y < 1024; ++y)
      for (int x = 0; x < 1024; ++x) {
        std::uint8_t* p = &map[(static_cast<std::size_t>(y) * 1024 + x) * 3];
        // Dividing by 4 brings 0..1023 into 0..255. The third channel keeps the low eight bits of
        // x XOR y, so x = 5, y = 3 gives 6.
        p[0] = static_cast<std::uint8_t>(x / 4);
        p[1] = static_cast<std::uint8_t>(y / 4);
        p[2] = static_cast<std::uint8_t>((x ^ y) & 255);
      }
  }
  // Locking can be empty because nothing here changes the arrays once the constructor has filled
  // them.
  void Lock() override {}
  void Unlock() override {}
  int GetTriangleCount() const override { return static_cast<int>(indices.size() / 3); }
  bool IsTextured() const override { return true; }
  // Looks up three consecutive entries of indices and copies each vertex out. The index i is not
  // checked, so it must lie in 0..GetTriangleCount() - 1.
  void GetTriangle(int i, Corner corners[3]) const override {
    for (int k = 0; k < 3; ++k) {
      const int v = indices[static_cast<std::size_t>(3 * i + k)];
      for (int a = 0; a < 3; ++a) corners[k].position[a] = corners[k].normal[a] = positions[3 * v + a];
      corners[k].texCoord[0] = uvs[2 * v];
      corners[k].texCoord[1] = uvs[2 * v + 1];
    }
  }
  // The pointer leads into map, which the sphere keeps owning, so it is valid only while the
  // sphere lives. Pixels are three bytes with no row padding, 3072 bytes a row.
  const std::uint8_t* GetTexture(int number, int& width, int& height) override {
    if (number != 0) return nullptr;
    width = height = 1024;
    return map.data();
  }
  // Answers 0 for any direction, the one number for which GetTexture returns a map.
  int FindViewDependentTexture(const CVGVector3&, const CVGVector3&, const CVGVector3&) const override { return 0; }
  void GetBoundingBox(CVGVector3& minimum, CVGVector3& maximum) const override {
    minimum = CVGVector3(-1, -1, -1);
    maximum = CVGVector3(1, 1, 1);
  }
  // The line and solid colours are the ones ViewBenchDrawElements sets by hand; change them in
  // both places to keep the two timings comparable.
  void GetLineColour(float c[3]) const override { c[0] = 1, c[1] = 1, c[2] = 0; }
  void GetSolidColour(float c[3]) const override { c[0] = 0.8f, c[1] = 0.6f, c[2] = 0.4f; }
  void GetClipPlaneColour(float c[3]) const override { c[0] = 0.5f, c[1] = 0.5f, c[2] = 1; }

  std::vector<float> positions;
  std::vector<float> uvs;
  std::vector<int> indices;
  std::vector<std::uint8_t> map;
};

class ViewBenchContext : public CVGRenderer {};

// Both timed loops start their frames here, so the clear, projection and light cost the same in
// each and the difference lies in the drawing alone.
void ViewBenchBeginFrame(CModelRenderer& renderer, const CViewCamera& camera) {
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  renderer.SetPerspective(35.0, static_cast<double>(kViewBenchWidth) / kViewBenchHeight, camera.GetEye(),
                          camera.forward);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // OpenGL transforms a light's position by the modelview matrix current when it is set. Setting
  // the light under the identity, before LookAt, keeps it fixed to the eye as a headlight.
  renderer.SetupLight();
  renderer.LookAt(camera);
}

// The anchor: the triangles by one glDrawElements in the state of mode.
void ViewBenchDrawElements(const ViewBenchSphere& sphere, int mode, const CGLTexture* texture) {
  // Saves the server state changed below, such as polygon mode, lighting, colour and texture
  // binding. Client arrays and matrix contents are not covered by it, so they are undone by hand
  // at the end.
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, sphere.positions.data());
  glNormalPointer(GL_FLOAT, 0, sphere.positions.data());
  const GLsizei count = static_cast<GLsizei>(sphere.indices.size());
  if (mode == CModelRenderer::kWireframe) {
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glColor3f(1, 1, 0);
  } else {
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glColor3f(0.8f, 0.6f, 0.4f);
    if (mode == CModelRenderer::kHiddenLine) {
      // The filled pass is pushed slightly back in depth, so that the lines drawn over the same
      // triangles by the last glDrawElements win the depth test instead of breaking up.
      glEnable(GL_POLYGON_OFFSET_FILL);
      glPolygonOffset(1, 1);
      glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, sphere.indices.data());
      glDisable(GL_POLYGON_OFFSET_FILL);
      glDisable(GL_LIGHTING);
      glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    }
    if (mode == CModelRenderer::kTextured && texture) {
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      glTexCoordPointer(2, GL_FLOAT, 0, sphere.uvs.data());
      glEnable(GL_TEXTURE_2D);
      glBindTexture(GL_TEXTURE_2D, texture->GetName());
      glMatrixMode(GL_TEXTURE);
      // Pushed because ApplyTextureMatrix changes the texture matrix. The test after the draw must
      // stay the same as the one above, or push and pop no longer balance.
      glPushMatrix();
      texture->ApplyTextureMatrix();
      glMatrixMode(GL_MODELVIEW);
    }
  }
  glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, sphere.indices.data());
  if (mode == CModelRenderer::kTextured && texture) {
    glMatrixMode(GL_TEXTURE);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  }
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glPopAttrib();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::puts("usage: view_render [RUNS]\nPrints the model renderer's frame times, the software frame's read-back "
              "and paint, and texture upload rates (milliseconds, MB/s).");
    return 0;
  }
  // atoi gives 0 for text that is not a number, and the maximum raises that and negative counts to
  // 1 run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  ViewBenchContext context;
  if (!context.Create()) {
    std::fputs("no offscreen GL context\n", stderr);
    return 1;
  }
  // The context has to be current before the framebuffer is made and before any gl call below.
  context.MakeCurrent();
  if (!context.CreateFramebuffer(kViewBenchWidth, kViewBenchHeight)) {
    std::fputs("no framebuffer\n", stderr);
    return 1;
  }
  glViewport(0, 0, kViewBenchWidth, kViewBenchHeight);
  const char* lp = std::getenv("LP_NUM_THREADS");
  std::printf("renderer %s, GL %s; LP_NUM_THREADS %s, cores %u\n", glGetString(GL_RENDERER), glGetString(GL_VERSION),
              lp ? lp : "(unset)", std::thread::hardware_concurrency());
  std::printf("frame %d x %d, medians of %d runs, milliseconds\n\n", kViewBenchWidth, kViewBenchHeight, runs);

  const char* modeNames[4] = {"wireframe", "hidden-line", "shaded", "textured"};
  // Rings and segments; a sphere has roughly 2 x rings x segments triangles: 4096, 16384 and
  // 99856, slightly fewer where the poles have single triangles.
  const int sizes[3][2] = {{32, 64}, {64, 128}, {158, 316}};
  std::printf("%-10s %-12s %12s %16s\n", "triangles", "mode", "Draw ms", "glDrawElements ms");
  for (const auto& size : sizes) {
    ViewBenchSphere sphere(size[0], size[1]);
    CModelRenderer renderer(&sphere);
    CViewCamera camera;
    camera.SetTarget(CVGVector3(0, 0, 0), 4.0f, 0.1f, -1.0f);
    // The second vector is the eye negated, so the view runs from the eye through the origin,
    // about 3.9 units away.
    camera.LookFrom(CVGVector3(3, -2, 1.5), CVGVector3(-3, 2, -1.5), CVGVector3(0, 0, 1));
    renderer.SetBounds(CVGVector3(-1, -1, -1), CVGVector3(1, 1, 1));
    for (int mode = 0; mode < 4; ++mode) {
      renderer.SetMode(mode, true);
      // The first textured frame uploads the map; frames after it draw.
      ViewBenchBeginFrame(renderer, camera);
      renderer.Draw(camera);
      // Waits for the untimed frame to complete, so its upload cannot run on into the first timed
      // one.
      glFinish();
      // glFinish belongs inside the timing: without it the clock could stop when the commands are
      // queued, not when they are drawn.
      const double drawMs = bench::WallMedianMs(runs, [&] {
        ViewBenchBeginFrame(renderer, camera);
        renderer.Draw(camera);
        glFinish();
      });
      const double anchorMs = bench::WallMedianMs(runs, [&] {
        ViewBenchBeginFrame(renderer, camera);
        ViewBenchDrawElements(sphere, mode, renderer.GetTexture(0));
        glFinish();
      });
      std::printf("%-10d %-12s %12.2f %16.2f\n", sphere.GetTriangleCount(), modeNames[mode], drawMs, anchorMs);
    }
    // Detaches the renderer from the sphere while both still exist and the context is current.
    renderer.SetModel(nullptr);
  }

  // The software frame: read back, turned the right way up, painted.
  QImage readBack(kViewBenchWidth, kViewBenchHeight, QImage::Format_RGBA8888);
  QImage frame;
  // glReadPixels delivers the bottom row first, hence the vertical mirror. The time includes the
  // conversion to RGB32, the format of the window image, so the paint below needs no conversion.
  const double readMs = bench::WallMedianMs(runs, [&] {
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, kViewBenchWidth, kViewBenchHeight, GL_RGBA, GL_UNSIGNED_BYTE, readBack.bits());
    frame = readBack.mirrored(false, true).convertToFormat(QImage::Format_RGB32);
  });
  QImage window(kViewBenchWidth, kViewBenchHeight, QImage::Format_RGB32);
  // The painter is made and destroyed within each run, so beginning and ending the painting are
  // part of the time.
  const double paintMs = bench::WallMedianMs(runs, [&] {
    QPainter painter(&window);
    painter.drawImage(QPointF(0, 0), frame);
  });
  std::printf("\nsoftware frame %d x %d: read-back %.2f ms, paint %.2f ms\n", kViewBenchWidth, kViewBenchHeight,
              readMs, paintMs);

  // Uploads of a 6000 x 4000 photograph.
  const int pw = 6000, ph = 4000;
  std::vector<std::uint8_t> photo(static_cast<std::size_t>(pw) * ph * 3);
  // Takes bits 24 to 31 of the product, which spreads varied byte values over the image; i = 1
  // gives 158.
  for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  const double megabytes = static_cast<double>(photo.size()) / 1e6;
  std::printf("\nupload of %d x %d (%.0f MB): MB/s\n", pw, ph, megabytes);
  for (bool cells : {true, false}) {
    CGLTexture::UploadParams params;
    params.rowLength = pw;
    params.height = ph;
    params.pixels = photo.data();
    params.maximumSize = 2048;
    params.cellsAllowed = cells;
    CGLTexture texture;
    // Releasing first makes each run create its textures again. The last run leaves them in place,
    // and the update timing below depends on that, so the order of the two matters.
    const double freshMs = bench::WallMedianMs(std::max(3, runs / 3), [&] {
      texture.Release();
      texture.Upload(params);
      glFinish();
    });
    const double updateMs = bench::WallMedianMs(std::max(3, runs / 3), [&] {
      texture.Upload(params);
      glFinish();
    });
    // Rates count source bytes even when the image is sampled down: 72 MB in 36 ms would print as
    // 2000 MB/s.
    std::printf("%-12s %d cells of %d: fresh %.0f MB/s (%.1f ms), update %.0f MB/s (%.1f ms)\n",
                cells ? "in cells" : "sampled down", static_cast<int>(texture.GetCells().size()),
                texture.GetTextureWidth(), megabytes / freshMs * 1e3, freshMs, megabytes / updateMs * 1e3, updateMs);
    // Textures go while their context is still current; ReleaseContext comes after the loop.
    texture.Release();
  }
  context.ReleaseContext();
  return 0;
}
