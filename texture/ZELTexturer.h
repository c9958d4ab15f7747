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

#include <memory>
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
class ZELOrthoTexModel;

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

  // Appends six orthographic targets around the surface, one along each axis
  // each way (+z, -z, +x, -x, -y, +y), target k sized widths[k] x heights[k];
  // each sees the surface's box grown by 4 % of each extent. The canvas is
  // made at least the largest region and the largest given side, which also
  // becomes the texture map size. Fewer than six sizes throw CVGException
  // "inconsistent zel data", a side outside 1 ... the canvas's largest side
  // "illegal texture map size", both before any change. flag is unused.
  void SetupOrthoViews(hvector<unsigned int> widths, hvector<unsigned int> heights, bool flag);

  // Traces "setting canvas size %d" and makes sure of a size x size canvas.
  static void SetCanvasSize(int size);

  void ComputeBoundingBox();
  void ComputeTriangleAreas();

  // Computes the regions and shifted cameras on first use; the largest
  // region side. With views, these throw CVGException, in this order: a
  // surface without vertices "surface to texture has no vertices", a vertex
  // with a coordinate that is not a finite number "surface to texture has a
  // vertex that is not a finite point", a camera whose focal lengths are 0
  // or not finite, or whose principal point or pose is not finite, "camera
  // has a zero or non-finite focal length, or a non-finite principal point
  // or pose"; a surface vertex at or behind a view's camera throws the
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

  // What the last MergeImages did: the view, the subsampling factor S, the
  // blur half width P, the boost (0 for none), whether its region was empty,
  // and the milliseconds of its steps.
  struct MergeRecord {
    int view = -1;
    int subsampling = 1;
    int halfWidth = 0;
    int boost = 0;
    bool empty = false;
    double loadMs = 0, weightMapMs = 0, equaliseMs = 0, blurMs = 0, renderMs = 0, projectMs = 0, addMs = 0,
           totalMs = 0;
  };

  // Blends view currentView into every target: its blurred, subsampled base
  // band into the linear blenders and its detail band (offset by 128) into
  // the non-linear ones, weighted by the view's camera weight map. Advances
  // to the next view only when every target took the view; an exception
  // leaves the position where it was (the targets before the failing one
  // keep the view). A view whose region came back empty contributes nothing
  // and is passed. True while views remain.
  bool MergeImages();
  const MergeRecord& LastMerge() const { return lastMerge; }
  // The boost of a view looking along unit direction v at merge position
  // view: the boost level when boosting is on, view < 6 and v makes at least
  // 60 degrees (dot product at most 0.5) with every direction boosted so far;
  // v then joins those directions. 0 otherwise.
  int ChooseBoost(int view, const double v[3]);
  const std::vector<CVGVector3>& BoostedDirections() const { return boostedDirections; }
  // The weight table of a boost: (e^(k i) - 1) / k + 0.5 truncated, k =
  // boost / 2550. Always true.
  static bool BuildBoostTable(int boost, int table[256]);
  // Divides every element by the sum of all (a shared body is copied first).
  static hvector<double> NormaliseKernel(hvector<double> kernel);

  // Makes the texture images from the blenders: base plus detail, the
  // covered texels' mean colour so far for texels far from coverage and one
  // ring of neighbour means. The final call first colours uncovered surface
  // from six orthographic views and ends with a pull-push fill. Every write
  // to an image takes a private copy, so maps handed out before keep their
  // pixels. A final fill with nothing covered in a target warns on standard
  // error and leaves the map in the mean colour of the targets before it;
  // when none of them had a covered texel either, the map stays black and
  // the call, having made every map, throws CVGException "couldn't
  // interpolate texture map: no photograph coloured any texel of it".
  void InterpolateTextureMap(bool final);
  // Handles sharing the texture images, one per target.
  std::vector<RGBImage> GetTextureMaps() const { return textureImages; }
  // Milliseconds the last final call spent on the orthographic views.
  double LastViewsMs() const { return lastViewsMs; }

  // Adds colours seen from six orthographic views of the partly textured
  // model to the linear blenders, weighted only inside the views' holes;
  // sets every linear blender's threshold to 32. Stops between views when
  // progress is cancelled.
  void ExtrapolateFromViews();
  // Draws the surface into view, each triangle textured from the image of
  // the target that owns it, and reads the view back.
  void RenderTexturedView(ZELTextureRenderModel& view, const std::vector<RGBImage>& textures, RGBImage& out);
  void RenderTexturedView(ZELTextureRenderModel& view, const std::vector<GreyImage>& textures, GreyImage& out);
  // The target that owns triangle t: the one listing it with the largest
  // weight, the lowest on ties, 0 when none lists it.
  int OwnerOf(int t) const;

  // The frame of an orthographic view of surface along direction: unit
  // axes u (up), v (right) and d (along the view), the extents along them,
  // the pixel scale and the view size. valid is false for a surface without
  // area (at most one non-zero extent), whose scale is not finite.
  struct OrthoFrame {
    double u[3] = {0, 0, 0}, v[3] = {0, 0, 0}, d[3] = {0, 0, 0};
    double minimum[3] = {1e6, 1e6, 1e6}, maximum[3] = {-1e6, -1e6, -1e6};
    double extent[3] = {0, 0, 0};
    double pixelScale = 0;
    int width = 0, height = 0;
    bool valid = false;
  };
  static OrthoFrame MakeOrthoFrame(const ZELTriangulation& surface, const double direction[3], int n);
  // The view of that frame (null when the frame is not valid); pixelScale
  // receives the frame's scale.
  static std::unique_ptr<ZELOrthoTexModel> MakeOrthoView(const ZELTriangulation& surface, const double direction[3],
                                                         int n, double& pixelScale);
  // Components in -1..1 from the process generator (z, then y, then x).
  static CVGVector3 RandomVector();
  static CVGVector3 RandomUnitVector();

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
  MergeRecord lastMerge;
  double lastViewsMs = 0;
  // Map-sized read-backs of one merge, kept between merges so that every
  // merge reads into the same memory: the photograph and its base band
  // rendered into a target, and the weights projected into it.
  RGBImage scratchFull;
  RGBImage scratchBase;
  GreyImage scratchWeights;
};
