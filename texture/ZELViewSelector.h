#pragma once
// Ranks photographs for texturing. A set of unit directions to be covered,
// each with a weight, is filled either from the model (one per triangle: its
// normal, weighted by twice its area) or from the listed cameras (one per
// image: the camera's axis, weight 1). Cameras are then picked greedily, each
// time the one that adds the most weighted coverage to what the cameras
// picked so far give; the ranking is written into the per-image priorities
// (-1 for the first pick, -2 for the second, ...). Images whose priority is
// already positive count as picked and keep their priority.
//
// The axis of a camera is the third row of its world-to-camera rotation; its
// alignment with a direction is their dot product.

#include <array>
#include <memory>
#include <vector>

#include "engine/ZELStageObjects.h"

class ZELViewSelector final : public ZELTextureViewSelector {
public:
  using Direction = std::array<double, 3>;

  // Directions from the model's mesh.
  ZELViewSelector(const hvector<CVGPerspectiveCameraModel>& cameras,
                  const hvector<ZELSimpleTriangle>& triangles, const hvector<ZELFloatVector3>& vertices);
  // One direction per listed image, in list order: its camera's axis.
  ZELViewSelector(const hvector<int>& images, const hvector<CVGPerspectiveCameraModel>& cameras);

  // Ranks the images of the list (see above). Every listed image needs a
  // camera and a priority; otherwise CVGException "image without a camera"
  // is thrown before any priority changes.
  void SelectViews(hvector<int>& images, hvector<double>& priorities) override;

  // For every triangle: N = (P1 - P0) x (P2 - P0), weight |N|, direction
  // N / |N| (N itself when |N| <= 1e-20). A triangle naming a vertex that
  // does not exist weighs 0.
  void SetMeshDirections(const hvector<ZELFloatVector3>& vertices, const hvector<ZELSimpleTriangle>& triangles);
  // Records camera k as picked (trace "ADDING CAMERA k").
  void AddCamera(int k);
  // The candidate with the largest gain: the sum over directions of g^2 w for
  // g = alignment - coverage > 0; the project's last camera gains 1.25 times
  // as much. Ties keep the earlier candidate. candidates is not empty.
  int FindBestCamera(const std::vector<int>& candidates) const;
  // What camera b would add now (the bonus of the project's last camera
  // included).
  double Gain(int b) const;

  const std::vector<double>& Weights() const { return weights; }
  const std::vector<Direction>& Directions() const { return directions; }
  const std::vector<double>& Coverage() const { return coverage; }

private:
  Direction Axis(int k) const;

  hvector<CVGPerspectiveCameraModel> cameras;
  std::vector<double> weights;
  std::vector<Direction> directions;
  std::vector<double> coverage;
};

class ZELViewSelectorFactory final : public ZELTextureViewSelectorFactory {
public:
  std::unique_ptr<ZELTextureViewSelector> MakeSelector(const hvector<CVGPerspectiveCameraModel>& cameras,
                                                       const hvector<ZELSimpleTriangle>& triangles,
                                                       const hvector<ZELFloatVector3>& vertices) override;
  std::unique_ptr<ZELTextureViewSelector> MakeSelector(const hvector<int>& images,
                                                       const hvector<CVGPerspectiveCameraModel>& cameras) override;
};
