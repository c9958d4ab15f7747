#pragma once
// The size of the picture that Copy View hands to an image editor.

// The model's window-space box in the project's image frame (W x H).
struct CCopyViewBounds {
  double minX = 0.0;
  double minY = 0.0;
  double maxX = 0.0;
  double maxY = 0.0;
};

struct CCopyViewSize {
  int width = 0;
  int height = 0;
};

// The project's image size when the model lies strictly inside that frame,
// so that the picture maps straight onto the photographs; otherwise the
// aspect of the view's pane (pw x ph) at the frame's height (width reduced to
// a multiple of 8) or at its width.
CCopyViewSize CopyViewSize(int imageWidth, int imageHeight, const CCopyViewBounds& bounds, int paneWidth,
                           int paneHeight);
