// The projections of the view models against the camera's own projection
// and against the formulas of orthographic and explicit views.

#include <GL/gl.h>

#include <cmath>

#include "RenderModelFixture.h"
#include "platform/gl/GLCanvas.h"
#include "texture/ZELMapTexModel.h"
#include "texture/ZELOrthoTexModel.h"
#include "texture/ZELPerspTexModel.h"

namespace {

using RenderModelProjection = RenderModelTest;

// Where one model point should land in each of the model's three frames. window is in pixels of
// the zoomed view; texture is in pixels of the unzoomed view with y counted from the opposite
// edge; image is texture divided by the view's size. With a 640 x 480 view zoomed to 320 x 240,
// camera point (320, 120) gives window (160, 60), texture (320, 360) and image (0.5, 0.75).
struct Expected {
  CVGPoint2D window, texture, image;
};

// Keeps the largest deviation over all points and asserts once at the end, so a broken projection
// gives one failure, not a thousand. expected is read by the index of points and must be at least
// as long.
void ExpectProjections(ZELGLLinearTexModel& model, const std::vector<CVGPoint3D>& points,
                       const std::vector<Expected>& expected) {
  double window[12];
  model.GetWindowProjection(window);
  const double mw = model.GetWidth(), mh = model.GetHeight();
  double worst = 0, worstImage = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const CVGPoint2D w = Apply(window, points[i]);
    const CVGPoint2D t = Apply(model.GetTextureProjection(), points[i]);
    CVGPoint2D img[3];
    // One point stands in for all three corners, so checking the first result is enough.
    model.ProjectToImage(0, points[i], points[i], points[i], img);
    CVGPoint2D tex[3];
    EXPECT_TRUE(model.ProjectToTexture(0, points[i], points[i], points[i], tex));
    // The texture point is reached by two routes, the matrix applied here and ProjectToTexture;
    // the second is held to the first, which is held to the expected value.
    worst = std::max({worst, std::fabs(w.x - expected[i].window.x),
                      std::fabs(w.y - expected[i].window.y), std::fabs(t.x - expected[i].texture.x),
                      std::fabs(t.y - expected[i].texture.y), std::fabs(tex[0].x - t.x),
                      std::fabs(tex[0].y - t.y)});
    // Image coordinates are fractions of the view, so they are scaled back to pixels to share the
    // 0.005 pixel tolerance.
    worstImage = std::max({worstImage, std::fabs(img[0].x - expected[i].image.x) * mw,
                           std::fabs(img[0].y - expected[i].image.y) * mh});
  }
  EXPECT_LT(worst, 0.005);
  EXPECT_LT(worstImage, 0.005);
}

// Random cameras (fx != fy, off-centre principal point) at zoom 1 and 0.5:
// every projection agrees with the camera's own Project.
TEST_F(RenderModelProjection, CameraViewsReproduceTheCamera) {
  EnsureGLCanvas(640, 480);
  TestRandom random(7);
  for (int trial = 0; trial < 6; ++trial) {
    SCOPED_TRACE(trial);
    const double zoom = trial % 2 == 0 ? 1.0 : 0.5;
    // The last two trials ask for a view larger than the 640 x 480 canvas; the expectations
    // therefore use the sizes the model reports.
    const int width = trial < 4 ? 640 : 1200, height = trial < 4 ? 480 : 700;
    // An elevation within 1 radian keeps the viewing direction away from the vertical up vector,
    // where a look-at frame is undefined.
    const double azimuth = random.Uniform(0, 6.28), elevation = random.Uniform(-1.0, 1.0);
    // Points lie at most about 2.1 from the target, so their depths run from about 1.9 to 10.1,
    // inside the 1 to 20 depth range passed to the model.
    const double distance = random.Uniform(4, 8);
    const CVGPoint3D target(random.Uniform(-0.2, 0.2), random.Uniform(-0.2, 0.2),
                            random.Uniform(-0.2, 0.2));
    const CVGPoint3D eye(target.x + distance * std::cos(elevation) * std::cos(azimuth),
                         target.y + distance * std::cos(elevation) * std::sin(azimuth),
                         target.z + distance * std::sin(elevation));
    const double fx = random.Uniform(500, 1200), fy = fx * random.Uniform(0.9, 1.1);
    const CVGPerspectiveCameraModel camera =
        LookAtCamera(eye, target, CVGVector3(0, 0, 1), fx, fy, width * random.Uniform(0.35, 0.65),
                     height * random.Uniform(0.35, 0.65));
    ZELPerspTexModel model(camera, width, height, 1.0, 20.0, zoom);
    const double mw = model.GetWidth(), mh = model.GetHeight();
    const double zw = model.GetZoomedWidth(), zh = model.GetZoomedHeight();

    std::vector<CVGPoint3D> points;
    std::vector<Expected> expected;
    for (int i = 0; i < 1000; ++i) {
      const CVGPoint3D X(random.Uniform(-1, 1), random.Uniform(-1, 1), random.Uniform(-1, 1));
      const CVGPoint2D uv = camera.Project(X);
      points.push_back(X);
      expected.push_back({{uv.x * zw / mw, uv.y * zh / mh}, {uv.x, mh - uv.y},
                          {uv.x / mw, 1 - uv.y / mh}});
    }
    ExpectProjections(model, points, expected);
    // The density follows the larger focal length and is the same at either zoom: fx = 1000 and fy
    // = 1100 give 1210000, within 1000.
    EXPECT_NEAR(model.GetTexelDensity(), std::max(fx * fx, fy * fy), 1e-3 * fx * fx);

    // A model built after another view equals one built on a fresh canvas;
    // a copy equals its original.
    ZELOrthoTexModel other(-1, 1, -1, 1, 1, 5, CVGPoint3D(0, 0, 3), CVGPoint3D(0, 0, 0),
                           std::array<double, 3>{0, 1, 0}.data(), 100, 100, 1.0);
    ZELPerspTexModel again(camera, width, height, 1.0, 20.0, zoom);
    ExpectProjections(again, points, expected);
    if (model.GetZoom() == 1.0) {
      ZELPerspTexModel copy(model);
      ExpectProjections(copy, points, expected);
    }
  }
}

// Look-at frame of an eye: rows side, up, -forward (as a GL look-at).
struct Frame {
  CVGVector3 s, u, f;
  CVGPoint3D eye;
  CVGVector3 ToEye(const CVGPoint3D& X) const {
    const CVGVector3 d(X.x - eye.x, X.y - eye.y, X.z - eye.z);
    // Points ahead of the eye get a negative z, hence the divisions by -e.z in the perspective
    // formulas.
    return CVGVector3(s.Dot(d), u.Dot(d), -f.Dot(d));
  }
};

// up must not be parallel to the line of sight, or s has zero length and the division fails. u
// needs no scaling, being the cross product of two perpendicular unit vectors.
Frame LookAt(const CVGPoint3D& eye, const CVGPoint3D& centre, const CVGVector3& up) {
  Frame fr;
  fr.eye = eye;
  fr.f = CVGVector3(centre.x - eye.x, centre.y - eye.y, centre.z - eye.z);
  fr.f /= fr.f.Length();
  fr.s = Cross(fr.f, up);
  fr.s /= fr.s.Length();
  fr.u = Cross(fr.s, fr.f);
  return fr;
}

// Normalised device coordinates (x, y) to the three target frames; y is
// mirrored by the views' flip.
Expected FromDevice(double nx, double ny, double mw, double mh, double zw, double zh) {
  // For a 400 x 300 view at zoom 1, device point (0, 0.5) gives xn = 0.5 and yn = 0.25: window
  // (200, 75), texture (200, 225), image (0.5, 0.75).
  const double xn = (nx + 1) / 2, yn = (-ny + 1) / 2;
  return {{zw * xn, zh * yn}, {mw * xn, mh * (1 - yn)}, {xn, 1 - yn}};
}

TEST_F(RenderModelProjection, OrthographicAndExplicitViews) {
  EnsureGLCanvas(512, 512);
  TestRandom random(3);
  const CVGPoint3D eye(2.0, -3.0, 1.5), centre(0.1, 0.2, -0.1);
  const CVGVector3 up(0, 0, 1);
  const double upArray[3] = {0, 0, 1};
  const Frame frame = LookAt(eye, centre, up);
  std::vector<CVGPoint3D> points;
  for (int i = 0; i < 1000; ++i)
    points.emplace_back(random.Uniform(-1, 1), random.Uniform(-1, 1), random.Uniform(-1, 1));

  // Boxes, one mirrored (left > right).
  const double boxes[2][4] = {{-1.5, 1.8, -1.2, 1.4}, {1.8, -1.5, -1.2, 1.4}};
  for (const auto& box : boxes) {
    SCOPED_TRACE(box[0]);
    // Leave a camera pose in the modelview matrix first.
    ZELPerspTexModel camera(LookAtCamera(CVGPoint3D(5, 5, 5), centre, up, 400, 400, 150, 100), 300,
                            200, 1, 20, 1.0);
    ZELOrthoTexModel model(box[0], box[1], box[2], box[3], 1.0, 9.0, eye, centre, upArray, 400, 300,
                           1.0);
    std::vector<Expected> expected;
    for (const CVGPoint3D& X : points) {
      const CVGVector3 e = frame.ToEye(X);
      // The mirrored box makes the divisor negative and so reverses x: e.x = 1.8 maps to 1 in the
      // first box and to -1 in the second.
      const double nx = (2 * e.x - (box[1] + box[0])) / (box[1] - box[0]);
      const double ny = (2 * e.y - (box[3] + box[2])) / (box[3] - box[2]);
      expected.push_back(FromDevice(nx, ny, 400, 300, model.GetZoomedWidth(), model.GetZoomedHeight()));
    }
    ExpectProjections(model, points, expected);
  }

  // An explicit perspective view with a shift.
  const double eyeArray[3] = {eye.x, eye.y, eye.z}, centreArray[3] = {centre.x, centre.y, centre.z};
  const double shift[2] = {0.1, -0.05};
  const double fov = 45.0, aspect = 4.0 / 3.0;
  ZELPerspTexModel model(fov, aspect, 1.0, 9.0, eyeArray, centreArray, upArray, shift, 400, 300, 1.0);
  // Cotangent of half the field of view, about 2.414 for 45 degrees. The angle is vertical, since
  // only x is divided by the aspect.
  const double f = 1.0 / std::tan(fov / 2 * std::acos(-1.0) / 180);
  std::vector<Expected> expected;
  for (const CVGPoint3D& X : points) {
    const CVGVector3 e = frame.ToEye(X);
    // The shift is added after the division by depth, so it moves every point equally: 0.1 is 20
    // of 400 pixels to the right. In y it is subtracted, so -0.05 raises ny by 0.05, or 7.5 of 300
    // pixels.
    const double nx = f / aspect * e.x / -e.z + shift[0];
    const double ny = f * e.y / -e.z - shift[1];
    expected.push_back(FromDevice(nx, ny, 400, 300, model.GetZoomedWidth(), model.GetZoomedHeight()));
  }
  ExpectProjections(model, points, expected);
}

}  // namespace
