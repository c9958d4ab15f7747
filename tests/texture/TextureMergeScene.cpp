/*
 * Builds one mesh and derives from it both what a texturer consumes and what its result is
 * measured against. The constructor lays out the triangles, renders the mesh from up to 14 cameras
 * and files each render twice, as an input photograph and as a truth view. MakeTexturer then works
 * on those inputs at the current map size, and MeasureMap holds a finished map against the truth.
 */
#include "TextureMergeScene.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace {

std::array<double, 3> Arr(const CVGPoint3D& p) { return {p.x, p.y, p.z}; }

}  // namespace

MergeScene::MergeScene(const MergeSceneOptions& o) : options(o) {
  mesh = Sphere(CVGPoint3D(0, 0, 0.3), 0.3, o.rings, o.segments);
  if (o.boxInFront) AddBox(mesh, CVGPoint3D(0.42, -0.12, 0.0), CVGPoint3D(0.58, 0.12, 0.24));
  surface = MakeSurface(mesh);
  // Must follow the last change to mesh, since the grid is sized by the triangle count, the box's
  // included.
  SetMapSize(o.mapSize);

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
  fixtureMesh = object.mesh;

  // The focal length grows with the width, 1000 at 800 pixels and 2000 at 1600, so the horizontal
  // field of view stays the same.
  const double focal = 1000.0 * o.width / 800.0;
  std::vector<std::pair<double, double>> poses;
  for (int k = 0; k < 12; ++k) poses.emplace_back(30.0 * k, 25.0);
  poses.emplace_back(15.0, 70.0);
  poses.emplace_back(195.0, 70.0);
  // A limit of 12 or less leaves out the two steep views, which come last.
  const int views = std::min(o.viewLimit, static_cast<int>(poses.size()));
  std::vector<matfixture::Scene> scenes;
  for (int k = 0; k < views; ++k) {
    matfixture::Scene scene = base;
    scene.camera = matfixture::LookAtCamera(o.width, o.height, focal, poses[static_cast<std::size_t>(k)].first,
                                            poses[static_cast<std::size_t>(k)].second, 0, 2.4);
    // Principal points off the image centre, a different way per view.
    scene.camera.x0 += (k % 2 == 0 ? 0.05 : -0.04) * o.width;
    // At 800 x 600 view 0 moves by +40 and -30 pixels, view 1 by -32 and +18.
    scene.camera.y0 += (k % 3 == 0 ? -0.05 : 0.03) * o.height;
    if (static_cast<std::size_t>(k) < o.exposures.size()) scene.exposure = o.exposures[static_cast<std::size_t>(k)];
    scenes.push_back(scene);
  }
  // The views render on all cores.
  renders.resize(scenes.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  // hardware_concurrency may report 0, hence the lower bound of one worker.
  const unsigned count = std::max(1u, std::min(std::thread::hardware_concurrency(), static_cast<unsigned>(scenes.size())));
  for (unsigned w = 0; w < count; ++w)
    workers.emplace_back([&] {
      // The atomic counter hands out each index once, so the workers write separate elements of
      // the already sized renders and need no lock.
      for (std::size_t k = next++; k < scenes.size(); k = next++) renders[k] = matfixture::RenderScene(scenes[k]);
    });
  for (std::thread& w : workers) w.join();
  for (int k = 0; k < views; ++k) {
    cameras.push_back(matfixture::CameraModelOf(scenes[static_cast<std::size_t>(k)].camera));
    input.views.push_back({cameras.back(), renders[static_cast<std::size_t>(k)].image, renders[static_cast<std::size_t>(k)].mask});
    viewIds.push_back(k);
    truthViews.push_back({cameras.back(), texturetruth::RGBImage(renders[static_cast<std::size_t>(k)].image),
                          renders[static_cast<std::size_t>(k)].mask, renders[static_cast<std::size_t>(k)].triangleIds});
  }
}

void MergeScene::SetMapSize(int mapSize) {
  options.mapSize = mapSize;
  layout = texturetruth::GridLayout(static_cast<int>(mesh.triangles.size()), mapSize);
  corners = layout.corners;
}

std::unique_ptr<ZELTexturer> MergeScene::MakeTexturer(bool toneCorrect, bool boosting) {
  // The texturer is given pointers into this scene, so the scene must outlive it and viewIds must
  // not reallocate meanwhile.
  auto texturer = std::make_unique<ZELTexturer>(&input, viewIds.data(), viewIds.data() + viewIds.size(), surface.get(),
                                                options.mapSize, toneCorrect, 25, boosting);
  ZELTexturer::TargetList targets;
  targets.push_back(new ZELSTLMapTexModel(options.mapSize, options.mapSize, corners));
  texturer->SetTextureModels(targets);
  if (!texturer->BuildTextures()) return nullptr;
  return texturer;
}

// The map has to come from the scene's present layout; after SetMapSize an older map no longer
// matches it.
texturetruth::Figures MeasureMap(const MergeScene& scene, const ZELTexturer::RGBImage& map) {
  return texturetruth::Measure(scene.fixtureMesh, scene.layout, scene.truthViews, scene.albedo, map);
}
