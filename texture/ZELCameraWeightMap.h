#pragma once
// How strongly one view may change each texel of the texture maps.
//
// The weight map renders, in the view's own image, a weight per pixel: high
// where the surface is seen face-on at full resolution, low at grazing
// angles, zero where the surface is hidden or outside the object, falling off
// towards silhouette and occlusion edges so that seams between views blend.
// It classifies every triangle as fully seen, partly hidden or unseen, keeps
// the visible part of each partly hidden triangle, and renders the weights
// into a texture map's space through the map's render model.
//
// View-resolution images are in the view model's read-back order (see
// ZELGLLinearTexModel); the weight grid samples view pixel gridOrigin +
// subsampling * c in each direction. The object is built by its caller with
// the first four fields and optionally backgroundMask set, set up once for
// one view and one mesh, then queried; the mesh must not change in between.

#include <map>
#include <vector>

#include "core/CVGHandle.h"
#include "texture/ZELGLLinearTexModel.h"
#include "texture/ZELTextureRenderModel.h"

class ZELTriangulation;

class ZELCameraWeightMap {
public:
  using GreyImage = ZELGreyImage;

  // Triangle flag bits: the visibility state in bits 0 and 1, front-facing
  // with enough weight in the flag value 4.
  enum : unsigned char { FullySeen = 0, PartlyHidden = 1, Unseen = 2, StateBits = 3, Front = 4 };

  ZELCameraWeightMap(double maxWeight, double weightOffset, int subsampling, int gridOrigin)
      : maxWeight(maxWeight), weightOffset(weightOffset), subsampling(subsampling), gridOrigin(gridOrigin) {}

  // Builds the weights of the view seen through model; areas are the
  // model-space areas of the mesh's triangles, indexed like them.
  void Setup(ZELGLLinearTexModel& model, double blurScale, double padScale, const ZELTriangulation& mesh,
             const std::vector<float>& areas);
  void SetupForMesh(ZELGLLinearTexModel& model, double blurScale, double padScale, const ZELTriangulation& mesh);
  // Two-valued weights (0 or 255) over the changed pixels (non-zero in
  // changed, an 8-bit image of the view's size). Throws CVGException
  // "subsampling not yet implemented" unless subsampling is 1, and
  // "changed image of the wrong size" for a changed image of another size.
  void SetupForChangedPixels(ZELGLLinearTexModel& model, const ZELTriangulation& mesh, const GreyImage& changed);

  // The triangles whose state is not unseen, ascending; built once.
  hvector<int> GetVisibleTriangles();
  // Renders the final weights into the map's texture space (the map's size).
  void ProjectWeights(ZELTextureRenderModel& map, const ZELTriangulation& mesh, GreyImage& out);
  // Scales the final weights by a (v / 255), then raises them by 32 where a
  // is not 0.
  void ModulateWeights(GreyImage a);
  GreyImage GetFinalWeights() const { return finalWeights; }
  GreyImage GetHasWeightMask() const { return hasWeightMask; }

  // The steps of the set-ups.
  void RenderTriangleWeights(ZELTextureRenderModel& model, const ZELTriangulation& mesh,
                             const std::vector<float>& areas);
  void ClassifyVisibility(ZELTextureRenderModel& model, const ZELTriangulation& mesh);
  void ClassifyChangedVisibility(ZELTextureRenderModel& model, const ZELTriangulation& mesh, const GreyImage& changed);
  void RenderEdgeImage(ZELTextureRenderModel& model, const ZELTriangulation& mesh);
  void SuppressNearEdges();
  void Finalize();

  double maxWeight;
  double weightOffset;
  int subsampling;
  int gridOrigin;
  bool finalized = false;
  GreyImage weightImage;
  GreyImage edgeImage;
  GreyImage finalWeights;
  GreyImage edgeDistanceMask;
  GreyImage hasWeightMask;
  double windowProjection[12] = {};
  double zoom = 1.0;
  GreyImage backgroundMask;
  std::vector<float> triangleWeights;
  std::vector<unsigned char> triangleFlags;
  std::map<int, GreyImagePair> footprints;
  hvector<int> visibleTriangleList;

private:
  void StartView(ZELGLLinearTexModel& model, const ZELTriangulation& mesh);
  int State(int t) const { return triangleFlags[static_cast<std::size_t>(t)] & StateBits; }
  void SetState(int t, int state) {
    unsigned char& f = triangleFlags[static_cast<std::size_t>(t)];
    f = static_cast<unsigned char>((f & ~StateBits) | state);
  }
  bool IsFront(int t) const { return (triangleFlags[static_cast<std::size_t>(t)] & Front) != 0; }
};
