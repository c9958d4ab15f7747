// Fitting a target on the canvas, depth ranges, the interface's defaults and
// the projected-area rule.

#include <GL/gl.h>

#include <cmath>
#include <memory>

#include "RenderModelFixture.h"
#include "platform/gl/GLCanvas.h"
#include "texture/ZELMapTexModel.h"
#include "texture/ZELOrthoTexModel.h"
#include "texture/ZELPerspTexModel.h"

namespace {

// The eye is 5 units from the origin looking along +z, with the principal point in the middle of
// the image.
CVGPerspectiveCameraModel FrontCamera(int width, int height) {
  return LookAtCamera(CVGPoint3D(0, 0, -5), CVGPoint3D(0, 0, 0), CVGVector3(0, 1, 0), 500, 500,
                      width / 2.0, height / 2.0);
}

// The GL near plane of the projection loaded now (a camera frustum:
// z_ndc = P10 + P14 / z).
double CurrentNearPlane() {
  // OpenGL returns the matrix column by column. The near plane is where z_ndc = -1, and solving -1
  // = P10 + P14 / z for z gives the returned value.
  double P[16];
  glGetDoublev(GL_PROJECTION_MATRIX, P);
  return -P[14] / (P[10] + 1.0);
}

using RenderModelBasics = RenderModelTest;

TEST_F(RenderModelBasics, TargetsFitTheCanvasByHalvingTheZoom) {
  EnsureGLCanvas(512, 512);
  struct Case {
    int width, height;
    double zoom;
    int zoomedWidth, zoomedHeight, mWidth, mHeight;
    double fitted;
  };
  // The first target exceeds the 512 canvas, so its zoom drops to 0.5. Its zoomed size becomes 501
  // x 251, one more than the plain half, and dividing by the zoom again gives 1002 x 502. In the
  // third, 300 x 1.5 = 450 still fits, so the zoom stays.
  const Case cases[] = {
      {1000, 500, 1.0, 501, 251, 1002, 502, 0.5},
      {300, 200, 1.0, 300, 200, 300, 200, 1.0},
      {300, 200, 1.5, 450, 300, 300, 200, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    ZELPerspTexModel model(FrontCamera(c.width, c.height), c.width, c.height, 1, 11, c.zoom);
    EXPECT_EQ(model.GetZoomedWidth(), c.zoomedWidth);
    EXPECT_EQ(model.GetZoomedHeight(), c.zoomedHeight);
    EXPECT_EQ(model.GetWidth(), c.mWidth);
    EXPECT_EQ(model.GetHeight(), c.mHeight);
    EXPECT_EQ(model.GetZoom(), c.fitted);
    ZELColourImage image;
    // What is read back has the zoomed size, not the size the model reports as its width and
    // height.
    model.ReadColourImage(image);
    EXPECT_EQ(image.Width(), c.zoomedWidth);
    EXPECT_EQ(image.Height(), c.zoomedHeight);
  }

  // A copy is fitted again: at zoom 1 it is the same target, at zoom 0.5 it
  // grows by the rounding once more.
  ZELPerspTexModel whole(FrontCamera(300, 200), 300, 200, 1, 11, 1.0);
  ZELPerspTexModel wholeCopy(whole);
  EXPECT_EQ(wholeCopy.GetWidth(), 300);
  ZELPerspTexModel halved(FrontCamera(1000, 500), 1000, 500, 1, 11, 1.0);
  ZELPerspTexModel halvedCopy(halved);
  // The copy starts from 1002 at zoom 0.5: the half is 501, one more makes 502, and 502 / 0.5 =
  // 1004.
  EXPECT_EQ(halvedCopy.GetWidth(), 1004);
}

TEST_F(RenderModelBasics, DepthRangesAndTheNearPlane) {
  EnsureGLCanvas(256, 256);
  ZELPerspTexModel model(FrontCamera(200, 100), 200, 100, 1, 11, 1.0);
  // The depth range 1 to 11 is 10 long and the offset is 0.004 of it. The near depth is 1 less
  // that offset.
  EXPECT_DOUBLE_EQ(model.GetDepthOffset(), 0.04);
  EXPECT_DOUBLE_EQ(model.GetNearDepth(), 0.96);
  // The passes move the near plane by one offset in opposite directions: a new model has it at
  // 0.92, the visibility pass at 1.00. CurrentNearPlane reads the projection loaded last, so each
  // check must directly follow the call it is about.
  EXPECT_NEAR(CurrentNearPlane(), 0.96 - 0.04, 1e-5);
  model.BeginVisibilityPass();
  EXPECT_NEAR(CurrentNearPlane(), 0.96 + 0.04, 1e-5);

  // A near distance below 0.001 is raised to it in every pass.
  ZELPerspTexModel close(FrontCamera(200, 100), 200, 100, 0.0005, 10, 1.0);
  // The offset here is about 0.04, far more than the near distance, so subtracting it would give a
  // negative near plane, which a perspective frustum cannot have.
  EXPECT_NEAR(CurrentNearPlane(), 0.001, 1e-6);
  close.BeginDepthOnly();
  EXPECT_NEAR(CurrentNearPlane(), 0.001, 1e-6);
  close.BeginDepthTestedDrawing();
  EXPECT_NEAR(CurrentNearPlane(), 0.001, 1e-6);
  close.BeginVisibilityPass();
  EXPECT_NEAR(CurrentNearPlane(), 0.001, 1e-6);
}

TEST_F(RenderModelBasics, LinearModelsNeedACanvas) {
  // This has to come before EnsureGLCanvas: the fixture released the canvas, and the first message
  // depends on there being none.
  EXPECT_EQ(ThrownMessage([] { ZELPerspTexModel(FrontCamera(64, 64), 64, 64, 1, 11, 1.0); }),
            "no offscreen canvas");
  EnsureGLCanvas(64, 64);
  // NaN compares false with every number, so a check written as zoom <= 0 alone would not catch
  // it.
  EXPECT_EQ(ThrownMessage([] { ZELPerspTexModel(FrontCamera(64, 64), 64, 64, 1, 11, NAN); }),
            "illegal image sizes");
  EXPECT_EQ(ThrownMessage([] { ZELPerspTexModel(FrontCamera(64, 64), 0, 64, 1, 11, 1.0); }),
            "illegal image sizes");
}

// Only the base body of the occlusion test: it must refuse.
class BaseOnlyModel : public ZELSTLMapTexModel {
public:
  using ZELSTLMapTexModel::ZELSTLMapTexModel;
  // The qualified call bypasses virtual dispatch; without the class name this override would call
  // itself without end.
  void GetOcclusionInfo(const CVGPoint3D& p0, const CVGPoint3D& p1, const CVGPoint3D& p2,
                        int triangle, GreyImagePair& pair, int& visible, int& occluded) override {
    ZELTextureRenderModel::GetOcclusionInfo(p0, p1, p2, triangle, pair, visible, occluded);
  }
};

TEST_F(RenderModelBasics, BaseOcclusionTestRefuses) {
  BaseOnlyModel model(8, 8, nullptr);
  GreyImagePair pair;
  int visible = 0, occluded = 0;
  const CVGPoint3D p(0, 0, 0);
  EXPECT_EQ(ThrownMessage([&] { model.GetOcclusionInfo(p, p, p, 0, pair, visible, occluded); }),
            "GetOcclusionInfo not implemented");
}

// The three points passed in are all the same, so the areas can only come from the corners stored
// in the map under the triangle's key.
TEST_F(RenderModelBasics, ProjectedAreaAndFacing) {
  auto corners = std::make_shared<ZELTriangleCornerMap>();
  auto put = [&](int key, CVGPoint2D a, CVGPoint2D b, CVGPoint2D c) {
    ZELTriple<CVGPoint2D> t;
    t[0] = a;
    t[1] = b;
    t[2] = c;
    (*corners)[key] = t;
  };
  // Half of 10 x 20 is 100. This order of corners counts as front-facing, and swapping the last
  // two keeps the area but turns the triangle round.
  put(0, {5, 5}, {15, 5}, {5, 25});    // legs 10 and 20
  put(1, {5, 5}, {5, 25}, {15, 5});    // the same reversed
  put(2, {0, 0}, {10, 10}, {20, 20});  // collinear
  ZELSTLMapTexModel model(64, 64, corners);
  const CVGPoint3D p(0, 0, 0);
  struct Case {
    int key;
    double divisor, area;
    bool front;
  };
  // Divisor 4 turns 100 into 25. Key 7 is not in the map and answers like the collinear triangle:
  // area 0, not front-facing.
  const Case cases[] = {{0, 1.0, 100.0, true}, {1, 1.0, 100.0, false}, {0, 4.0, 25.0, true},
                        {2, 1.0, 0.0, false},  {7, 1.0, 0.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Starting from the opposite of the expected answer makes the check fail if the call leaves
    // the flag untouched.
    bool front = !c.front;
    EXPECT_DOUBLE_EQ(model.GetProjectedArea(p, p, p, c.key, front, c.divisor), c.area);
    EXPECT_EQ(front, c.front);
  }
}

// On a closed sphere, a triangle is front-facing exactly when its outward
// normal points toward the viewer, for perspective and orthographic views,
// also a mirrored box looking back through reversed depths.
TEST_F(RenderModelBasics, FrontFacingMeansNormalTowardTheViewer) {
  EnsureGLCanvas(256, 256);
  // 12 rings of 24 segments give 528 triangles: 24 at each pole and 48 in each of the 10 bands
  // between.
  const Mesh sphere = Sphere(CVGPoint3D(0.2, -0.1, 0.3), 1.0, 12, 24);
  const CVGPoint3D eye(1.5, -3.0, 2.5);
  const CVGPoint3D centre(0.2, -0.1, 0.3);
  const double up[3] = {0, 0, 1};
  CVGVector3 view(centre.x - eye.x, centre.y - eye.y, centre.z - eye.z);
  view /= view.Length();
  const double eyeArray[3] = {eye.x, eye.y, eye.z};
  const double centreArray[3] = {centre.x, centre.y, centre.z};
  const double shift[2] = {0.05, -0.02};

  std::vector<std::unique_ptr<ZELTextureRenderModel>> models;
  models.push_back(std::make_unique<ZELPerspTexModel>(
      LookAtCamera(eye, centre, CVGVector3(0, 0, 1), 300, 330, 110, 90), 200, 160, 1, 10, 1.0));
  models.push_back(std::make_unique<ZELPerspTexModel>(40.0, 1.25, 1.0, 10.0, eyeArray, centreArray,
                                                      up, shift, 200, 160, 1.0));
  models.push_back(std::make_unique<ZELOrthoTexModel>(-1.5, 1.5, -1.2, 1.2, 1.0, 8.0, eye, centre,
                                                      up, 200, 160, 1.0));
  // Left > right and near > far: a view from the far side, looking back.
  models.push_back(std::make_unique<ZELOrthoTexModel>(1.5, -1.5, -1.2, 1.2, 1.0, -8.0, eye, centre,
                                                      up, 200, 160, 1.0));
  // Indexed like models, but read only for the two orthographic ones. The -1 turns the viewing
  // direction round for the view that looks back.
  const double viewerSide[] = {1, 1, 1, -1};

  for (std::size_t m = 0; m < models.size(); ++m) {
    SCOPED_TRACE(m);
    int checked = 0;
    for (std::size_t t = 0; t < sphere.triangles.size(); ++t) {
      const auto& tri = sphere.triangles[t];
      const CVGPoint3D& a = sphere.vertices[tri[0]];
      const CVGPoint3D& b = sphere.vertices[tri[1]];
      const CVGPoint3D& c = sphere.vertices[tri[2]];
      CVGVector3 n = Cross(CVGVector3(b.x - a.x, b.y - a.y, b.z - a.z),
                           CVGVector3(c.x - a.x, c.y - a.y, c.z - a.z));
      n /= n.Length();
      CVGVector3 toViewer;
      // In a perspective view the direction to the viewer differs per triangle. Any point of the
      // triangle's plane gives the same sign, so corner a will do. An orthographic view has one
      // direction for all.
      if (m == 0 || m == 1) {
        toViewer = CVGVector3(eye.x - a.x, eye.y - a.y, eye.z - a.z);
        toViewer /= toViewer.Length();
      } else {
        toViewer = CVGVector3(-view.x * viewerSide[m], -view.y * viewerSide[m],
                              -view.z * viewerSide[m]);
      }
      const double cosine = n.Dot(toViewer);
      // Triangles within about 3 degrees of edge-on are left out, since rounding could decide
      // their facing.
      if (std::fabs(cosine) < 0.05) continue;
      bool front = false;
      models[m]->GetProjectedArea(a, b, c, static_cast<int>(t), front, 1.0);
      EXPECT_EQ(front, cosine > 0) << "triangle " << t;
      ++checked;
    }
    // Guards against the skip above leaving too little to test: at least 401 of the 528 triangles
    // must have been compared.
    EXPECT_GT(checked, 400);
  }
}

}  // namespace
