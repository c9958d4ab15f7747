#pragma once
// A photograph as a user takes one: the mat lying on a light grey table that
// fills the lower part of the picture, a plain blue card standing behind it
// as a backdrop across the upper part, an object small in the frame (about
// 4 % of the picture) casting a shadow, sensor noise; written as a JPEG by the
// caller. For the masking tests and the masking bench.

#include <cmath>

#include "tests/support/MatFixture.h"

namespace tabletop {

enum class TableTopObject { Box, Ball };

// The view from azimuth and elevation (degrees) at width x height pixels.
inline matfixture::Scene TableTopScene(TableTopObject object, double azimuthDeg, double elevationDeg, int width,
                                       int height) {
  using namespace matfixture;
  Scene scene;
  scene.width = width;
  scene.height = height;
  scene.supersampling = 3;
  const double focal = FocalPixelsFrom35mm(35, width);
  const double distance = DistanceForMatWidth(width, height, focal, azimuthDeg, elevationDeg, 0, 0.7);
  scene.camera = LookAtCamera(width, height, focal, azimuthDeg, elevationDeg, 0, distance);
  scene.table = {196, 196, 192};
  scene.card.present = true;
  scene.card.colour = {62, 96, 176};
  scene.card.gradient = 0.15;
  scene.shadow = 0.45;
  scene.noiseSigma = 1.5;
  if (object == TableTopObject::Box) {
    Box box;
    box.centre = {0, 0, 0.2};
    box.halfSize = {0.18, 0.14, 0.2};
    box.colour = {176, 72, 52};
    scene.boxes.push_back(box);
  } else {
    Sphere ball;
    ball.centre = {0, 0, 0.22};
    ball.radius = 0.22;
    ball.colour = {206, 150, 60};
    scene.spheres.push_back(ball);
  }
  return scene;
}

}  // namespace tabletop
