#pragma once
// The paint-back state: the textured model as one view sees it. It renders
// the model through a perspective view from the texture maps and their map
// render models, and keeps that view for later splats into its own copy of
// the maps. The engine data holds at most one.

#include <memory>

#include "core/CVGHandle.h"
#include "texture/ZELGLLinearTexModel.h"
#include "imaging/CVGGenericImage2D.h"
#include "mesh/ZELArrayTriangulation.h"
#include "texture/ZELPerspTexModel.h"

// A rectangle of another linear model's view: its projection is the wrapped
// view's followed by a translation and a scale of the normalised device
// coordinates, so the window's target shows the rectangle of the wrapped
// view's read-back that SetWindow names.
class ZELWindowedGLLinearTexModel : public ZELGLLinearTexModel {
public:
  // A width x height target (fitted to the canvas as every linear model
  // is) over the wrapped view, which must outlive it. Call SetWindow next.
  ZELWindowedGLLinearTexModel(ZELGLLinearTexModel& wrapped, int width, int height, double nearDepth,
                              double farDepth);
  // Shows the wrapped read-back's pixels from column x0 and row y0 (its
  // rows as it reads them back) over GetWidth() x GetHeight() pixels of the
  // wrapped view's scale, then derives the projections.
  void SetWindow(int x0, int y0);
  void SetProjection(double depthShift) override;
  float ScaleX() const { return scaleX; }
  float ScaleY() const { return scaleY; }
  float TranslateX() const { return translateX; }
  float TranslateY() const { return translateY; }

private:
  ZELGLLinearTexModel* wrappedModel;
  float scaleX = 1.0f;
  float scaleY = 1.0f;
  float translateX = 0.0f;
  float translateY = 0.0f;
};

// The largest of the mesh's x, y and z extents.
double MeshLargestExtent(const ZELTriangulation& mesh);
// Projects every vertex with the 3x4 projection P (column by column, as the
// render models hold projections; divided by the third coordinate): xMin, yMin the truncated smallest column and row, xMax,
// yMax the truncated largest plus 1. Returns the larger of the column and
// row ranges, in pixels.
double MeshImageBounds(const ZELTriangulation& mesh, const double P[12], int& xMin, int& xMax, int& yMin,
                       int& yMax);

// An image resampled to w x h by the canvas's scaler; throws CVGException
// "GL cannot resample image" when the scaler fails.
CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> ZELScaledImage(const CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>>& image,
                                                            int w, int h);
CVGMemoryArray2D<char> ZELScaledImage(const CVGMemoryArray2D<char>& image, int w, int h);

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

  // Paints the pixels where edited differs from rendered (both RGB at the
  // kept view's read-back size, in its row order) back into the state's
  // maps. Throws CVGException "illegal resize operation" for images of
  // different sizes, "no view to paint into" before a view was kept.
  void ApplyEditsFromDifference(CVGGenericImage2D rendered, CVGGenericImage2D edited);
  // Paints the image's pixels where the 8-bit mask is 0 (object) into the
  // maps, feathered towards the mask's edges. Throws CVGException "illegal
  // image sizes" for a mask of another size.
  void ApplyMaskedView(CVGGenericImage2D image, CVGGenericImage2D mask);

  // Marks the state as the one a view copied for editing was rendered
  // through.
  void SetEditView(bool on) { editView = on; }
  bool IsEditView() const { return editView; }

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
  using GreyImage = CVGMemoryArray2D<char>;
  // The common body: edited null means feathering with mask.
  void Splat(const RGBImage& first, const RGBImage* edited, const GreyImage* mask);

  std::unique_ptr<ZELArrayTriangulation> mesh;
  hvector<ZELTextureRenderModel*> textureModels;
  hvector<RGBImage> textureMaps;
  hvector<unsigned int> trianglesPerMap;
  std::unique_ptr<ZELPerspTexModel> viewModel;
  double maxWeight = 0.0;
  bool blendFlag = true;
  bool editView = false;
};
