#pragma once
// The texture builder: turns the calibrated photographs (views) of a project
// into the images of a set of texture targets (render models: a texture map,
// orthographic views, perspective views).
//
// For every view it computes a region of interest (the part of the photograph
// the surface covers, with a margin) and a copy of its camera with the
// principal point moved into that region; the largest region side sizes the
// shared offscreen canvas. For every target it measures which triangles the
// target sees and how well. When merging reaches a view, LoadROI cuts the
// region out of the photograph and its mask and fills the background from the
// object's own colours. GetTexturedSurface gives every triangle the target
// that sees it best, with texture coordinates in that target.
//
// Calling order for texture generation: construct; SetTextureModels;
// BuildTextures; GetTexturedSurface; ReleaseTextureModels; then merging once
// per view; destroy. The texturer is used by one thread at a time and takes
// no lock of its own.

#include <vector>

#include "cameras/CVGCameraModel.h"
#include "core/CVGHandle.h"
#include "geometry/CVGSpatialObject.h"
#include "imaging/CVGGenericImage2D.h"
#include "texture/ZELImageBlender.h"
#include "texture/ZELTextureData.h"
#include "texture/ZELTextureRenderModel.h"

class ZELTriangulation;
class ZELTexturedTriangulation;

class ZELTexturer {
public:
  using RGBImage = CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>>;
  using GreyImage = CVGMemoryArray2D<char>;

  // A view's region: first and last column and row (inclusive) in the full
  // photograph, the smallest and largest absolute camera depth of a surface
  // vertex, and the size.
  struct ROI {
    int x0 = 0, x1 = -1, y0 = 0, y1 = -1;
    double nearDepth = 0.0, farDepth = 0.0;
    int width = 0, height = 0;
  };

  // A triangle a target sees, with its (non-zero) weight.
  struct IndexWeight {
    int index = 0;
    double weight = 0.0;
  };
  using IndexWeightList = hvector<IndexWeight>;
  using TargetList = hvector<ZELTextureRenderModel*>;

  // The full constructor. viewImages is kept by reference: [viewBegin,
  // viewEnd) must outlive the texturer.
  ZELTexturer(ZELTexturerImageInputAPI* imageInput, const int* viewBegin, const int* viewEnd,
              const ZELTriangulation* surface, int textureMapSize, bool toneCorrect, int blendDivisor,
              bool textureBoosting);
  // Over an empty surface; for texture coordinates of a single target.
  ZELTexturer();
  explicit ZELTexturer(const ZELTriangulation* surface);
  // Deletes the targets while it owns them.
  ~ZELTexturer();
  ZELTexturer(const ZELTexturer&) = delete;
  ZELTexturer& operator=(const ZELTexturer&) = delete;

  // Takes over the caller's targets (its handle is left holding a new empty
  // list), computes the bounding box and makes the canvas at least the
  // largest target and the largest region.
  void SetTextureModels(TargetList& models);
  // Prepares merging; false (and no canvas) when there is no view.
  bool BuildTextures();
  // A handle sharing the targets; the caller owns them from then on.
  TargetList ReleaseTextureModels();

  // Traces "setting canvas size %d" and makes sure of a size x size canvas.
  static void SetCanvasSize(int size);

  void ComputeBoundingBox();
  void ComputeTriangleAreas();

  // Computes the regions and shifted cameras on first use; the largest
  // region side. A surface vertex at or behind a view's camera throws the
  // camera's CVGPointBehindCameraException; a camera that projects a vertex
  // to no finite point throws CVGException "camera projects no finite
  // point". The texturer is then fit only for destruction.
  int ComputeCanvasSize();
  // The region of an image extent (smallest and largest column and row) with
  // a margin: first column and row at least 0, the width the smallest
  // multiple of 32 above the columns needed, the last row one past the
  // extent. Not clipped to any image.
  static ROI MakeRegion(double minX, double maxX, double minY, double maxY, int margin);
  // Pixel size of one hundredth of the model in the camera.
  static double DetailPixels(const CVGPoint3D& boxMax, const CVGPoint3D& boxMin,
                             const CVGPerspectiveCameraModel& camera);
  // Cuts the region of view currentView out of its photograph (colour) and
  // mask (mask: 255 where not the object, 0 on it), clipped to the
  // photograph, and fills the background of the colour cut from the object's
  // colours. A stored mask of another size is first scaled to the
  // photograph. A view whose region misses its photograph gets empty images
  // and a size of 0.
  void LoadROI(RGBImage& colour, GreyImage& mask);
  // Refills list with the triangles the target sees, ascending; the largest
  // weight, -1 when none is seen.
  double CountVisibleTriangles(ZELTextureRenderModel* target, IndexWeightList& list);
  // Renders image through camera into the target over the triangles found in
  // both visible (the target's list) and indices (ascending), and reads the
  // target back into out.
  void RenderViewTriangles(const RGBImage& image, const CVGPerspectiveCameraModel& camera,
                           ZELTextureRenderModel* target, const IndexWeightList& visible,
                           hvector<int> indices, RGBImage& out);
  // The entry of list for triangle index, by bisection; null when absent.
  static const IndexWeight* FindIndexWeight(const IndexWeightList& list, int index);
  // Gives every triangle of surface the texture number of the target that
  // sees it best and texture coordinates in it, then groups the triangles by
  // texture.
  void GetTexturedSurface(ZELTexturedTriangulation& surface);

  // Sums the colours of the pixels whose mask byte is not 0.
  static void AccumulateMaskedColour(float colourSum[3], int& count, const RGBImage& image,
                                     const GreyImage& mask);
  static void ExtrapolateImage(RGBImage& image, GreyImage& mask, int passes,
                               CVGPixelOf<CVGRGBCl, char> fill);

  // Read access for the later stages and the tests.
  const std::vector<ROI>& Regions() const { return rois; }
  const std::vector<CVGPerspectiveCameraModel>& Cameras() const { return cameras; }
  const std::vector<IndexWeightList>& VisibleTriangles() const { return visibleTriangles; }
  const std::vector<float>& TriangleAreas() const { return triangleAreas; }
  double TotalArea() const { return totalArea; }
  const CVGPoint3D& BoxMin() const { return boxMin; }
  const CVGPoint3D& BoxMax() const { return boxMax; }
  const std::vector<ZELImageBlender>& Blenders() const { return blenders; }
  const std::vector<ZELNonLinearImageBlender>& NonLinearBlenders() const { return nonLinearBlenders; }
  const TargetList& TextureModels() const { return textureModels; }
  bool OwnsTextureModels() const { return ownsTextureModels; }
  int GetCanvasSize() const { return canvasSize; }
  double MaxViewScale() const { return maxViewScale; }
  int CurrentView() const { return currentView; }
  const int* CurrentImage() const { return currentImage; }
  int ViewCount() const { return static_cast<int>(viewEnd - viewBegin); }
  const ZELTriangulation& Surface() const { return *surface; }

private:
  // Deletes every target; called only from the destructor.
  void DeleteTextureModels();

  const ZELTriangulation* surface;
  std::vector<float> triangleAreas;
  ZELTexturerImageInputAPI* imageInput = nullptr;
  std::vector<CVGPerspectiveCameraModel> cameras;
  std::vector<RGBImage> textureImages;
  std::vector<ROI> rois;
  std::vector<ZELImageBlender> blenders;
  std::vector<ZELNonLinearImageBlender> nonLinearBlenders;
  TargetList textureModels;
  bool ownsTextureModels = true;
  std::vector<IndexWeightList> visibleTriangles;
  double totalArea = 0.0;
  bool textureBoosting = false;
  std::vector<CVGVector3> boostedDirections;
  CVGPoint3D boxMin{0, 0, 0};
  CVGPoint3D boxMax{0, 0, 0};
  float colourSum[3] = {0, 0, 0};
  bool toneCorrect = false;
  int blendDivisor = 1;
  int textureMapSize = 768;
  int canvasSize = 0;
  int extrapolationPasses = 1;
  int currentView = 0;
  const int* currentImage = nullptr;
  const int* viewBegin = nullptr;
  const int* viewEnd = nullptr;
  int colourCount = 0;
  double maxViewScale = -1.0;
};
