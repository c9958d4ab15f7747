/*
 * Draws mesh triangles at their places in a texture map instead of where a camera sees them. Each
 * triangle's number is looked up for its three corners in map pixels, which become flat points for
 * the base class to draw; triangles without usable corners are skipped. A Begin call sets up the
 * GL state, then triangles are drawn, then the map is read back. With a source photograph set,
 * drawing by number resamples it into the map. The lookup uses a flat table when the numbers are
 * dense enough, else the shared corner map, and both must change together.
 */
#include "texture/ZELMapTexModel.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>

#include "platform/gl/GLCanvas.h"

ZELMapTexModel::ZELMapTexModel(int mapWidth_, int mapHeight_)
    : mapWidth(mapWidth_), mapHeight(mapHeight_) {}

void ZELMapTexModel::SetupGL() {
  MakeGLCanvasCurrent();
  // Cleared so that DrawTriangleWithId draws flat colour and does not resample a photograph left
  // from an earlier pass.
  hasSource = false;
  glDisable(GL_TEXTURE_GEN_S);
  glDisable(GL_TEXTURE_GEN_T);
  glDisable(GL_TEXTURE_GEN_Q);
  // All corners lie at depth 0, so there is nothing to compare; where triangles overlap, the later
  // one covers the earlier.
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_POLYGON_OFFSET_FILL);
  glDisable(GL_POLYGON_OFFSET_POINT);
  // Triangles may be wound either way in the map, and both kinds must be drawn.
  glDisable(GL_CULL_FACE);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Applied after the orthographic mapping, this turns the map upside down: y = 0 lands at the top
  // of the viewport and y = mapHeight at the bottom.
  glScaled(1.0, -1.0, 1.0);
  gluOrtho2D(0.0, mapWidth, 0.0, mapHeight);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glViewport(0, 0, mapWidth, mapHeight);
}

void ZELMapTexModel::BeginSolidColour(int colour) {
  SetupGL();
  glDisable(GL_TEXTURE_2D);
  SetColour(colour);
}

// Same state as the solid pass, but the current colour is left as it was.
void ZELMapTexModel::BeginDepthOnly() {
  SetupGL();
  glDisable(GL_TEXTURE_2D);
}

// On false, c may be partly filled and must not be used.
bool ZELMapTexModel::MapCorners(int triangle, const CVGPoint3D& p0, const CVGPoint3D& p1,
                                const CVGPoint3D& p2, CVGPoint3D c[3]) {
  CVGPoint2D q[3];
  if (!ProjectToTexture(triangle, p0, p1, p2, q)) return false;
  for (int i = 0; i < 3; ++i) {
    // One infinite or undefined coordinate rejects the whole triangle before it reaches GL.
    if (!std::isfinite(q[i].x) || !std::isfinite(q[i].y)) return false;
    c[i] = CVGPoint3D(q[i].x, q[i].y, 0.0);
  }
  return true;
}

void ZELMapTexModel::DrawTexturedTriangle(const CVGPoint3D& p0, const CVGPoint3D& p1,
                                          const CVGPoint3D& p2, const CVGPoint2D& t0,
                                          const CVGPoint2D& t1, const CVGPoint2D& t2, int triangle) {
  CVGPoint3D c[3];
  if (!MapCorners(triangle, p0, p1, p2, c)) return;
  ZELGLTextureRenderModel::DrawTexturedTriangle(c[0], c[1], c[2], t0, t1, t2, triangle);
}

void ZELMapTexModel::DrawTriangleWithId(const CVGPoint3D& p0, const CVGPoint3D& p1,
                                        const CVGPoint3D& p2, int triangle) {
  CVGPoint3D c[3];
  if (!MapCorners(triangle, p0, p1, p2, c)) return;
  if (hasSource) {
    // The photograph is resampled from where its camera sees the triangle
    // to where the map stores it.
    ZELGLTextureRenderModel::DrawTexturedTriangle(
        c[0], c[1], c[2], Project(sourceProjection, p0), Project(sourceProjection, p1),
        Project(sourceProjection, p2), triangle);
    return;
  }
  ZELGLTextureRenderModel::DrawTriangleWithId(c[0], c[1], c[2], triangle);
}

void ZELMapTexModel::ReadColourImage(ZELColourImage& image) {
  glFinish();
  image.Resize(mapWidth, mapHeight);
  ReadGLCanvasColour(image, 0, 0);
}

// The image takes the map's size whatever it had before; RenderTriangleIds compares that with the
// size it was asked for.
void ZELMapTexModel::ReadIndexImage(ZELGreyImage& image) {
  glFinish();
  image.Resize(mapWidth, mapHeight);
  ReadGLCanvasIndex(image, 0, 0, 0);
}

double ZELMapTexModel::GetProjectedArea(const CVGPoint3D& p0, const CVGPoint3D& p1,
                                        const CVGPoint3D& p2, int triangle, bool& frontFacing,
                                        double divisor) {
  // The mapping serves only as a test here: c is dropped and the base class gets the model's own
  // corners. An unmapped triangle has area 0 and counts as not front facing.
  CVGPoint3D c[3];
  if (!MapCorners(triangle, p0, p1, p2, c)) {
    frontFacing = false;
    return 0.0;
  }
  return ZELTextureRenderModel::GetProjectedArea(p0, p1, p2, triangle, frontFacing, divisor);
}

// The weight is the projected area alone; the facing flag is discarded.
double ZELMapTexModel::GetTriangleWeight(const CVGPoint3D& p0, const CVGPoint3D& p1,
                                         const CVGPoint3D& p2, int triangle, double divisor) {
  bool front = false;
  return GetProjectedArea(p0, p1, p2, triangle, front, divisor);
}

void ZELMapTexModel::GetOcclusionInfo(const CVGPoint3D&, const CVGPoint3D&, const CVGPoint3D&, int,
                                      GreyImagePair& pair, int& visible, int& occluded) {
  // Occlusion is not computed for a map: every triangle is reported visible, and the masks are
  // emptied so that no earlier contents remain.
  visible = 1;
  occluded = 0;
  pair.visibleMask = ZELGreyImage();
  pair.occludedMask = ZELGreyImage();
  pair.footprintX = 0;
  pair.footprintY = 0;
}

void ZELMapTexModel::ProjectToImage(int triangle, const CVGPoint3D& p0, const CVGPoint3D& p1,
                                    const CVGPoint3D& p2, CVGPoint2D out[3]) {
  if (!ProjectToTexture(triangle, p0, p1, p2, out)) {
    // An unmapped triangle collapses to a single point, since there is no return value to report
    // it.
    for (int i = 0; i < 3; ++i) out[i] = CVGPoint2D(0.0, 0.0);
    return;
  }
  for (int i = 0; i < 3; ++i) {
    // Map pixels become fractions of the map: (256, 128) on a 512 x 512 map gives (0.5, 0.25).
    out[i].x /= mapWidth;
    out[i].y /= mapHeight;
  }
}

ZELSTLMapTexModel::ZELSTLMapTexModel(int mapWidth_, int mapHeight_,
                                     std::shared_ptr<const ZELTriangleCornerMap> triangleTexCoords_)
    : ZELMapTexModel(mapWidth_, mapHeight_), triangleTexCoords(std::move(triangleTexCoords_)) {
  // A null map becomes an empty one, so the other methods can dereference it without a test.
  if (!triangleTexCoords) triangleTexCoords = std::make_shared<const ZELTriangleCornerMap>();
  BuildLookup();
}

void ZELSTLMapTexModel::BuildLookup() {
  // An empty present list is the sign that the tree must answer, so both lists are cleared before
  // any early return.
  lookup.clear();
  present.clear();
  const ZELTriangleCornerMap& map = *triangleTexCoords;
  if (map.empty() || map.begin()->first < 0) return;
  // A table at most a few times the entries (and the numbers of a mesh are
  // dense in practice); else the tree answers.
  const std::size_t size = static_cast<std::size_t>(map.rbegin()->first) + 1;
  // With 1000 entries the table may have 5024 places, so numbers up to 5023 are accepted.
  if (size > 4 * map.size() + 1024) return;
  lookup.resize(size);
  // Marks real entries, because a gap in the numbering would otherwise read as a triangle with its
  // corners at zero.
  present.assign(size, 0);
  for (const auto& [triangle, corners] : map) {
    Corners& c = lookup[static_cast<std::size_t>(triangle)];
    for (int i = 0; i < 3; ++i) {
      c.x[i] = corners[i].x;
      c.y[i] = corners[i].y;
    }
    present[static_cast<std::size_t>(triangle)] = 1;
  }
}

bool ZELSTLMapTexModel::ProjectToTexture(int triangle, const CVGPoint3D&, const CVGPoint3D&,
                                         const CVGPoint3D&, CVGPoint2D out[3]) {
  if (!present.empty()) {
    const std::size_t t = static_cast<std::size_t>(triangle);
    // The range tests come first, so present is never read outside its bounds.
    if (triangle < 0 || t >= present.size() || present[t] == 0) return false;
    const Corners& c = lookup[t];
    for (int i = 0; i < 3; ++i) {
      out[i].x = c.x[i];
      out[i].y = c.y[i];
    }
    return true;
  }
  const auto found = triangleTexCoords->find(triangle);
  if (found == triangleTexCoords->end()) return false;
  for (int i = 0; i < 3; ++i) out[i] = found->second[i];
  return true;
}

// L[k] is the old number of the triangle now numbered k: with L = {5, 2}, triangle 0 takes the
// corners of 5 and triangle 1 those of 2. Old numbers without corners leave a gap.
void ZELSTLMapTexModel::SetTriangleTexCoords(hvector<int> L) {
  auto renumbered = std::make_shared<ZELTriangleCornerMap>();
  for (std::size_t k = 0; k < L.size(); ++k) {
    const auto found = triangleTexCoords->find(L[k]);
    if (found != triangleTexCoords->end()) renumbered->emplace(static_cast<int>(k), found->second);
  }
  // The new map was built separately, so other holders of the old one keep it unchanged.
  triangleTexCoords = std::move(renumbered);
  // Without this the table would go on answering for the old numbers.
  BuildLookup();
}
