// The mat, camera glyphs, marker points, clip plane and image planes of the
// model views, and the bounding sphere of the scene.

#include "views/ModelRenderer.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "cameras/CMatPattern.h"
#include "core/Trace.h"
#include "views/ViewCamera.h"

namespace {

// Draws the model and its surroundings in immediate-mode OpenGL and keeps a sphere around the
// scene. SetBounds starts the sphere afresh and the Include methods then only enlarge its radius,
// so they must follow it; GetNearFar turns the result into clip distances. Draw picks a drawing
// method by mode, and the modes share DrawGeometry, which sends the triangles under the model's
// lock, while SetMaterial supplies colour and the shared alpha. Textures are uploaded when first
// drawn and kept by map index until the model changes or ReleaseTextures is called.
constexpr double kRendererPi = 3.14159265358979323846;

// A circle of segments about (x, y) in the plane z = 0, as one primitive.
void RendererCircle(GLenum primitive, float x, float y, float radius, int segments) {
  glBegin(primitive);
  // The first point is not repeated at the end: GL_LINE_LOOP and GL_POLYGON, the primitives passed
  // here, close themselves. With 16 segments the points lie 22.5 degrees apart.
  for (int i = 0; i < segments; ++i) {
    const double angle = 2.0 * kRendererPi * i / segments;
    glVertex2f(x + radius * static_cast<float>(std::cos(angle)), y + radius * static_cast<float>(std::sin(angle)));
  }
  glEnd();
}

// The outline of the box of half sizes (hx, hy, hz) about c.
void RendererBox(float cx, float cy, float cz, float hx, float hy, float hz) {
  for (float z : {cz - hz, cz + hz}) {
    glBegin(GL_LINE_LOOP);
    glVertex3f(cx - hx, cy - hy, z);
    glVertex3f(cx + hx, cy - hy, z);
    glVertex3f(cx + hx, cy + hy, z);
    glVertex3f(cx - hx, cy + hy, z);
    glEnd();
  }
  // The two loops above give eight edges; these four lines along z join their corners to make
  // twelve.
  glBegin(GL_LINES);
  for (float sx : {-1.0f, 1.0f}) {
    for (float sy : {-1.0f, 1.0f}) {
      glVertex3f(cx + sx * hx, cy + sy * hy, cz - hz);
      glVertex3f(cx + sx * hx, cy + sy * hy, cz + hz);
    }
  }
  glEnd();
}

}  // namespace

// Replaces the old sphere, including whatever the Include methods had added. The corners
// (-1,-1,-1) and (1,1,1) give centre 0 and radius 3.46 / 2 = 1.73.
void CModelRenderer::SetBounds(const CVGVector3& a, const CVGVector3& b) {
  centre = 0.5 * (a + b);
  radius = static_cast<float>((b - a).Length() / 2.0);
}

void CModelRenderer::IncludeMat() {
  for (const CVGVector3& corner : {CVGVector3(-1, -1, 0), CVGVector3(1, -1, 0), CVGVector3(1, 1, 0),
                                   CVGVector3(-1, 1, 0)})
    radius = std::max(radius, static_cast<float>((corner - centre).Length()));
}

void CModelRenderer::IncludeCamera(const CameraGlyph& camera) {
  if (!camera.hasCamera) return;
  // The glyph's body reaches 0.2 behind the camera position, so the point measured is the back of
  // the body. The centre stays where SetBounds put it; only the radius grows.
  radius = std::max(radius, static_cast<float>((camera.position - 0.2 * camera.direction - centre).Length()));
}

void CModelRenderer::IncludeClipPlane(float height, float margin) {
  CVGVector3 minimum;
  CVGVector3 maximum;
  GetModelBox(minimum, maximum);
  // One corner stands for all four: they are equally far from the centre when it lies above or
  // below the middle of the box.
  const CVGVector3 corner(minimum.x - margin, minimum.y - margin, height);
  radius = std::max(radius, static_cast<float>((corner - centre).Length()));
}

void CModelRenderer::IncludePoints(const float* points, int count) {
  if (!points || count <= 0) return;
  // Keeps the walk to at most 1000 points: 1000 points give step 1, 1001 give step 2 (501
  // visited), 2500 give step 3 (834 visited). A skipped outlier does not enlarge the sphere.
  const int step = count < 1001 ? 1 : count / 1000 + 1;
  double largest = 0.0;
  for (int i = 0; i < count; i += step) {
    const CVGVector3 p(points[3 * i], points[3 * i + 1], points[3 * i + 2]);
    largest = std::max(largest, (p - centre).Length());
  }
  radius = std::max(radius, static_cast<float>(largest));
}

void CModelRenderer::GetNearFar(const CVGVector3& eye, const CVGVector3& forward, double& nearDistance,
                                double& farDistance) const {
  // The signed distance of the centre along the view, for a forward of unit length. With d = 5 and
  // radius 2 the range is 2.8 to 7.2, a tenth of the radius to spare at each end. With the eye
  // inside the sphere, say d = 1, near would be -1.2 and is held at 0.01, because a perspective
  // projection needs a positive near distance.
  const double d = (centre - eye).Dot(forward);
  farDistance = d + 1.1 * radius;
  nearDistance = std::max(d - 1.1 * radius, 0.01);
}

void CModelRenderer::SetPerspective(double fieldOfView, double aspect, const CVGVector3& eye,
                                    const CVGVector3& forward) const {
  double nearDistance = 0.0;
  double farDistance = 0.0;
  GetNearFar(eye, forward, nearDistance, farDistance);
  // Multiplies the current matrix, so the caller selects the projection matrix and loads its
  // starting value first. The field of view is the vertical one, in degrees.
  gluPerspective(fieldOfView, aspect, nearDistance, farDistance);
}

void CModelRenderer::LookAt(const CViewCamera& camera) const {
  const CVGVector3 eye = camera.GetEye();
  // gluLookAt wants a target point, but only its direction from the eye counts, so any point along
  // forward serves.
  const CVGVector3 at = eye + camera.forward;
  gluLookAt(eye.x, eye.y, eye.z, at.x, at.y, at.z, camera.up.x, camera.up.y, camera.up.z);
}

void CModelRenderer::SetupLight() const {
  // A last component of 0 makes the light directional, shining from +z. GL transforms it by the
  // model-view matrix current at this call and keeps the result in eye space, so later camera
  // matrices leave it fixed to the viewer.
  const float position[4] = {0.0f, 0.0f, 1.0f, 0.0f};
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  glLightfv(GL_LIGHT0, GL_POSITION, position);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
  glLightfv(GL_LIGHT0, GL_SPECULAR, white);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, white);
}

void CModelRenderer::SetMaterial(const float colour[3], float ambient, float diffuse, float specular,
                                 float shininess) const {
  // Serves unlit drawing, where GL ignores the materials and the ambient and diffuse factors have
  // no effect. The materials below serve lit drawing. Specular leaves out the colour, so
  // highlights are white.
  glColor4f(colour[0], colour[1], colour[2], alpha);
  const float a[4] = {ambient * colour[0], ambient * colour[1], ambient * colour[2], alpha};
  const float d[4] = {diffuse * colour[0], diffuse * colour[1], diffuse * colour[2], alpha};
  const float s[4] = {specular, specular, specular, alpha};
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, a);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, d);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, s);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, shininess);
}

void CModelRenderer::GetModelBox(CVGVector3& minimum, CVGVector3& maximum) const {
  if (model) {
    model->GetBoundingBox(minimum, maximum);
    return;
  }
  minimum = CVGVector3(-1.0, -1.0, -1.0);
  maximum = CVGVector3(1.0, 1.0, 1.0);
}

// The renderer keeps a plain pointer and does not delete the model, which must outlive its use
// here. Passing the same model again also drops its textures.
void CModelRenderer::SetModel(CRenderedModel* newModel) {
  if (model) {
    for (CGLTexture& texture : textures) texture.Release();
    textures.clear();
  }
  model = newModel;
}

void CModelRenderer::ReleaseTextures() {
  if (!model) return;
  for (CGLTexture& texture : textures) texture.Release();
  textures.clear();
}

void CModelRenderer::Draw(const CViewCamera& camera) {
  // An unknown mode number falls through to the wireframe.
  switch (mode) {
    case kHiddenLine:
      DrawHiddenLine();
      break;
    case kShaded:
      DrawShaded();
      break;
    case kTextured:
      DrawTextured(0);
      break;
    case kViewDependent:
      // A negative index from the search makes DrawTextured draw nothing.
      DrawTextured(model ? model->FindViewDependentTexture(camera.GetEye(), camera.forward, camera.up) : 0);
      break;
    default:
      DrawWireframe();
      break;
  }
}

void CModelRenderer::DrawGeometry() const {
  if (!model) return;
  const CRenderedModelLock lock(model);
  const int count = model->GetTriangleCount();
  const bool textured = model->IsTextured();
  CRenderedModel::Corner corners[3];
  glBegin(GL_TRIANGLES);
  for (int i = 0; i < count; ++i) {
    model->GetTriangle(i, corners);
    for (const CRenderedModel::Corner& corner : corners) {
      // glVertex emits the corner with the normal and texture coordinate current at that moment,
      // so both must be set before it.
      glNormal3fv(corner.normal);
      if (textured) glTexCoord2fv(corner.texCoord);
      glVertex3fv(corner.position);
    }
  }
  glEnd();
}

// Expects a model, which the callers check, and leaves polygon mode, lighting and material
// changed, so callers wrap it in glPushAttrib and glPopAttrib.
void CModelRenderer::DrawEdges() const {
  float line[3];
  model->GetLineColour(line);
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  glDisable(GL_LIGHTING);
  SetMaterial(line, 0.0f, 1.0f, 0.0f, 0.0f);
  DrawGeometry();
}

void CModelRenderer::UseHeadlight(const float colour[3], float ambient, float diffuse, float specular,
                                  float shininess) const {
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  SetMaterial(colour, ambient, diffuse, specular, shininess);
}

void CModelRenderer::DrawWireframe() {
  if (!model) return;
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  DrawEdges();
  glPopAttrib();
}

void CModelRenderer::DrawHiddenLine() {
  if (!model) return;
  float solid[3];
  model->GetSolidColour(solid);
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  // The faces fill the depth buffer a little behind their edges.
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(1.0f, 1.0f);
  glPolygonMode(GL_FRONT, GL_FILL);
  glShadeModel(GL_FLAT);
  if (lighting)
    UseHeadlight(solid, 0.25f, 0.25f, 0.0f, 0.0f);
  else
    SetMaterial(solid, 0.0f, 0.2f, 0.0f, 0.0f);
  DrawGeometry();
  glDisable(GL_POLYGON_OFFSET_FILL);
  // Comes after the faces so that, with depth testing on, their depths hide the edges behind them.
  // Edges of visible faces pass because the faces were pushed back.
  DrawEdges();
  glPopAttrib();
}

void CModelRenderer::DrawShaded() {
  if (!model) return;
  float solid[3];
  model->GetSolidColour(solid);
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glPolygonMode(GL_FRONT, GL_FILL);
  glShadeModel(GL_SMOOTH);
  // Under SetupLight's white lights the brightness runs from 0.5 on faces turned away to 1.0 on
  // faces towards the viewer. Without lighting no colour is set here, and the current GL colour
  // applies.
  if (lighting) UseHeadlight(solid, 0.5f, 0.5f, 0.0f, 0.0f);
  DrawGeometry();
  glPopAttrib();
}

void CModelRenderer::DrawTextured(int k) {
  if (!model || k < 0) return;
  // Slots up to k are created empty, and each is filled when its own map is first drawn. The
  // reference below must be taken after this, since growing the vector can move its elements.
  if (static_cast<int>(textures.size()) <= k) textures.resize(static_cast<std::size_t>(k) + 1);
  CGLTexture& texture = textures[static_cast<std::size_t>(k)];
  if (texture.IsEmpty()) {
    bool uploaded = false;
    {
      // Held while the model's pixels are fetched and uploaded, and released at the closing brace,
      // before DrawGeometry takes a lock of its own.
      const CRenderedModelLock lock(model);
      int width = 0;
      int height = 0;
      const std::uint8_t* pixels = model->GetTexture(k, width, height);
      if (!pixels) {
        Trace("CZELModel::GetTexture() returns a NULL pointer");
      } else {
        // One texture, sampled down when the map exceeds the limit: the
        // triangles of a model lie anywhere on their map, so a grid of cells
        // would need a cell bound per triangle.
        CGLTexture::UploadParams params;
        params.rowLength = width;
        params.height = height;
        params.pixels = pixels;
        params.cellsAllowed = false;
        uploaded = texture.Upload(params);
        if (!uploaded) return;
      }
    }
    // Reached with false only when the model gave no pixels, as a failed upload has already
    // returned without drawing. The slot was not filled, so a later draw asks for the map again.
    if (!uploaded) {
      DrawShaded();
      return;
    }
  }
  // The texture is multiplied by the lit colour (GL_MODULATE), so white keeps the map's own
  // colours.
  const float white[3] = {1.0f, 1.0f, 1.0f};
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glPolygonMode(GL_FRONT, GL_FILL);
  glShadeModel(GL_SMOOTH);
  if (lighting)
    UseHeadlight(white, texturedAmbient, texturedDiffuse, texturedSpecular, texturedShininess);
  else
    SetMaterial(white, 1.0f, 0.0f, 0.0f, 0.0f);
  glEnable(GL_TEXTURE_2D);
  texture.Bind();
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  GLint matrixMode = GL_MODELVIEW;
  glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
  glMatrixMode(GL_TEXTURE);
  // glPushAttrib does not save matrix contents, so the texture matrix needs its own push and pop.
  glPushMatrix();
  texture.ApplyTextureMatrix();
  DrawGeometry();
  glMatrixMode(GL_TEXTURE);
  glPopMatrix();
  glMatrixMode(static_cast<GLenum>(matrixMode));
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_LIGHTING);
  glPopAttrib();
}

// Reads the matrices and viewport once, then projects the corners one by one without clipping, so
// the bounds can reach outside the viewport. Window y runs upwards from the bottom. When it
// returns false, minimum and maximum are untouched.
bool CModelRenderer::GetProjectedBounds(CVGVector3& minimum, CVGVector3& maximum) const {
  if (!model) return false;
  double modelview[16];
  double projection[16];
  GLint viewport[4];
  glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  glGetIntegerv(GL_VIEWPORT, viewport);
  const CRenderedModelLock lock(model);
  const int count = model->GetTriangleCount();
  bool any = false;
  CRenderedModel::Corner corners[3];
  for (int i = 0; i < count; ++i) {
    model->GetTriangle(i, corners);
    for (const CRenderedModel::Corner& corner : corners) {
      CVGVector3 w(0.0, 0.0, 0.0);
      gluProject(corner.position[0], corner.position[1], corner.position[2], modelview, projection, viewport, &w.x,
                 &w.y, &w.z);
      if (!any) {
        minimum = maximum = w;
        any = true;
      }
      for (int a = 0; a < 3; ++a) {
        minimum[a] = std::min(minimum[a], w[a]);
        maximum[a] = std::max(maximum[a], w[a]);
      }
    }
  }
  return any;
}

void CModelRenderer::DrawMat(const CMatPatternBase& pattern, float thickness) const {
  DrawMatLayer(pattern, 0.0f);
  if (thickness != 0.0f) DrawMatLayer(pattern, thickness);
}

// Paints in layers: the disc first with the normal depth test, then circles, cells and the axis
// mark over it. In the outline modes everything is magenta, so highlighted cells look like the
// others.
void CModelRenderer::DrawMatLayer(const CMatPatternBase& pattern, float height) const {
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glPushMatrix();
  // Drawn at the printed size: the cameras are solved against the printed
  // pattern, whose outer circle is one mat unit.
  glTranslatef(0.0f, 0.0f, height);
  glDisable(GL_CULL_FACE);
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);

  const bool outlines = mode == kWireframe || mode == kHiddenLine;
  const float magenta[3] = {1.0f, 0.0f, 1.0f};
  const float white[3] = {1.0f, 1.0f, 1.0f};
  const float black[3] = {0.0f, 0.0f, 0.0f};
  const float* disc = outlines ? magenta : white;
  const float* ink = outlines ? magenta : black;
  const float* highlight = outlines ? magenta : white;
  const GLenum shape = outlines ? GL_LINE_LOOP : GL_POLYGON;
  glPolygonMode(GL_FRONT_AND_BACK, outlines ? GL_LINE : GL_FILL);

  glColor4f(disc[0], disc[1], disc[2], alpha);
  RendererCircle(GL_POLYGON, 0.0f, 0.0f, 1.0f, 100);

  GLint depthFunction = GL_LESS;
  glGetIntegerv(GL_DEPTH_FUNC, &depthFunction);
  // The ink lies in the same plane as the disc, where a GL_LESS test would reject its equal
  // depths. Passing always makes the drawing order decide instead, so the ink also covers whatever
  // was drawn there earlier.
  glDepthFunc(GL_ALWAYS);
  glColor4f(ink[0], ink[1], ink[2], alpha);
  for (int i = 0; i < pattern.GetCircleCount(); ++i) {
    float r = 0.0f;
    float w = 0.0f;
    pattern.GetCircle(i, r, w);
    // A thin line whatever w is: r = 0.9 and w = 0.1 draw a circle of radius 0.95.
    RendererCircle(GL_LINE_LOOP, 0.0f, 0.0f, r + w / 2.0f, 100);
  }
  for (int i = 0; i < pattern.GetCellCount(); ++i) {
    float x = 0.0f;
    float y = 0.0f;
    float size = 0.0f;
    int kind = pattern.GetCell(i, x, y, size);
    // Bit 0x80 marks a highlighted cell and the remaining bits give its kind. 0x81 is a
    // highlighted cell of kind 1, drawn with radius 0.5 * size; kind 0 gets 0.33 * size, and other
    // kinds are skipped.
    const float* colour = (kind & 0x80) ? highlight : ink;
    kind &= ~0x80;
    if (kind != 0 && kind != 1) continue;
    glColor4f(colour[0], colour[1], colour[2], alpha);
    RendererCircle(shape, x, y, (kind == 0 ? 0.33f : 0.5f) * size, 16);
  }
  glColor4f(ink[0], ink[1], ink[2], alpha);
  glBegin(GL_LINES);
  // A short mark from the rim inwards along +x shows which way the mat is turned.
  glVertex3f(1.0f, 0.0f, 0.0f);
  glVertex3f(0.9f, 0.0f, 0.0f);
  glEnd();

  glDepthFunc(static_cast<GLenum>(depthFunction));
  glPopMatrix();
  glPopAttrib();
}

// Sets the GL colour even when there is no camera to draw, and does not restore it.
void CModelRenderer::DrawCamera(const CameraGlyph& camera, bool highlighted) const {
  if (highlighted || camera.rejected)
    glColor4f(1.0f, 0.0f, 0.0f, alpha);
  else
    glColor4f(0.6f, 0.6f, 0.0f, alpha);
  if (!camera.hasCamera) return;
  const CVGVector3& d = camera.direction;
  const CVGVector3& u = camera.up;
  // Points to the right of the view: direction (0,0,-1) and up (0,1,0) give (1,0,0). The glyph
  // keeps its shape only if direction and up are perpendicular unit vectors.
  const CVGVector3 x = Cross(d, u);
  const CVGVector3& p = camera.position;
  // Column by column, as GL expects: right, up, viewing direction, position. Local +z is therefore
  // where the camera looks.
  const double frame[16] = {x.x, x.y, x.z, 0.0, u.x, u.y, u.z, 0.0, d.x, d.y, d.z, 0.0, p.x, p.y, p.z, 1.0};
  glPushMatrix();
  glMultMatrixd(frame);
  // A portrait photograph's glyph stands upright.
  if (camera.width != 0 && camera.height != 0 && camera.width < camera.height) glRotatef(90.0f, 0.0f, 0.0f, 1.0f);
  // The body spans z from -0.2 to 0, behind the camera position; IncludeCamera relies on the same
  // 0.2. The small box straddles its top edge at y = 0.2, and the circle is the lens on the front
  // face.
  RendererBox(0.0f, 0.0f, -0.1f, 0.3f, 0.2f, 0.1f);
  RendererBox(0.22f, 0.21f, -0.1f, 0.05f, 0.02f, 0.05f);
  RendererCircle(GL_LINE_LOOP, 0.0f, 0.0f, 0.1f, 16);
  glBegin(GL_LINES);
  glVertex3f(0.0f, 0.0f, 0.0f);
  // The line of sight is as long as the camera is far from the origin, so it ends at the origin
  // when the camera aims there. A camera at (0, 3, 4) gets a line of length 5.
  glVertex3f(0.0f, 0.0f, static_cast<float>(p.Length()));
  glEnd();
  glPopMatrix();
}

void CModelRenderer::DrawPoints(const float* positions, int count, const std::uint8_t* colours,
                                const float* normals, const CVGVector3& eye, int step) const {
  if (!positions || !colours || !normals || count <= 0) return;
  // A step of 0 or less would keep the loop below from ending.
  step = std::max(step, 1);
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  // Points show through whatever was drawn before; their alpha alone tells front from back.
  glDepthFunc(GL_ALWAYS);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glPointSize(3.0f);
  glBegin(GL_POINTS);
  for (int i = 0; i < count; i += step) {
    const float* p = positions + 3 * i;
    const float* n = normals + 3 * i;
    // Only the sign matters, so normals need not be of unit length. An eye at (0,0,5) and a point
    // at the origin with normal (0,0,1) give 5, drawn opaque; the opposite normal gives -5 and
    // alpha 64, about a quarter. Edge-on, 0, counts as facing.
    const double facing = (eye.x - p[0]) * n[0] + (eye.y - p[1]) * n[1] + (eye.z - p[2]) * n[2];
    glColor4ub(colours[3 * i], colours[3 * i + 1], colours[3 * i + 2], facing >= 0.0 ? 255 : 64);
    glVertex3fv(p);
  }
  glEnd();
  glPopAttrib();
}

void CModelRenderer::DrawClipPlane(float height, float margin) const {
  CVGVector3 minimum;
  CVGVector3 maximum;
  GetModelBox(minimum, maximum);
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glPushMatrix();
  glDisable(GL_CULL_FACE);
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  // Without a model (which gives the stored colour) a light blue.
  float colour[3] = {0.5f, 0.5f, 1.0f};
  if (model) model->GetClipPlaneColour(colour);
  glColor4f(colour[0], colour[1], colour[2], alpha);
  glTranslatef(0.0f, 0.0f, height);
  // glRectf draws at z = 0, and the translation lifts it to height. A box from -1 to 1 with margin
  // 0.2 gives -1.2 to 1.2.
  glRectf(static_cast<float>(minimum.x) - margin, static_cast<float>(minimum.y) - margin,
          static_cast<float>(maximum.x) + margin, static_cast<float>(maximum.y) + margin);
  glPopMatrix();
  glPopAttrib();
}

void CModelRenderer::DrawImagePlane(CGLTexture& texture, float widthScale, float heightScale, float distance,
                                    float principalX, float principalY, float rotation) const {
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glPushMatrix();
  // Without the depth test nothing is written to the depth buffer either, so what is drawn
  // afterwards appears in front of the photograph at any distance.
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glEnable(GL_TEXTURE_2D);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
  // The principal point counts in half sizes, with y running the other way: principalX = 0.1 and
  // widthScale = 2 shift the plane by -0.1. The eye looks along -z, hence -distance.
  glTranslatef(-widthScale * principalX / 2.0f, heightScale * principalY / 2.0f, -distance);
  if (!texture.IsEmpty()) {
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    texture.Bind();
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  } else {
    glDisable(GL_TEXTURE_2D);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glDisable(GL_CULL_FACE);
  }
  glColor4f(1.0f, 1.0f, 0.0f, 1.0f);
  // Applied after the translation, so the plane turns about its own shifted middle and not about
  // the view axis.
  glRotatef(-rotation, 0.0f, 0.0f, 1.0f);
  const int columns = texture.GetCellColumns();
  const int rows = texture.GetCellRows();
  glMatrixMode(GL_TEXTURE);
  glPushMatrix();
  glMatrixMode(GL_MODELVIEW);
  for (int c = 0; c < columns; ++c) {
    for (int r = 0; r < rows; ++r) {
      // Each cell gets the quad covering its share of the photograph: with 4 columns, cell 1 spans
      // u from 0.25 to 0.5, which lands at x from -0.25 to 0 times widthScale.
      const float u0 = static_cast<float>(c) / static_cast<float>(columns);
      const float u1 = static_cast<float>(c + 1) / static_cast<float>(columns);
      const float v0 = static_cast<float>(r) / static_cast<float>(rows);
      const float v1 = static_cast<float>(r + 1) / static_cast<float>(rows);
      if (!texture.IsEmpty()) {
        // The small offset puts the point inside the cell; exactly on a border, rounding could
        // pick the neighbour.
        texture.SelectCell(u0 + 0.001f, v0 + 0.001f);
        texture.Bind();
        texture.ApplyTextureMatrix();
      }
      glBegin(GL_QUADS);
      for (const auto& [u, v] : {std::pair{u0, v0}, std::pair{u1, v0}, std::pair{u1, v1}, std::pair{u0, v1}}) {
        glTexCoord2f(u, v);
        glVertex2f(widthScale * (u - 0.5f), heightScale * (v - 0.5f));
      }
      glEnd();
    }
  }
  // Each matrix stack is popped in the mode it was pushed in, so the mode changes before each pop.
  glMatrixMode(GL_TEXTURE);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glBindTexture(GL_TEXTURE_2D, 0);
  glPopAttrib();
}
