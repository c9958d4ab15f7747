// The texture generation run: ranks the photographs, cuts the model into
// patches, installs the textured model with a grey map and blends the
// photographs into it one after another, publishing the map after each so
// that the views can show it growing.
//
// The engine data changes only under the engine lock, and the lock is never
// held across a merge or a fill. Until the textured model is installed a
// failure or a cancel leaves the model and texture as they were (the textured
// flag included); a cancel then returns false, as does a cancel-and-mark
// that abandons the merging, so that the caller puts the rest back.

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "core/CVGThreadPool.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "engine/ZELSettings.h"
#include "mesh/ZELArrayTriangulation.h"
#include "platform/gl/GLCanvas.h"
#include "texture/ZELMapTexModel.h"
#include "texture/ZELPatchGenerator.h"
#include "texture/ZELTextureData.h"
#include "texture/ZELTexturer.h"

namespace {

// On every way out: the canvas is freed and no context stays bound to this
// thread.
struct CanvasReleaseAndUnbind {
  CanvasReleaseAndUnbind() = default;
  CanvasReleaseAndUnbind(const CanvasReleaseAndUnbind&) = delete;
  CanvasReleaseAndUnbind& operator=(const CanvasReleaseAndUnbind&) = delete;
  ~CanvasReleaseAndUnbind() {
    try {
      ReleaseGLCanvas();
    } catch (...) {
    }
    try {
      UnbindGLCanvas();
    } catch (...) {
    }
  }
};

// Puts the textured flag back unless the run got as far as installing the
// textured model.
struct FlagRestore {
  explicit FlagRestore(ZELPrivateData& data) : data(data), textured(data.textured) {}
  FlagRestore(const FlagRestore&) = delete;
  FlagRestore& operator=(const FlagRestore&) = delete;
  ~FlagRestore() {
    if (armed) {
      ZELLockGuard guard(data);
      data.textured = textured;
    }
  }
  ZELPrivateData& data;
  bool textured;
  bool armed = true;
};

// Gives the engine the texturer's maps and rebuilds its pixel arrays. The
// engine keeps maps of its own (its pixel arrays are writable, so a map
// shared with the texturer is copied): the engine's map of the last publish
// takes the new pixels in place when nothing else holds it and it has the
// size, since a new body of a large map costs more in first touches than
// the copy itself.
void Publish(ZELPrivateData& d, const ZELTexturer& texturer) {
  const std::vector<ZELTexturer::RGBImage> maps = texturer.GetTextureMaps();
  ZELLockGuard guard(d);
  std::vector<ZELPrivateData::RGBImage> previous;
  for (std::size_t i = 0; i < std::as_const(d.textureMaps).size(); ++i)
    previous.push_back(std::as_const(d.textureMaps)[i]);
  d.textureMaps = hvector<ZELPrivateData::RGBImage>();
  {
    hvector<ZELPrivateData::RGBImage> list;
    for (std::size_t i = 0; i < maps.size(); ++i) {
      const ZELTexturer::RGBImage& map = maps[i];
      if (i < previous.size() && previous[i].UseCount() == 1 && previous[i].Width() == map.Width() &&
          previous[i].Height() == map.Height()) {
        ZELPrivateData::RGBImage own = previous[i];
        previous[i] = ZELPrivateData::RGBImage();
        ZELPrivateData::RGBPixel* to = own.begin();
        const ZELTexturer::RGBImage::Pixel* from = map.cbegin();
        const std::size_t width = static_cast<std::size_t>(map.Width());
        CVGParallelRows(map.Height(), width * static_cast<std::size_t>(map.Height()), [&](int y0, int y1) {
          std::copy(from + static_cast<std::size_t>(y0) * width, from + static_cast<std::size_t>(y1) * width,
                    to + static_cast<std::size_t>(y0) * width);
        });
        list.push_back(own);
      } else {
        list.push_back(map);
      }
    }
    d.textureMaps = list;
  }
  d.BuildTextureArrays();
}

// The line after a layout's refusal that names the setting it depends on.
std::string MapSizeCause(int mapSize) {
  return "\nthe texture map size (TEXTURE_MAP_SIZE) " + std::to_string(mapSize) +
         " gives the patches no room: a larger map gives them room";
}

// Throws unless some patch of the layout has texels of its own: on a map
// too small for the patches every texel box may be without area, and no
// photograph could colour the map.
void RequireTexels(const ZELPatchGenerator& generator, int mapSize) {
  for (const ZELBoundingBox& b : generator.texelBoxes)
    if (b.maxX > b.minX && b.maxY > b.minY) return;
  throw CVGException("texture patches do not fit the map (" + std::to_string(mapSize) + " by " +
                     std::to_string(mapSize) + " texels)" + MapSizeCause(mapSize));
}

// The line after a projection's refusal that names the photograph whose
// camera sees part of the model from behind, when one does.
std::string BehindCameraCause(const ZELPrivateData& d, const std::vector<int>& images,
                              const hvector<ZELFloatVector3>& vertices) {
  for (const int i : images) {
    const CVGEuclideanTransformation3D& pose = std::as_const(d.cameras)[static_cast<std::size_t>(i)].Pose();
    for (const ZELFloatVector3& v : vertices)
      if (!(pose.TransformPoint(CVGPoint3D(v.x, v.y, v.z)).z > 0.0))
        return "\npart of the model lies behind the camera of " + ZELPhotographName(d, i) +
               ": its ROTATION or DISPLACEMENT does not agree with the model";
  }
  return {};
}

// The patch generator's run; its refusal of a layout that does not fit
// names the map size.
template <typename Work>
bool NamingMapSize(int mapSize, Work work) {
  try {
    return work();
  } catch (const CVGException& e) {
    const std::string what = e.what();
    if (what.rfind("texture patches do not fit the map", 0) != 0 || what.find('\n') != std::string::npos) throw;
    throw CVGException(what + MapSizeCause(mapSize));
  }
}

}  // namespace

ZELTextureRun ZEL::GenerateTexture() {
  ZELPrivateData& d = *data;
  // The extrapolating views' frames draw from a sequence of their own, so
  // the maps repeat exactly on any thread.
  const CVGRandomRun run(1);
  const int mapSize = d.textureMapSize;
  try {
    ZELCheckSetting(ZELSettingId::TextureMapSize, mapSize);
  } catch (const CVGException& e) {
    throw CVGException(std::string("illegal texture map size\n") + e.what());
  }
  if (mapSize > GetGLCanvasSizeCap())
    throw CVGException("illegal texture map size\nthe texture map size (TEXTURE_MAP_SIZE) " + std::to_string(mapSize) +
                       " is above " + std::to_string(GetGLCanvasSizeCap()) +
                       ", the largest picture this machine's OpenGL draws");

  CanvasReleaseAndUnbind canvas;
  FlagRestore flag(d);
  CVGProgressManager& progress = CVGProgressManager::Instance();

  // 1-3: remember the current image; the model counts as untextured while
  // the run prepares.
  const int currentImage = d.currentImageIndex;
  {
    ZELLockGuard guard(d);
    d.textured = false;
  }
  d.SelectWorkingImages(ZELPrivateData::CameraSolved, [](const ZELPrivateData& data, int i) {
    return data.HasImagePath(i);
  });
  {
    ZELLockGuard guard(d);
    d.ClearViewDependentTextures();
  }

  CVGIntervalProgressReporter outer("Generating texture");

  // 5: the images in merging order: positive priorities first, highest
  // first, then the view selector's picks in the order it made them.
  hvector<int> accepted;
  d.GetAcceptedImages(accepted);
  d.FilterSolvedImages(accepted, true);
  d.SelectTextureViews(accepted);
  std::vector<int> images(std::as_const(accepted).begin(), std::as_const(accepted).end());
  std::stable_sort(images.begin(), images.end(), [&d](int a, int b) {
    const auto& p = std::as_const(d.priorities);
    return static_cast<float>(p[static_cast<std::size_t>(a)]) > static_cast<float>(p[static_cast<std::size_t>(b)]);
  });
  if (images.empty()) throw CVGException("unable to generate texture: no usable photograph");
  for (int i : images) ZELCheckPhotograph(d, i);

  // 6: the mesh to texture.
  ZELTextureData input(&d);
  hvector<ZELFloatVector3> meshVertices;
  hvector<ZELSimpleTriangle> meshTriangles;
  hvector<ZELFloatVector3> baseVertices;
  hvector<ZELSimpleTriangle> baseTriangles;
  {
    ZELLockGuard guard(d);
    meshVertices = d.vertices;
    meshTriangles = d.triangles;
    baseVertices = d.baseVertices;
    baseTriangles = d.baseTriangles;
  }
  const bool subdivided = !baseTriangles.empty();

  outer.NextInterval(10);

  // 8-9: the patches.
  ZELOwned<ZELPatchStore> owner = ZELMakeOwned<ZELPatchStore, ZELPatchGenerator>();
  auto& generator = static_cast<ZELPatchGenerator&>(*owner.get());
  generator.mapSize = mapSize;
  generator.pad = 1.5;
  generator.seedMode = 5;
  generator.blockSize = 1;
  if (subdivided) {
    const int levels = d.GetSubdivisionLevels();
    Trace("Texture mapping subdivision surface");
    {
      const ZELArrayTriangulation coarse(baseVertices, baseTriangles);
      const ZELArrayTriangulation fine(meshVertices, meshTriangles);
      if (!NamingMapSize(mapSize, [&] { return generator.GeneratePatches(coarse, fine); })) return false;
    }
    RequireTexels(generator, mapSize);
    // The model regenerated from the base mesh in patch order; the engine's
    // lists are back as they were before the lock is released, so a view
    // never sees the swapped base mesh.
    ZELLockGuard guard(d);
    const hvector<ZELSimpleTriangle> keptBase = d.baseTriangles;
    const hvector<ZELFloatVector3> keptControl = d.baseControlPoints;
    const hvector<ZELFloatVector3> keptVertices = d.vertices;
    const hvector<ZELSimpleTriangle> keptTriangles = d.triangles;
    const auto restore = [&] {
      d.baseTriangles = keptBase;
      d.baseControlPoints = keptControl;
      d.vertices = keptVertices;
      d.triangles = keptTriangles;
    };
    try {
      d.baseTriangles = generator.triangles;
      d.SubdivideBaseMesh(levels);
      meshVertices = d.vertices;
      meshTriangles = d.triangles;
    } catch (...) {
      restore();
      throw;
    }
    restore();
  } else {
    const ZELArrayTriangulation mesh(meshVertices, meshTriangles);
    if (!NamingMapSize(mapSize, [&] { return generator.Generate(mesh); })) return false;
    RequireTexels(generator, mapSize);
    meshTriangles = generator.triangles;
  }

  // 10-11: texture coordinates and the map they address.
  ZELArrayTriangulation surface(meshVertices, meshTriangles);
  auto corners = std::make_shared<ZELTriangleCornerMap>();
  generator.AssignTextureCoordinates(surface, *corners);
  ZELTexturer::TargetList targets;
  targets.push_back(new ZELSTLMapTexModel(mapSize, mapSize, std::shared_ptr<const ZELTriangleCornerMap>(corners)));

  // 12: the texturer.
  ZELTexturer texturer(&input, images.data(), images.data() + images.size(), &surface, mapSize,
                       d.toneCorrectTexture, d.blendDivisor, d.textureBoosting);
  texturer.SetTextureModels(targets);
  try {
    if (!texturer.BuildTextures()) throw CVGException("unable to generate texture: no usable photograph");
  } catch (const CVGPointBehindCameraException& e) {
    throw CVGPointBehindCameraException(e.what() + BehindCameraCause(d, images, meshVertices));
  }
  texturer.GetTexturedSurface(surface);
  // A cancel that came after the patches (the texture coordinates and the
  // texturer's set-up ask for none) stops the run here, before anything
  // of it is installed.
  if (progress.cancelFlag.load()) return false;

  // 13-14: the textured model with a grey map, in one hold of the lock.
  {
    std::vector<ZELOwned<ZELTextureRenderModel>> models;
    const ZELTexturer::TargetList released = texturer.ReleaseTextureModels();
    for (ZELTextureRenderModel* model : released) models.emplace_back(model);
    ZELPrivateData::RGBImage grey(mapSize, mapSize);
    for (ZELPrivateData::RGBPixel& p : grey) p = ZELPrivateData::RGBPixel(128, 128, 128);

    ZELLockGuard guard(d);
    if (subdivided) d.baseTriangles = generator.triangles;
    d.SetModelGeometry(surface.GetTriangleList(), surface.GetVertexList());
    d.texturePatches = std::move(owner);
    d.triangles = surface.GetTriangleList();
    d.texCoords = surface.GetTexCoords();
    d.texCoordTriangles = surface.GetTexCoordTriangles();
    d.mapTriangleCounts = surface.GetTextureTriangleCounts();
    d.mapTriangles = hvector<ZELSimpleTriangle*>();
    ZELSimpleTriangle* first = d.texCoordTriangles.data();
    for (unsigned int count : std::as_const(d.mapTriangleCounts)) {
      d.mapTriangles.push_back(first);
      first += count;
    }
    d.ResetDecimation();
    d.textureMaps = hvector<ZELPrivateData::RGBImage>();
    d.textureMaps.push_back(grey);
    d.BuildTextureArrays();
    d.paint.reset();
    d.DeleteTextureRenderModels();
    d.AddTextureRenderModels(std::move(models));
    d.faces = hvector<ZELFace>();
    d.textured = true;
    flag.armed = false;
  }

  // 15-16: merging, one photograph after another. The loop counts every
  // photograph it merges, top views included.
  outer.NextInterval(80);
  ZELTextureRun made(true);
  made.photographs = static_cast<int>(images.size());
  {
    CVGIterativeProgressReporter iterations(static_cast<int>(images.size()), "");
    for (;;) {
      iterations.NextIteration();
      CVGIntervalProgressReporter merging("Merging image into texture");
      merging.NextInterval(90);
      const bool more = texturer.MergeImages();
      ++made.merged;
      merging.NextInterval(100);
      if (!more) break;
      if (progress.cancelFlag.load()) {
        made.stopped = true;
        break;
      }
      texturer.InterpolateTextureMap(false);
      Publish(d, texturer);
    }
  }

  // 17-18: the final fill, unless the run was abandoned.
  outer.NextInterval(currentImage >= 0 ? 98 : 100);
  const bool abandoned = progress.markedFlag.load();
  if (!abandoned) {
    progress.cancelFlag.store(false);
    texturer.InterpolateTextureMap(true);
    Publish(d, texturer);
  }

  // 19-20.
  ReleaseGLCanvas();
  Trace("finished texturing");
  if (currentImage >= 0) {
    outer.NextInterval(100);
    ZELLockGuard guard(d);
    d.LoadImage(currentImage);
  }
  outer.End();
  if (abandoned) return false;
  return made;
}
