#include "TextureMergeScene.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <set>
#include <thread>

namespace {

std::array<double, 3> Arr(const CVGPoint3D& p) { return {p.x, p.y, p.z}; }

CVGVector3 Normal(const Mesh& mesh, int t) {
  const auto& c = mesh.triangles[static_cast<std::size_t>(t)];
  const CVGPoint3D& a = mesh.vertices[static_cast<std::size_t>(c[0])];
  const CVGPoint3D& b = mesh.vertices[static_cast<std::size_t>(c[1])];
  const CVGPoint3D& d = mesh.vertices[static_cast<std::size_t>(c[2])];
  const double u[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, v[3] = {d.x - a.x, d.y - a.y, d.z - a.z};
  double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  return CVGVector3(n[0] / l, n[1] / l, n[2] / l);
}

CVGPoint3D Centroid(const Mesh& mesh, int t) {
  const auto& c = mesh.triangles[static_cast<std::size_t>(t)];
  CVGPoint3D s(0, 0, 0);
  for (int k = 0; k < 3; ++k) {
    const CVGPoint3D& p = mesh.vertices[static_cast<std::size_t>(c[static_cast<std::size_t>(k)])];
    s = CVGPoint3D(s.x + p.x / 3, s.y + p.y / 3, s.z + p.z / 3);
  }
  return s;
}

// The texel centres of triangle t at least margin texels inside its cell
// triangle, with their barycentric coordinates (a on corner 1, b on 2).
template <class F>
void ForTexels(const ZELTriangleCornerMap& corners, int t, double margin, F&& f) {
  const ZELTriple<CVGPoint2D>& c = corners.at(t);
  const double side = c[1].x - c[0].x;
  for (int ty = static_cast<int>(c[0].y); ty < static_cast<int>(c[2].y); ++ty)
    for (int tx = static_cast<int>(c[0].x); tx < static_cast<int>(c[1].x); ++tx) {
      const double a = (tx + 0.5 - c[0].x) / side, b = (ty + 0.5 - c[0].y) / side;
      const double m = margin / side;
      if (a < m || b < m || a + b > 1 - 1.5 * m) continue;
      f(tx, ty, a, b);
    }
}

}  // namespace

MergeScene::MergeScene(const MergeSceneOptions& o) : options(o) {
  mesh = Sphere(CVGPoint3D(0, 0, 0.3), 0.3, o.rings, o.segments);
  if (o.boxInFront) AddBox(mesh, CVGPoint3D(0.42, -0.12, 0.0), CVGPoint3D(0.58, 0.12, 0.24));
  surface = MakeSurface(mesh);
  const int n = static_cast<int>(mesh.triangles.size());
  const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  cell = o.mapSize / columns;
  for (int t = 0; t < n; ++t) {
    const double x = (t % columns) * cell, y = (t / columns) * cell;
    ZELTriple<CVGPoint2D> c;
    c[0] = CVGPoint2D(x + 2, y + 2);
    c[1] = CVGPoint2D(x + cell - 2, y + 2);
    c[2] = CVGPoint2D(x + 2, y + cell - 2);
    (*corners)[t] = c;
  }

  albedo.kind = matfixture::Albedo::Kind::HueGradient;
  albedo.axis = {1.0, 0.6, 0.8};
  albedo.period = 1.5;

  matfixture::Scene base;
  base.width = o.width;
  base.height = o.height;
  base.lightObjects = false;
  base.triangleIds = true;
  base.supersampling = 1;
  matfixture::MeshObject object;
  for (const CVGPoint3D& p : mesh.vertices) object.mesh.vertices.push_back(Arr(p));
  for (const auto& t : mesh.triangles) object.mesh.triangles.push_back({t[0], t[1], t[2]});
  object.colour = flat;
  object.albedo = albedo;
  base.meshes.push_back(object);

  const double focal = 1000.0 * o.width / 800.0;
  std::vector<std::pair<double, double>> poses;
  for (int k = 0; k < 12; ++k) poses.emplace_back(30.0 * k, 25.0);
  poses.emplace_back(15.0, 70.0);
  poses.emplace_back(195.0, 70.0);
  const int views = std::min(o.viewLimit, static_cast<int>(poses.size()));
  std::vector<matfixture::Scene> scenes;
  for (int k = 0; k < views; ++k) {
    matfixture::Scene scene = base;
    scene.camera = matfixture::LookAtCamera(o.width, o.height, focal, poses[static_cast<std::size_t>(k)].first,
                                            poses[static_cast<std::size_t>(k)].second, 0, 2.4);
    // Principal points off the image centre, a different way per view.
    scene.camera.x0 += (k % 2 == 0 ? 0.05 : -0.04) * o.width;
    scene.camera.y0 += (k % 3 == 0 ? -0.05 : 0.03) * o.height;
    if (static_cast<std::size_t>(k) < o.exposures.size()) scene.exposure = o.exposures[static_cast<std::size_t>(k)];
    scenes.push_back(scene);
  }
  // The views render on all cores.
  renders.resize(scenes.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  const unsigned count = std::max(1u, std::min(std::thread::hardware_concurrency(), static_cast<unsigned>(scenes.size())));
  for (unsigned w = 0; w < count; ++w)
    workers.emplace_back([&] {
      for (std::size_t k = next++; k < scenes.size(); k = next++) renders[k] = matfixture::RenderScene(scenes[k]);
    });
  for (std::thread& w : workers) w.join();
  for (int k = 0; k < views; ++k) {
    cameras.push_back(matfixture::CameraModelOf(scenes[static_cast<std::size_t>(k)].camera));
    input.views.push_back({cameras.back(), renders[static_cast<std::size_t>(k)].image, renders[static_cast<std::size_t>(k)].mask});
    viewIds.push_back(k);
  }
}

std::unique_ptr<ZELTexturer> MergeScene::MakeTexturer(bool toneCorrect, bool boosting) {
  auto texturer = std::make_unique<ZELTexturer>(&input, viewIds.data(), viewIds.data() + viewIds.size(), surface.get(),
                                                options.mapSize, toneCorrect, 25, boosting);
  ZELTexturer::TargetList targets;
  targets.push_back(new ZELSTLMapTexModel(options.mapSize, options.mapSize, corners));
  texturer->SetTextureModels(targets);
  if (!texturer->BuildTextures()) return nullptr;
  return texturer;
}

CVGPixelOf<CVGRGBCl, char> MergeScene::TexelAt(const ZELTexturer::RGBImage& map, int tx, int ty) {
  return map.ConstRow(map.Height() - 1 - ty)[tx];
}

MergeFigures MeasureMap(const MergeScene& scene, const ZELTexturer::RGBImage& map) {
  MergeFigures f;
  const Mesh& mesh = scene.mesh;
  const int n = static_cast<int>(mesh.triangles.size());

  // Which triangles some camera sees, and which at 0.3 of face-on
  // magnification or better (centroid unhidden, cos of the angle >= 0.3).
  std::vector<char> seen(static_cast<std::size_t>(n), 0), well(static_cast<std::size_t>(n), 0);
  for (std::size_t k = 0; k < scene.renders.size(); ++k) {
    const matfixture::TriangleIdImage& ids = scene.renders[k].triangleIds;
    for (std::int32_t id : ids.ids)
      if (id >= 0 && id < n) seen[static_cast<std::size_t>(id)] = 1;
    const CVGPerspectiveCameraModel& cam = scene.cameras[k];
    const CVGPoint3D C = cam.CameraCentre();
    for (int t = 0; t < n; ++t) {
      const CVGPoint3D g = Centroid(mesh, t);
      const CVGVector3 nrm = Normal(mesh, t);
      const double e[3] = {C.x - g.x, C.y - g.y, C.z - g.z};
      const double cosine = (nrm[0] * e[0] + nrm[1] * e[1] + nrm[2] * e[2]) / std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
      if (cosine < 0.3) continue;
      const CVGPoint2D q = cam.Project(g);
      const int c = static_cast<int>(std::floor(q.x)), r = static_cast<int>(std::floor(q.y));
      if (c < 0 || r < 0 || c >= ids.width || r >= ids.height) continue;
      if (ids.At(c, r) == t) well[static_cast<std::size_t>(t)] = 1;
    }
  }

  // Albedo error over the well-seen texels, 1.5 texels inside their cells.
  double error = 0;
  std::vector<std::array<double, 3>> cellMean(static_cast<std::size_t>(n), {0, 0, 0});
  for (int t = 0; t < n; ++t) {
    const auto& c = mesh.triangles[static_cast<std::size_t>(t)];
    const CVGPoint3D& p0 = mesh.vertices[static_cast<std::size_t>(c[0])];
    const CVGPoint3D& p1 = mesh.vertices[static_cast<std::size_t>(c[1])];
    const CVGPoint3D& p2 = mesh.vertices[static_cast<std::size_t>(c[2])];
    int count = 0, grey = 0, red = 0;
    ForTexels(*scene.corners, t, 1.5, [&](int tx, int ty, double a, double b) {
      const auto px = MergeScene::TexelAt(map, tx, ty);
      ++count;
      cellMean[static_cast<std::size_t>(t)][0] += px.r;
      cellMean[static_cast<std::size_t>(t)][1] += px.g;
      cellMean[static_cast<std::size_t>(t)][2] += px.b;
      if (px.r == 128 && px.g == 128 && px.b == 128) ++grey;
      if (px.r == 128 && px.g == 0 && px.b == 0) ++red;
      if (!well[static_cast<std::size_t>(t)]) return;
      const std::array<double, 3> q = {(1 - a - b) * p0.x + a * p1.x + b * p2.x, (1 - a - b) * p0.y + a * p1.y + b * p2.y,
                                       (1 - a - b) * p0.z + a * p1.z + b * p2.z};
      const matfixture::Colour truth = matfixture::AlbedoAt(scene.albedo, scene.flat, q);
      error += std::fabs(px.r - truth.r) + std::fabs(px.g - truth.g) + std::fabs(px.b - truth.b);
      f.albedoTexels += 3;
    });
    for (double& v : cellMean[static_cast<std::size_t>(t)]) v /= std::max(1, count);
    if (seen[static_cast<std::size_t>(t)]) {
      ++f.seenCells;
      if (count > 0 && (grey == count || red == count)) ++f.stuckCells;
    }
  }
  f.albedoError = f.albedoTexels > 0 ? error / static_cast<double>(f.albedoTexels) : 1e9;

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
      if (shared < 2) continue;
      ++neighbours;
      for (int c = 0; c < 3; ++c) sum[c] += cellMean[static_cast<std::size_t>(s)][static_cast<std::size_t>(c)];
    }
    if (neighbours == 0) continue;
    ++f.unseenCells;
    for (int c = 0; c < 3; ++c)
      f.worstUnseen = std::max(f.worstUnseen, std::fabs(cellMean[static_cast<std::size_t>(t)][static_cast<std::size_t>(c)] - sum[c] / neighbours));
  }

  // The map seen again through every camera, on the object pixels whose 5 x 5
  // neighbourhood is all object: perspective-correct texture coordinates of
  // the triangle met, a bilinear sample of the map.
  double squared = 0;
  long long samples = 0;
  auto sample = [&](double u, double v, int ch) {
    const double x = u - 0.5, y = v - 0.5;
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int c, int r) {
      c = std::clamp(c, 0, map.Width() - 1);
      r = std::clamp(r, 0, map.Height() - 1);
      const auto p = MergeScene::TexelAt(map, c, r);
      return static_cast<double>(ch == 0 ? p.r : ch == 1 ? p.g : p.b);
    };
    return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) + fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
  };
  for (std::size_t k = 0; k < scene.renders.size(); ++k) {
    const matfixture::Render& render = scene.renders[k];
    const CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> photo(render.image);
    const CVGMemoryArray2D<char>& mask = render.mask;
    const CVGPerspectiveCameraModel& cam = scene.cameras[k];
    const int W = photo.Width(), H = photo.Height();
    for (int r = 2; r < H - 2; ++r)
      for (int c = 2; c < W - 2; ++c) {
        bool inside = true;
        for (int dy = -2; dy <= 2 && inside; ++dy)
          for (int dx = -2; dx <= 2 && inside; ++dx) inside = mask.ConstRow(r + dy)[c + dx].value == 0;
        if (!inside) continue;
        const int t = render.triangleIds.At(c, r);
        if (t < 0 || t >= n) continue;
        const auto& tri = mesh.triangles[static_cast<std::size_t>(t)];
        CVGPoint2D q[3];
        double z[3];
        for (int i = 0; i < 3; ++i) {
          const CVGPoint3D& P = mesh.vertices[static_cast<std::size_t>(tri[static_cast<std::size_t>(i)])];
          q[i] = cam.Project(P);
          z[i] = std::fabs(cam.Depth(P));
        }
        const double px = c + 0.5, py = r + 0.5;
        const double area = (q[1].x - q[0].x) * (q[2].y - q[0].y) - (q[2].x - q[0].x) * (q[1].y - q[0].y);
        if (std::fabs(area) < 1e-9) continue;
        double l1 = ((px - q[0].x) * (q[2].y - q[0].y) - (q[2].x - q[0].x) * (py - q[0].y)) / area;
        double l2 = ((q[1].x - q[0].x) * (py - q[0].y) - (px - q[0].x) * (q[1].y - q[0].y)) / area;
        double l0 = 1 - l1 - l2;
        double m0 = l0 / z[0], m1 = l1 / z[1], m2 = l2 / z[2];
        const double s = m0 + m1 + m2;
        m0 /= s;
        m1 /= s;
        m2 /= s;
        const ZELTriple<CVGPoint2D>& tc = scene.corners->at(t);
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
  f.psnr = samples > 0 ? 10 * std::log10(255.0 * 255.0 / std::max(1e-12, squared / static_cast<double>(samples))) : 0;
  return f;
}
