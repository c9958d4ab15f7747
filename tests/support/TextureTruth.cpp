/*
 * Builds a grid layout for a mesh, paints the ideal texture map for it and measures a finished map
 * against the known scene. Texture coordinates are in texels of the layout's frame, whose rows run
 * opposite to the stored image rows, so reads go through one flipping accessor and painting
 * applies the same flip. Measuring first decides from the views' triangle images which triangles
 * are seen and which are seen well. Those flags then choose the texels for the albedo error and
 * stuck cells, and the cells compared with their neighbours. Last, the photographs are predicted
 * from the map for the PSNR. Mesh, layout and triangle images must number the triangles alike.
 */
#include "tests/support/TextureTruth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

namespace texturetruth {

namespace {

using P3 = std::array<double, 3>;

const P3& Vtx(const matfixture::Mesh& mesh, int v) { return mesh.vertices[static_cast<std::size_t>(v)]; }

// Unit normal by the right-hand rule: it points to the side from which corners 0, 1, 2 run
// anticlockwise. Measure relies on that side being the outer one, because it takes a negative
// cosine as a face turned away. The corners must not lie in one line, since the cross product is
// divided by its own length.
P3 Normal(const matfixture::Mesh& mesh, int t) {
  const auto& c = mesh.triangles[static_cast<std::size_t>(t)];
  const P3& a = Vtx(mesh, c[0]);
  const P3& b = Vtx(mesh, c[1]);
  const P3& d = Vtx(mesh, c[2]);
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
  double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  return {n[0] / l, n[1] / l, n[2] / l};
}

P3 Centroid(const matfixture::Mesh& mesh, int t) {
  const auto& c = mesh.triangles[static_cast<std::size_t>(t)];
  P3 s{0, 0, 0};
  for (int k = 0; k < 3; ++k)
    for (int a = 0; a < 3; ++a) s[static_cast<std::size_t>(a)] += Vtx(mesh, c[static_cast<std::size_t>(k)])[static_cast<std::size_t>(a)] / 3;
  return s;
}

// The texel centres of triangle t at least margin texels inside its cell
// triangle, with their barycentric coordinates (a on corner 1, b on 2).
template <class F>
void ForTexels(const ZELTriangleCornerMap& corners, int t, double margin, F&& f) {
  // Both coordinates are divided by the horizontal leg, so this holds only for cell triangles with
  // equal legs along the axes, as GridLayout makes them.
  const ZELTriple<CVGPoint2D>& c = corners.at(t);
  const double side = c[1].x - c[0].x;
  for (int ty = static_cast<int>(c[0].y); ty < static_cast<int>(c[2].y); ++ty)
    for (int tx = static_cast<int>(c[0].x); tx < static_cast<int>(c[1].x); ++tx) {
      const double a = (tx + 0.5 - c[0].x) / side, b = (ty + 0.5 - c[0].y) / side;
      const double m = margin / side;
      // The slanted side needs a larger bound: a + b falls short of 1 by sqrt(2) times the
      // distance over the leg, and 1.5 is just above sqrt(2). With a leg of 28 and a margin of
      // 1.5, m is 0.054, so the first column (a = 0.5 / 28) is dropped and the second (a = 1.5 /
      // 28) is kept.
      if (a < m || b < m || a + b > 1 - 1.5 * m) continue;
      f(tx, ty, a, b);
    }
}

// Intervals along an edge, not points: Measure takes k / 8 for k = 1 to 7, so seven points, and
// leaves out both end vertices.
constexpr int kEdgeSamples = 8;

// The texel of triangle t's cell at the point `along` the way from mesh
// vertex a to mesh vertex b, moved 2 texels towards the cell's third corner.
std::array<double, 3> EdgeTexel(const RGBImage& map, const ZELTriangleCornerMap& corners, int t,
                                const std::array<int, 3>& triangle, int a, int b, double along) {
  const ZELTriple<CVGPoint2D>& c = corners.at(t);
  // Finds which cell corner belongs to each mesh vertex by index. Two triangles can list a shared
  // edge in opposite orders, so the corner numbers of one cannot be used for the other.
  int ia = 0, ib = 0, ic = 0;
  for (int k = 0; k < 3; ++k) {
    if (triangle[static_cast<std::size_t>(k)] == a) ia = k;
    else if (triangle[static_cast<std::size_t>(k)] == b) ib = k;
    else ic = k;
  }
  const CVGPoint2D& A = c[ia];
  const CVGPoint2D& B = c[ib];
  const CVGPoint2D& C = c[ic];
  const double ex = B.x - A.x, ey = B.y - A.y;
  const double height = std::fabs(ex * (C.y - A.y) - ey * (C.x - A.x)) / std::sqrt(ex * ex + ey * ey);
  // Going the fraction 2 / height towards C moves the point exactly 2 texels off the edge,
  // whatever the slant. For a leg of 28 the height is 28 and the fraction 0.071; for the slanted
  // side the height is 19.8 and the fraction 0.101. The cap of 0.5 keeps the point at most halfway
  // to C in tiny cells, for instance at height 3, where 2 / 3 would go past the middle.
  const double towards = std::min(0.5, 2.0 / height);
  const double x = (1 - towards) * (A.x + along * ex) + towards * C.x;
  const double y = (1 - towards) * (A.y + along * ey) + towards * C.y;
  const int tx = std::clamp(static_cast<int>(std::floor(x)), 0, map.Width() - 1);
  const int ty = std::clamp(static_cast<int>(std::floor(y)), 0, map.Height() - 1);
  const auto p = TexelAt(map, tx, ty);
  return {static_cast<double>(p.r), static_cast<double>(p.g), static_cast<double>(p.b)};
}

}  // namespace

RGBImage PaintAlbedo(const matfixture::Mesh& mesh, const Layout& layout, const matfixture::Albedo& albedo) {
  RGBImage map(layout.mapSize, layout.mapSize);
  map.Fill(CVGPixelOf<CVGRGBCl, char>(0, 0, 0));
  // Rounds to nearest: the half is added before the cast truncates, so 71.6 becomes 72. The clamp
  // keeps the value in range for the cast.
  auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); };
  for (int t = 0; t < static_cast<int>(mesh.triangles.size()); ++t) {
    const ZELTriple<CVGPoint2D>& c = layout.corners->at(t);
    const double side = c[1].x - c[0].x;
    const auto& tri = mesh.triangles[static_cast<std::size_t>(t)];
    // Covers the cell's whole square, not just its triangle. With GridLayout's inset of 2 texels
    // the widened range ends exactly at the cell border, so neighbouring cells never overwrite
    // each other. Outside the triangle a weight goes negative, or a + b exceeds 1, and the surface
    // point is extrapolated in the triangle's plane; bilinear reads near an edge therefore meet
    // matching colours rather than the black fill.
    for (int ty = static_cast<int>(c[0].y) - 2; ty < static_cast<int>(c[2].y) + 2; ++ty)
      for (int tx = static_cast<int>(c[0].x) - 2; tx < static_cast<int>(c[1].x) + 2; ++tx) {
        if (tx < 0 || ty < 0 || tx >= layout.mapSize || ty >= layout.mapSize) continue;
        const double a = (tx + 0.5 - c[0].x) / side, b = (ty + 0.5 - c[0].y) / side;
        P3 q;
        for (std::size_t k = 0; k < 3; ++k)
          q[k] = (1 - a - b) * Vtx(mesh, tri[0])[k] + a * Vtx(mesh, tri[1])[k] + b * Vtx(mesh, tri[2])[k];
        const matfixture::Colour colour = matfixture::AlbedoAt(albedo, matfixture::Colour{}, q);
        // Same row flip as in TexelAt; the two must change together, or the painted map would be
        // read upside down.
        map.Row(layout.mapSize - 1 - ty)[tx] = CVGPixelOf<CVGRGBCl, char>(byte(colour.r), byte(colour.g), byte(colour.b));
      }
  }
  return map;
}

// For 10 triangles on a 256 map there are 4 columns and cells of 64; triangle 9 falls in column 1,
// row 2, with corners (66, 130), (126, 130) and (66, 190). The division rounds down, so leftover
// texels at the far sides stay unused. At least one column is kept so that n = 0 does not divide
// by zero. Cells must be wider than 4 texels for the legs to have any length.
Layout GridLayout(int n, int mapSize) {
  Layout layout;
  layout.mapSize = mapSize;
  layout.corners = std::make_shared<ZELTriangleCornerMap>();
  const int columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n)))));
  layout.cell = mapSize / columns;
  for (int t = 0; t < n; ++t) {
    const double x = (t % columns) * layout.cell, y = (t / columns) * layout.cell;
    ZELTriple<CVGPoint2D> c;
    c[0] = CVGPoint2D(x + 2, y + 2);
    c[1] = CVGPoint2D(x + layout.cell - 2, y + 2);
    c[2] = CVGPoint2D(x + 2, y + layout.cell - 2);
    (*layout.corners)[t] = c;
  }
  return layout;
}

// With a map 256 high, ty = 0 reads stored row 255.
CVGPixelOf<CVGRGBCl, char> TexelAt(const RGBImage& map, int tx, int ty) { return map.ConstRow(map.Height() - 1 - ty)[tx]; }

Figures Measure(const matfixture::Mesh& mesh, const Layout& layout, const std::vector<View>& views,
                const std::optional<matfixture::Albedo>& albedo, const RGBImage& map) {
  Figures f;
  const int n = static_cast<int>(mesh.triangles.size());

  // Which triangles some camera sees, and which at 0.3 of face-on
  // magnification or better (centroid unhidden, cos of the angle >= 0.3).
  std::vector<char> seen(static_cast<std::size_t>(n), 0), well(static_cast<std::size_t>(n), 0);
  for (const View& view : views) {
    const matfixture::TriangleIdImage& ids = view.ids;
    // A single pixel in any view is enough to count as seen, a much weaker test than the one for
    // well seen below.
    for (std::int32_t id : ids.ids)
      if (id >= 0 && id < n) seen[static_cast<std::size_t>(id)] = 1;
    const CVGPerspectiveCameraModel& cam = view.camera;
    const CVGPoint3D C = cam.CameraCentre();
    for (int t = 0; t < n; ++t) {
      const P3 g = Centroid(mesh, t);
      const P3 nrm = Normal(mesh, t);
      const double e[3] = {C.x - g[0], C.y - g[1], C.z - g[2]};
      const double cosine = (nrm[0] * e[0] + nrm[1] * e[1] + nrm[2] * e[2]) / std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
      if (cosine < 0.3) continue;
      const CVGPoint2D q = cam.Project(CVGPoint3D(g[0], g[1], g[2]));
      // Floor, not a plain cast: -0.4 must become -1 and be rejected, where truncation would turn
      // it into column 0.
      const int c = static_cast<int>(std::floor(q.x)), r = static_cast<int>(std::floor(q.y));
      if (c < 0 || r < 0 || c >= ids.width || r >= ids.height) continue;
      // The image holds the triangle met at that pixel, so another number here means the centroid
      // is hidden in this view.
      if (ids.At(c, r) == t) well[static_cast<std::size_t>(t)] = 1;
    }
  }

  // Albedo error over the well-seen texels, 1.5 texels inside their cells.
  double error = 0;
  std::vector<std::array<double, 3>> cellMean(static_cast<std::size_t>(n), {0, 0, 0});
  for (int t = 0; t < n; ++t) {
    const auto& c = mesh.triangles[static_cast<std::size_t>(t)];
    const P3& p0 = Vtx(mesh, c[0]);
    const P3& p1 = Vtx(mesh, c[1]);
    const P3& p2 = Vtx(mesh, c[2]);
    int count = 0, grey = 0, red = 0;
    ForTexels(*layout.corners, t, 1.5, [&](int tx, int ty, double a, double b) {
      const auto px = TexelAt(map, tx, ty);
      ++count;
      cellMean[static_cast<std::size_t>(t)][0] += px.r;
      cellMean[static_cast<std::size_t>(t)][1] += px.g;
      cellMean[static_cast<std::size_t>(t)][2] += px.b;
      if (px.r == 128 && px.g == 128 && px.b == 128) ++grey;
      if (px.r == 128 && px.g == 0 && px.b == 0) ++red;
      // Placed after the sums and the stuck counts, because those are needed for every cell, also
      // for unseen ones and when no albedo is given.
      if (!albedo || !well[static_cast<std::size_t>(t)]) return;
      P3 q;
      for (std::size_t k = 0; k < 3; ++k) q[k] = (1 - a - b) * p0[k] + a * p1[k] + b * p2[k];
      const matfixture::Colour truth = matfixture::AlbedoAt(*albedo, matfixture::Colour{}, q);
      error += std::fabs(px.r - truth.r) + std::fabs(px.g - truth.g) + std::fabs(px.b - truth.b);
      f.albedoSamples += 3;
    });
    for (double& v : cellMean[static_cast<std::size_t>(t)]) v /= std::max(1, count);
    if (seen[static_cast<std::size_t>(t)]) {
      ++f.seenCells;
      // Every texel must hold the same one of the two values; a mixture of both does not count.
      // The test on count keeps a cell without texels from passing as 0 == 0.
      if (count > 0 && (grey == count || red == count)) ++f.stuckCells;
    }
  }
  f.albedoError = f.albedoSamples > 0 ? error / static_cast<double>(f.albedoSamples) : 0;

  // Unseen cells against the mean of their seen neighbours (sharing an edge).
  for (int t = 0; t < n; ++t) {
    if (seen[static_cast<std::size_t>(t)]) continue;
    const std::set<int> mine(mesh.triangles[static_cast<std::size_t>(t)].begin(), mesh.triangles[static_cast<std::size_t>(t)].end());
    double sum[3] = {0, 0, 0};
    int neighbours = 0;
    for (int s = 0; s < n; ++s) {
      if (!seen[static_cast<std::size_t>(s)]) continue;
      int shared = 0;
      for (int v : mesh.triangles[static_cast<std::size_t>(s)]) shared += static_cast<int>(mine.count(v));
      // Two common vertex indices make a shared edge. Vertices that merely coincide in position
      // under different indices do not link their triangles.
      if (shared < 2) continue;
      ++neighbours;
      for (int c = 0; c < 3; ++c) sum[c] += cellMean[static_cast<std::size_t>(s)][static_cast<std::size_t>(c)];
    }
    // An unseen cell with no seen neighbour has nothing to be compared with, so it is left out of
    // unseenCells too.
    if (neighbours == 0) continue;
    ++f.unseenCells;
    for (int c = 0; c < 3; ++c)
      f.worstUnseen = std::max(f.worstUnseen, std::fabs(cellMean[static_cast<std::size_t>(t)][static_cast<std::size_t>(c)] - sum[c] / neighbours));

    // Across the shared edges: texels 2 texels inside either cell at the
    // same points along each edge.
    double inside[3] = {0, 0, 0}, outside[3] = {0, 0, 0};
    int samples = 0;
    const auto& mineCorners = mesh.triangles[static_cast<std::size_t>(t)];
    for (int s = 0; s < n; ++s) {
      if (!seen[static_cast<std::size_t>(s)]) continue;
      const auto& theirs = mesh.triangles[static_cast<std::size_t>(s)];
      std::vector<int> shared;
      for (int v : theirs)
        if (mine.count(v) != 0) shared.push_back(v);
      if (shared.size() < 2) continue;
      for (int k = 1; k < kEdgeSamples; ++k) {
        const double along = static_cast<double>(k) / kEdgeSamples;
        // Both calls get the shared vertices in the same order, so `along` starts from the same
        // mesh vertex in either cell and the two texels face each other across the edge.
        const auto a = EdgeTexel(map, *layout.corners, t, mineCorners, shared[0], shared[1], along);
        const auto b = EdgeTexel(map, *layout.corners, s, theirs, shared[0], shared[1], along);
        for (int c = 0; c < 3; ++c) {
          inside[c] += a[static_cast<std::size_t>(c)];
          outside[c] += b[static_cast<std::size_t>(c)];
        }
        ++samples;
      }
    }
    // The sums run over all the cell's shared edges before the difference is taken, so this is a
    // gap between two means: differences of opposite sign along the edges cancel.
    for (int c = 0; c < 3; ++c)
      f.worstUnseenEdge = std::max(f.worstUnseenEdge, std::fabs(inside[c] - outside[c]) / std::max(1, samples));
  }

  // The map seen again through every camera, on the object pixels whose 5 x 5
  // neighbourhood is all object: perspective-correct texture coordinates of
  // the triangle met, a bilinear sample of the map.
  double squared = 0;
  long long samples = 0;
  auto sample = [&](double u, double v, int ch) {
    // Texel centres lie at half coordinates. u = 10.5 reads texel 10 alone, while u = 10.75 takes
    // 0.75 of texel 10 and 0.25 of texel 11. Reads beyond the map repeat its border texels.
    const double x = u - 0.5, y = v - 0.5;
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int c, int r) {
      c = std::clamp(c, 0, map.Width() - 1);
      r = std::clamp(r, 0, map.Height() - 1);
      const auto p = TexelAt(map, c, r);
      return static_cast<double>(ch == 0 ? p.r : ch == 1 ? p.g : p.b);
    };
    return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) + fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
  };
  std::vector<ZELTriple<CVGPoint2D>> cellCorners(static_cast<std::size_t>(n));
  for (int t = 0; t < n; ++t) cellCorners[static_cast<std::size_t>(t)] = layout.corners->at(t);
  for (const View& view : views) {
    const RGBImage& photo = view.photo;
    const CVGMemoryArray2D<char>& mask = view.mask;
    const CVGPerspectiveCameraModel& cam = view.camera;
    // Pixel (c, r) indexes photograph, mask and triangle image alike, so a view whose sizes differ
    // is left out of the PSNR, though its triangle image has already counted for the seen flags.
    if (view.ids.width != photo.Width() || view.ids.height != photo.Height() || mask.Width() != photo.Width() ||
        mask.Height() != photo.Height())
      continue;
    const int W = photo.Width(), H = photo.Height();
    // Object pixels whose 5 x 5 neighbourhood is all object: five across,
    // then five of those down.
    std::vector<char> across(static_cast<std::size_t>(W) * static_cast<std::size_t>(H), 0);
    for (int r = 0; r < H; ++r) {
      const auto* m = mask.ConstRow(r);
      for (int c = 2; c < W - 2; ++c) {
        bool all = true;
        for (int dx = -2; dx <= 2 && all; ++dx) all = m[c + dx].value == 0;
        across[static_cast<std::size_t>(r) * static_cast<std::size_t>(W) + static_cast<std::size_t>(c)] = all ? 1 : 0;
      }
    }
    std::vector<CVGPoint2D> projected(mesh.vertices.size());
    std::vector<double> depth(mesh.vertices.size());
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
      const P3& v = mesh.vertices[i];
      const CVGPoint3D P(v[0], v[1], v[2]);
      projected[i] = cam.Project(P);
      depth[i] = std::fabs(cam.Depth(P));
    }
    for (int r = 2; r < H - 2; ++r)
      for (int c = 2; c < W - 2; ++c) {
        bool inside = true;
        for (int dy = -2; dy <= 2 && inside; ++dy)
          inside = across[static_cast<std::size_t>(r + dy) * static_cast<std::size_t>(W) + static_cast<std::size_t>(c)] != 0;
        if (!inside) continue;
        const int t = view.ids.At(c, r);
        if (t < 0 || t >= n) continue;
        const auto& tri = mesh.triangles[static_cast<std::size_t>(t)];
        CVGPoint2D q[3];
        double z[3];
        for (int i = 0; i < 3; ++i) {
          q[i] = projected[static_cast<std::size_t>(tri[static_cast<std::size_t>(i)])];
          z[i] = depth[static_cast<std::size_t>(tri[static_cast<std::size_t>(i)])];
        }
        const double px = c + 0.5, py = r + 0.5;
        const double area = (q[1].x - q[0].x) * (q[2].y - q[0].y) - (q[2].x - q[0].x) * (q[1].y - q[0].y);
        // A triangle seen edge-on has no usable weights. The area is signed, and so are the
        // numerators below, so either winding on screen gives the same weights.
        if (std::fabs(area) < 1e-9) continue;
        double l1 = ((px - q[0].x) * (q[2].y - q[0].y) - (q[2].x - q[0].x) * (py - q[0].y)) / area;
        double l2 = ((q[1].x - q[0].x) * (py - q[0].y) - (px - q[0].x) * (q[1].y - q[0].y)) / area;
        double l0 = 1 - l1 - l2;
        // Screen weights are not surface weights under perspective: each is divided by its
        // corner's depth and the three are rescaled to sum to 1. Halfway on screen between corners
        // at depths 1 and 3, the weights 0.5 and 0.5 become 0.75 and 0.25, so the pixel shows a
        // point nearer the close corner.
        double m0 = l0 / z[0], m1 = l1 / z[1], m2 = l2 / z[2];
        const double s = m0 + m1 + m2;
        m0 /= s;
        m1 /= s;
        m2 /= s;
        const ZELTriple<CVGPoint2D>& tc = cellCorners[static_cast<std::size_t>(t)];
        const double u = m0 * tc[0].x + m1 * tc[1].x + m2 * tc[2].x;
        const double v = m0 * tc[0].y + m1 * tc[1].y + m2 * tc[2].y;
        const auto p = photo.ConstRow(r)[c];
        const double truth[3] = {static_cast<double>(p.r), static_cast<double>(p.g), static_cast<double>(p.b)};
        for (int ch = 0; ch < 3; ++ch) {
          const double d = sample(u, v, ch) - truth[ch];
          squared += d * d;
        }
        samples += 3;
      }
  }
  f.psnrPixels = samples / 3;
  // Squared errors of all views and channels are pooled before the logarithm, so larger object
  // areas weigh more. A mean squared error of 25 gives about 34.2 dB. The floor of 1e-12 keeps a
  // perfect match finite, at about 168 dB, and with no pixel compared the result is 0.
  f.psnr = samples > 0 ? 10 * std::log10(255.0 * 255.0 / std::max(1e-12, squared / static_cast<double>(samples))) : 0;
  return f;
}

}  // namespace texturetruth
