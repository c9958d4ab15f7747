/*
 * Lets the texture builder run on data made in the test itself. A test fills the input's views,
 * hands the input's address to a texturer with a range of view numbers, and each request of the
 * texturer then indexes that vector. Surfaces start as double-precision meshes and are converted
 * last, so edits to a mesh must come before the conversion. The recording target gives fixed
 * answers and counts visibility passes in itself, but its deletion through a pointer, so that
 * count outlives it.
 */
#pragma once
// Pieces of the texture-builder tests: photographs served from memory through
// the image-input interface, meshes as triangulations, and a target that
// records what is done to it.

#include <memory>
#include <vector>

#include "RenderModelFixture.h"
#include "mesh/ZELArrayTriangulation.h"
#include "texture/ZELTextureData.h"
#include "texture/ZELTexturer.h"

// One photograph: its camera, colour image (no body: a missing photograph)
// and mask (no body: no mask).
struct MemoryView {
  CVGPerspectiveCameraModel camera;
  CVGGenericImage2D photo;
  CVGGenericImage2D mask;
};

// The index is a position in views. A number past the end throws std::out_of_range, and so does a
// negative one, which the cast turns into a huge value.
class MemoryInput : public ZELTexturerImageInputAPI {
public:
  CVGPerspectiveCameraModel GetCamera(int i) override { return views.at(static_cast<std::size_t>(i)).camera; }
  CVGGenericImage2D GetMask(int i) override { return views.at(static_cast<std::size_t>(i)).mask; }
  CVGGenericImage2D GetColourImage(int i) override {
    ++colourCalls;
    return views.at(static_cast<std::size_t>(i)).photo;
  }

  std::vector<MemoryView> views;
  int colourCalls = 0;
};

// Coordinates are rounded to float here, so a test that needs exact agreement with the texturer
// reads vertices back from the surface, not from the mesh.
inline std::unique_ptr<ZELArrayTriangulation> MakeSurface(const Mesh& mesh) {
  hvector<ZELFloatVector3> v;
  for (const CVGPoint3D& p : mesh.vertices)
    v.push_back({static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
  hvector<ZELSimpleTriangle> t;
  for (const auto& c : mesh.triangles) t.push_back(ZELSimpleTriangle(c[0], c[1], c[2]));
  return std::make_unique<ZELArrayTriangulation>(v, t);
}

// Appends an axis-aligned box with outward, counter-clockwise faces.
inline void AddBox(Mesh& mesh, const CVGPoint3D& lo, const CVGPoint3D& hi) {
  // Taken before the corners are added, so a second box starts at 8 and its first face uses 8, 10,
  // 11 and 9.
  const int base = static_cast<int>(mesh.vertices.size());
  // The bits of k choose the corner: k = 5 gives hi.x, lo.y, hi.z.
  for (int k = 0; k < 8; ++k)
    mesh.vertices.emplace_back((k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z);
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : faces) {
    mesh.triangles.push_back({base + f[0], base + f[1], base + f[2]});
    mesh.triangles.push_back({base + f[0], base + f[2], base + f[3]});
  }
}

// A target that records calls; every triangle weighs 1.
class RecordingTarget : public ZELTextureRenderModel {
public:
  RecordingTarget(int width, int height, int* deletions) : width(width), height(height), deletions(deletions) {}
  ~RecordingTarget() override {
    if (deletions != nullptr) ++*deletions;
  }
  void Clear() override {}
  void ClearToColour(int) override {}
  void SetSourceGreyImage(const ZELGreyImage&) override {}
  void SetSourceColourImage(const ZELColourImage&) override {}
  void SetProjectedSourceGreyImage(const ZELGreyImage&, const double*) override {}
  void SetProjectedSourceColourImage(const ZELColourImage&, const double*) override {}
  void BeginSolidColour(int) override {}
  void BeginDepthOnly() override {}
  void BeginDepthTestedDrawing() override {}
  void BeginTriangles() override {}
  void SetGreyColour(double) override {}
  void SetColour(int) override {}
  void DrawTexturedTriangle(const CVGPoint3D&, const CVGPoint3D&, const CVGPoint3D&, const CVGPoint2D&,
                            const CVGPoint2D&, const CVGPoint2D&, int) override {}
  void DrawTriangleWithId(const CVGPoint3D&, const CVGPoint3D&, const CVGPoint3D&, int) override {}
  void EndTriangles() override {}
  void BeginLines(int) override {}
  void DrawLine(const CVGPoint3D&, const CVGPoint3D&) override {}
  void EndLines() override {}
  void ReadColourImage(ZELColourImage&) override {}
  void ReadIndexImage(ZELGreyImage&) override {}
  void BeginVisibilityPass() override { ++visibilityPasses; }
  double GetTriangleWeight(const CVGPoint3D&, const CVGPoint3D&, const CVGPoint3D&, int, double) override {
    return 1.0;
  }
  // Succeeds with the three corners in one point, so a caller gets finite coordinates but a
  // triangle without area.
  bool ProjectToTexture(int, const CVGPoint3D&, const CVGPoint3D&, const CVGPoint3D&, CVGPoint2D out[3]) override {
    for (int k = 0; k < 3; ++k) out[k] = CVGPoint2D(0, 0);
    return true;
  }
  void ProjectToImage(int, const CVGPoint3D&, const CVGPoint3D&, const CVGPoint3D&, CVGPoint2D out[3]) override {
    for (int k = 0; k < 3; ++k) out[k] = CVGPoint2D(0, 0);
  }
  bool IsLinear() override { return false; }
  double GetZoom() override { return 1.0; }
  int GetWidth() override { return width; }
  int GetHeight() override { return height; }

  int visibilityPasses = 0;

private:
  int width, height;
  // Not owned; may be null, otherwise the counter must outlive the target.
  int* deletions;
};
