#pragma once
// A texture render model seen as a texture layout, for the bicubic
// resampler: the model's texel positions of each triangle and its size.

#include "imaging/resampler/ZELTextureLayout.h"
#include "texture/ZELTextureRenderModel.h"

class ZELRenderModelLayout final : public ZELTextureLayout {
public:
  // The model is not owned and must outlive the layout.
  explicit ZELRenderModelLayout(ZELTextureRenderModel& renderModel) : model(renderModel) {}

  bool ProjectToTexture(int t, const CVGPoint3D& p0, const CVGPoint3D& p1, const CVGPoint3D& p2,
                        CVGPoint2D out[3]) override {
    return model.ProjectToTexture(t, p0, p1, p2, out);
  }
  int GetWidth() override { return model.GetWidth(); }
  int GetHeight() override { return model.GetHeight(); }

private:
  ZELTextureRenderModel& model;
};
