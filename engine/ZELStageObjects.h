#pragma once
// Objects of the later stages (mesh processing, texture generation) that the
// engine data holds or calls while the engine library links none of them.
//
// - ZELOwned<T>: sole ownership of an object whose class the engine only
//   declares. The deleter is bound where the object is made (where T, or the
//   class derived from it, is complete), so the engine can delete it without
//   seeing the class. A lent handle points at an object another owner keeps
//   (a model step keeps the objects it may have to put back, ZELModelStep):
//   replacing or resetting it leaves the object alone.
// - ZELViewDependentTexmap: what the engine reads of a view-dependent texture
//   map; the texture stage's maps derive from it.
// - The decimator and the texture-view selector: narrow interfaces that the
//   mesh and texture stages implement and install in the engine data through
//   their factories.
// - ZELByteSink and ZELModelWriters: the export stage's format writers as
//   the engine data calls them (ZELPrivateData::WriteVRML2 and its kin).
// - The coverage renderer: the model's coverage through a camera, as the mesh
//   optimiser asks for it; the texture stage renders it on the offscreen
//   canvas.
// - The detail levels: the model's collapse order as surface generation and
//   the alignment of added photographs (silhouette stage) ask for it; mesh
//   processing, above them, implements it.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <utility>

#include "cameras/CVGCameraModel.h"
#include "core/CVGHandle.h"
#include "core/CVGString.h"
#include "geometry/ZELFloatVector3.h"
#include "geometry/ZELSimpleTriangle.h"
#include "imaging/CVGGenericImage2D.h"

template <class T>
class ZELOwned {
public:
  ZELOwned() noexcept = default;
  // Takes ownership of object; Made must be complete here.
  template <class Made>
  explicit ZELOwned(Made* object) noexcept
      : pointer(object), destroy([](T* p) { delete static_cast<Made*>(p); }) {}
  ZELOwned(ZELOwned&& other) noexcept
      : pointer(std::exchange(other.pointer, nullptr)), destroy(other.destroy) {}
  ZELOwned& operator=(ZELOwned&& other) noexcept {
    if (this != &other) {
      reset();
      pointer = std::exchange(other.pointer, nullptr);
      destroy = other.destroy;
    }
    return *this;
  }
  ZELOwned(const ZELOwned&) = delete;
  ZELOwned& operator=(const ZELOwned&) = delete;
  ~ZELOwned() { reset(); }

  // A handle on object that does not own it.
  static ZELOwned Lent(T* object) noexcept {
    ZELOwned lent;
    lent.pointer = object;
    return lent;
  }
  // Whether the handle owns its object (false when empty or lent).
  bool Owns() const noexcept { return pointer != nullptr && destroy != nullptr; }

  // Deletes the object (if any, and owned); the handle is then empty.
  void reset() noexcept {
    T* p = std::exchange(pointer, nullptr);
    if (p != nullptr && destroy != nullptr) destroy(p);
  }
  T* get() const noexcept { return pointer; }
  T* operator->() const noexcept { return pointer; }
  T& operator*() const noexcept { return *pointer; }
  explicit operator bool() const noexcept { return pointer != nullptr; }

private:
  T* pointer = nullptr;
  void (*destroy)(T*) = nullptr;
};

// Makes a Made and hands it over as an owner of T.
template <class T, class Made = T, class... Args>
ZELOwned<T> ZELMakeOwned(Args&&... args) {
  return ZELOwned<T>(new Made(std::forward<Args>(args)...));
}

class ZELViewDependentTexmap {
public:
  using RGBImage = CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>>;
  virtual ~ZELViewDependentTexmap() = default;
  virtual RGBImage& Image() = 0;
};

// The edge-collapse decimator as the engine calls it.
class ZELModelDecimator {
public:
  virtual ~ZELModelDecimator() = default;
  // Decimates the mesh in place.
  virtual void Decimate(hvector<ZELFloatVector3>& vertices,
                        hvector<ZELSimpleTriangle>& triangles) = 0;
};

struct ZELDecimatorSettings {
  int targetVertexCount = 0;  // 0: none
  double costBound = 0.0;
  double weight = 0.0;
  int flag = 0;
};

class ZELModelDecimatorFactory {
public:
  virtual ~ZELModelDecimatorFactory() = default;
  virtual std::unique_ptr<ZELModelDecimator> MakeDecimator(const ZELDecimatorSettings& settings) = 0;
};

// The texture-view selector as the engine calls it: it ranks the images of
// the list by writing their priorities.
class ZELTextureViewSelector {
public:
  virtual ~ZELTextureViewSelector() = default;
  virtual void SelectViews(hvector<int>& images, hvector<double>& priorities) = 0;
};

class ZELTextureViewSelectorFactory {
public:
  virtual ~ZELTextureViewSelectorFactory() = default;
  // A selector over the directions of the model's mesh.
  virtual std::unique_ptr<ZELTextureViewSelector> MakeSelector(
      const hvector<CVGPerspectiveCameraModel>& cameras, const hvector<ZELSimpleTriangle>& triangles,
      const hvector<ZELFloatVector3>& vertices) = 0;
  // A selector over the axes of the listed cameras.
  virtual std::unique_ptr<ZELTextureViewSelector> MakeSelector(
      const hvector<int>& images, const hvector<CVGPerspectiveCameraModel>& cameras) = 0;
};

class ZEL;
class ZELPrivateData;

// The model's detail levels as the stages below mesh processing use them.
// Mesh processing implements them (ZEL::SetupDecimation and
// ZEL::SetTriangleCount) and installs them in the engine data
// (ZELInstallMeshProcessing).
class ZELDetailLevelControl {
public:
  virtual ~ZELDetailLevelControl() = default;
  // ZEL::SetupDecimation: the complete collapse order of the model.
  virtual void Setup(ZEL& engine) = 0;
  // ZEL::SetTriangleCount: shows the model at a detail; returns the detail
  // reached.
  virtual int SetTriangleCount(ZEL& engine, int detail) = 0;
};

// Where an exporter's bytes go. Write returns false when the bytes could not
// be written; the sink is then unusable.
class ZELByteSink {
public:
  virtual ~ZELByteSink() = default;
  virtual bool Write(const char* bytes, std::size_t count) = 0;
};

// The model file writers of the export stage. Each reads the model of the
// engine data it is given (without the lock: exports run while no worker
// changes the model) and throws on failure. centre: the centre of the
// vertices' bounds; textures: one texture file name per texture map.
class ZELModelWriters {
public:
  virtual ~ZELModelWriters() = default;
  // VRML 2.0 text into out, every line ended by lineEnd. orientation: the
  // viewer's eye, viewing direction and up vector, each null or three floats.
  virtual void WriteVRML2(const ZELPrivateData& data, ZELByteSink& out, const double centre[3],
                          const hvector<CVGString>& textures, const float* const orientation[3],
                          const char* lineEnd) = 0;
  // A 3DS file at path; textureReferences: the texture files' names (no
  // folder), one per texture map, none when the model is not textured.
  virtual void Write3DS(const ZELPrivateData& data, const std::filesystem::path& path, const double centre[3],
                        const hvector<CVGString>& textureReferences) = 0;
  // A COLLADA 1.4.1 document into out; outputPath is the file's final name
  // (its ids are made from it); variant 0 to 3.
  virtual void WriteCOLLADA(const ZELPrivateData& data, ZELByteSink& out, const std::filesystem::path& outputPath,
                            const double centre[3], const hvector<CVGString>& textures, int variant,
                            const float* const orientation[3]) = 0;
};

// The coverage of a mesh through a camera: out becomes width x height, with
// foreground where a triangle covers the pixel and background elsewhere. A
// pixel (c, r) is covered when its centre, the point (c, r) of the image in
// the camera's frame, lies in a projected triangle. A triangle whose first index is -1 is deleted and
// skipped. A vertex behind the camera throws CVGPointBehindCameraException.
class ZELCoverageRenderer {
public:
  virtual ~ZELCoverageRenderer() = default;
  virtual void RenderCoverage(const CVGPerspectiveCameraModel& camera, int width, int height,
                              const hvector<ZELFloatVector3>& vertices,
                              const hvector<ZELSimpleTriangle>& triangles,
                              CVGMemoryArray2D<char>& out, int background, int foreground) = 0;
};
