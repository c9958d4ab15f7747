#include "texture/ZELCameraWeightMap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGThreadPool.h"
#include "core/Trace.h"
#include "imaging/ZELBlurAndSubsampleOp.h"
#include "imaging/subsampler/CVGGaussianKernel.h"
#include "mesh/ZELTriangulation.h"
#include "platform/gl/GLCanvas.h"
#include "texture/ZELMapTexModel.h"
#include "texture/ZELWeightFilters.h"

namespace {

using GreyPixel = CVGPixelOf<CVGItCl, char>;

std::uint8_t At(const ZELGreyImage& image, int x, int y) { return image.ConstRow(y)[x].value; }

bool SameSize(const ZELGreyImage& a, const ZELGreyImage& b) {
  return a.Width() == b.Width() && a.Height() == b.Height();
}

// Draws triangle t of the mesh; returns its corners.
ZELTriple<CVGPoint3D> Draw(ZELTextureRenderModel& model, const ZELTriangulation& mesh, int t) {
  ZELTriple<CVGPoint3D> p;
  mesh.GetTrianglePoints(t, p);
  model.DrawTriangleWithId(p[0], p[1], p[2], t);
  return p;
}

// The occlusion tests of triangles 0 .. n - 1 of the mesh; with
// partlyHiddenMasksOnly, only partly hidden triangles get their masks. With
// fromDepth, a view model answers from one read-back of its depth.
void TestOcclusion(ZELTextureRenderModel& model, const ZELTriangulation& mesh, int n,
                   std::vector<ZELOcclusionResult>& tests, bool partlyHiddenMasksOnly, bool fromDepth) {
  std::vector<ZELTriangleCorners> triangles(static_cast<std::size_t>(std::max(0, n)));
  // Each triangle's entry is its own: filled in bands on the pool.
  CVGParallelRows(n, static_cast<std::size_t>(std::max(0, n)) * 16, [&](int begin, int end) {
    ZELTriple<CVGPoint3D> p;
    for (int t = begin; t < end; ++t) {
      mesh.GetTrianglePoints(t, p);
      ZELTriangleCorners& c = triangles[static_cast<std::size_t>(t)];
      c.p[0] = p[0];
      c.p[1] = p[1];
      c.p[2] = p[2];
      c.key = t;
    }
  });
  if (auto* view = dynamic_cast<ZELGLLinearTexModel*>(&model); view != nullptr && fromDepth)
    view->GetOcclusionInfoFromDepth(triangles, tests, partlyHiddenMasksOnly);
  else
    model.GetOcclusionInfoForTriangles(triangles, tests, partlyHiddenMasksOnly);
}

// Grey level 1 of a grazing triangle that still faces the view.
constexpr double kGrazingWeight = 1.01 / 255;

// The tiles of a map that drawn triangles may have reached, so that a
// triangle drawn in 0 afterwards can be left out where it would only draw
// over the cleared 0. A map model draws texel point (x, y) at canvas column
// x and row height - y, so boxes in texel space bound what a triangle
// covers; each box is widened by two texels, and boxes beyond the map are
// clamped to its edge tiles, which keeps overlaps. Targets that are not map
// models draw every triangle.
class ReachedTiles {
public:
  explicit ReachedTiles(ZELTextureRenderModel& target) : map(dynamic_cast<ZELMapTexModel*>(&target)) {
    if (map == nullptr) return;
    columns = std::max(1, map->GetWidth() / kTile + 1);
    rows = std::max(1, map->GetHeight() / kTile + 1);
    reached.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0);
  }

  void Mark(const ZELTriple<CVGPoint3D>& p, int t) {
    int box[4];
    if (map == nullptr || !Tiles(p, t, box)) return;
    for (int y = box[2]; y <= box[3]; ++y)
      for (int x = box[0]; x <= box[1]; ++x) reached[Cell(x, y)] = 1;
  }

  // False only for a triangle that cannot change the map: clear of every
  // tile reached, or without a finite position (not drawn at all).
  bool MayChange(const ZELTriple<CVGPoint3D>& p, int t) {
    if (map == nullptr) return true;
    int box[4];
    if (!Tiles(p, t, box)) return false;
    for (int y = box[2]; y <= box[3]; ++y)
      for (int x = box[0]; x <= box[1]; ++x)
        if (reached[Cell(x, y)] != 0) return true;
    return false;
  }

private:
  static constexpr int kTile = 8;

  std::size_t Cell(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(x);
  }
  int Clamp(double v, int count) const {
    return static_cast<int>(std::clamp(std::floor(v / kTile), 0.0, static_cast<double>(count - 1)));
  }
  // The tile box [x0, x1] x [y0, y1]; false for a triangle the map does not
  // draw (no position, or one that is not finite).
  bool Tiles(const ZELTriple<CVGPoint3D>& p, int t, int box[4]) {
    CVGPoint2D q[3];
    if (!map->ProjectToTexture(t, p[0], p[1], p[2], q)) return false;
    for (const CVGPoint2D& c : q)
      if (!std::isfinite(c.x) || !std::isfinite(c.y)) return false;
    box[0] = Clamp(std::min({q[0].x, q[1].x, q[2].x}) - 2.0, columns);
    box[1] = Clamp(std::max({q[0].x, q[1].x, q[2].x}) + 2.0, columns);
    box[2] = Clamp(std::min({q[0].y, q[1].y, q[2].y}) - 2.0, rows);
    box[3] = Clamp(std::max({q[0].y, q[1].y, q[2].y}) + 2.0, rows);
    return true;
  }

  ZELMapTexModel* map;
  int columns = 0;
  int rows = 0;
  std::vector<std::uint8_t> reached;
};

}  // namespace

void ZELCameraWeightMap::StartView(ZELGLLinearTexModel& model, const ZELTriangulation& mesh) {
  model.GetWindowProjection(windowProjection);
  zoom = model.GetZoom();
  const std::size_t n = static_cast<std::size_t>(std::max(0, mesh.GetTriangleCount()));
  triangleWeights.assign(n, 0.0f);
  triangleFlags.assign(n, 0);
  footprints.clear();
  visibleTriangleList = hvector<int>();
}

void ZELCameraWeightMap::Setup(ZELGLLinearTexModel& model, double blurScale, double padScale,
                               const ZELTriangulation& mesh, const std::vector<float>& areas) {
  if (subsampling < 1 || gridOrigin < 0) throw CVGException("bad weight grid");
  const double z = model.GetZoom();
  const double blurSize = blurScale * z;
  const double padSize = padScale * z + subsampling;
  if (!std::isfinite(blurSize) || !std::isfinite(padSize) || blurSize < 0 || padSize > 1e6 || blurSize > 1e6)
    throw CVGException("bad weight map scale");
  StartView(model, mesh);

  RenderTriangleWeights(model, mesh, areas);
  ClassifyVisibility(model, mesh);
  ThresholdImage(weightImage, hasWeightMask, 0, 1, 0);

  const int ipad = std::max(1, static_cast<int>(padSize) - 1);
  const int iramp = std::max(1, static_cast<int>(4 * blurSize / subsampling + 0.5));

  RenderEdgeImage(model, mesh);
  DistanceRampSubsample(edgeImage, edgeDistanceMask, 1, ipad, subsampling, gridOrigin, 0);
  if (subsampling > 1) {
    const CVGGaussianKernel kernel(subsampling, subsampling);
    GreyImage blurred;
    ZELBlurAndSubsampleOp(gridOrigin, gridOrigin, subsampling, kernel)
        .ApplyGreyMasked(weightImage, edgeDistanceMask, blurred);
    finalWeights = blurred;
  } else {
    finalWeights = weightImage;
  }
  SuppressNearEdges();
  ChamferRamp(finalWeights, iramp);
  Trace("iramp %d, ipad %d, blurSize %f padSize %f, iblur %d", iramp, ipad, blurSize, padSize, subsampling);
  finalized = false;
}

void ZELCameraWeightMap::SetupForMesh(ZELGLLinearTexModel& model, double blurScale, double padScale,
                                      const ZELTriangulation& mesh) {
  std::vector<float> areas;
  ComputeTriangleAreas(mesh, areas);
  Setup(model, blurScale, padScale, mesh, areas);
}

void ZELCameraWeightMap::RenderTriangleWeights(ZELTextureRenderModel& model, const ZELTriangulation& mesh,
                                               const std::vector<float>& areas) {
  const int n = static_cast<int>(triangleFlags.size());
  if (areas.size() < triangleFlags.size()) throw CVGException("triangle areas do not match the mesh");
  model.BeginDepthOnly();
  model.Clear();
  // Each triangle's weight and flags are its own: computed in bands on the
  // pool.
  CVGParallelRows(n, static_cast<std::size_t>(std::max(0, n)) * 16, [&](int begin, int end) {
    ZELTriple<CVGPoint3D> p;
    for (int t = begin; t < end; ++t) {
      const double area = areas[static_cast<std::size_t>(t)];
      unsigned char& flags = triangleFlags[static_cast<std::size_t>(t)];
      flags = static_cast<unsigned char>(flags & StateBits);
      // A triangle without area has no magnification: weight 0, not front.
      if (!(area > 0)) {
        triangleWeights[static_cast<std::size_t>(t)] = 0.0f;
        continue;
      }
      mesh.GetTrianglePoints(t, p);
      bool front = false;
      const double w = model.GetProjectedArea(p[0], p[1], p[2], t, front, area);
      triangleWeights[static_cast<std::size_t>(t)] = static_cast<float>(w);
      if (front) flags = static_cast<unsigned char>(flags | Front);
    }
  });

  model.BeginTriangles();
  for (int t = 0; t < n; ++t) {
    if (!IsFront(t)) continue;
    const double e = std::abs(triangleWeights[static_cast<std::size_t>(t)] / maxWeight);
    double weight;
    if (e < weightOffset) {
      triangleFlags[static_cast<std::size_t>(t)] &= static_cast<unsigned char>(~Front);
      weight = e > 0 ? kGrazingWeight : 0.0;
    } else {
      weight = (e - weightOffset + kGrazingWeight) / (1 - weightOffset + kGrazingWeight);
    }
    triangleWeights[static_cast<std::size_t>(t)] = static_cast<float>(weight);
    model.SetGreyColour(weight);
    Draw(model, mesh, t);
  }
  model.EndTriangles();
  model.ReadIndexImage(weightImage);

  if (SameSize(backgroundMask, weightImage)) {
    Trace("applying background mask!");
    const GreyPixel* m = backgroundMask.cbegin();
    GreyPixel* w = weightImage.begin();
    const std::size_t count = static_cast<std::size_t>(weightImage.Width()) * static_cast<std::size_t>(weightImage.Height());
    for (std::size_t i = 0; i < count; ++i)
      if (m[i].value != 0) w[i].value = 0;
  }
}

void ZELCameraWeightMap::ClassifyVisibility(ZELTextureRenderModel& model, const ZELTriangulation& mesh) {
  const int n = static_cast<int>(triangleFlags.size());
  model.BeginVisibilityPass();
  std::vector<ZELOcclusionResult> tests;
  TestOcclusion(model, mesh, n, tests, true, true);
  for (int t = 0; t < n; ++t) {
    ZELOcclusionResult& test = tests[static_cast<std::size_t>(t)];
    int state = Unseen;
    if (test.visible > 0) state = test.occluded > 0 ? PartlyHidden : FullySeen;
    if (!IsFront(t)) {
      if (state == PartlyHidden) state = Unseen;
      else if (state == FullySeen) triangleFlags[static_cast<std::size_t>(t)] |= Front;
    }
    SetState(t, state);
    if (state == PartlyHidden) footprints[t] = std::move(test.pair);
  }
}

void ZELCameraWeightMap::ClassifyChangedVisibility(ZELTextureRenderModel& model, const ZELTriangulation& mesh,
                                                   const GreyImage& changed) {
  const int n = static_cast<int>(triangleFlags.size());
  model.BeginVisibilityPass();
  std::vector<ZELOcclusionResult> tests;
  TestOcclusion(model, mesh, n, tests, false, false);
  for (int t = 0; t < n; ++t) {
    GreyImagePair& pair = tests[static_cast<std::size_t>(t)].pair;
    const int occluded = tests[static_cast<std::size_t>(t)].occluded;
    // Visible pixels that changed and carry weight.
    int counted = 0;
    const int fw = pair.visibleMask.Width(), fh = pair.visibleMask.Height();
    for (int y = 0; y < fh; ++y)
      for (int x = 0; x < fw; ++x) {
        const int vx = pair.footprintX + x, vy = pair.footprintY + y;
        if (vx < 0 || vy < 0 || vx >= changed.Width() || vy >= changed.Height()) continue;
        if (At(pair.visibleMask, x, y) != 0 && At(changed, vx, vy) != 0 && At(weightImage, vx, vy) != 0) ++counted;
      }
    int state = Unseen;
    if (counted > 0) state = occluded > 0 ? PartlyHidden : FullySeen;
    if (!IsFront(t)) {
      if (state == PartlyHidden) state = Unseen;
      else if (state == FullySeen) triangleFlags[static_cast<std::size_t>(t)] |= Front;
    }
    SetState(t, state);
    if (state == PartlyHidden) footprints[t] = std::move(pair);
  }
}

void ZELCameraWeightMap::RenderEdgeImage(ZELTextureRenderModel& model, const ZELTriangulation& mesh) {
  const int n = static_cast<int>(triangleFlags.size());
  model.BeginDepthTestedDrawing();
  model.ClearToColour(0xFFFFFF);
  model.SetColour(0);
  model.BeginLines(3);
  ZELTriple<CVGPoint3D> p;
  for (int t = 0; t < n; ++t) {
    if (!IsFront(t)) continue;
    mesh.GetTrianglePoints(t, p);
    for (int k = 0; k < 3; ++k) {
      const int m = mesh.GetNeighbour(t, k);
      if (m < 0 || m >= n || !IsFront(m) || State(m) == Unseen) model.DrawLine(p[k], p[(k + 1) % 3]);
    }
  }
  model.EndLines();
  model.ReadIndexImage(edgeImage);
}

void ZELCameraWeightMap::SuppressNearEdges() {
  const int W = finalWeights.Width(), H = finalWeights.Height();
  for (int i = 0; i < H; ++i) {
    GreyPixel* row = finalWeights.Row(i);
    const int vy = gridOrigin + i * subsampling;
    for (int j = 0; j < W; ++j) {
      const int vx = gridOrigin + j * subsampling;
      const bool weighted = vx < weightImage.Width() && vy < weightImage.Height() && At(weightImage, vx, vy) != 0;
      if (!weighted) {
        row[j].value = 0;
      } else if (j < edgeDistanceMask.Width() && i < edgeDistanceMask.Height()) {
        row[j].value = std::min(row[j].value, At(edgeDistanceMask, j, i));
      }
    }
  }
}

void ZELCameraWeightMap::SetupForChangedPixels(ZELGLLinearTexModel& model, const ZELTriangulation& mesh,
                                               const GreyImage& changed) {
  if (subsampling != 1) throw CVGException("subsampling not yet implemented");
  StartView(model, mesh);
  std::vector<float> areas;
  ComputeTriangleAreas(mesh, areas);
  RenderTriangleWeights(model, mesh, areas);
  if (!SameSize(changed, weightImage)) throw CVGException("changed image of the wrong size");

  DilateValue(1, 0, weightImage, weightImage);
  RankFilter3x3(1, weightImage, weightImage, 4);
  DilateValue(3, 1, weightImage, weightImage);
  FillBorder(2, 0, weightImage);
  const GreyPixel* c = changed.cbegin();
  GreyPixel* w = weightImage.begin();
  const std::size_t count = static_cast<std::size_t>(weightImage.Width()) * static_cast<std::size_t>(weightImage.Height());
  for (std::size_t i = 0; i < count; ++i) {
    // Levels 1 and 2 (grazing triangles and their growth) go.
    const int v = std::max(0, static_cast<int>(w[i].value) - 2);
    w[i].value = v != 0 ? c[i].value : 0;
  }
  ThresholdImage(weightImage, hasWeightMask, 0, 1, 0);
  ClassifyChangedVisibility(model, mesh, changed);
  finalWeights = weightImage;
  Finalize();
}

hvector<int> ZELCameraWeightMap::GetVisibleTriangles() {
  if (visibleTriangleList.empty()) {
    const int n = static_cast<int>(triangleFlags.size());
    for (int t = 0; t < n; ++t)
      if (State(t) != Unseen) visibleTriangleList.push_back(t);
  }
  return visibleTriangleList;
}

void ZELCameraWeightMap::Finalize() {
  finalized = true;
  const int W = finalWeights.Width(), H = finalWeights.Height();
  for (auto it = footprints.begin(); it != footprints.end();) {
    GreyImagePair& entry = it->second;
    int x = entry.footprintX, y = entry.footprintY;
    GreyImage grid;
    FootprintToGrid(entry.visibleMask, x, y, subsampling, gridOrigin, grid);
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(x + grid.Width() - 1, W - 1), y1 = std::min(y + grid.Height() - 1, H - 1);
    bool any = false;
    GreyImage cut;
    if (x1 >= x0 && y1 >= y0) {
      cut = GreyImage(x1 - x0 + 1, y1 - y0 + 1);
      for (int r = y0; r <= y1; ++r) {
        GreyPixel* out = cut.Row(r - y0);
        for (int c = x0; c <= x1; ++c) {
          const std::uint8_t v = At(grid, c - x, r - y) != 0 ? At(finalWeights, c, r) : 0;
          out[c - x0].value = v;
          any = any || v != 0;
        }
      }
    }
    if (any) {
      entry.visibleMask = cut;
      entry.footprintX = x0;
      entry.footprintY = y0;
      ++it;
    } else {
      SetState(it->first, Unseen);
      it = footprints.erase(it);
    }
  }
}

void ZELCameraWeightMap::ProjectWeights(ZELTextureRenderModel& map, const ZELTriangulation& mesh, GreyImage& out) {
  if (!finalized) Finalize();
  // Into weight-grid cells: S x windowProjection.
  const double s = subsampling, o = gridOrigin;
  double Pw[12];
  for (int c = 0; c < 4; ++c) {
    const double* W = windowProjection + 3 * c;
    Pw[3 * c + 0] = (W[0] - o * W[2]) / s;
    Pw[3 * c + 1] = (W[1] - o * W[2]) / s;
    Pw[3 * c + 2] = W[2];
  }
  const int n = static_cast<int>(triangleFlags.size());
  DeleteGLTexture();
  map.SetProjectedSourceGreyImage(finalWeights, Pw);
  map.Clear();
  ReachedTiles reached(map);
  map.BeginTriangles();
  for (int t = 0; t < n; ++t)
    if (State(t) == FullySeen) reached.Mark(Draw(map, mesh, t), t);
  map.EndTriangles();

  // One batch per partly hidden triangle, each with its own source in a
  // fresh texture: black beyond the triangle's weights wherever its
  // footprint lies, and no upload waits for the drawing of the batches
  // before it, as an upload into a texture still being drawn from must.
  // The read-back below waits for them all; every so many batches the
  // drawing is handed on, so that the deleted textures do not pile up.
  constexpr int kBatchesPerFlush = 128;
  int batches = 0;
  for (const auto& [t, entry] : footprints) {
    if (++batches % kBatchesPerFlush == 0) FlushGLCanvas();
    const int x = entry.footprintX, y = entry.footprintY;
    double Pf[12];
    for (int c = 0; c < 4; ++c) {
      Pf[3 * c + 0] = Pw[3 * c + 0] - x * Pw[3 * c + 2];
      Pf[3 * c + 1] = Pw[3 * c + 1] - y * Pw[3 * c + 2];
      Pf[3 * c + 2] = Pw[3 * c + 2];
    }
    DeleteGLTexture();
    map.SetProjectedSourceGreyImage(entry.visibleMask, Pf);
    map.BeginTriangles();
    reached.Mark(Draw(map, mesh, t), t);
    map.EndTrianglesWithoutWaiting();
  }

  // The unseen triangles in 0, each where it may meet a seen one's texels.
  map.BeginDepthOnly();
  map.SetGreyColour(0);
  map.BeginTriangles();
  ZELTriple<CVGPoint3D> p;
  for (int t = 0; t < n; ++t) {
    if (State(t) != Unseen) continue;
    mesh.GetTrianglePoints(t, p);
    if (reached.MayChange(p, t)) map.DrawTriangleWithId(p[0], p[1], p[2], t);
  }
  map.EndTriangles();
  // Into the caller's image: a body it shares with another handle is copied
  // first, so nothing else sees the new weights.
  map.ReadIndexImage(out);
}

void ZELCameraWeightMap::ModulateWeights(GreyImage a) {
  const int W = std::min(finalWeights.Width(), a.Width());
  const int H = std::min(finalWeights.Height(), a.Height());
  for (int y = 0; y < H; ++y) {
    GreyPixel* row = finalWeights.Row(y);
    const GreyPixel* m = a.ConstRow(y);
    for (int x = 0; x < W; ++x) {
      const double v = m[x].value;
      const double w = v / 255 * row[x].value;
      int value = w < 0 ? 0 : w > 255 ? 255 : static_cast<int>(w);
      if (m[x].value != 0) value = std::min(255, value + 32);
      row[x].value = static_cast<std::uint8_t>(value);
    }
  }
}
