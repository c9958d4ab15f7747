// The image view's marker work: drawing the markers with their fading,
// clicks, drags and merges, the marker commands and their undo, zoom and
// pan by mouse, wheel and keys, hover texts and cursors, and stepping
// through the project's photographs pane by pane.

#include <GL/gl.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "app/core/ZELApp.h"
#include "app/document/MarkerHistory.h"
#include "app/document/ZELDoc.h"
#include "app/document/ZELProjectImage.h"
#include "core/Trace.h"
#include "views/MarkerArtwork.h"
#include "views/PaneNavigationBar.h"
#include "views/ZELGLPhotoView.h"
#include "views/ZELGLPhotoViewPane.h"

namespace {

// These three index markerSprites, so they must follow the order of the bitmap ids in
// LoadMarkerSprites.
constexpr int kSpriteNormal = 0;
constexpr int kSpriteSelected = 1;
constexpr int kSpriteNearest = 2;
// The pin's tip within its sprite, in sprite pixels.
constexpr float kSpriteTipX = 3.0f;
constexpr float kSpriteTipY = 2.0f;
// Markers far from the focus fade down to this opacity and no further, so they stay visible.
constexpr float kFloorOpacity = 0.1f;
// A wheel delta of 120 gives 120 * 0.0025 = 0.3, which ZoomFactor turns into 1.3; a delta of -120
// gives 1 / 1.3.
constexpr float kWheelZoomPerUnit = 0.0025f;
// Applied when space goes down and divided out again when it is released during a drag, so both
// places must share this value.
constexpr float kMagnifierZoom = 4.0f;

// Turns a signed amount into a positive zoom factor in which equal and opposite amounts cancel:
// 0.5 gives 1.5 and -0.5 gives 1 / 1.5. Zero gives 1 and leaves the zoom as it is.
float ZoomFactor(float v) { return v >= 0.0f ? 1.0f + v : 1.0f / (1.0f - v); }

}  // namespace

// Where a pane's image lies in its extent units and how large a sprite is.
struct CZELGLPhotoView::MarkerPaneGeometry {
  // Borrowed from the pane, not owned. This and the other fields are filled only when PaneGeometry
  // returns true.
  CZELProjectImage* image = nullptr;
  float imageWidth = 0;   // W_e
  float imageHeight = 0;  // H_e
  float displayWidth = 0;
  float displayHeight = 0;
  float spriteWidth = 0;
  float spriteHeight = 0;

  // Extent units have their origin at the image's centre: in an image 1000 display units wide and
  // 2 extent units wide, x = 250 becomes (0.25 - 0.5) * 2 = -0.5.
  void DisplayToExtent(float x, float y, float& ex, float& ey) const {
    ex = (x / displayWidth - 0.5f) * imageWidth;
    ey = (y / displayHeight - 0.5f) * imageHeight;
  }
  // The inverse of DisplayToExtent. It doesn't clamp, so a point beside the image gives a result
  // outside 0 to displayWidth or displayHeight.
  void ExtentToDisplay(float ex, float ey, float& x, float& y) const {
    x = displayWidth * (ex / imageWidth + 0.5f);
    y = displayHeight * (ey / imageHeight + 0.5f);
  }
};

// Returns false for a missing or empty pane and for any size below one pixel, which keeps the
// divisions here and in the two conversions away from zero.
bool CZELGLPhotoView::PaneGeometry(int index, MarkerPaneGeometry& g) const {
  const CGLPane* pane = GetPane(index);
  if (pane == nullptr || pane->image == nullptr || pane->width < 1 || pane->height < 1) return false;
  CZELProjectImage* image = pane->image;
  if (image->GetDisplayWidth() < 1 || image->GetDisplayHeight() < 1) return false;
  const float t = static_cast<float>(pane->width) / static_cast<float>(pane->height);
  // The shorter side of the pane spans 2 units and the longer one more: a pane of 800 by 400 has t
  // = 2 and an extent of 4 by 2, one of 400 by 800 an extent of 2 by 4.
  const float extentWidth = t > 1.0f ? 2.0f * t : 2.0f;
  const float extentHeight = t > 1.0f ? 2.0f : 2.0f / t;
  g.image = image;
  g.displayWidth = static_cast<float>(image->GetDisplayWidth());
  g.displayHeight = static_cast<float>(image->GetDisplayHeight());
  const float a = g.displayWidth / g.displayHeight;
  g.imageWidth = extentWidth;
  g.imageHeight = extentHeight;
  // Fits the whole image into the extent. A square image in the 4 by 2 pane has a = 1, below t =
  // 2, so it keeps the height of 2 and its width becomes 2.
  if (a >= t)
    g.imageHeight = g.imageWidth / a;
  else
    g.imageWidth = g.imageHeight * a;
  // Sprites keep their pixel size when zoomed in and shrink when zoomed out.
  const float perPixel = extentWidth / (static_cast<float>(pane->width) * pane->zoom);
  // perPixel already falls as the zoom rises, which holds the size on screen constant. At zoom 0.5
  // perPixel doubles and the factor 0.5 cancels that, so the sprite shrinks along with the image.
  const float size = std::min(pane->zoom, 1.0f) * static_cast<float>(kMarkerSpriteSize) * perPixel;
  g.spriteWidth = size;
  g.spriteHeight = size;
  return true;
}

// Qt counts y downwards from the top and the pane counts it upwards from the bottom, hence the
// flip against clientHeight.
void CZELGLPhotoView::WindowToNormalised(const CGLPane& pane, QPoint point, float& x, float& y) const {
  x = static_cast<float>(point.x());
  y = static_cast<float>(clientHeight - point.y());
  pane.WindowToGL(x, y);
}

// Scales the longer side by the same t rule as PaneGeometry, so that mouse points and marker
// positions can be compared directly. The two must change together.
void CZELGLPhotoView::WindowToExtent(const CGLPane& pane, QPoint point, float& x, float& y) const {
  WindowToNormalised(pane, point, x, y);
  if (pane.height < 1) return;
  const float t = static_cast<float>(pane.width) / static_cast<float>(pane.height);
  if (t > 1.0f)
    x *= t;
  else
    y /= t;
}

// Null without a document, so callers test the result. The history belongs to the document.
CMarkerHistory* CZELGLPhotoView::History() const {
  CZELDoc* doc = GetZELDoc();
  return doc != nullptr ? &doc->MarkerHistory() : nullptr;
}

bool CZELGLPhotoView::AnyPaneHasImage() const {
  return std::any_of(panes.begin(), panes.end(), [](const auto& p) { return p->pane.image != nullptr; });
}

CZELProjectImage* CZELGLPhotoView::ActiveImage() const {
  const CGLPane* pane = GetPane(activeIndex);
  return pane != nullptr ? pane->image : nullptr;
}

CPaneNavigationBar* CZELGLPhotoView::GetNavigationBar(int index) const {
  return index >= 0 && index < kMaxPanes ? navigationBars[static_cast<std::size_t>(index)] : nullptr;
}

// ---- drawing

void CZELGLPhotoView::LoadMarkerSprites() {
  // Runs on every overlay draw but loads once; the first sprite being empty stands for all three.
  // Uploading needs the view's context current, which is why this is called while drawing.
  if (markerSprites[kSpriteNormal].IsEmpty()) {
    const int ids[3] = {855, 857, 859};
    for (int i = 0; i < 3; ++i) {
      const MarkerSpriteBitmap bitmap = MarkerSprite(ids[i]);
      markerSprites[static_cast<std::size_t>(i)].LoadFromBitmaps(kMarkerSpriteSize, kMarkerSpriteSize,
                                                                 bitmap.colour.data(), bitmap.alpha.data());
    }
  }
  // MarkerClick reads this mask to tell the visible parts of the pin from its empty corners.
  if (hitMask.Bits() == nullptr) LoadMarkerHitMask(hitMask);
}

void CZELGLPhotoView::DrawMarkerSprite(int sprite, float x, float y, float width, float height, float opacity) {
  CGLTexture& texture = markerSprites[static_cast<std::size_t>(sprite)];
  if (texture.IsEmpty()) return;
  texture.Bind();
  // The allocated texture can be larger than the sprite, so only the sprite's share of it is
  // mapped. A sprite filling half the allocated width would get u = 0.5.
  const float u = texture.GetAllocatedWidth() > 0
                      ? static_cast<float>(kMarkerSpriteSize) / static_cast<float>(texture.GetAllocatedWidth())
                      : 1.0f;
  const float v = texture.GetAllocatedHeight() > 0
                      ? static_cast<float>(kMarkerSpriteSize) / static_cast<float>(texture.GetAllocatedHeight())
                      : 1.0f;
  // Shifts the quad so that the pin's tip, not the sprite's corner, lies on the marker point.
  const float x0 = x - kSpriteTipX / kMarkerSpriteSize * width;
  const float y0 = y - kSpriteTipY / kMarkerSpriteSize * height;
  glColor4f(1.0f, 1.0f, 1.0f, opacity);
  glBegin(GL_QUADS);
  glTexCoord2f(0.0f, 0.0f);
  glVertex2f(x0, y0);
  glTexCoord2f(u, 0.0f);
  glVertex2f(x0 + width, y0);
  glTexCoord2f(u, v);
  glVertex2f(x0 + width, y0 + height);
  glTexCoord2f(0.0f, v);
  glVertex2f(x0, y0 + height);
  glEnd();
}

void CZELGLPhotoView::DrawPaneOverlay(int index, float, float) {
  MarkerPaneGeometry g;
  if (!PaneGeometry(index, g)) return;
  LoadMarkerSprites();
  const CGLPane& pane = *GetPane(index);
  CZELProjectImage* image = g.image;

  // The matching glPopAttrib brings back the enables, blending, texture state and colour. It
  // doesn't cover matrices or the matrix mode: the texture matrix stays identity and the modelview
  // matrix stays current.
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_TEXTURE_BIT | GL_CURRENT_BIT);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_TEXTURE_2D);
  // Modulating multiplies the texture by the current colour, which is how the opacity given to
  // glColor4f fades a sprite.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);

  // The focus point, in this image's display units.
  const int mouseX = mousePosition.x();
  const int mouseY = clientHeight - mousePosition.y();
  const bool underMouse = pane.Contains(mouseX, mouseY);
  float ex = 0, ey = 0;
  WindowToExtent(pane, mousePosition, ex, ey);
  float focusX = 0, focusY = 0;
  g.ExtentToDisplay(ex, ey, focusX, focusY);
  float base = 0.0f;
  // The pane under the mouse rebuilds the table of distances while it draws its markers; other
  // panes read whatever it last left there.
  if (underMouse) {
    distanceTable.clear();
  } else {
    // Picks the marker closest to the mouse that this image also has. If marker 7 is nearest but
    // missing here and marker 4 comes next, this pane fades around its own marker 4 and adds the
    // distance that 4 has in the hovered pane.
    for (const auto& [distance, number] : distanceTable) {
      float x = 0, y = 0;
      if (image->FindMarker(number, x, y)) {
        focusX = x;
        focusY = y;
        base = distance;
        break;
      }
    }
  }
  // The fade reaches a fifth of the image width. At a width of 1000, r2 is 40000, so a marker 100
  // units from the focus has d2 = 10000 and opacity 0.75.
  const float r2 = (0.2f * g.displayWidth) * (0.2f * g.displayWidth);
  const auto opacityOf = [&](int n, float x, float y, bool record) {
    float d2 = (x - focusX) * (x - focusX) + (y - focusY) * (y - focusY);
    if (underMouse) {
      // Recorded before the zoom is applied, so the table holds plain distances in display units.
      // The selected marker never gets here and is therefore not in the table of this pass.
      if (record) distanceTable.emplace(d2, n);
    } else {
      d2 += base;
    }
    // Zooming in tightens the fade: at zoom 2 the marker 100 units away counts as d2 = 40000 and
    // drops to the floor of 0.1.
    if (pane.zoom > 1.0f) d2 *= pane.zoom * pane.zoom;
    return std::max(kFloorOpacity, 1.0f - d2 / r2);
  };

  const int count = image->GetMarkerCount();
  for (int i = 0; i < count; ++i) {
    int n = -1;
    float x = 0, y = 0;
    image->GetMarkerAt(i, n, x, y);
    float mx = 0, my = 0;
    g.DisplayToExtent(x, y, mx, my);
    if (n == selectedMarker)
      DrawMarkerSprite(kSpriteSelected, mx, my, g.spriteWidth, g.spriteHeight, 1.0f);
    else
      DrawMarkerSprite(kSpriteNormal, mx, my, g.spriteWidth, g.spriteHeight, opacityOf(n, x, y, true));
  }
  // The marker nearest to the mouse, once more in its own sprite.
  if (!distanceTable.empty()) {
    const int nearest = distanceTable.begin()->second;
    float x = 0, y = 0;
    // The table may stem from another pane or an earlier selection, so the marker can be the
    // selected one or be missing from this image.
    if (nearest != selectedMarker && image->FindMarker(nearest, x, y)) {
      float mx = 0, my = 0;
      g.DisplayToExtent(x, y, mx, my);
      // Passing false keeps this second drawing from adding another entry to the table.
      DrawMarkerSprite(kSpriteNearest, mx, my, g.spriteWidth, g.spriteHeight, opacityOf(nearest, x, y, false));
    }
  }
  glPopAttrib();
}

// ---- selection

void CZELGLPhotoView::InvalidateMarkerPanes(int a, int b) {
  // Marks only panes whose image holds one of the two markers; -1 stands for no marker and matches
  // nothing.
  for (auto& p : panes) {
    CZELProjectImage* image = p->pane.image;
    if (image != nullptr && ((a != -1 && image->HasMarker(a)) || (b != -1 && image->HasMarker(b))))
      InvalidatePane(&p->pane);
  }
  update();
}

// Selects n or, if no image has it, the next number in use in the direction from the present
// selection. With 2, 5 and 9 in use and 5 selected, asking for 6 runs up to 9 and asking for 4
// runs down to 2. Passing the largest number leaves the selection unchanged.
void CZELGLPhotoView::SelectMarker(int n) {
  if (n == selectedMarker) return;
  if (n == -1) {
    selectedMarker = -1;
    update();
    return;
  }
  CZELDoc* doc = GetZELDoc();
  if (doc == nullptr) return;
  // The range of the numbers in use, from the images that have markers;
  // with none anywhere there is nothing to select.
  bool any = false;
  int smallest = 0, largest = 0;
  for (const auto& item : doc->GetImageItems()) {
    int lo = 0, hi = 0;
    if (!item->GetMarkerIdRange(lo, hi)) continue;
    smallest = any ? std::min(smallest, lo) : lo;
    largest = any ? std::max(largest, hi) : hi;
    any = true;
  }
  if (!any) return;
  const bool up = n > selectedMarker;
  for (;;) {
    for (const auto& item : doc->GetImageItems())
      if (item->HasMarker(n)) {
        selectedMarker = n;
        update();
        return;
      }
    n += up ? 1 : -1;
    if (n > largest) return;
    // A downward step below the smallest number clears the selection, and the next one, starting
    // from no selection, wraps to the largest number in use.
    if (n < smallest) {
      selectedMarker = selectedMarker == -1 ? largest : -1;
      update();
      return;
    }
  }
}

// With no selection, the next click on an empty spot makes MarkerClick ask for a new number.
void CZELGLPhotoView::OnNewMarker() {
  selectedMarker = -1;
  tool = kSelectToolCommand;
  update();
}

void CZELGLPhotoView::OnDeleteMarker() {
  Trace("CALLING ON DELETE MARKER!");
  CGLPane* active = GetPane(activeIndex);
  if (active == nullptr || selectedMarker == -1 || active->image == nullptr) return;
  const int n = selectedMarker;
  active->image->DeleteMarker(n);
  // Standing one below n makes SelectMarker search upwards from n. It finds n again only if some
  // image still has the marker; any other result is turned into no selection on the next line.
  selectedMarker = n - 1;
  SelectMarker(n);
  if (selectedMarker != n) selectedMarker = -1;
  InvalidatePane(active);
  if (selectedMarker == -1) return;
  // The marker lives on in another photograph, so the first pane that shows one becomes the active
  // pane.
  for (int i = 0; i < GetPaneCount(); ++i) {
    CGLPane* pane = GetPane(i);
    if (pane->image != nullptr && pane->image->HasMarker(selectedMarker)) {
      SetActiveIndex(i);
      InvalidatePane(pane);
      InvalidatePane(active);
      return;
    }
  }
}

// ---- commands

bool CZELGLPhotoView::IsMarkerCommandEnabled(int id, bool* checked) const {
  // The check state is optional and cleared first, so commands that have none report false.
  if (checked != nullptr) *checked = false;
  switch (id) {
    case kNewMarkerCommand:
      // With nothing selected a click already creates a new marker, so the command is offered only
      // when there is a selection to drop.
      return selectedMarker != -1;
    case kSelectToolCommand:
    case kPanToolCommand:
    case kZoomToolCommand:
      if (checked != nullptr) *checked = tool == id;
      return AnyPaneHasImage();
    case kMergeMarkersCommand:
      if (checked != nullptr) *checked = mergePending;
      return AnyPaneHasImage();
    case kDeleteMarkerCommand: {
      const CZELProjectImage* image = ActiveImage();
      return image != nullptr && selectedMarker != -1 && image->HasMarker(selectedMarker);
    }
    case kUndoMarkerCommand:
    case kEditUndoCommand:
      return History() != nullptr && History()->CanUndoMarkerEdit();
    case kRedoMarkerCommand:
    case kEditRedoCommand:
      return History() != nullptr && History()->CanRedoMarkerEdit();
    default:
      return false;
  }
}

void CZELGLPhotoView::OnMarkerCommand(int id) {
  // This test also guards the History() calls below: undo and redo are enabled only while there is
  // a history.
  if (!IsMarkerCommandEnabled(id)) return;
  switch (id) {
    case kNewMarkerCommand:
      OnNewMarker();
      break;
    case kSelectToolCommand:
    case kPanToolCommand:
    case kZoomToolCommand:
      tool = id;
      break;
    case kMergeMarkersCommand:
      mergePending = !mergePending;
      break;
    case kDeleteMarkerCommand:
      OnDeleteMarker();
      break;
    case kUndoMarkerCommand:
    case kEditUndoCommand:
      // Undo and redo return the marker number that becomes the selection.
      selectedMarker = History()->UndoMarkerEdit();
      break;
    case kRedoMarkerCommand:
    case kEditRedoCommand:
      selectedMarker = History()->RedoMarkerEdit();
      break;
    default:
      return;
  }
  update();
}

// ---- clicks and drags

void CZELGLPhotoView::MarkerClick(float cx, float cy) {
  MarkerPaneGeometry g;
  if (!PaneGeometry(activeIndex, g)) return;
  CZELProjectImage* image = g.image;
  struct Candidate {
    int marker;
    float dx, dy;
  };
  std::vector<Candidate> candidates;
  // The topmost (last drawn) marker first. The hit rectangle is measured
  // from the marker point; the mask is read in the sprite's row order.
  for (int i = image->GetMarkerCount() - 1; i >= 0; --i) {
    int n = -1;
    float x = 0, y = 0;
    image->GetMarkerAt(i, n, x, y);
    float mx = 0, my = 0;
    g.DisplayToExtent(x, y, mx, my);
    if (cx < mx || cx >= mx + g.spriteWidth || cy < my || cy >= my + g.spriteHeight) continue;
    // Rounding can pass the last column: at 0.99 of the width, 31.68 rounds to 32, so the index is
    // held at 31. The row is treated alike.
    const int column = std::min(31, static_cast<int>(std::lround((cx - mx) * 32.0f / g.spriteWidth)));
    const int row = std::min(31, static_cast<int>(std::lround((cy - my) * 32.0f / g.spriteHeight)));
    const std::uint8_t* pixel = hitMask.Bits() + static_cast<std::ptrdiff_t>(row) * hitMask.Stride() + 3 * column;
    if (hitMask.Bits() != nullptr && (pixel[0] | pixel[1] | pixel[2]) != 0)
      candidates.push_back({n, cx - mx, cy - my});
  }

  const int old = selectedMarker;
  if (!candidates.empty()) {
    // Adds no selection as the last stop of the cycle. With 7 lying over 4, the list is 7, 4, -1:
    // when 7 is selected the release goes on to 4, and when 4 is selected it goes on to none.
    if (selectedMarker != -1) candidates.push_back({-1, 0.0f, 0.0f});
    const auto found = std::find_if(candidates.begin(), candidates.end(),
                                    [this](const Candidate& c) { return c.marker == selectedMarker; });
    if (found != candidates.end()) {
      // Stacked markers: the release moves on to the next one, and at last
      // to none.
      const std::size_t k = static_cast<std::size_t>(found - candidates.begin());
      pendingSelection = candidates[(k + 1) % candidates.size()].marker;
      // The grip's distance from the marker point, which MarkerDrag subtracts so that the marker
      // doesn't jump to the pointer.
      dragOffsetX = found->dx;
      dragOffsetY = found->dy;
    } else {
      selectedMarker = candidates.front().marker;
      dragOffsetX = candidates.front().dx;
      dragOffsetY = candidates.front().dy;
    }
  } else if (!mergePending) {
    // A selected marker that this image lacks is placed here under its own number. With no
    // selection, or one this image already has, -1 asks for a new marker.
    const int number = selectedMarker == -1 || image->HasMarker(selectedMarker) ? -1 : selectedMarker;
    float x = 0, y = 0;
    g.ExtentToDisplay(cx, cy, x, y);
    const int placed = image->SetMarker(x, y, number);
    if (placed != -1) {
      selectedMarker = placed;
      // Putting an existing selection into this image calls for new cameras on release; a newly
      // numbered marker doesn't.
      if (number != -1) cameraUpdatePending = true;
    }
  }

  if (selectedMarker == old) return;
  // The first marker of a merge is only selected; the merge waits for the
  // second.
  if (mergePending && old != -1) {
    InvalidatePane(GetPane(activeIndex));
    // Paints immediately instead of queueing, so the second marker is seen selected before the
    // merge runs.
    repaint();
    const int picked = selectedMarker;
    if (CZELDoc* doc = GetZELDoc()) doc->MergeMarkers(old, picked);
    mergePending = false;
    // The smaller number stays selected: choosing 7 and then 3, or 3 and then 7, ends on 3.
    selectedMarker = std::min(old, picked);
  }
  if (selectedMarker != old) InvalidateMarkerPanes(old, selectedMarker);
}

// Handles one pointer step according to the tool and the held modifiers. The key handlers pass the
// same point twice, which yields a zoom factor of 1 or a pan of zero.
void CZELGLPhotoView::MarkerDrag(QPoint previous, QPoint point) {
  CGLPane* pane = GetPane(activeIndex);
  if (pane == nullptr) return;
  float px = 0, py = 0, nx = 0, ny = 0, sx = 0, sy = 0;
  WindowToNormalised(*pane, previous, px, py);
  WindowToNormalised(*pane, point, nx, ny);
  WindowToNormalised(*pane, dragStart, sx, sy);
  const bool ctrl = dragFlags.testFlag(Qt::ControlModifier);
  const bool shift = dragFlags.testFlag(Qt::ShiftModifier);
  if (tool == kZoomToolCommand || (tool == kSelectToolCommand && ctrl)) {
    // An upward step of 0.1 gives v = 0.2 and a factor of 1.2. The cap limits one step to a factor
    // of 1.95, and the zoom is centred on the point where the drag began.
    const float v = std::min(0.95f, 2.0f * (ny - py));
    pane->ZoomAbout(ZoomFactor(v), sx, sy);
    update();
  } else if (tool == kPanToolCommand || (tool == kSelectToolCommand && shift)) {
    pane->Pan(nx - px, ny - py);
    update();
  } else {
    MarkerPaneGeometry g;
    if (PaneGeometry(activeIndex, g) && selectedMarker != -1) {
      float ex = 0, ey = 0;
      WindowToExtent(*pane, point, ex, ey);
      float x = 0, y = 0;
      g.ExtentToDisplay(ex - dragOffsetX, ey - dragOffsetY, x, y);
      g.image->SetMarker(x, y, selectedMarker);
      // Without a real movement the release treats the press as a click and may move on through
      // stacked markers.
      if (point != previous) cameraUpdatePending = true;
      InvalidatePane(pane);
    }
  }
  // Zoom and pan drags already move the view themselves, so only plain dragging scrolls at the
  // edges.
  if (tool == kSelectToolCommand && !shift && !ctrl) AutoScroll(point);
}

void CZELGLPhotoView::AutoScroll(QPoint point) {
  CGLPane* pane = GetPane(activeIndex);
  if (pane == nullptr) return;
  // At least one pixel: a tiny pane would otherwise divide by nothing.
  const int margin = std::max(1, static_cast<int>(std::floor(0.1 * std::min(pane->width, pane->height))));
  // Pane positions count from the bottom and Qt points from the top: with a client height of 600,
  // a pane at bottom 0 and 300 high starts at y = 300.
  const int paneTop = clientHeight - pane->bottom - pane->height;
  const int leftLine = pane->left + margin;
  const int rightLine = pane->left + pane->width - margin;
  const int topLine = paneTop + margin;
  const int bottomLine = paneTop + pane->height - margin;
  Trace("top %d bot %d offset %d y %d", topLine, bottomLine, paneTop, point.y());
  // The whole-number division gives two speeds. With a margin of 40, up to 39 pixels past the line
  // pans by 0.01, and from 40 on the cap holds it at 0.08, each divided by the zoom.
  const auto speed = [&](int past) {
    const int n = past / margin;
    return static_cast<float>(std::min(7 * n + 1, 8)) * 0.01f / pane->zoom;
  };
  bool moved = false;
  if (point.x() > rightLine) {
    pane->Pan(-speed(point.x() - rightLine), 0.0f);
    moved = true;
  } else if (point.x() < leftLine) {
    pane->Pan(speed(leftLine - point.x()), 0.0f);
    moved = true;
  }
  if (point.y() < topLine) {
    pane->Pan(0.0f, -speed(topLine - point.y()));
    moved = true;
  } else if (point.y() > bottomLine) {
    pane->Pan(0.0f, speed(point.y() - bottomLine));
    moved = true;
  }
  if (moved) update();
}

void CZELGLPhotoView::RecalculateCameras(CZELProjectImage* image) {
  if (recalculateProbe) recalculateProbe(selectedMarker);
  image->UpdateCamerasFromMarkers(selectedMarker);
}

// ---- mouse and keys

void CZELGLPhotoView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    COpenGLView::mousePressEvent(event);
    return;
  }
  const QPoint point = event->position().toPoint();
  // Opens the history group that the release closes, so the edits of one press and drag lie within
  // the same group.
  if (CMarkerHistory* history = History()) history->BeginMarkerGroup();
  // While space magnifies, a press must not change the active pane, whose view the key release
  // will put back.
  if (!spaceZoom) {
    const int pane = PaneAt(point);
    if (pane >= 0) SetActiveIndex(pane);
    setFocus();
  }
  dragStart = mousePosition = point;
  dragFlags = event->modifiers();
  leftDown = true;
  // -2 means that no change is waiting; -1 can't serve because it is a real outcome, namely no
  // selection.
  pendingSelection = -2;
  dragOffsetX = dragOffsetY = 0.0f;
  if (dragFlags.testFlag(Qt::ShiftModifier) || tool != kSelectToolCommand || dragFlags.testFlag(Qt::ControlModifier))
    return;
  const CGLPane* active = GetPane(activeIndex);
  if (active == nullptr || active->image == nullptr) return;
  float x = 0, y = 0;
  WindowToExtent(*active, point, x, y);
  MarkerClick(x, y);
}

void CZELGLPhotoView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  if (!leftDown) {
    mousePosition = point;
    update();
    UpdateHoverStatus(point);
    // Taking the focus on hover lets the keys work on the pane under the mouse without a click
    // first.
    if (!hasFocus()) setFocus();
    return;
  }
  // While a merge waits for its markers, a slight movement during the click must not shift them.
  if (mergePending && tool == kSelectToolCommand) return;
  const QPoint previous = mousePosition;
  mousePosition = point;
  MarkerDrag(previous, point);
}

void CZELGLPhotoView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    COpenGLView::mouseReleaseEvent(event);
    return;
  }
  if (CMarkerHistory* history = History()) history->EndMarkerGroup();
  mousePosition = event->position().toPoint();
  dragFlags = {};
  leftDown = false;
  // The step through stacked markers happens only if no camera update is pending, so dragging the
  // selected marker keeps it selected.
  if (!cameraUpdatePending && pendingSelection != -2 && pendingSelection != selectedMarker) {
    const int old = selectedMarker;
    selectedMarker = pendingSelection;
    InvalidateMarkerPanes(old, selectedMarker);
  }
  CZELProjectImage* image = ActiveImage();
  // During space magnification the update stays pending and keyReleaseEvent does it once the
  // normal view is back.
  if (cameraUpdatePending && !spaceZoom && image != nullptr) {
    if (selectedMarker != -1) RecalculateCameras(image);
    cameraUpdatePending = false;
  }
  update();
}

void CZELGLPhotoView::wheelEvent(QWheelEvent* event) {
  const QPoint point = event->position().toPoint();
  const int pane = PaneAt(point);
  if (pane >= 0) SetActiveIndex(pane);
  CGLPane* active = GetPane(activeIndex);
  // Outside every pane PaneAt gives no valid index, and the wheel then leaves the active pane
  // alone.
  if (active == nullptr || pane != activeIndex) return;
  const float x = static_cast<float>(event->angleDelta().y()) * kWheelZoomPerUnit;
  float px = 0, py = 0;
  WindowToNormalised(*active, point, px, py);
  active->ZoomAbout(ZoomFactor(x), px, py);
  update();
  event->accept();
}

// Moves by the document's image order and does nothing at either end or for an empty pane, whereas
// StepImage clamps to the ends.
void CZELGLPhotoView::StepActivePane(int steps) {
  CZELDoc* doc = GetZELDoc();
  CGLPane* pane = GetPane(activeIndex);
  if (doc == nullptr || pane == nullptr || pane->image == nullptr) return;
  const auto& items = doc->GetImageItems();
  const auto found = std::find_if(items.begin(), items.end(), [pane](const auto& item) { return item.get() == pane->image; });
  if (found == items.end()) return;
  const long index = (found - items.begin()) + steps;
  if (index < 0 || index >= static_cast<long>(items.size())) return;
  ShowImageInPane(items[static_cast<std::size_t>(index)].get(), -1, false);
}

void CZELGLPhotoView::keyPressEvent(QKeyEvent* event) {
  // Repeats are swallowed, so holding space magnifies once and holding a step key moves by one
  // image.
  if (event->isAutoRepeat()) {
    event->accept();
    return;
  }
  const int key = event->key();
  // Pressing Control in the middle of a drag switches it to zooming, unless Shift is already
  // making it a pan.
  if (key == Qt::Key_Control && leftDown && !dragFlags.testFlag(Qt::ShiftModifier)) {
    dragFlags |= Qt::ControlModifier;
    MarkerDrag(mousePosition, mousePosition);
    return;
  }
  const int pane = PaneAt(mousePosition);
  if (pane >= 0) SetActiveIndex(pane);
  CGLPane* active = GetPane(activeIndex);
  if (key == Qt::Key_Space) {
    if (active != nullptr && !spaceZoom) {
      spaceZoom = true;
      // The view must be saved before the zoom, since the release copies it back.
      savedView.CopyView(*active);
      float px = 0, py = 0;
      WindowToNormalised(*active, mousePosition, px, py);
      active->ZoomAbout(kMagnifierZoom, px, py);
      update();
    }
  } else if (key == Qt::Key_Delete) {
    if (IsMarkerCommandEnabled(kDeleteMarkerCommand)) OnDeleteMarker();
  } else if (event->text() == QStringLiteral(",")) {
    StepActivePane(-1);
  } else if (event->text() == QStringLiteral(".")) {
    StepActivePane(1);
  } else {
    COpenGLView::keyPressEvent(event);
    return;
  }
  event->accept();
}

void CZELGLPhotoView::keyReleaseEvent(QKeyEvent* event) {
  if (event->isAutoRepeat()) {
    event->accept();
    return;
  }
  const int key = event->key();
  // Letting go of Control during a drag returns it to what the tool does without that key.
  if (key == Qt::Key_Control && leftDown) {
    dragFlags &= ~Qt::KeyboardModifiers(Qt::ControlModifier);
    MarkerDrag(mousePosition, mousePosition);
    return;
  }
  if (key != Qt::Key_Space || !spaceZoom) {
    COpenGLView::keyReleaseEvent(event);
    return;
  }
  spaceZoom = false;
  CGLPane* active = GetPane(activeIndex);
  if (active != nullptr) {
    // In the middle of a drag, dividing the zoom out about the mouse keeps any scrolling done
    // meanwhile. Copying the saved view back would throw that away.
    if (leftDown) {
      float px = 0, py = 0;
      WindowToNormalised(*active, mousePosition, px, py);
      active->ZoomAbout(1.0f / kMagnifierZoom, px, py);
    } else {
      active->CopyView(savedView);
    }
    // Does the camera update that the mouse release put off, after painting the restored view
    // first.
    if (cameraUpdatePending && selectedMarker != -1 && active->image != nullptr) {
      repaint();
      RecalculateCameras(active->image);
      cameraUpdatePending = false;
    }
  }
  update();
  event->accept();
}

// ---- hover and navigation

void CZELGLPhotoView::UpdateHoverStatus(QPoint point) {
  const int index = PaneAt(point);
  const CGLPane* pane = GetPane(index);
  if (pane == nullptr) return;
  int status = 0;
  int cursor = 0;
  // True when a click would place the selected marker in this image, the same condition that
  // MarkerClick uses for its number.
  const bool lacksSelected =
      pane->image != nullptr && selectedMarker != -1 && !pane->image->HasMarker(selectedMarker);
  if (pane->image == nullptr)
    status = 30032;
  else if (tool == kZoomToolCommand)
    status = 30030;
  else if (tool == kPanToolCommand)
    status = 30031;
  else if (!mergePending) {
    status = lacksSelected ? 30029 : 30028;
    cursor = lacksSelected ? kPlaceMarkerCursor : kNewMarkerCursor;
  } else {
    status = lacksSelected ? 30035 : 30034;
  }
  hoverStatus = status;
  CZELApp::SetStatusText(status);
  // The cursor is set only when it changes, because this runs on each mouse move without the
  // button.
  if (cursor != hoverCursor) {
    hoverCursor = cursor;
    if (cursor == kNewMarkerCursor)
      setCursor(newMarkerCursor);
    else if (cursor == kPlaceMarkerCursor)
      setCursor(placeMarkerCursor);
    else
      unsetCursor();
  }
}

// Makes the pane active even when there turns out to be no image to step to.
void CZELGLPhotoView::StepImage(int steps, int index) {
  CGLPane* pane = GetPane(index);
  CZELDoc* doc = GetZELDoc();
  if (pane == nullptr || doc == nullptr) return;
  SetActiveIndex(index);
  const auto& items = doc->GetImageItems();
  if (items.empty()) return;
  // An empty pane counts as standing at the first image, so a step of 1 shows the second and a
  // step of -1 the first.
  long start = 0;
  if (pane->image != nullptr) {
    const auto found =
        std::find_if(items.begin(), items.end(), [pane](const auto& item) { return item.get() == pane->image; });
    if (found == items.end()) return;
    start = found - items.begin();
  }
  const long last = static_cast<long>(items.size()) - 1;
  // With ten images and the ninth shown, start is 8 and a step of 5 stops at index 9.
  const long target = std::clamp(start + static_cast<long>(steps), 0L, last);
  CZELProjectImage* item = items[static_cast<std::size_t>(target)].get();
  if (item != pane->image) ShowImageInPane(item, -1, false);
}
