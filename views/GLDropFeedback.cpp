// The drop feedback of the GL views.

#include "views/GLDropFeedback.h"

#include <GL/gl.h>

#include "views/ImageDragData.h"

// Draws the outlines of a hovering image drag over a GL view, or nothing when no drag has a
// feedback point. The projection is set to one unit per pixel with y down, so the rectangles from
// FeedbackRects can be used as they are.
void DrawImageDropFeedback(const CImageDropSupport& support, int width, int height) {
  const CImageDragData* data = support.GetData();
  if (data == nullptr || !data->FeedbackPoint()) return;
  glPushAttrib(GL_ENABLE_BIT | GL_LINE_BIT | GL_CURRENT_BIT | GL_VIEWPORT_BIT);
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0.0, width, height, 0.0, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  glLineWidth(1.0f);
  const auto outline = [](float x0, float y0, float x1, float y1) {
    glBegin(GL_LINE_LOOP);
    glVertex2f(x0, y0);
    glVertex2f(x1, y0);
    glVertex2f(x1, y1);
    glVertex2f(x0, y1);
    glEnd();
  };
  for (const QRect& r : data->FeedbackRects(*data->FeedbackPoint())) {
    // Half a pixel moves each line onto pixel centres: left 10 is drawn at 10.5. The right and
    // bottom of a QRect are inclusive and need no further correction.
    const float x0 = static_cast<float>(r.left()) + 0.5f;
    const float y0 = static_cast<float>(r.top()) + 0.5f;
    const float x1 = static_cast<float>(r.right()) + 0.5f;
    const float y1 = static_cast<float>(r.bottom()) + 0.5f;
    glColor3f(0.0f, 0.0f, 0.0f);
    outline(x0, y0, x1, y1);
    glColor3f(1.0f, 1.0f, 1.0f);
    outline(x0 + 1.0f, y0 + 1.0f, x1 - 1.0f, y1 - 1.0f);
  }
  glPopAttrib();
}
