#pragma once
// The paint-back state: the textured model as one view sees it. It renders
// the model through a perspective view from the texture maps and their map
// render models, and keeps that view for later splats into its own copy of
// the maps. The engine data holds at most one.

#include <memory>

#include "core/CVGHandle.h"
#include "imaging/CVGGenericImage2D.h"
#include "mesh/ZELArrayTriangulation.h"
#include "texture/ZELPerspTexModel.h"

class ZELPaint3D {
public:
  using RGBImage = CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>>;

  // The state over a mesh (owned), the map render models in map order
  // (shared with the engine, never deleted here), the number of consecutive
  // mesh triangles drawn with each map, and the maps (shared until the first
  // write). The blend flag starts true, the view empty.
  ZELPaint3D(std::unique_ptr<ZELArrayTriangulation> mesh, hvector<ZELTextureRenderModel*> textureModels,
             hvector<unsigned int> trianglesPerMap, hvector<RGBImage> textureMaps, double maxWeight);
  ZELPaint3D(const ZELPaint3D&) = delete;
  ZELPaint3D& operator=(const ZELPaint3D&) = delete;
  ~ZELPaint3D();

  // Draws the textured mesh into the view's target (the shared canvas or an
  // outside context) and keeps a copy of the view. Map i draws the next
  // trianglesPerMap[i] triangles; a map without an entry draws none.
  void SetView(ZELPerspTexModel& view);
  // SetView, then the view's colour read-back (its zoomed size, rows as the
  // view reads them back).
  CVGGenericImage2D RenderView(ZELPerspTexModel& view);

  void SetBlendFlag(bool on) { blendFlag = on; }
  bool GetBlendFlag() const { return blendFlag; }
  // Shares the state's maps.
  hvector<RGBImage> GetTextureMaps() const { return textureMaps; }
  // The view of the last rendering; null before one.
  ZELPerspTexModel* GetViewModel() const { return viewModel.get(); }
  void SetViewModel(std::unique_ptr<ZELPerspTexModel> view) { viewModel = std::move(view); }
  double GetMaxWeight() const { return maxWeight; }
  const ZELArrayTriangulation& Mesh() const { return *mesh; }

private:
  std::unique_ptr<ZELArrayTriangulation> mesh;
  hvector<ZELTextureRenderModel*> textureModels;
  hvector<RGBImage> textureMaps;
  hvector<unsigned int> trianglesPerMap;
  std::unique_ptr<ZELPerspTexModel> viewModel;
  double maxWeight = 0.0;
  bool blendFlag = true;
};
