#pragma once
// The feedback of a drag of project images over a GL view, drawn into the
// view's frame: black outlines with white ones just inside.

class CImageDropSupport;

// width x height: the view's client area in pixels (y down); the context
// is current.
void DrawImageDropFeedback(const CImageDropSupport& support, int width, int height);
