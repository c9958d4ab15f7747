#pragma once
// A sphere photographed by known cameras for the mesh optimisation tests:
// object masks rendered by the fixture renderer, a project holding them with
// solved cameras, a view selector that orders images from the highest number
// down, a planted model enclosing the sphere, and a progress watcher that
// can cancel the run at a chosen step.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/CVGProgress.h"
#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "engine/ZELStageObjects.h"
#include "mesh/processing/ZELMeshProcessingStage.h"
#include "tests/support/MatFixture.h"
#include "tests/support/MeshFixtures.h"

namespace optimiserscene {

constexpr int kWidth = 200, kHeight = 150;

struct View {
  CVGPerspectiveCameraModel camera;
  CVGMemoryArray2D<char> mask;  // 0 on the object, 1 elsewhere
};

inline matfixture::Mesh ToFixture(const TestMesh& m) {
  matfixture::Mesh out;
  for (const ZELFloatVector3& p : std::as_const(m.vertices)) out.vertices.push_back({p.x, p.y, p.z});
  for (const ZELSimpleTriangle& t : std::as_const(m.triangles)) out.triangles.push_back({t[0], t[1], t[2]});
  return out;
}

inline View Render(const matfixture::Mesh& mesh, double azimuth, double elevation) {
  const matfixture::Camera c = matfixture::LookAtCamera(kWidth, kHeight, 250, azimuth, elevation, 0, 3.0);
  return {matfixture::CameraModelOf(c), matfixture::MeshMask(mesh, c, kWidth, kHeight)};
}

inline const TestMesh& TrueSphere() {
  static const TestMesh sphere = Placed(Icosphere(3), 0.3, 0.0, 0.0, 0.35);
  return sphere;
}

// count views of the sphere at two elevations (memoised per count).
inline const std::vector<View>& SphereViews(int count) {
  static std::vector<std::pair<int, std::vector<View>>> cache;
  for (const auto& [n, views] : cache)
    if (n == count) return views;
  std::vector<View> views;
  const matfixture::Mesh mesh = ToFixture(TrueSphere());
  for (int k = 0; k < count; ++k) views.push_back(Render(mesh, 7.0 + 360.0 * k / count, k % 2 ? 40.0 : 20.0));
  cache.push_back({count, views});
  return cache.back().second;
}

// Orders the images by descending number.
class ReversingSelector : public ZELTextureViewSelector {
public:
  void SelectViews(hvector<int>& images, hvector<double>&) override {
    std::vector<int> list(images.begin(), images.end());
    std::sort(list.rbegin(), list.rend());
    images = hvector<int>();
    for (int i : list) images.push_back(i);
  }
};

class FakeSelectorFactory : public ZELTextureViewSelectorFactory {
public:
  std::unique_ptr<ZELTextureViewSelector> MakeSelector(const hvector<CVGPerspectiveCameraModel>&,
                                                       const hvector<ZELSimpleTriangle>&,
                                                       const hvector<ZELFloatVector3>&) override {
    ++calls;
    return std::make_unique<ReversingSelector>();
  }
  std::unique_ptr<ZELTextureViewSelector> MakeSelector(const hvector<int>&,
                                                       const hvector<CVGPerspectiveCameraModel>&) override {
    ++calls;
    return std::make_unique<ReversingSelector>();
  }
  int calls = 0;
};

// An engine holding the views with solved cameras and masks, with mesh
// processing installed; the fake selector is installed unless selector is
// false.
class Project {
public:
  explicit Project(const std::vector<View>& views, bool selector = true) {
    ZELPrivateData& d = engine.Data();
    ZELInstallMeshProcessing(d);
    d.lensMM = 35.0;
    d.imageWidth = kWidth;
    d.imageHeight = kHeight;
    d.camerasRecalculated = true;
    d.allCamerasSolved = true;
    for (const View& v : views) Add(v);
    if (selector) d.viewSelectorFactory = factory;
  }
  int Add(const View& v, int flags = ZELPrivateData::CameraSolved | ZELPrivateData::HasMask) {
    ZELImageRecord record;
    record.flags = flags;
    record.camera = v.camera;
    record.mask = CVGPackedArray2D<char>(v.mask);
    return engine.Data().AddImage(record);
  }
  // A model enclosing the true sphere, as a hull would, shifted along x.
  void PlantModel(double shiftX = 0.0) {
    const TestMesh hull = Placed(Icosphere(3), 0.33, shiftX, 0.0, 0.35);
    engine.Data().SetModelGeometry(hull.triangles, hull.vertices);
  }
  std::vector<int> Flags() const {
    const hvector<int>& f = engine.Data().flags;
    return std::vector<int>(f.begin(), f.end());
  }
  ZEL engine;
  std::shared_ptr<FakeSelectorFactory> factory = std::make_shared<FakeSelectorFactory>();
};

// Calls act on every progress notification of the run with the name of the
// innermost named reporter; resets the cancel flag when done.
class Watch : public CVGProgressObserver {
public:
  explicit Watch(std::function<void(const std::string&)> act) : act(std::move(act)) {
    CVGProgressManager::Instance().AddObserver(this, 0);
  }
  ~Watch() override {
    CVGProgressManager::Instance().RemoveObserver(this);
    CVGProgressManager::Instance().cancelFlag = false;
  }
  void Update(CVGProgressState* source) override {
    CVGProgressState* s = source;
    while (s && s->GetChild()) s = s->GetChild();
    act(s ? s->GetName() : std::string());
  }

private:
  std::function<void(const std::string&)> act;
};

inline void Cancel() { CVGProgressManager::Instance().cancelFlag = true; }

}  // namespace optimiserscene
