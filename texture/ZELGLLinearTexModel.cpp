#include "texture/ZELGLLinearTexModel.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGThreadPool.h"
#include "core/Trace.h"
#include "platform/gl/GLCanvas.h"

namespace {

constexpr std::uint32_t kCounterMask = 0xFFFFFF;

int ZoomedSize(int size, double zoom) {
  return static_cast<int>(std::trunc((size - 1) * zoom + 1.5));
}

// M = V(a, b, c, d) P with V = rows (a, 0, b), (0, c, d), (0, 0, 1); all
// 3x4 column by column.
void Window(double a, double b, double c, double d, const double P[12], double M[12]) {
  for (int col = 0; col < 4; ++col) {
    const double* p = P + 3 * col;
    M[3 * col] = a * p[0] + b * p[2];
    M[3 * col + 1] = c * p[1] + d * p[2];
    M[3 * col + 2] = p[2];
  }
}

void SetCounterColour(std::uint32_t value) {
  glColor3ub(static_cast<GLubyte>(value & 0xFF), static_cast<GLubyte>((value >> 8) & 0xFF),
             static_cast<GLubyte>((value >> 16) & 0xFF));
}

bool IsCounterColour(const CVGPixelOf<CVGRGBCl, char>& p, std::uint32_t value) {
  return p.r == (value & 0xFF) && p.g == ((value >> 8) & 0xFF) && p.b == ((value >> 16) & 0xFF);
}

}  // namespace

ZELGLLinearTexModel::ZELGLLinearTexModel(int width, int height, double zoom_, double nearDepth_,
                                         double farDepth_)
    : m_width(width), m_height(height), farDepth(farDepth_), requestedNear(nearDepth_), zoom(zoom_) {
  int cw = -1;
  int ch = -1;
  GetGLCanvasSize(cw, ch);
  if (cw < 1 || ch < 1) throw CVGException("no offscreen canvas");
  if (width < 1 || height < 1 || !(zoom > 0.0) || !std::isfinite(zoom))
    throw CVGException("illegal image sizes");

  zoomedWidth = ZoomedSize(width, zoom);
  zoomedHeight = ZoomedSize(height, zoom);
  while (zoomedWidth > cw || zoomedHeight > ch) {
    zoom *= 0.5;
    zoomedWidth = ZoomedSize(width, zoom);
    zoomedHeight = ZoomedSize(height, zoom);
  }
  m_width = static_cast<int>(std::trunc(zoomedWidth / zoom + 0.5));
  m_height = static_cast<int>(std::trunc(zoomedHeight / zoom + 0.5));
  depthOffset = (farDepth_ - nearDepth_) * 0.004;
  nearDepth = nearDepth_ - depthOffset;
  Trace("LinearModel: width %d height %d m_width %d, m_height %d zoom w %d h %d\n", width, height,
        m_width, m_height, zoomedWidth, zoomedHeight);
}

void ZELGLLinearTexModel::LoadProjection(double shift) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  SetProjection(shift);
}

void ZELGLLinearTexModel::SetupGL() {
  MakeGLCanvasCurrent();
  hasSource = false;
  glDisable(GL_POLYGON_OFFSET_FILL);
  glDisable(GL_POLYGON_OFFSET_POINT);
  glEnable(GL_DEPTH_TEST);
  // The canvas is shared: a pass must not inherit the depth function of
  // whatever ran before it (GL_LESS in a fresh context, GL_LEQUAL after any
  // test pass), or the same drawing would depend on the history.
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_TRUE);
  glEnable(GL_CULL_FACE);
  glFrontFace(GL_CW);
  glCullFace(GL_BACK);
  LoadProjection(-depthOffset);

  Trace("setting viewport %d %d %d %d\n", 0, 0, zoomedWidth, zoomedHeight);
  glViewport(0, 0, zoomedWidth, zoomedHeight);
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  Trace("viewport was set to %d %d %d %d\n", viewport[0], viewport[1], viewport[2], viewport[3]);
  GLint maxViewport[2] = {0, 0};
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
  Trace("MAX VIEWPORT %d\n", maxViewport[0]);

  glGetDoublev(GL_MODELVIEW_MATRIX, modelviewMatrix);
  glGetDoublev(GL_PROJECTION_MATRIX, projectionMatrix);
  std::copy(viewport, viewport + 4, viewportBox);
}

void ZELGLLinearTexModel::UpdateProjections() {
  SetupGL();
  // C = projection x modelview (4x4, column by column); P = its rows 0, 1
  // and 3 (clip x, y and w).
  double P[12];
  for (int col = 0; col < 4; ++col) {
    const int rows[3] = {0, 1, 3};
    for (int k = 0; k < 3; ++k) {
      double s = 0.0;
      for (int i = 0; i < 4; ++i) s += projectionMatrix[rows[k] + 4 * i] * modelviewMatrix[i + 4 * col];
      P[k + 3 * col] = s;
    }
  }
  const double zw = zoomedWidth;
  const double zh = zoomedHeight;
  Window(zw / 2, zw / 2, zh / 2, zh / 2, P, windowProjection);
  Window(0.5, 0.5, 0.5, 0.5, P, normalisedProjection);
  Window(0.5, 0.5, -0.5, 0.5, P, imageProjection);
  Window(m_width / 2.0, m_width / 2.0, -m_height / 2.0, m_height / 2.0, P, textureProjection);
}

void ZELGLLinearTexModel::GetWindowProjection(double out[12]) const {
  std::copy(windowProjection, windowProjection + 12, out);
}

bool ZELGLLinearTexModel::ProjectToTexture(int, const CVGPoint3D& p0, const CVGPoint3D& p1,
                                           const CVGPoint3D& p2, CVGPoint2D out[3]) {
  out[0] = Project(textureProjection, p0);
  out[1] = Project(textureProjection, p1);
  out[2] = Project(textureProjection, p2);
  return true;
}

void ZELGLLinearTexModel::ProjectToImage(int, const CVGPoint3D& p0, const CVGPoint3D& p1,
                                         const CVGPoint3D& p2, CVGPoint2D out[3]) {
  out[0] = Project(imageProjection, p0);
  out[1] = Project(imageProjection, p1);
  out[2] = Project(imageProjection, p2);
}

void ZELGLLinearTexModel::BeginSolidColour(int colour) {
  SetupGL();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_TEXTURE_GEN_S);
  glDisable(GL_TEXTURE_GEN_T);
  glDisable(GL_TEXTURE_GEN_Q);
  glDisable(GL_TEXTURE_2D);
  SetColour(colour);
}

void ZELGLLinearTexModel::BeginDepthOnly() {
  SetupGL();
  glEnable(GL_DEPTH_TEST);
  glDisable(GL_TEXTURE_GEN_S);
  glDisable(GL_TEXTURE_GEN_T);
  glDisable(GL_TEXTURE_GEN_Q);
  glDisable(GL_TEXTURE_2D);
}

void ZELGLLinearTexModel::BeginDepthTestedDrawing() {
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_FALSE);
  LoadProjection(depthOffset);
}

void ZELGLLinearTexModel::BeginVisibilityPass() {
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDepthFunc(GL_LEQUAL);
  idColour = 1;
  glDepthMask(GL_FALSE);
  glDisable(GL_POLYGON_OFFSET_FILL);
  glDisable(GL_POLYGON_OFFSET_POINT);
  glDisable(GL_POLYGON_OFFSET_LINE);
  glDisable(GL_CULL_FACE);
  // The outlines of the tested triangles are one pixel wide, whatever width
  // an edge pass left behind.
  glLineWidth(1.0f);
  LoadProjection(depthOffset);
}

void ZELGLLinearTexModel::BeginLines(int width) {
  glLineWidth(static_cast<GLfloat>(width));
  glBegin(GL_LINES);
}

void ZELGLLinearTexModel::DrawLine(const CVGPoint3D& p0, const CVGPoint3D& p1) {
  glVertex3d(p0.x, p0.y, p0.z);
  glVertex3d(p1.x, p1.y, p1.z);
}

void ZELGLLinearTexModel::EndLines() { glEnd(); }

void ZELGLLinearTexModel::ReadColourImage(ZELColourImage& image) {
  glFinish();
  image.Resize(zoomedWidth, zoomedHeight);
  ReadGLCanvasColour(image, 0, 0);
}

void ZELGLLinearTexModel::ReadIndexImage(ZELGreyImage& image) {
  glFinish();
  image.Resize(zoomedWidth, zoomedHeight);
  ReadGLCanvasIndex(image, 0, 0, 0);
}

namespace {

// Draws a tested triangle filled and outlined: colour B whatever the depth,
// then colour A against the stored depth.
void DrawOcclusionTest(const CVGPoint3D* const corners[3], std::uint32_t A, std::uint32_t B) {
  auto drawTwice = [&]() {
    for (GLenum mode : {GL_FILL, GL_LINE}) {
      glPolygonMode(GL_FRONT_AND_BACK, mode);
      glBegin(GL_TRIANGLES);
      for (int k = 0; k < 3; ++k) glVertex3d(corners[k]->x, corners[k]->y, corners[k]->z);
      glEnd();
    }
  };
  glDepthFunc(GL_ALWAYS);
  SetCounterColour(B);
  drawTwice();
  glDepthFunc(GL_LEQUAL);
  SetCounterColour(A);
  drawTwice();
}

// Counts colours A and B over a w x h footprint whose pixels start at in
// with the given row stride, filling the pair's masks.
void CountOcclusion(const CVGPixelOf<CVGRGBCl, char>* in, std::size_t stride, int w, int h, std::uint32_t A,
                    std::uint32_t B, GreyImagePair& pair, int& visible, int& occluded) {
  pair.visibleMask = ZELGreyImage(w, h);
  pair.occludedMask = ZELGreyImage(w, h);
  CVGPixelOf<CVGItCl, char>* vis = pair.visibleMask.begin();
  CVGPixelOf<CVGItCl, char>* occ = pair.occludedMask.begin();
  for (int y = 0; y < h; ++y, in += stride) {
    for (int x = 0; x < w; ++x, ++vis, ++occ) {
      if (IsCounterColour(in[x], A)) {
        vis->value = 1;
        occ->value = 0;
        ++visible;
      } else {
        vis->value = 0;
        if (IsCounterColour(in[x], B)) {
          occ->value = 1;
          ++occluded;
        } else {
          occ->value = 0;
        }
      }
    }
  }
}

// Bits of one round's read-back: a triangle of the round owns bit k of the
// low kRoundBits (where its test drew) and bit k + kRoundBits (where it
// passed the depth test).
constexpr int kRoundBits = 12;

// The occlusion tests of one round: each triangle drawn as
// DrawOcclusionTest draws it (filled and outlined whatever the depth, then
// filled and outlined against it), OR-ing its own bits into the target
// cleared over the round's rectangle (lower-left corner x, y; w x h), which
// holds every footprint of the round. Triangles whose pixels may meet own
// different bits, and no depth is written, so each triangle's bits tell
// exactly which pixels its test alone would leave in its colour A (passed)
// or B (drawn, hidden).
template <class Round>
void DrawOcclusionBits(const std::vector<ZELTriangleCorners>& triangles, const Round& round, int x, int y, int w,
                       int h) {
  // Only the rectangle is read back: clearing the rest of a large canvas
  // every round would cost more than the round's drawing.
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glEnable(GL_SCISSOR_TEST);
  glScissor(x, y, w, h);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  glEnable(GL_COLOR_LOGIC_OP);
  glLogicOp(GL_OR);
  auto batch = [&](GLenum mode, int shift) {
    glPolygonMode(GL_FRONT_AND_BACK, mode);
    glBegin(GL_TRIANGLES);
    for (const auto& test : round) {
      const ZELTriangleCorners& tri = triangles[test.index];
      SetCounterColour(std::uint32_t{1} << (test.bit + shift));
      for (int c = 0; c < 3; ++c) glVertex3d(tri.p[c].x, tri.p[c].y, tri.p[c].z);
    }
    glEnd();
  };
  glDepthFunc(GL_ALWAYS);
  batch(GL_FILL, 0);
  batch(GL_LINE, 0);
  glDepthFunc(GL_LEQUAL);
  batch(GL_FILL, kRoundBits);
  batch(GL_LINE, kRoundBits);
  glDisable(GL_COLOR_LOGIC_OP);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

// Counts one triangle's bits over its w x h footprint whose pixels start at
// in with the given row stride, as CountOcclusion counts colours A and B,
// and fills the pair's masks unless only partly hidden triangles want them
// and this one is not. Only the pixels the triangle may draw, columns
// x0..x1 and rows y0..y1 of the footprint, are its own: another triangle of
// the round may hold the same bit beyond them.
void CountOcclusionBits(const CVGPixelOf<CVGRGBCl, char>* in, std::size_t stride, int w, int h, int bit,
                        const int own[4], bool partlyHiddenMasksOnly, GreyImagePair& pair, int& visible,
                        int& occluded) {
  const std::uint32_t drawnBit = std::uint32_t{1} << bit;
  const std::uint32_t passedBit = std::uint32_t{1} << (bit + kRoundBits);
  auto bits = [&](int x, int y) {
    const CVGPixelOf<CVGRGBCl, char>& p = in[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)];
    return std::uint32_t{p.r} | (std::uint32_t{p.g} << 8) | (std::uint32_t{p.b} << 16);
  };
  const int x0 = std::max(own[0], 0), x1 = std::min(own[2], w - 1);
  const int y0 = std::max(own[1], 0), y1 = std::min(own[3], h - 1);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const std::uint32_t v = bits(x, y);
      if (v & passedBit) ++visible;
      else if (v & drawnBit) ++occluded;
    }
  if (partlyHiddenMasksOnly && !(visible > 0 && occluded > 0)) return;
  pair.visibleMask = ZELGreyImage(w, h);
  pair.occludedMask = ZELGreyImage(w, h);
  for (int y = 0; y < h; ++y) {
    CVGPixelOf<CVGItCl, char>* vis = pair.visibleMask.Row(y);
    CVGPixelOf<CVGItCl, char>* occ = pair.occludedMask.Row(y);
    for (int x = 0; x < w; ++x) {
      const bool mine = x >= x0 && x <= x1 && y >= y0 && y <= y1;
      const std::uint32_t v = mine ? bits(x, y) : 0;
      const bool passed = (v & passedBit) != 0;
      vis[x].value = passed ? 1 : 0;
      occ[x].value = !passed && (v & drawnBit) != 0 ? 1 : 0;
    }
  }
}

}  // namespace

bool ZELGLLinearTexModel::OcclusionFootprint(const CVGPoint3D* const corners[3], int& fx, int& fy, int& w,
                                             int& h, int* drawn) const {
  // The corners' bounding box plus 2.5 pixels. A corner at or behind the
  // eye, or one that does not project to a finite point, leaves the drawn
  // pixels anywhere: the whole target is searched then.
  double x0 = 0.0, x1 = zoomedWidth - 1.0, y0 = 0.0, y1 = zoomedHeight - 1.0;
  bool whole = false;
  double minX = 1e6, maxX = -1e6, minY = 1e6, maxY = -1e6;
  for (int k = 0; k < 3; ++k) {
    const CVGPoint3D* p = corners[k];
    const double* N = normalisedProjection;
    const double wp = N[2] * p->x + N[5] * p->y + N[8] * p->z + N[11];
    const CVGPoint2D q = Project(N, *p);
    if (!(wp > 0.0) || !std::isfinite(q.x) || !std::isfinite(q.y)) {
      whole = true;
      break;
    }
    minX = std::min(minX, q.x);
    maxX = std::max(maxX, q.x);
    minY = std::min(minY, q.y);
    maxY = std::max(maxY, q.y);
  }
  if (!whole) {
    x0 = std::trunc(zoomedWidth * minX - 2.5);
    x1 = std::trunc(zoomedWidth * maxX + 2.5);
    y0 = std::trunc(zoomedHeight * minY - 2.5);
    y1 = std::trunc(zoomedHeight * maxY + 2.5);
    if (!std::isfinite(x0 + x1 + y0 + y1)) {
      x0 = 0.0, x1 = zoomedWidth - 1.0, y0 = 0.0, y1 = zoomedHeight - 1.0;
      whole = true;
    } else {
      if (y1 < 0.0 || y0 >= zoomedHeight || x1 < 0.0 || x0 >= zoomedWidth) return false;
      x0 = std::max(x0, 0.0);
      y0 = std::max(y0, 0.0);
      x1 = std::min(x1, zoomedWidth - 1.0);
      y1 = std::min(y1, zoomedHeight - 1.0);
    }
  }
  fx = static_cast<int>(x0);
  fy = static_cast<int>(y0);
  w = static_cast<int>(x1) - fx + 1;
  h = static_cast<int>(y1) - fy + 1;
  if (drawn != nullptr) {
    drawn[0] = fx, drawn[1] = fy, drawn[2] = fx + w - 1, drawn[3] = fy + h - 1;
    if (!whole) {
      const double bounds[4] = {std::floor(zoomedWidth * minX - 1.5), std::floor(zoomedHeight * minY - 1.5),
                                std::floor(zoomedWidth * maxX + 1.5), std::floor(zoomedHeight * maxY + 1.5)};
      drawn[0] = static_cast<int>(std::max(bounds[0], 0.0));
      drawn[1] = static_cast<int>(std::max(bounds[1], 0.0));
      drawn[2] = static_cast<int>(std::min(bounds[2], zoomedWidth - 1.0));
      drawn[3] = static_cast<int>(std::min(bounds[3], zoomedHeight - 1.0));
      if (drawn[2] < drawn[0] || drawn[3] < drawn[1]) drawn[2] = drawn[0] - 1;
    }
  }
  return true;
}

void ZELGLLinearTexModel::GetOcclusionInfo(const CVGPoint3D& p0, const CVGPoint3D& p1,
                                           const CVGPoint3D& p2, int, GreyImagePair& pair,
                                           int& visible, int& occluded) {
  visible = 0;
  occluded = 0;
  pair.visibleMask = ZELGreyImage();
  pair.occludedMask = ZELGreyImage();

  // Two fresh colours. When the counter would wrap to the cleared background
  // the colours drawn so far are cleared (the depth stays) and it restarts.
  if (idColour == 0 || idColour + 1 > kCounterMask) {
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    idColour = 1;
  }
  const std::uint32_t A = idColour;
  const std::uint32_t B = idColour + 1;
  idColour = (idColour + 2) & kCounterMask;

  const CVGPoint3D* corners[3] = {&p0, &p1, &p2};
  glEnable(GL_DEPTH_TEST);
  DrawOcclusionTest(corners, A, B);
  glFinish();
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

  int fx = 0, fy = 0, w = 0, h = 0;
  if (!OcclusionFootprint(corners, fx, fy, w, h)) return;
  ZELColourImage footprint(w, h);
  ReadGLCanvasColour(footprint, fx, fy);
  CountOcclusion(footprint.cbegin(), static_cast<std::size_t>(w), w, h, A, B, pair, visible, occluded);
  pair.footprintX = fx;
  pair.footprintY = fy;
}

// The triangles are tested in rounds. A round takes, in list order, every
// waiting triangle that can have a bit: the lowest of kRoundBits that no
// triangle taken before in the round holds anywhere in the pixels this one
// may draw (its box plus 1.5 pixels). The round's tests are drawn with those
// bits OR-ed into the cleared target and read back at once; the depth stays
// as the depth pass left it, so each count is the count of the test made
// alone. The colours are cleared afterwards, so that the counter colours of
// later single tests meet nothing left from the rounds.
void ZELGLLinearTexModel::GetOcclusionInfoForTriangles(const std::vector<ZELTriangleCorners>& triangles,
                                                       std::vector<ZELOcclusionResult>& results,
                                                       bool partlyHiddenMasksOnly) {
  const std::size_t n = triangles.size();
  results.assign(n, ZELOcclusionResult());
  struct Test {
    std::size_t index;
    int fx, fy, w, h;
    int drawn[4];
    int bit;
  };
  std::vector<Test> waiting;
  waiting.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const CVGPoint3D* corners[3] = {&triangles[i].p[0], &triangles[i].p[1], &triangles[i].p[2]};
    Test t{i, 0, 0, 0, 0, {0, 0, -1, -1}, 0};
    if (OcclusionFootprint(corners, t.fx, t.fy, t.w, t.h, t.drawn)) waiting.push_back(t);
  }
  if (waiting.empty()) return;

  const int W = zoomedWidth, H = zoomedHeight;
  const std::size_t pixelCount = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
  // Per pixel: the bits taken in the round that last wrote it.
  std::vector<std::uint16_t> used(pixelCount, 0);
  std::vector<std::uint32_t> usedRound(pixelCount, 0);
  constexpr std::uint16_t kAllBits = (1u << kRoundBits) - 1;
  auto takenBits = [&](const Test& t, std::uint32_t round) {
    std::uint16_t bits = 0;
    for (int y = t.drawn[1]; y <= t.drawn[3]; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(W);
      for (int x = t.drawn[0]; x <= t.drawn[2]; ++x)
        if (usedRound[row + static_cast<std::size_t>(x)] == round) bits |= used[row + static_cast<std::size_t>(x)];
      // Where the round is full the triangle waits: the remaining rows
      // cannot free a bit.
      if (bits == kAllBits) break;
    }
    return bits;
  };
  auto take = [&](const Test& t, std::uint32_t round) {
    const std::uint16_t mask = static_cast<std::uint16_t>(1u << t.bit);
    for (int y = t.drawn[1]; y <= t.drawn[3]; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(W);
      for (int x = t.drawn[0]; x <= t.drawn[2]; ++x) {
        const std::size_t i = row + static_cast<std::size_t>(x);
        if (usedRound[i] != round) {
          usedRound[i] = round;
          used[i] = 0;
        }
        used[i] = static_cast<std::uint16_t>(used[i] | mask);
      }
    }
  };

  glEnable(GL_DEPTH_TEST);
  std::vector<Test> round, later;
  ZELColourImage pixels(W, H);
  for (std::uint32_t r = 1; !waiting.empty(); ++r) {
    round.clear();
    later.clear();
    for (Test& t : waiting) {
      const std::uint16_t bits = takenBits(t, r);
      if (bits == kAllBits) {
        later.push_back(t);
        continue;
      }
      t.bit = 0;
      while ((bits >> t.bit) & 1u) ++t.bit;
      take(t, r);
      round.push_back(t);
    }
    int ux0 = W, uy0 = H, ux1 = -1, uy1 = -1;
    for (const Test& t : round) {
      ux0 = std::min(ux0, t.fx);
      uy0 = std::min(uy0, t.fy);
      ux1 = std::max(ux1, t.fx + t.w - 1);
      uy1 = std::max(uy1, t.fy + t.h - 1);
    }
    const int uw = ux1 - ux0 + 1, uh = uy1 - uy0 + 1;
    DrawOcclusionBits(triangles, round, ux0, uy0, uw, uh);
    glFinish();
    // The round's rectangle, read into its place in the target-sized buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, W);
    glReadPixels(ux0, uy0, uw, uh, GL_RGB, GL_UNSIGNED_BYTE,
                 pixels.begin() + static_cast<std::size_t>(uy0) * static_cast<std::size_t>(W) + static_cast<std::size_t>(ux0));
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    for (const Test& t : round) {
      ZELOcclusionResult& out = results[t.index];
      const CVGPixelOf<CVGRGBCl, char>* in =
          pixels.cbegin() + static_cast<std::size_t>(t.fy) * static_cast<std::size_t>(W) + static_cast<std::size_t>(t.fx);
      const int own[4] = {t.drawn[0] - t.fx, t.drawn[1] - t.fy, t.drawn[2] - t.fx, t.drawn[3] - t.fy};
      CountOcclusionBits(in, static_cast<std::size_t>(W), t.w, t.h, t.bit, own, partlyHiddenMasksOnly, out.pair,
                         out.visible, out.occluded);
      out.pair.footprintX = t.fx;
      out.pair.footprintY = t.fy;
    }
    waiting.swap(later);
  }
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
}

namespace {

// A tested triangle in window coordinates of the target: the corners on the
// rasteriser's grid of 1/256 pixel, the window depth at each.
struct WindowTriangle {
  double x[3], y[3], z[3];
};

double SnapToSubpixel(double v) { return std::nearbyint(v * 256.0) / 256.0; }

// Whether a window depth z, rounded to units of the 24-bit depth buffer,
// is at most the stored value (in those units): round(z K) <= stored, for
// z >= 0.
bool DepthPasses(double z, std::uint32_t stored) { return z * 16777215.0 < stored + 0.5; }

// The pixels of one occlusion test, depth-tested against the read-back depth
// (W pixels a row, each 24-bit depth in the high bits of 32): per pixel of
// the w-wide footprint at (fx, fy), cells become 2 where the test passes, 1
// where it draws but is hidden. Only the pixels within own (inclusive target
// bounds x0, y0, x1, y1) are tested. Filled: the pixels whose centres lie
// inside the triangle or on its edges, at the depth of its plane.
// Outlined: each edge from its first corner to its second by the
// diamond-exit rule (one pixel per column, or per row when the edge is
// steeper than 45 degrees), at the depth interpolated along the edge.
void RasteriseOcclusionTest(const WindowTriangle& t, const int own[4], int fx, int fy, int w,
                            const std::uint32_t* depth, int W, std::vector<std::uint8_t>& cells) {
  auto mark = [&](int px, int py, double z) {
    if (px < own[0] || px > own[2] || py < own[1] || py > own[3]) return;
    const std::uint32_t d =
        depth[static_cast<std::size_t>(py) * static_cast<std::size_t>(W) + static_cast<std::size_t>(px)] >> 8;
    std::uint8_t& c = cells[static_cast<std::size_t>(py - fy) * static_cast<std::size_t>(w) +
                            static_cast<std::size_t>(px - fx)];
    if (DepthPasses(z, d)) c = 2;
    else if (c == 0) c = 1;
  };
  auto clampRange = [](double lo, double hi, int min, int max, int& a, int& b) {
    a = static_cast<int>(std::max(lo, static_cast<double>(min)));
    b = static_cast<int>(std::min(hi, static_cast<double>(max)));
  };

  const double x0 = t.x[0], y0 = t.y[0], dx1 = t.x[1] - x0, dy1 = t.y[1] - y0, dx2 = t.x[2] - x0,
               dy2 = t.y[2] - y0;
  const double area = dx1 * dy2 - dx2 * dy1;
  if (area != 0.0) {
    const double s = area > 0.0 ? 1.0 : -1.0;
    const double dz1 = t.z[1] - t.z[0], dz2 = t.z[2] - t.z[0];
    const double a = (dz1 * dy2 - dz2 * dy1) / area, b = (dx1 * dz2 - dx2 * dz1) / area;
    int px0, px1, py0, py1;
    clampRange(std::floor(std::min({t.x[0], t.x[1], t.x[2]}) - 0.5),
               std::ceil(std::max({t.x[0], t.x[1], t.x[2]})), own[0], own[2], px0, px1);
    clampRange(std::floor(std::min({t.y[0], t.y[1], t.y[2]}) - 0.5),
               std::ceil(std::max({t.y[0], t.y[1], t.y[2]})), own[1], own[3], py0, py1);
    for (int py = py0; py <= py1; ++py) {
      const double cy = py + 0.5;
      for (int px = px0; px <= px1; ++px) {
        const double cx = px + 0.5;
        bool inside = true;
        for (int k = 0; k < 3 && inside; ++k) {
          const int j = (k + 1) % 3;
          const double e = (t.x[j] - t.x[k]) * (cy - t.y[k]) - (t.y[j] - t.y[k]) * (cx - t.x[k]);
          inside = s * e >= 0.0;
        }
        if (inside) mark(px, py, t.z[0] + a * (cx - x0) + b * (cy - y0));
      }
    }
  }

  for (int k = 0; k < 3; ++k) {
    const int j = (k + 1) % 3;
    const double xa = t.x[k], ya = t.y[k], za = t.z[k];
    const double dx = t.x[j] - xa, dy = t.y[j] - ya, dz = t.z[j] - za;
    const bool xMajor = std::abs(dx) >= std::abs(dy);
    const double da = xMajor ? dx : dy, db = xMajor ? dy : dx;
    const double a0 = xMajor ? xa : ya, b0 = xMajor ? ya : xa;
    if (da == 0.0) continue;
    // Diamond exit: a pixel is drawn where the edge leaves its diamond
    // (|x - xc| + |y - yc| < 1/2 about the centre): the pixels whose
    // centre column (row) the edge crosses, and the first end's own pixel
    // when that end lies in its diamond, but not the pixel in whose diamond
    // the second end lies.
    const double a1 = a0 + da, b1 = b0 + db;
    auto inDiamond = [](double a, double b, double ca, double cb) {
      return std::abs(a - (ca + 0.5)) + std::abs(b - (cb + 0.5)) < 0.5;
    };
    const double endA = std::floor(a1), endB = std::floor(b1);
    const bool endInside = inDiamond(a1, b1, endA, endB);
    auto draw = [&](int c, int m, double z) {
      if (endInside && c == endA && m == endB) return;
      if (xMajor) mark(c, m, z);
      else mark(m, c, z);
    };
    const double startA = std::floor(a0), startB = std::floor(b0);
    const bool startInside = inDiamond(a0, b0, startA, startB);
    const double lo = std::ceil(std::min(a0, a1) - 0.5), hi = std::floor(std::max(a0, a1) - 0.5);
    int c0, c1;
    if (xMajor) clampRange(lo, hi, own[0], own[2], c0, c1);
    else clampRange(lo, hi, own[1], own[3], c0, c1);
    bool startDrawn = false;
    for (int c = c0; c <= c1; ++c) {
      const double f = (c + 0.5 - a0) / da;
      const int m = static_cast<int>(std::floor(b0 + f * db));
      startDrawn = startDrawn || (c == startA && m == startB);
      draw(c, m, za + f * dz);
    }
    if (startInside && !startDrawn && std::abs(startA) < 1e8 && std::abs(startB) < 1e8)
      draw(static_cast<int>(startA), static_cast<int>(startB), za);
  }
}

}  // namespace

void ZELGLLinearTexModel::GetOcclusionInfoFromDepth(const std::vector<ZELTriangleCorners>& triangles,
                                                    std::vector<ZELOcclusionResult>& results,
                                                    bool partlyHiddenMasksOnly) {
  const std::size_t n = triangles.size();
  results.assign(n, ZELOcclusionResult());
  if (n == 0) return;
  const int W = zoomedWidth, H = zoomedHeight;
  // The tests' projection: clip = projection x modelview, both as GL holds
  // them now.
  double P[16], M[16], C[16], range[2] = {0.0, 1.0};
  glGetDoublev(GL_PROJECTION_MATRIX, P);
  glGetDoublev(GL_MODELVIEW_MATRIX, M);
  glGetDoublev(GL_DEPTH_RANGE, range);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0.0;
      for (int i = 0; i < 4; ++i) s += P[r + 4 * i] * M[i + 4 * c];
      C[r + 4 * c] = s;
    }
  glFinish();
  // Read as 32-bit integers: the 24 bits of the depth buffer unchanged,
  // where floats would round them near the far end.
  std::vector<std::uint32_t> depth(static_cast<std::size_t>(W) * static_cast<std::size_t>(H));
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadPixels(0, 0, W, H, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, depth.data());

  // 1 for the triangles left to the drawn tests.
  std::vector<std::uint8_t> drawLater(n, 0);
  auto test = [&](std::size_t i, std::vector<std::uint8_t>& cells) {
    const ZELTriangleCorners& tri = triangles[i];
    WindowTriangle t;
    for (int k = 0; k < 3; ++k) {
      const CVGPoint3D& p = tri.p[k];
      double clip[4];
      for (int r = 0; r < 4; ++r) clip[r] = C[r] * p.x + C[r + 4] * p.y + C[r + 8] * p.z + C[r + 12];
      const double nz = clip[2] / clip[3];
      t.x[k] = SnapToSubpixel((clip[0] / clip[3] * 0.5 + 0.5) * W);
      t.y[k] = SnapToSubpixel((clip[1] / clip[3] * 0.5 + 0.5) * H);
      t.z[k] = range[0] + (range[1] - range[0]) * (nz * 0.5 + 0.5);
      if (!(clip[3] > 0.0) || !(nz >= -1.0 && nz <= 1.0) || !std::isfinite(t.x[k]) || !std::isfinite(t.y[k]) ||
          std::abs(t.x[k]) > 1e7 || std::abs(t.y[k]) > 1e7) {
        drawLater[i] = 1;
        return;
      }
    }
    const CVGPoint3D* corners[3] = {&tri.p[0], &tri.p[1], &tri.p[2]};
    int fx = 0, fy = 0, w = 0, h = 0, own[4] = {0, 0, -1, -1};
    if (!OcclusionFootprint(corners, fx, fy, w, h, own)) return;
    cells.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    RasteriseOcclusionTest(t, own, fx, fy, w, depth.data(), W, cells);
    ZELOcclusionResult& out = results[i];
    for (const std::uint8_t c : cells) {
      out.visible += c == 2;
      out.occluded += c == 1;
    }
    out.pair.footprintX = fx;
    out.pair.footprintY = fy;
    if (partlyHiddenMasksOnly && !(out.visible > 0 && out.occluded > 0)) return;
    out.pair.visibleMask = ZELGreyImage(w, h);
    out.pair.occludedMask = ZELGreyImage(w, h);
    CVGPixelOf<CVGItCl, char>* vis = out.pair.visibleMask.begin();
    CVGPixelOf<CVGItCl, char>* occ = out.pair.occludedMask.begin();
    for (std::size_t k = 0; k < cells.size(); ++k) {
      vis[k].value = cells[k] == 2 ? 1 : 0;
      occ[k].value = cells[k] == 1 ? 1 : 0;
    }
  };
  CVGThreadPool& pool = CVGThreadPool::Current();
  const int items = static_cast<int>(std::min<std::size_t>(n, 1u << 30));
  const int parts = pool.Parts(n * 64, items);
  pool.Run(parts, [&](int part) {
    std::vector<std::uint8_t> cells;
    const std::size_t begin = n * static_cast<std::size_t>(part) / static_cast<std::size_t>(parts);
    const std::size_t end = n * static_cast<std::size_t>(part + 1) / static_cast<std::size_t>(parts);
    for (std::size_t i = begin; i < end; ++i) test(i, cells);
  });

  std::vector<ZELTriangleCorners> drawn;
  std::vector<std::size_t> where;
  for (std::size_t i = 0; i < n; ++i)
    if (drawLater[i] != 0) {
      drawn.push_back(triangles[i]);
      where.push_back(i);
    }
  if (drawn.empty()) return;
  std::vector<ZELOcclusionResult> answers;
  GetOcclusionInfoForTriangles(drawn, answers, partlyHiddenMasksOnly);
  for (std::size_t k = 0; k < where.size(); ++k) results[where[k]] = std::move(answers[k]);
}

double ZELGLLinearTexModel::GetTriangleWeight(const CVGPoint3D& p0, const CVGPoint3D& p1,
                                              const CVGPoint3D& p2, int triangle, double divisor) {
  GreyImagePair pair;
  int visible = 0;
  int occluded = 0;
  GetOcclusionInfo(p0, p1, p2, triangle, pair, visible, occluded);
  bool front = false;
  const double area = GetProjectedArea(p0, p1, p2, triangle, front, divisor);
  if (visible + occluded == 0) return 0.0;
  double factor = 1.0;
  if (occluded > 0) {
    factor = std::pow(static_cast<double>(visible) / (visible + occluded), 90.0);
    if (visible == 0) factor = 0.0;
    if (factor == 0.0 && front) factor = 1e-10;
  }
  return area * factor;
}
