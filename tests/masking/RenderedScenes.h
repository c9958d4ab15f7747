#pragma once
// Rendered photographs of an object on the mat in front of a plain card, seen
// by known cameras, for the masking tests.

#include <cmath>

#include "cameras/CVGCameraModel.h"
#include "tests/support/MatFixture.h"

namespace maskingscenes {

using namespace matfixture;

enum Object { BoxObject, SphereObject, BlobObject };
const char* const kObjectNames[] = {"box", "sphere", "blob"};

// A closed lumpy surface about the origin, radius about 1.
inline Mesh Blob() {
  Mesh m;
  const int nu = 40, nv = 20;
  const double pi = std::acos(-1.0);
  for (int j = 0; j <= nv; ++j)
    for (int i = 0; i < nu; ++i) {
      const double th = pi * j / nv, ph = 2 * pi * i / nu;
      const double r = 1 + 0.25 * std::sin(3 * ph) * std::sin(th) * std::sin(th) + 0.15 * std::cos(2 * th);
      m.vertices.push_back({r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph), r * std::cos(th)});
    }
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nu; ++i) {
      const int a = j * nu + i, b = j * nu + (i + 1) % nu;
      m.triangles.push_back({a, a + nu, b});
      m.triangles.push_back({b, a + nu, b + nu});
    }
  return m;
}

// The default green card; object colours that stand apart from it also after
// the masker's colour normalisation (by 92 to 97 levels in one channel).
inline Scene SceneOf(Object object, double azimuth, double elevation, bool degraded) {
  Scene scene;
  scene.width = 640;
  scene.height = 480;
  scene.supersampling = 3;
  const double focal = FocalPixelsFrom35mm(35, scene.width);
  const double distance = DistanceForMatWidth(scene.width, scene.height, focal, azimuth, elevation, 0, 0.7);
  scene.camera = LookAtCamera(scene.width, scene.height, focal, azimuth, elevation, 0, distance);
  scene.card.present = true;
  switch (object) {
    case BoxObject: {
      Box box;
      box.centre = {0, 0, 0.3};
      box.halfSize = {0.28, 0.22, 0.3};
      box.colour = {170, 70, 50};
      scene.boxes.push_back(box);
      break;
    }
    case SphereObject: {
      Sphere ball;
      ball.centre = {0, 0, 0.34};
      ball.radius = 0.34;
      ball.colour = {200, 60, 170};
      scene.spheres.push_back(ball);
      break;
    }
    case BlobObject: {
      MeshObject blob;
      blob.mesh = Blob();
      blob.scale = 0.3;
      blob.offset = {0, 0, 0.3};
      blob.colour = {220, 120, 40};
      scene.meshes.push_back(blob);
      break;
    }
  }
  if (degraded) {
    scene.noiseSigma = 3;
    scene.blurSigma = 1;
  }
  return scene;
}

}  // namespace maskingscenes
