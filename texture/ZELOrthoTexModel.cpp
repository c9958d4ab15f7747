/*
 * Builds the OpenGL matrices of an orthographic view: the constructor stores the box, eye, centre
 * and up vector and then derives the projections, and SetProjection multiplies flip, box and
 * viewing transform into one matrix.
 */
#include "texture/ZELOrthoTexModel.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>

ZELOrthoTexModel::ZELOrthoTexModel(double left, double right, double bottom, double top,
                                   double nearDepth_, double farDepth_, const CVGPoint3D& eye,
                                   const CVGPoint3D& centre, const double up[3], int width, int height,
                                   double zoom_)
    : ZELGLLinearTexModel(width, height, zoom_, nearDepth_, farDepth_),
      boxLeft(left),
      boxRight(right),
      boxBottom(bottom),
      boxTop(top),
      eyePoint(eye),
      centrePoint(centre) {
  std::copy(up, up + 3, upVector);
  UpdateProjections();
}

void ZELOrthoTexModel::SetProjection(double depthShift) {
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  // Multiplies onto the current projection matrix without resetting it, so a transform put there
  // first, such as a window's scale and translation, stays in effect.
  glScaled(1.0, -1.0, 1.0);
  glOrtho(boxLeft, boxRight, boxBottom, boxTop, nearDepth + depthShift, farDepth + depthShift);
  gluLookAt(eyePoint.x, eyePoint.y, eyePoint.z, centrePoint.x, centrePoint.y, centrePoint.z,
            upVector[0], upVector[1], upVector[2]);
  // The whole view is in the projection matrix (see ZELPerspTexModel).
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}
