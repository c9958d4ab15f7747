#include "texture/ZELPaint3D.h"

#include <cstddef>
#include <utility>

#include "core/CVGException.h"

namespace {

CVGPoint3D Point(const CVGFixedSizeVector<3>& v) { return CVGPoint3D(v[0], v[1], v[2]); }

}  // namespace

ZELPaint3D::ZELPaint3D(std::unique_ptr<ZELArrayTriangulation> mesh, hvector<ZELTextureRenderModel*> textureModels,
                       hvector<unsigned int> trianglesPerMap, hvector<RGBImage> textureMaps, double maxWeight)
    : mesh(std::move(mesh)),
      textureModels(std::move(textureModels)),
      textureMaps(std::move(textureMaps)),
      trianglesPerMap(std::move(trianglesPerMap)),
      maxWeight(maxWeight) {
  if (!this->mesh) throw CVGException("ZELPaint3D: no mesh");
}

ZELPaint3D::~ZELPaint3D() = default;

void ZELPaint3D::SetView(ZELPerspTexModel& view) {
  const std::size_t maps = textureModels.size();
  int t = mesh->FirstTriangle();
  const int end = mesh->EndTriangle();
  for (std::size_t i = 0; i < maps; ++i) {
    ZELTextureRenderModel* model = std::as_const(textureModels)[i];
    view.SetSourceColourImage(std::as_const(textureMaps)[i]);
    if (i == 0) view.Clear();
    view.BeginTriangles();
    const unsigned int count = i < trianglesPerMap.size() ? std::as_const(trianglesPerMap)[i] : 0u;
    for (unsigned int k = 0; k < count && t < end; ++k, mesh->NextTriangle(t)) {
      const CVGPoint3D p0 = Point(mesh->GetCornerPoint(t, 0));
      const CVGPoint3D p1 = Point(mesh->GetCornerPoint(t, 1));
      const CVGPoint3D p2 = Point(mesh->GetCornerPoint(t, 2));
      CVGPoint2D uv[3];
      model->ProjectToImage(t, p0, p1, p2, uv);
      view.DrawTexturedTriangle(p0, p1, p2, uv[0], uv[1], uv[2], t);
    }
    view.EndTriangles();
  }
  if (maps == 0) view.Clear();
  viewModel = std::make_unique<ZELPerspTexModel>(view);
}

CVGGenericImage2D ZELPaint3D::RenderView(ZELPerspTexModel& view) {
  SetView(view);
  RGBImage image;
  view.ReadColourImage(image);
  viewModel = std::make_unique<ZELPerspTexModel>(view);
  return image;
}
