/*
 * Turns a folder of camera truths and masks into views, and supplies the references a hull is
 * measured against. LoadViews builds each View through CameraFromTruth and flips the mask so that
 * 0 marks the object; TraceSilhouette, VoxelCarve and DrawMeshMask all keep to that convention.
 * VoxelCarve and CheckContainment use the same cameras, the one to estimate volume and the other
 * to measure how far true points stick out. The mesh builders produce closed shapes whose
 * triangles wind counterclockwise seen from outside, so their signed volume is positive.
 */
#include "tests/support/HullViews.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>

#include "core/CVGAtomicOutputFile.h"
#include "core/CVGRandom.h"
#include "imaging/CVGImageIO.h"
#include "silhouette/ZELBoundaryTracer.h"
#include "silhouette/ZELLoopUncrosser.h"
#include "tests/support/FileText.h"
#include "tests/support/HullChecks.h"

namespace hullviews {

namespace fs = std::filesystem;
using Vec = CVGFixedSizeVector<3>;

// Reads only the focal lengths and principal point from K. A JsonError thrown here is caught by
// LoadViews, which adds the file's path.
CVGPerspectiveCameraModel CameraFromTruth(const tooljson::Value& truth) {
  const tooljson::Value& K = truth["K"];
  const tooljson::Value& R = truth["R"];
  double columns[9], t[3];
  for (int r = 0; r < 3; ++r) {
    // R is stored by rows but the transformation takes columns, so R[0][1] goes to columns[3].
    for (int c = 0; c < 3; ++c) columns[r + 3 * c] = R[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)].Number();
    t[r] = truth["t"][static_cast<std::size_t>(r)].Number();
  }
  const double fx = K[0][0].Number(), fy = K[1][1].Number();
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!(fx > 0) || !(fy > 0)) throw tooljson::JsonError("focal lengths must be positive");
  return CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(columns, t),
                                   CVGIntrinsicMatrix(fx, fy, K[0][2].Number(), K[1][2].Number()));
}

std::vector<View> LoadViews(const fs::path& folder) {
  if (!fs::is_directory(folder)) throw std::runtime_error("not a folder: " + folder.string());
  std::vector<fs::path> truths;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() == ".json") truths.push_back(entry.path());
  // Directory iteration has no defined order; sorting gives the views the same order on every run.
  std::sort(truths.begin(), truths.end());
  if (truths.empty()) throw std::runtime_error("no truth files (*.json) in " + folder.string());
  std::vector<View> views;
  for (const fs::path& path : truths) {
    View view;
    view.name = path.stem().string();
    int width = 0, height = 0;
    try {
      const tooljson::Value truth = tooljson::Parse(ReadFileText(path));
      view.camera = CameraFromTruth(truth);
      width = truth["width"].Int();
      height = truth["height"].Int();
    } catch (const tooljson::JsonError& e) {
      throw std::runtime_error("bad truth file " + path.string() + ": " + e.what());
    }
    fs::path maskPath;
    // The loop does not stop at the first match, so when both masks exist the .png is used.
    for (const char* extension : {".pgm", ".png"}) {
      const fs::path candidate = folder / (view.name + extension);
      if (fs::exists(candidate)) maskPath = candidate;
    }
    if (maskPath.empty()) throw std::runtime_error("no mask (.pgm or .png) for " + path.string());
    CVGGenericImage2D image;
    try {
      image = CVGImageIO::Load(maskPath);
    } catch (const std::exception& e) {
      throw std::runtime_error("bad mask " + maskPath.string() + ": " + e.what());
    }
    // Checked before the conversion below, so that an image of another kind is reported and not
    // silently converted to grey.
    if (image.ColourClass() != 2 || image.Precision() != 1 || image.StorageKind() != 0)
      throw std::runtime_error("mask is not 8-bit grey: " + maskPath.string());
    const CVGMemoryArray2D<char> grey(image);
    if (grey.Width() != width || grey.Height() != height)
      throw std::runtime_error("mask size differs from its truth: " + maskPath.string());
    view.mask = CVGMemoryArray2D<char>(width, height);
    // Only exactly 255 counts as object; any other grey, 254 included, becomes background 1.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) view.mask.Row(y)[x].value = grey.ConstRow(y)[x].value == 255 ? 0 : 1;
    views.push_back(std::move(view));
  }
  return views;
}

ZELPolygonSet2D TraceSilhouette(const CVGMemoryArray2D<char>& mask) {
  ZELBoundaryTracer tracer(1, 0, 0.1, 10);
  ZELPolygonSet2D traced, silhouette;
  tracer.TraceToPolygonSet(mask, traced);
  UncrossPolygonSet(traced, silhouette);
  // The tree is built last because uncrossing writes a new set, and that set is the one returned.
  silhouette.BuildQuadTree();
  return silhouette;
}

// Tests each voxel by its centre alone. A voxel survives only if every view keeps it, so the first
// view that rejects it ends the search, and with no views every voxel is kept.
Carving VoxelCarve(const std::vector<View>& views, int n, const Vec& lo, const Vec& hi) {
  Carving out;
  const Vec extent = hi - lo;
  out.voxel = std::max({extent.x, extent.y, extent.z}) / n;
  // Rounding up covers the whole box, so the grid may pass hi by part of a voxel on the shorter
  // sides. A 4 x 2 x 1 box with n = 8 gives voxels of 0.5 and a grid of 8 x 4 x 2.
  const int nx = static_cast<int>(std::ceil(extent.x / out.voxel));
  const int ny = static_cast<int>(std::ceil(extent.y / out.voxel));
  const int nz = static_cast<int>(std::ceil(extent.z / out.voxel));
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j)
      for (int k = 0; k < nz; ++k) {
        const CVGPoint3D X(lo.x + (i + 0.5) * out.voxel, lo.y + (j + 0.5) * out.voxel,
                           lo.z + (k + 0.5) * out.voxel);
        bool kept = true;
        for (const View& view : views) {
          // Tested before projecting, because a point behind the camera could still project onto
          // an object pixel.
          if (view.camera.Depth(X) <= 0) {
            kept = false;
            break;
          }
          const CVGPoint2D p = view.camera.Project(X);
          // Pixel centres lie at integers, so rounding to nearest finds the pixel: 2.4 falls in
          // pixel 2 and 2.6 in pixel 3.
          const long px = std::lround(p.x), py = std::lround(p.y);
          // A centre outside the image counts as background, so the carving can only keep what all
          // views have in their frame. The bounds come first, as they guard the row access.
          if (px < 0 || py < 0 || px >= view.mask.Width() || py >= view.mask.Height() ||
              view.mask.ConstRow(static_cast<int>(py))[px].value != 0) {
            kept = false;
            break;
          }
        }
        if (kept) ++out.kept;
      }
  out.volume = static_cast<double>(out.kept) * out.voxel * out.voxel * out.voxel;
  return out;
}

// Gathers all the samples first, then classifies them. The cheaper parity test settles the inside
// points, and only the others pay for a distance to the whole mesh.
Containment CheckContainment(const matfixture::Mesh& truth, const std::vector<View>& views,
                             const hvector<ZELFloatVector3>& vertices,
                             const hvector<ZELSimpleTriangle>& triangles, int samplesPerTriangle) {
  std::vector<Vec> samples;
  for (const auto& v : truth.vertices) samples.push_back(Vec(v[0], v[1], v[2]));
  // The fixed seed yields the same sample points on each run, so the result can be compared
  // between runs.
  CVGRandom::Seed(1);
  for (const auto& t : truth.triangles) {
    const auto& a = truth.vertices[static_cast<std::size_t>(t[0])];
    const auto& b = truth.vertices[static_cast<std::size_t>(t[1])];
    const auto& c = truth.vertices[static_cast<std::size_t>(t[2])];
    for (int s = 0; s < samplesPerTriangle; ++s) {
      double u = static_cast<double>(CVGRandom::Next()) / CVGRandom::Max;
      double w = static_cast<double>(CVGRandom::Next()) / CVGRandom::Max;
      // Pairs in the far half of the unit square would land outside the triangle; reflecting them
      // keeps the points evenly spread. For example (0.8, 0.7) becomes (0.2, 0.3).
      if (u + w > 1) {
        u = 1 - u;
        w = 1 - w;
      }
      samples.push_back(Vec(a[0] + u * (b[0] - a[0]) + w * (c[0] - a[0]),
                            a[1] + u * (b[1] - a[1]) + w * (c[1] - a[1]),
                            a[2] + u * (b[2] - a[2]) + w * (c[2] - a[2])));
    }
  }
  Containment out;
  for (const Vec& p : samples) {
    ++out.samples;
    if (hullchecks::InsideClosedMesh(p, vertices, triangles)) {
      ++out.inside;
      continue;
    }
    double scale = 0;
    for (const View& view : views) {
      const double depth = view.camera.Depth(CVGPoint3D(p));
      // Focal length over depth is pixels per unit of length at that point. The largest is taken,
      // so the distance is judged by the view that magnifies it most. A focal length of 1000 at
      // depth 4 turns 0.01 units into 2.5 pixels. Views with the point behind them are skipped,
      // and if none remain the scale stays 0.
      if (depth > 0) scale = std::max(scale, view.camera.Intrinsics().Fx() / depth);
    }
    out.maxOutsidePixels = std::max(out.maxOutsidePixels, hullchecks::DistanceToMesh(p, vertices, triangles) * scale);
  }
  return out;
}

matfixture::Mesh Placed(const matfixture::Mesh& mesh, double scale, const std::array<double, 3>& offset) {
  matfixture::Mesh out = mesh;
  for (auto& v : out.vertices)
    for (int a = 0; a < 3; ++a) v[a] = v[a] * scale + offset[a];
  return out;
}

// Starts from an icosahedron built on the golden ratio and splits each triangle into four per
// level, pushing new vertices out to the unit sphere. Level 0 has 12 vertices and 20 triangles,
// level 1 has 42 and 80.
matfixture::Mesh SphereMesh(int levels) {
  const double g = (1.0 + std::sqrt(5.0)) / 2.0;
  matfixture::Mesh mesh;
  mesh.vertices = {{-1, g, 0}, {1, g, 0}, {-1, -g, 0}, {1, -g, 0}, {0, -1, g}, {0, 1, g},
                   {0, -1, -g}, {0, 1, -g}, {g, 0, -1}, {g, 0, 1}, {-g, 0, -1}, {-g, 0, 1}};
  mesh.triangles = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                    {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8},
                    {3, 8, 9}, {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
  auto unit = [](std::array<double, 3> v) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return std::array<double, 3>{v[0] / l, v[1] / l, v[2] / l};
  };
  for (auto& v : mesh.vertices) v = unit(v);
  for (int level = 0; level < levels; ++level) {
    // Maps an edge to the index of its midpoint. Both triangles on an edge must get the same
    // vertex, or the mesh would open along it; the sorted key makes their opposite directions
    // agree. A fresh map per level suffices, since every edge is split.
    std::map<std::pair<int, int>, int> middle;
    auto split = [&](int a, int b) {
      const std::pair<int, int> key = std::minmax(a, b);
      // The index stored is the one the push below will give the new vertex, so nothing may be
      // appended in between.
      auto [it, added] = middle.try_emplace(key, static_cast<int>(mesh.vertices.size()));
      if (added) {
        const auto& p = mesh.vertices[static_cast<std::size_t>(a)];
        const auto& q = mesh.vertices[static_cast<std::size_t>(b)];
        // p and q refer into the vector being grown. This works because unit's result is complete
        // before push_back can move the storage.
        mesh.vertices.push_back(unit({p[0] + q[0], p[1] + q[1], p[2] + q[2]}));
      }
      return it->second;
    };
    std::vector<std::array<int, 3>> finer;
    for (const auto& t : mesh.triangles) {
      const int ab = split(t[0], t[1]), bc = split(t[1], t[2]), ca = split(t[2], t[0]);
      // Three corner triangles and the middle one, each keeping the parent's winding.
      finer.push_back({t[0], ab, ca});
      finer.push_back({t[1], bc, ab});
      finer.push_back({t[2], ca, bc});
      finer.push_back({ab, bc, ca});
    }
    mesh.triangles = finer;
  }
  return mesh;
}

matfixture::Mesh BoxMesh(const std::array<double, 3>& lo, const std::array<double, 3>& hi) {
  matfixture::Mesh mesh;
  for (int i = 0; i < 8; ++i)
    mesh.vertices.push_back({(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]});
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : faces) {
    // Each quad is cut along the diagonal from its first to its third corner.
    mesh.triangles.push_back({f[0], f[1], f[2]});
    mesh.triangles.push_back({f[0], f[2], f[3]});
  }
  return mesh;
}

// Places nu rings of nv vertices, with vertex (i, j) at index i * nv + j. The angles stop short of
// a full turn, so no vertex is doubled at the seam.
matfixture::Mesh TorusMesh(double major, double minor, int nu, int nv) {
  matfixture::Mesh mesh;
  const double pi = std::acos(-1.0);
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      const double u = 2 * pi * i / nu, v = 2 * pi * j / nv;
      mesh.vertices.push_back({(major + minor * std::cos(v)) * std::cos(u),
                               (major + minor * std::cos(v)) * std::sin(u), minor * std::sin(v)});
    }
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      // The modulo joins the last ring and the last row back to the first. With nu = 4 and nv = 3,
      // the cell i = 3, j = 2 has a = 11, b = 2, c = 0 and d = 9.
      const int a = i * nv + j, b = ((i + 1) % nu) * nv + j;
      const int c = ((i + 1) % nu) * nv + (j + 1) % nv, d = i * nv + (j + 1) % nv;
      mesh.triangles.push_back({a, b, c});
      mesh.triangles.push_back({a, c, d});
    }
  return mesh;
}

matfixture::Mesh LBlockMesh(double size, double height) {
  // Counterclockwise seen from above, which the winding of the side walls relies on. Vertices 0 to
  // 5 are the bottom and 6 to 11 the top, so adding 6 moves a corner up. The outline encloses 3 *
  // size * size.
  const double outline[6][2] = {{-1, -1}, {1, -1}, {1, 0}, {0, 0}, {0, 1}, {-1, 1}};
  matfixture::Mesh mesh;
  for (int level = 0; level < 2; ++level)
    for (const auto& p : outline) mesh.vertices.push_back({p[0] * size, p[1] * size, level * height});
  // Bottom and top as fans from the inner corner (vertex 3).
  const int fan[4][2] = {{4, 5}, {5, 0}, {0, 1}, {1, 2}};
  for (const auto& f : fan) {
    // The bottom takes each pair in reverse, because it faces down while the top faces up.
    mesh.triangles.push_back({3, f[1], f[0]});
    mesh.triangles.push_back({9, 6 + f[0], 6 + f[1]});
  }
  for (int i = 0; i < 6; ++i) {
    const int j = (i + 1) % 6;
    // Each outline edge becomes a wall of two triangles; the modulo closes the ring from corner 5
    // to corner 0.
    mesh.triangles.push_back({i, j, 6 + j});
    mesh.triangles.push_back({i, 6 + j, 6 + i});
  }
  return mesh;
}

// The vertices of b go after those of a and its indices shift by a's count: with 8 vertices in a,
// triangle (0, 2, 3) becomes (8, 10, 11). Nothing is merged, so coinciding vertices stay separate
// and the two remain distinct closed parts.
matfixture::Mesh Joined(const matfixture::Mesh& a, const matfixture::Mesh& b) {
  matfixture::Mesh out = a;
  const int base = static_cast<int>(a.vertices.size());
  out.vertices.insert(out.vertices.end(), b.vertices.begin(), b.vertices.end());
  for (const auto& t : b.triangles) out.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
  return out;
}

void WriteObj(const fs::path& path, const hvector<ZELFloatVector3>& vertices,
              const hvector<ZELSimpleTriangle>& triangles) {
  std::string text;
  char buffer[64];
  auto number = [&](double v) {
    // to_chars ignores the locale, so the decimal separator is always a point, and it writes the
    // shortest digits that read back to the same double. The buffer is ample for that.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    text.append(buffer, r.ptr);
  };
  for (const ZELFloatVector3& v : vertices) {
    text += "v ";
    number(v.x);
    text += ' ';
    number(v.y);
    text += ' ';
    number(v.z);
    text += '\n';
  }
  for (const ZELSimpleTriangle& t : triangles)
    text += "f " + std::to_string(t[0] + 1) + ' ' + std::to_string(t[1] + 1) + ' ' + std::to_string(t[2] + 1) + '\n';
  CVGAtomicOutputFile file(path);
  std::FILE* stream = file.Stream();
  // The order matters: Commit runs only after every byte has been accepted, so a short write is
  // never committed.
  if (stream == nullptr || std::fwrite(text.data(), 1, text.size(), stream) != text.size() || !file.Commit())
    throw std::runtime_error(file.Failure("cannot write").Text());
}

// Fills the outline of the whole mesh, so no depth order is needed: any triangle covering a pixel
// marks it.
CVGMemoryArray2D<char> DrawMeshMask(const hvector<ZELFloatVector3>& vertices,
                                    const hvector<ZELSimpleTriangle>& triangles,
                                    const CVGPerspectiveCameraModel& camera, int w, int h) {
  CVGMemoryArray2D<char> out(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out.Row(y)[x].value = 1;
  for (const ZELSimpleTriangle& t : triangles) {
    CVGPoint2D p[3];
    for (int k = 0; k < 3; ++k) p[k] = camera.Project(CVGPoint3D(hullchecks::Position(vertices, t[k])));
    // Twice the signed area, its sign depending on the winding in the image. A triangle seen
    // edge-on gives 0 and covers nothing.
    const double area = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
    if (area == 0) continue;
    // The bounding box is clipped to the image. A triangle wholly outside leaves an empty range,
    // and its loops do not run.
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({p[0].x, p[1].x, p[2].x}))));
    const int x1 = std::min(w - 1, static_cast<int>(std::ceil(std::max({p[0].x, p[1].x, p[2].x}))));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min({p[0].y, p[1].y, p[2].y}))));
    const int y1 = std::min(h - 1, static_cast<int>(std::ceil(std::max({p[0].y, p[1].y, p[2].y}))));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        double b[3];
        for (int k = 0; k < 3; ++k) {
          const CVGPoint2D& a = p[(k + 1) % 3];
          const CVGPoint2D& c = p[(k + 2) % 3];
          // Weight of corner k. Dividing by the signed area makes the weights positive inside for
          // either winding, so front and back faces both draw. For corners (0,0), (4,0), (0,4) the
          // area is 16, and pixel (1,1) gets 0.5, 0.25 and 0.25.
          b[k] = ((c.x - a.x) * (y - a.y) - (x - a.x) * (c.y - a.y)) / area;
        }
        // Pixels exactly on an edge are included, so neighbouring triangles leave no gap between
        // them.
        if (b[0] >= 0 && b[1] >= 0 && b[2] >= 0) out.Row(y)[x].value = 0;
      }
  }
  return out;
}

// The window is clipped at the borders, so the image's edge does not count as a change of value.
// The pixel (x, y) itself must lie in the image; r = 0 always gives false.
bool NearOtherValue(const CVGMemoryArray2D<char>& mask, int x, int y, int r) {
  const std::uint8_t v = mask.ConstRow(y)[x].value;
  for (int j = std::max(0, y - r); j <= std::min(mask.Height() - 1, y + r); ++j)
    for (int i = std::max(0, x - r); i <= std::min(mask.Width() - 1, x + r); ++i)
      if (mask.ConstRow(j)[i].value != v) return true;
  return false;
}

}  // namespace hullviews
