#pragma once
// The document's model and photographs as the model renderer reads them:
// the model object's triangles, maps and colours under its lock, and a
// photograph's camera glyph.

#include <memory>
#include <vector>

#include "app/document/ZELModel.h"
#include "views/ModelRenderer.h"
#include "views/RenderedModel.h"

class CZELProjectImage;

class CZELRenderedModel : public CRenderedModel {
public:
  // engine: the model's engine, asked whether the model is textured.
  CZELRenderedModel(CZELModel* model, ZEL* engine) : model(model), engine(engine) {}

  void Lock() override { locks.push_back(model->Lock()); }
  void Unlock() override { locks.pop_back(); }
  int GetTriangleCount() const override { return model->GetTriangleCount(); }
  bool IsTextured() const override { return engine->IsTextured(); }
  void GetTriangle(int i, Corner corners[3]) const override;
  const std::uint8_t* GetTexture(int number, int& width, int& height) override;
  int FindViewDependentTexture(const CVGVector3& eye, const CVGVector3& forward,
                               const CVGVector3& up) const override;
  void GetBoundingBox(CVGVector3& minimum, CVGVector3& maximum) const override;
  void GetLineColour(float colour[3]) const override;
  void GetSolidColour(float colour[3]) const override;
  void GetClipPlaneColour(float colour[3]) const override;

private:
  CZELModel* model;
  ZEL* engine;
  std::vector<std::unique_ptr<CZELModelLock>> locks;
};

// The glyph of a photograph: its camera (when solved), its size, and
// whether the engine rejects it.
CameraGlyph CameraGlyphOf(const CZELProjectImage& image);
