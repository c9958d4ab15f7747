#pragma once
// Draws what the model views show with OpenGL 1.1: the model (wireframe,
// hidden-line, shaded, textured, or with the view-dependent texture nearest
// the view), the calibration mat, the camera glyph of each photograph,
// marker points, the clip plane and a photograph as the image plane of its
// camera; and keeps the scene's bounding sphere, which gives the near and
// far clip distances. It keeps one texture per texture map it has shown.
//
// Every call needs the view's context current; the renderer runs on the GUI
// thread inside the view's frame. The mat lives in printed mat units (the
// outer circle has radius 1), the units the cameras are solved in.

#include <cstdint>
#include <vector>

#include "geometry/CVGFixedSize.h"
#include "views/GLTexture.h"
#include "views/RenderedModel.h"

class CMatPatternBase;
class CViewCamera;

// What a camera glyph needs of a photograph.
struct CameraGlyph {
  // Whether the photograph has a camera; the pose below is valid only then.
  bool hasCamera = false;
  CVGVector3 position{0.0, 0.0, 0.0};
  CVGVector3 direction{0.0, 0.0, -1.0};
  CVGVector3 up{0.0, 1.0, 0.0};
  // The photograph's size; 0 when not known.
  int width = 0;
  int height = 0;
  bool rejected = false;
};

class CModelRenderer {
public:
  enum Mode { kWireframe = 0, kHiddenLine = 1, kShaded = 2, kTextured = 3, kViewDependent = 4 };

  explicit CModelRenderer(CRenderedModel* model = nullptr) : model(model) {}
  virtual ~CModelRenderer() = default;
  CModelRenderer(const CModelRenderer&) = delete;
  CModelRenderer& operator=(const CModelRenderer&) = delete;

  // Releases the textures of the model attached before (context current).
  void SetModel(CRenderedModel* newModel);
  CRenderedModel* GetModel() const { return model; }
  // Releases the textures when a model is attached (its maps changed).
  void ReleaseTextures();
  // The texture of map k once shown; null before.
  const CGLTexture* GetTexture(int k) const {
    return k >= 0 && k < static_cast<int>(textures.size()) ? &textures[static_cast<std::size_t>(k)] : nullptr;
  }

  void SetMode(int newMode, bool useLighting) {
    mode = newMode;
    lighting = useLighting;
  }
  int GetMode() const { return mode; }
  bool GetLighting() const { return lighting; }
  // 1, or 0.5 while a photograph is shown behind the model.
  void SetAlpha(float value) { alpha = value; }
  float GetAlpha() const { return alpha; }

  // ---- the bounding sphere
  void SetBounds(const CVGVector3& a, const CVGVector3& b);
  // The mat: the square -1..1 in the plane z = 0.
  void IncludeMat();
  void IncludeCamera(const CameraGlyph& camera);
  // The clip plane at height h with margin m around the box.
  void IncludeClipPlane(float height, float margin);
  // xyz triples; more than 1000 points are sampled.
  void IncludePoints(const float* points, int count);
  const CVGVector3& GetCentre() const { return centre; }
  float GetRadius() const { return radius; }
  // The clip distances along forward that hold the sphere; near at least
  // 0.01.
  void GetNearFar(const CVGVector3& eye, const CVGVector3& forward, double& nearDistance,
                  double& farDistance) const;
  void SetPerspective(double fieldOfView, double aspect, const CVGVector3& eye, const CVGVector3& forward) const;
  void LookAt(const CViewCamera& camera) const;
  // A white headlight from the viewer; called with the identity model-view.
  void SetupLight() const;

  // ---- the model
  // The model in the current mode, seen by camera.
  void Draw(const CViewCamera& camera);
  void DrawWireframe();
  void DrawHiddenLine();
  void DrawShaded();
  void DrawTextured(int k);
  // Window coordinates of the model's corners under the current matrices
  // and viewport: componentwise minimum and maximum. False without a model
  // or triangles.
  bool GetProjectedBounds(CVGVector3& minimum, CVGVector3& maximum) const;

  // ---- what the views draw besides the model
  // The mat at height 0, and again at thickness when that is not 0.
  void DrawMat(const CMatPatternBase& pattern, float thickness) const;
  void DrawCamera(const CameraGlyph& camera, bool highlighted) const;
  // Every step-th point of count xyz positions, with RGB colours and
  // normals; points facing away from the eye are faint.
  void DrawPoints(const float* positions, int count, const std::uint8_t* colours, const float* normals,
                  const CVGVector3& eye, int step) const;
  void DrawClipPlane(float height, float margin) const;
  // A photograph as the image plane of its camera, in eye space (identity
  // model-view): widthScale x heightScale at distance, shifted by the
  // principal point and turned by rotation degrees. An empty texture draws
  // the outline.
  void DrawImagePlane(CGLTexture& texture, float widthScale, float heightScale, float distance, float principalX,
                      float principalY, float rotation) const;

  // Colour c with this renderer's alpha and the material factors.
  void SetMaterial(const float colour[3], float ambient, float diffuse, float specular, float shininess) const;

  // The box of the model; -1..1 on every axis without one.
  void GetModelBox(CVGVector3& minimum, CVGVector3& maximum) const;

protected:
  void DrawMatLayer(const CMatPatternBase& pattern, float height) const;
  // One batch of every triangle, under the model's lock.
  void DrawGeometry() const;
  // The model's edges in the line colour, unlit.
  void DrawEdges() const;
  // Light 0 on, with the material.
  void UseHeadlight(const float colour[3], float ambient, float diffuse, float specular, float shininess) const;

  CRenderedModel* model = nullptr;
  CVGVector3 centre{0.0, 0.0, 0.0};
  float radius = 0.0f;
  int mode = kWireframe;
  bool lighting = false;
  float alpha = 1.0f;
  float texturedAmbient = 0.5f;
  float texturedDiffuse = 0.5f;
  float texturedSpecular = 0.5f;
  float texturedShininess = 100.0f;
  std::vector<CGLTexture> textures;
};
