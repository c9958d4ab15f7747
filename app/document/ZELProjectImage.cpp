/*
 * Ties one photograph of a project to the engine: its markers, outline curves, names, camera,
 * pixels and mask. Callers work in display coordinates, which differ from the stored ones by a
 * number of quarter turns, and the methods convert between the two on the way to and from the
 * engine. Pixels and mask are reached through the engine's current image, so they come back null
 * while another image is current. A mask edit is bracketed by PushMaskUndo and CommitMaskEdit,
 * which snapshot the mask, then record the change and tell the views. The owner, where there is
 * one, keeps the marker history, the modified flag and a count of image sizes.
 */
#include "app/document/ZELProjectImage.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>

#include "app/core/FileHelpers.h"
#include "app/core/ProgressWindow.h"
#include "app/core/StringTable.h"
#include "app/core/WaitCursor.h"
#include "app/core/ZELApp.h"
#include "app/document/ViewHints.h"
#include "core/CVGFailureCause.h"
#include "core/CVGProgress.h"
#include "core/CVGThreadPool.h"
#include "core/Trace.h"
#include "engine/ZELSettings.h"
#include "imaging/CDIBSection.h"

namespace {

constexpr float kPi = 3.1415927f;

// out is filled while a and b are still being read, so it must not be the same array as either.
void Cross(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

double Norm(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

void ToFloat(const double in[3], float out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(in[k]);
}

void ToDouble(const float in[3], double out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = in[k];
}

// up turned about direction by degrees, in single precision as the views do.
void TurnUp(double up[3], const double direction[3], float degrees) {
  float u[3], d[3], out[3];
  ToFloat(up, u);
  ToFloat(direction, d);
  RotateAboutAxis(out, u, degrees, d);
  ToDouble(out, up);
}

}  // namespace

// Draws the part of the photograph inside rect into a 24-bit bitmap, finding the stored pixel for
// each display pixel. A non-zero mask byte means masked. Without pixels the picture is black, with
// masked places in half the mask colour whatever the mode is. An empty rectangle, or one outside
// the picture, draws nothing.
void RenderDisplayPixels(const std::uint8_t* pixels, const std::uint8_t* mask, int width, int height,
                         int orientation, int maskColour, int mode, DisplayRect rect, std::uint8_t* dibBits,
                         std::int64_t stride, int dibWidth, int dibHeight) {
  if (dibBits == nullptr) return;
  const int dw = DisplayWidthOf(width, height, orientation);
  const int dh = DisplayHeightOf(width, height, orientation);
  const int left = std::max(0, rect.left);
  const int top = std::max(0, rect.top);
  // Limited by the bitmap as well as by the photograph, so that a bitmap smaller than the display
  // picture is not written past its edges.
  const int right = std::min({rect.right, dw, dibWidth});
  const int bottom = std::min({rect.bottom, dh, dibHeight});
  // The mask colour is packed with red in the lowest byte: 0x0000FF gives {255, 0, 0}.
  const int colour[3] = {maskColour & 0xFF, (maskColour >> 8) & 0xFF, (maskColour >> 16) & 0xFF};
  if (right <= left || bottom <= top) return;
  // Every display pixel is worked out alone: a whole photograph's rows are
  // shared out over the pool (a repaint of a small rectangle stays on this
  // thread).
  const std::size_t area = static_cast<std::size_t>(right - left) * static_cast<std::size_t>(bottom - top);
  // begin and end count from the top of the clipped rectangle, not of the picture. The parts
  // running at the same time write to different bitmap rows, so they need no lock.
  CVGParallelRows(bottom - top, area, [&](int begin, int end) {
    for (int y = top + begin; y < top + end; ++y) {
      // The bitmap is stored bottom row first: with a height of 100, display row 0 goes to bitmap
      // row 99.
      std::uint8_t* row = dibBits + static_cast<std::int64_t>(dibHeight - 1 - y) * stride;
      for (int x = left; x < right; ++x) {
        const std::int64_t i = DisplayToImageIndex({x, y}, width, height, orientation);
        const bool masked = mask != nullptr && mask[i] != 0;
        int rgb[3] = {0, 0, 0};
        if (pixels != nullptr) {
          const std::uint8_t* p = pixels + 3 * i;
          for (int c = 0; c < 3; ++c) rgb[c] = p[c];
          if (masked && mode == kMaskSolid) {
            for (int c = 0; c < 3; ++c) rgb[c] = colour[c];
          } else if (masked && mode == kMaskTransparent) {
            // A chequerboard of 16-pixel squares: (0, 0) is light, (16, 0) dark, (16, 16) light
            // again. It is laid out in display coordinates, so it does not turn with the
            // photograph.
            const bool light = ((x >> 4) & 1) == ((y >> 4) & 1);
            // A value of 100 under a mask colour of 200 becomes (100 + 128 + 100) / 2 = 164 in a
            // light square and (100 + 200) / 2 = 150 in a dark one. The largest light result is
            // (255 + 128 + 127) / 2 = 255, so the cast to a byte below loses nothing.
            for (int c = 0; c < 3; ++c) rgb[c] = light ? (rgb[c] + 128 + colour[c] / 2) / 2 : (rgb[c] + colour[c]) / 2;
          }
        } else if (masked) {
          for (int c = 0; c < 3; ++c) rgb[c] = colour[c] / 2;
        }
        std::uint8_t* out = row + 3 * static_cast<std::int64_t>(x);
        // The bitmap takes blue first, the photograph red first.
        out[0] = static_cast<std::uint8_t>(rgb[2]);
        out[1] = static_cast<std::uint8_t>(rgb[1]);
        out[2] = static_cast<std::uint8_t>(rgb[0]);
      }
    }
  });
}

// Rodrigues' rotation formula, with the axis normalised here, so its length does not matter.
// Turning (1, 0, 0) by 90 degrees about (0, 0, 1) gives (0, 1, 0) to within rounding. The result
// is gathered in r first, so out may be the same array as v or axis.
void RotateAboutAxis(float out[3], const float v[3], float degrees, const float axis[3]) {
  const float n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  float k[3] = {axis[0], axis[1], axis[2]};
  // An axis of length zero stays zero instead of being divided by zero; the result is then v
  // scaled by the cosine, not a rotation.
  if (n > 0.0f)
    for (float& c : k) c /= n;
  const float a = degrees * kPi * (1.0f / 180.0f);
  const float cs = std::cos(a);
  const float sn = std::sin(a);
  const float dot = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
  const float cross[3] = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
  float r[3];
  for (int i = 0; i < 3; ++i) r[i] = v[i] * cs + cross[i] * sn + k[i] * dot * (1.0f - cs);
  for (int i = 0; i < 3; ++i) out[i] = r[i];
}

// ---- construction and identity

CZELProjectImage::CZELProjectImage(CZELProjectImageOwner* owner_, ZEL* engine_, int index)
    : owner(owner_), engine(engine_), id(owner_ ? owner_->NewImageId() : 0), processingRank(index) {
  // A negative index stands for the last image in the engine's list, while processingRank keeps
  // the index as it was passed.
  imageIndex = engine->GetImageCount() - 1;
  if (index >= 0) imageIndex = index;
  if (owner) owner->liveImages_[id] = this;
  EstimateOrientation();
}

// The owner is used here, so it must outlive its images. Setting the size to zero takes this image
// out of the owner's count of sizes; after that its id leaves the table of live images and the
// marker history.
CZELProjectImage::~CZELProjectImage() {
  history.DiscardRedo(0);
  history.Limit(0);
  if (owner) {
    SetSize(0, 0);
    owner->liveImages_.erase(id);
    owner->MarkerHistory().RemoveImageFromMarkerHistory(id);
  }
}

// ---- markers

int CZELProjectImage::SetMarker(float x, float y, int n) {
  // x and y are display coordinates. The engine keeps markers on the unturned photograph, so the
  // orientation is taken out first.
  const ImagePoint p = DisplayPointToImage({x, y}, width, height, orientation);
  Trace("set marker at %f %f rotation %f", static_cast<double>(p.x), static_cast<double>(p.y),
        static_cast<double>(orientation * 90));
  float x0 = 0, y0 = 0;
  if (n != -1 && FindMarker(n, x0, y0) && owner)
    owner->MarkerHistory().RecordMarkerOperation(CMarkerOperation::kDelete, x0, y0, n, id);
  // Written so that a position that is no number (an image without a size)
  // is refused too.
  const bool inside = p.x >= -1 && p.x <= static_cast<float>(width) + 1 && p.y >= -1 &&
                      p.y <= static_cast<float>(height) + 1;
  // A point up to one pixel beyond the edge still counts as inside: with a width of 100, p.x may
  // run from -1 to 101.
  if (!inside) return -1;
  const int result = engine->SetMarker(imageIndex, p.x, p.y, n);
  // The history gets the position in display coordinates and the number the engine returned, which
  // need not be the n that was asked for.
  if (result != -1 && owner) owner->MarkerHistory().RecordMarkerOperation(CMarkerOperation::kSet, x, y, result, id);
  if (owner) owner->SetModifiedFlag();
  return result;
}

// Runs the solve and reports it: a failure is shown with its cause, and the project is marked and
// the views told when the step was done and changed something. An outcome that is neither failed
// nor done passes without a message.
void CZELProjectImageOwner::UpdateCamerasFromMarkers(CZELProjectImage* item, int n) {
  const CStepOutcome outcome = item->SolveCamerasFromMarkers(n);
  if (outcome.IsFailed()) CZELApp::ShowError(35062, 0, std::nullopt, outcome.cause);
  if (outcome.IsDone() && outcome.changed) {
    SetModifiedFlag();
    UpdateAllViews(nullptr, kHintCamerasRecalculated, nullptr);
  }
}

// With an owner the work goes through it, so that messages and view hints follow. Without one the
// cameras are solved and the outcome is dropped.
void CZELProjectImage::UpdateCamerasFromMarkers(int n) {
  if (owner != nullptr) {
    owner->UpdateCamerasFromMarkers(this, n);
    return;
  }
  SolveCamerasFromMarkers(n);
}

CStepOutcome CZELProjectImage::SolveCamerasFromMarkers(int n) {
  // The wait cursor and the progress window are made inside the lambda, so each run of the solve
  // has its own, and both go away if the engine throws.
  return SolveCamerasWithSettingsRetry(*engine, [this, n] {
    CWaitCursor wait;
    const std::unique_ptr<CProgressWindow> progress = OpenProgressWindow(30036, 0);
    const bool result = engine->UpdateCamerasFromMarkers(imageIndex, n);
    progress->Close();
    return result;
  });
}

// The marker is looked up before the engine deletes it, because the history needs its position and
// that is gone afterwards. A number this image does not have is still passed to the engine, but
// leaves no history entry and no modified mark.
int CZELProjectImage::DeleteMarker(int n) {
  float x = 0, y = 0;
  const bool found = FindMarker(n, x, y);
  if (found && owner) owner->MarkerHistory().RecordMarkerOperation(CMarkerOperation::kDelete, x, y, n, id);
  const int next = engine->DeleteMarker(imageIndex, n);
  // The project saves its markers: a deleted one, like a placed one (the
  // history's undo and redo included), marks it.
  if (found && owner) owner->SetModifiedFlag();
  return next;
}

int CZELProjectImage::GetMarkerCount() const {
  const ZELFloatVector2* positions = nullptr;
  const int* ids = nullptr;
  int count = 0;
  engine->GetMarkers(imageIndex, positions, ids, count);
  return count;
}

// i is a place in the engine's marker list, n the marker's own number. A place outside the list
// gives n = -1 and the position (0, 0).
void CZELProjectImage::GetMarkerAt(int i, int& n, float& x, float& y) const {
  const ZELFloatVector2* positions = nullptr;
  const int* ids = nullptr;
  int count = 0;
  engine->GetMarkers(imageIndex, positions, ids, count);
  if (i < 0 || i >= count) {
    n = -1;
    x = y = 0;
    return;
  }
  n = ids[i];
  const DisplayPoint d = ImagePointToDisplay({positions[i].x, positions[i].y}, width, height, orientation);
  x = d.x;
  y = d.y;
}

// Searches the engine's list for marker number n and gives its position in display coordinates.
// The position is (0, 0) when there is none, which could also be a real place, so callers have to
// go by the return value.
bool CZELProjectImage::FindMarker(int n, float& x, float& y) const {
  const ZELFloatVector2* positions = nullptr;
  const int* ids = nullptr;
  int count = 0;
  engine->GetMarkers(imageIndex, positions, ids, count);
  for (int i = 0; i < count; ++i)
    if (ids[i] == n) {
      const DisplayPoint d = ImagePointToDisplay({positions[i].x, positions[i].y}, width, height, orientation);
      x = d.x;
      y = d.y;
      return true;
    }
  x = y = 0;
  return false;
}

bool CZELProjectImage::HasMarker(int n) const {
  float x = 0, y = 0;
  return FindMarker(n, x, y);
}

// Both outputs are left untouched when the image has no markers.
bool CZELProjectImage::GetMarkerIdRange(int& smallest, int& largest) const {
  const ZELFloatVector2* positions = nullptr;
  const int* ids = nullptr;
  int count = 0;
  engine->GetMarkers(imageIndex, positions, ids, count);
  if (count <= 0) return false;
  smallest = *std::min_element(ids, ids + count);
  largest = *std::max_element(ids, ids + count);
  return true;
}

// ---- outline curves

int CZELProjectImage::AddCurvePoint(float x, float y, int curveId, std::uint8_t flag) {
  const ImagePoint p = DisplayPointToImage({x, y}, width, height, orientation);
  // The image is made current before the point goes in. An image without an owner cannot be
  // switched to from here, and its point is added all the same.
  if (engine->GetCurrentImageIndex() != imageIndex && owner) owner->MakeImageCurrent(this);
  return engine->AddCurvePoint(imageIndex, p.x, p.y, curveId, flag != 0);
}

// This call, like redo and the clearing of the curve history, gives the engine no image number:
// the history belongs to the engine and not to this object.
void CZELProjectImage::UndoCurveEdit() { engine->UndoCurveEdit(); }

void CZELProjectImage::RedoCurveEdit() { engine->RedoCurveEdit(); }

void CZELProjectImage::DeleteSelectedCurve(int curveId) { engine->DeleteCurve(imageIndex, curveId); }

void CZELProjectImage::ClearCurveHistory() { engine->ClearCurveEditHistory(); }

bool CZELProjectImage::CanUndoCurveEdit() const { return engine->CanUndoCurveEdit(); }

bool CZELProjectImage::CanRedoCurveEdit() const { return engine->CanRedoCurveEdit(); }

// Replaces the contents of all three vectors. The points are turned into display coordinates,
// while the indices and curve numbers are copied as the engine gives them; a negative count is
// taken as none.
void CZELProjectImage::GetCurvePolylines(std::vector<DisplayPoint>& points, std::vector<int>& indices,
                                         std::vector<int>& curveIds) const {
  const ZELFloatVector2* curvePoints = nullptr;
  const int* curveIndices = nullptr;
  const int* ids = nullptr;
  int pointCount = 0, indexCount = 0, idCount = 0;
  engine->GetCurves(imageIndex, curvePoints, pointCount, curveIndices, indexCount, ids, idCount);
  points.resize(static_cast<std::size_t>(std::max(pointCount, 0)));
  for (std::size_t i = 0; i < points.size(); ++i)
    points[i] = ImagePointToDisplay({curvePoints[i].x, curvePoints[i].y}, width, height, orientation);
  indices.assign(curveIndices, curveIndices + std::max(indexCount, 0));
  curveIds.assign(ids, ids + std::max(idCount, 0));
}

// Keeps the number by which this object addresses the engine in step with the engine's list. When
// image 2 is removed, image 5 becomes 4 and image 1 stays. Missing one removal would point later
// calls at another photograph.
void CZELProjectImage::ImageRemoved(int removedIndex) {
  if (removedIndex < imageIndex) --imageIndex;
}

bool CZELProjectImage::HasSameSize(const CZELProjectImage& other) const {
  return width == other.width && height == other.height;
}

// Takes the size from whatever image is current in the engine and does not check that it is this
// one, so the caller has to make sure of that. The mask's size serves when there are no pixels;
// with neither, the old size stays and the result is false.
bool CZELProjectImage::UpdateSizeFromCurrentImage() {
  std::uint8_t* p = nullptr;
  int w = 0, h = 0;
  engine->GetCurrentImageBuffer(p, w, h);
  if (p == nullptr || w <= 0 || h <= 0) {
    p = nullptr;
    engine->GetCurrentMaskBuffer(p, w, h);
    if (p == nullptr || w <= 0 || h <= 0) return false;
  }
  SetSize(w, h);
  return true;
}

// knownSizes_ counts how many of the owner's images have each size. The old size is counted down,
// and dropped at zero, before the new one is counted up: when one of two 4000 x 3000 images
// changes, that entry goes from 2 to 1. A size with a zero side is not counted.
void CZELProjectImage::SetSize(int w, int h) {
  if (owner) {
    auto& sizes = owner->knownSizes_;
    if (width != 0 && height != 0) {
      const auto found = sizes.find({width, height});
      if (found != sizes.end() && --found->second == 0) sizes.erase(found);
    }
    if (w != 0 && h != 0) ++sizes[{w, h}];
  }
  width = w;
  height = h;
}

void CZELProjectImage::SetOrientation(int o) {
  // Brings the number of quarter turns into 0..3. The remainder of a negative number is negative
  // in C++, hence the added 4: -1 becomes 3, and 5 becomes 1.
  o = ((o % 4) + 4) % 4;
  if (o == orientation) return;
  orientation = o;
  // Thumbnails are built already turned, so a new orientation makes both of them out of date.
  imageThumbnail = QImage();
  maskThumbnail = QImage();
}

void CZELProjectImage::SetGhosted(bool flag) {
  if (flag == ghosted) return;
  ghosted = flag;
  SendImageHint(nullptr);
}

bool CZELProjectImage::IsCurrent() const { return engine->GetCurrentImageIndex() == imageIndex; }

void CZELProjectImage::SendImageHint(const void* sender) {
  if (owner != nullptr) owner->UpdateAllViews(sender, kHintImageChanged, this);
}

// ---- files and names

bool CZELProjectImage::IsUsedForTexture() const { return *TextOf(engine->GetImagePath(imageIndex)) != '\0'; }

bool CZELProjectImage::IsUsedForGeometry() const {
  return *TextOf(engine->GetSilhouettePath(imageIndex)) != '\0';
}

std::filesystem::path CZELProjectImage::GetFileName() const {
  return TextOf(engine->GetStoredImagePath(imageIndex));
}

// The stored path is given to the engine to find the original file. An image without a stored path
// gives an empty path and the engine is not asked.
std::filesystem::path CZELProjectImage::GetFilePath() const {
  const std::string path = GetFileName().string();
  if (path.empty()) return {};
  return TextOf(engine->GetOriginalImagePath(CVGString(path.c_str())));
}

// Tries the name kept in the engine, then the title of the file, and last a numbered text from the
// string table.
std::string CZELProjectImage::GetDisplayName() const {
  const std::string name = TextOf(engine->GetImageName(imageIndex));
  if (!name.empty()) return name;
  std::string path = GetFilePath().string();
  // The double ending is cut off here as a whole, so "photo.ppm.gz" goes on as "photo". The
  // comparison knows the all-lower and all-upper spellings; a mixed one such as ".Ppm.gz" is left
  // in place.
  if (path.size() >= 7) {
    const std::string tail = path.substr(path.size() - 7);
    if (tail == ".ppm.gz" || tail == ".PPM.GZ") path.resize(path.size() - 7);
  }
  if (!path.empty()) return GetPathTitle(path);
  return FormatString(LoadString(30233), {imageIndex});
}

// Spaces are stored as underscores, so "left view" becomes "left_view". An empty text is ignored,
// so a name cannot be removed this way.
void CZELProjectImage::SetDisplayName(const std::string& text) {
  if (text.empty()) return;
  std::string name = text;
  std::replace(name.begin(), name.end(), ' ', '_');
  // A name left as it was shown changes nothing: the image keeps the name
  // it had (none, when it showed its file's), and the project is unchanged.
  const std::string shown = GetDisplayName();
  // Both spellings are compared: a file title "my photo" confirmed unchanged would otherwise be
  // stored as "my_photo".
  if (text == shown || name == shown) return;
  engine->SetImageName(imageIndex, CVGString(name.c_str()));
  if (owner != nullptr) owner->SetModifiedFlag();
  SendImageHint(nullptr);
}

// ---- pixels and mask

const std::uint8_t* CZELProjectImage::GetPixels() const {
  // The engine's buffer holds the current image, so for any other image it would be the wrong
  // photograph.
  if (!IsCurrent()) return nullptr;
  std::uint8_t* p = nullptr;
  int w = 0, h = 0;
  engine->GetCurrentImageBuffer(p, w, h);
  // A buffer of another size would be read past its end.
  if (p == nullptr || w != width || h != height) return nullptr;
  return p;
}

// The mask under the same conditions as GetPixels, but writable: the edit methods change the
// engine's bytes in place through this pointer.
std::uint8_t* CZELProjectImage::GetMask() const {
  if (!IsCurrent()) return nullptr;
  std::uint8_t* p = nullptr;
  int w = 0, h = 0;
  engine->GetCurrentMaskBuffer(p, w, h);
  if (p == nullptr || w != width || h != height || width <= 0 || height <= 0) return nullptr;
  return p;
}

// When the current image has no mask, the engine is told to clear it and the buffer is asked for
// again. The result can still be null, for an image that is not current or a buffer of another
// size, so callers have to check it.
std::uint8_t* CZELProjectImage::GetOrCreateMask() {
  std::uint8_t* mask = GetMask();
  if (mask == nullptr && IsCurrent()) {
    engine->ClearMask();
    mask = GetMask();
  }
  return mask;
}

bool CZELProjectImage::HasMaskFlag() const { return engine->HasMask(imageIndex); }

// ---- drawing

void CZELProjectImage::RenderToDIB(CDIBSection& dib, int mode, DisplayRect rect) const {
  const int dw = GetDisplayWidth();
  const int dh = GetDisplayHeight();
  rect.left = std::max(0, rect.left);
  rect.top = std::max(0, rect.top);
  rect.right = std::min(rect.right, dw);
  rect.bottom = std::min(rect.bottom, dh);
  // A rectangle that is empty after clipping means the whole picture, not nothing.
  if (rect.right == rect.left || rect.bottom == rect.top) rect = {0, 0, dw, dh};
  // A rectangle beyond the picture comes out of the clipping reversed. With a display width of
  // 400, 500..600 becomes 500..400 and is swapped to 400..500; RenderDisplayPixels then clips it
  // to nothing.
  if (rect.right < rect.left) std::swap(rect.left, rect.right);
  if (rect.bottom < rect.top) std::swap(rect.top, rect.bottom);
  RenderDisplayPixels(GetPixels(), GetMask(), width, height, orientation, engine->GetMaskColour(), mode, rect,
                      dib.Bits(), dib.Stride(), dib.Width(), dib.Height());
}

// Builds both thumbnails, already turned for display, in the largest size of the photograph's
// proportions that fits the target. It needs the image to be current; when neither pixels nor mask
// can be had, it returns false and leaves the old thumbnails alone.
bool CZELProjectImage::BuildThumbnails(int targetWidth, int targetHeight) {
  const std::uint8_t* pixels = GetPixels();
  const std::uint8_t* mask = GetMask();
  if (pixels == nullptr && mask == nullptr) return false;
  const int dw = GetDisplayWidth();
  const int dh = GetDisplayHeight();
  if (dw <= 0 || dh <= 0 || targetWidth <= 0 || targetHeight <= 0) return false;
  int tw = targetWidth, th = targetHeight;
  // The side that limits the scale is kept and the other derived. A 4000 x 3000 picture in a 100 x
  // 100 target has 100 <= 133.3, so the width stays and the height becomes 75; a 3000 x 4000 one
  // has 100 > 75 and becomes 75 x 100.
  if (targetWidth <= dw * (static_cast<double>(targetHeight) / dh))
    th = static_cast<int>(dh * (static_cast<double>(targetWidth) / dw));
  else
    tw = static_cast<int>(dw * (static_cast<double>(targetHeight) / dh));
  // A very long, narrow photograph could round down to zero pixels on its short side.
  tw = std::max(1, tw);
  th = std::max(1, th);
  imageThumbnail = QImage(tw, th, QImage::Format_RGB888);
  imageThumbnail.fill(Qt::black);
  maskThumbnail = QImage(tw, th, QImage::Format_Grayscale8);
  maskThumbnail.fill(0);
  for (int i = 0; i < th; ++i) {
    // Takes the nearest earlier row: with 3000 rows shown in 75, thumbnail row 1 reads row 40. The
    // product is worked out in 64 bits so that it cannot overflow.
    const int sy = std::min<int>(dh - 1, static_cast<int>(static_cast<std::int64_t>(i) * dh / th));
    std::uint8_t* imageRow = imageThumbnail.scanLine(i);
    std::uint8_t* maskRow = maskThumbnail.scanLine(i);
    for (int k = 0; k < tw; ++k) {
      const int sx = std::min<int>(dw - 1, static_cast<int>(static_cast<std::int64_t>(k) * dw / tw));
      const std::int64_t at = DisplayToImageIndex(sx, sy);
      if (pixels != nullptr) std::memcpy(imageRow + 3 * k, pixels + 3 * at, 3);
      if (mask != nullptr && mask[at] != 0) maskRow[k] = 255;
    }
  }
  return true;
}

bool CZELProjectImage::DrawThumbnail(QImage& target) {
  const int tw = target.width();
  const int th = target.height();
  // Both are rebuilt when either is missing, as after a mask edit, which drops the mask's alone.
  // The rebuild fails for an image that is not current, and target is then left as it was.
  if (imageThumbnail.isNull() || maskThumbnail.isNull()) {
    if (!BuildThumbnails(tw, th)) return false;
  }
  const int w = imageThumbnail.width();
  const int h = imageThumbnail.height();
  // The scale comes from the thumbnail's longer side, and the other side may run over the target.
  // A 100 x 75 thumbnail in a 200 x 100 target gets s = 2 and is drawn 200 x 150 from y0 = -25;
  // the range checks in the loops crop the rest.
  const double s = w > h ? static_cast<double>(tw) / w : static_cast<double>(th) / h;
  const int drawnWidth = static_cast<int>(w * s);
  const int drawnHeight = static_cast<int>(h * s);
  const int x0 = static_cast<int>((tw - w * s) / 2);
  const int y0 = static_cast<int>((th - h * s) / 2);
  const int mc = engine->GetMaskColour();
  const QRgb maskRgb = qRgb(mc & 0xFF, (mc >> 8) & 0xFF, (mc >> 16) & 0xFF);
  for (int y = 0; y < drawnHeight; ++y) {
    const int ty = y0 + y;
    if (ty < 0 || ty >= th) continue;
    // Rounding in the division could otherwise reach one row past the thumbnail; the column below
    // is held back in the same way.
    const int sy = std::min(h - 1, static_cast<int>(y / s));
    const std::uint8_t* imageRow = imageThumbnail.constScanLine(sy);
    const std::uint8_t* maskRow = maskThumbnail.constScanLine(sy);
    for (int x = 0; x < drawnWidth; ++x) {
      const int tx = x0 + x;
      if (tx < 0 || tx >= tw) continue;
      const int sx = std::min(w - 1, static_cast<int>(x / s));
      const std::uint8_t* p = imageRow + 3 * sx;
      target.setPixel(tx, ty, maskRow[sx] != 0 ? maskRgb : qRgb(p[0], p[1], p[2]));
    }
  }
  return true;
}

// Besides dropping the thumbnail this marks the project as modified, so code that leaves the mask
// as it was must clear maskThumbnail directly.
void CZELProjectImage::InvalidateMaskThumbnail() {
  maskThumbnail = QImage();
  if (owner != nullptr) owner->SetModifiedFlag();
}

// ---- camera

bool CZELProjectImage::GetCamera(double position[3], double direction[3], double up[3]) const {
  // A top view takes its pose from the merged camera, any other image from its solved camera. With
  // neither, the result is false and the outputs are untouched.
  if (engine->IsTopView(imageIndex)) {
    double R[9], t[3];
    engine->GetMergedCameraPose(imageIndex, R, t);
    float eye[3], forward[3], u[3];
    RigidTransformToViewVectors(eye, forward, u, R, t);
    for (int k = 0; k < 3; ++k) {
      position[k] = eye[k];
      // The forward vector of this conversion points against the viewing direction used here, so
      // it is negated; SetCameraFromView does the same.
      direction[k] = -forward[k];
      up[k] = u[k];
    }
    return true;
  }
  if (!engine->IsCameraSolved(imageIndex)) return false;
  float centre[3], view[3], y[3], fx, fy, px, py;
  engine->GetCameraGeometry(imageIndex, centre, view, y, fx, fy, px, py);
  ToDouble(centre, position);
  ToDouble(view, direction);
  ToDouble(y, up);
  return true;
}

// The camera with its up vector turned to match the picture as displayed: -90 degrees about the
// viewing direction for each quarter turn. The setters below turn by +90 to take it out again.
bool CZELProjectImage::GetOrientedCamera(double position[3], double direction[3], double up[3]) const {
  double p[3], d[3], u[3];
  if (!GetCamera(p, d, u)) return false;
  TurnUp(u, d, -90.0f * static_cast<float>(orientation));
  for (int k = 0; k < 3; ++k) {
    position[k] = p[k];
    direction[k] = d[k];
    up[k] = u[k];
  }
  return true;
}

// Turns by +90 degrees for each quarter turn, the opposite sense to GetOrientedCamera.
void CZELProjectImage::RotateByOrientation(double out[3], const double v[3], const double axis[3]) const {
  float fv[3], fa[3], r[3];
  ToFloat(v, fv);
  ToFloat(axis, fa);
  RotateAboutAxis(r, fv, 90.0f * static_cast<float>(orientation), fa);
  ToDouble(r, out);
}

// Carries a view belonging to other over to this image. The arguments are read and then
// overwritten: the display turn of other is taken out of up, the view becomes a rigid transform,
// the engine composes it using both image numbers, and the result is turned for this image's
// display. With orientations 1 and 2, up is turned by +90 and then by -180 degrees.
void CZELProjectImage::SetCameraFromView(double eye[3], double direction[3], double up[3],
                                         const CZELProjectImage& other) {
  TurnUp(up, direction, 90.0f * static_cast<float>(other.orientation));
  float e[3], target[3], u[3];
  for (int k = 0; k < 3; ++k) {
    e[k] = static_cast<float>(eye[k]);
    // The look-at conversion takes a point to look at, not a direction, so the direction is added
    // to the eye.
    target[k] = static_cast<float>(eye[k] + direction[k]);
    u[k] = static_cast<float>(up[k]);
  }
  double R[9], t[3];
  LookAtToRigidTransform(e, target, u, R, t);
  engine->ComposeCameraTransforms(R, t, other.imageIndex, imageIndex);
  float ne[3], nf[3], nu[3];
  RigidTransformToViewVectors(ne, nf, nu, R, t);
  for (int k = 0; k < 3; ++k) {
    eye[k] = ne[k];
    direction[k] = -nf[k];
    up[k] = nu[k];
  }
  TurnUp(up, direction, -90.0f * static_cast<float>(orientation));
}

// The one-way counterpart: the view is in this image's own displayed orientation, which is taken
// out on a copy of up before the engine gets the transform.
void CZELProjectImage::SetMergeTransformationFromView(const double eye[3], const double direction[3],
                                                      const double up[3]) {
  double u[3] = {up[0], up[1], up[2]};
  TurnUp(u, direction, 90.0f * static_cast<float>(orientation));
  float e[3], target[3], fu[3];
  for (int k = 0; k < 3; ++k) {
    e[k] = static_cast<float>(eye[k]);
    target[k] = static_cast<float>(eye[k] + direction[k]);
    fu[k] = static_cast<float>(u[k]);
  }
  double R[9], t[3];
  LookAtToRigidTransform(e, target, fu, R, t);
  engine->SetMergeTransformationFromCamera(imageIndex, R, t);
}

// Angles in degrees of the camera's position as seen from the origin. Azimuth is 0 along +y and
// grows towards +x: (1, 0, 0) gives 90, while (-1, 0, 0) gives -90 and is returned as 270. A
// position of (0, 0, 2) has elevation 90.
bool CZELProjectImage::GetCameraAngles(float& elevation, float& azimuth) const {
  double p[3], d[3], u[3];
  if (!GetOrientedCamera(p, d, u)) return false;
  const double n = Norm(p);
  if (n > 0.0)
    for (double& c : p) c /= n;
  const double toDegrees = 180.0 / 3.1415927;
  // Rounding in the normalisation could leave a value just above 1, for which asin has no result.
  elevation = static_cast<float>(std::asin(std::clamp(p[2], -1.0, 1.0)) * toDegrees);
  float a = static_cast<float>(std::atan2(p[0], p[1]) * toDegrees);
  if (a < 0.0f) a += 360.0f;
  azimuth = a;
  return true;
}

// The focal length as a share of the photograph's longer side: 4000 pixels on a 4000 x 3000 image
// give 1.0. An image whose own size is not known yet uses the owner's project image size; with no
// size at all the result is 0.
double CZELProjectImage::GetNormalisedFocalLength() const {
  float centre[3], view[3], y[3], fx = 0, fy, px, py;
  engine->GetCameraGeometry(imageIndex, centre, view, y, fx, fy, px, py);
  int w = width, h = height;
  if (w == 0 || h == 0) owner->GetProjectImageSize(w, h);
  const int larger = std::max(w, h);
  return larger > 0 ? fx / static_cast<double>(larger) : 0.0;
}

// Picks the quarter turn that makes the displayed up vector point most nearly along world z.
// Without a camera the orientation stays as it is.
void CZELProjectImage::EstimateOrientation() {
  double p[3], d[3], u[3];
  if (!GetCamera(p, d, u)) return;
  int o = 0;
  // Looking steeply up or down, beyond about 53 degrees for a unit direction, the picture has no
  // clear upright side and gets orientation 0.
  if (std::fabs(d[2]) <= 0.8) {
    double c[3];
    Cross(u, d, c);
    const double cn = Norm(c);
    const double un = Norm(u);
    const double cz = cn > 0 ? c[2] / cn : c[2];
    const double uz = un > 0 ? u[2] / un : u[2];
    // The angle compares how far up and the sideways vector u x d each rise. An upright camera has
    // uz = 1, cz = 0, so a = 90 and o = 0. One on its side with u x d pointing straight up has a =
    // 0 and o = 1, and the -90 degree turn in GetOrientedCamera then brings its up vector upright.
    const double a = std::atan2(uz, cz) * 180.0 / 3.1415927;
    if (a < -135.0 || a > 135.0)
      o = 3;
    else if (a < -45.0)
      o = 2;
    else if (a < 45.0)
      o = 1;
    else
      o = 0;
  }
  SetOrientation(o);
}

// ---- progressive loading

bool CZELProjectImage::PrepareLoad() const { return engine->IsImageCached(imageIndex); }

bool CZELProjectImage::IsLoadBusy() { return engine->IsCachedImageInUse(imageIndex); }

// The state of the load is kept by the engine; this object only adds its image number and its
// known size to each call.
bool CZELProjectImage::LoadNextChunk(int slot, ZEL::RGBPixel*& pixels, int& levelWidth, int& levelHeight, int& rows) {
  return engine->StepProgressiveImageLoad(imageIndex, slot, width, height, pixels, levelWidth, levelHeight, rows);
}

void CZELProjectImage::AbortLoad() { engine->AbortProgressiveImageLoad(imageIndex); }

void CZELProjectImage::ReleaseLoad() { engine->EndProgressiveImageLoad(imageIndex); }

// ---- mask edits

void CZELProjectImage::SetMaskPixel(int x, int y, std::uint8_t value) {
  // x and y are display coordinates. This opens no undo step of its own; PushMaskUndo has to come
  // before it if the edit is to be undone.
  std::uint8_t* mask = GetOrCreateMask();
  if (mask == nullptr || x < 0 || y < 0 || x >= GetDisplayWidth() || y >= GetDisplayHeight()) return;
  std::uint8_t& pixel = mask[DisplayToImageIndex(x, y)];
  // A pixel that already has the value ends here, so an edit without effect does not mark the
  // project.
  if (pixel == value) return;
  pixel = value;
  engine->SetCurrentImageHasMask(true);
  InvalidateMaskThumbnail();
}

void CZELProjectImage::SetMaskSpans(const std::vector<MaskSpan>& spans, std::uint8_t value) {
  std::uint8_t* mask = GetOrCreateMask();
  if (mask == nullptr) return;
  const int w = GetDisplayWidth(), h = GetDisplayHeight();
  bool changed = false;
  for (const MaskSpan& span : spans) {
    if (span.row < 0 || span.row >= h) continue;
    // Spans are half open: begin is painted, end is not. They are clipped to the display width,
    // and a span left empty is skipped.
    const int begin = std::max(span.begin, 0), end = std::min(span.end, w);
    if (begin >= end) continue;
    // A display row is a line of constant stride through the stored mask.
    const std::int64_t first = DisplayToImageIndex(begin, span.row);
    // On an unturned photograph the step is 1; after a quarter turn it is the stored width,
    // forwards or backwards. A span of one pixel has no neighbour to measure against, and begin +
    // 1 might lie outside the picture.
    const std::int64_t stride = end - begin > 1 ? DisplayToImageIndex(begin + 1, span.row) - first : 0;
    std::int64_t index = first;
    for (int x = begin; x < end; ++x, index += stride) {
      if (mask[index] != value) {
        mask[index] = value;
        changed = true;
      }
    }
  }
  if (!changed) return;
  engine->SetCurrentImageHasMask(true);
  InvalidateMaskThumbnail();
}

// Fills from the display point (x, y). The mask flag and the thumbnail are not touched here;
// CommitMaskEdit sees to both.
void CZELProjectImage::FloodFillMask(int x, int y, std::uint8_t value) {
  const bool hadMask = GetMask() != nullptr;
  std::uint8_t* mask = GetOrCreateMask();
  if (mask == nullptr) return;
  // A mask made just now has no outline to stop the fill, so all of it takes the value.
  if (!hadMask) {
    std::fill_n(mask, PixelCount(), value);
    return;
  }
  FloodFillMaskRegion(mask, width, height, DisplayToImagePixel({x, y}, width, height, orientation), value);
}

void CZELProjectImage::DrawMaskOutline(const std::vector<SubPixelPoint>& polyline, bool clear) {
  // A single point makes no line, and no mask should be created for it.
  if (polyline.size() < 2) return;
  std::uint8_t* mask = GetOrCreateMask();
  ::DrawMaskOutline(polyline, clear, mask, width, height, orientation);
}

// Opens an undo step with the mask and its flag as they are now, so it has to run before the first
// change and while this image is current.
void CZELProjectImage::PushMaskUndo() {
  history.Push(GetMask(), PixelCount(), HasMaskFlag());
  stepClearedMask = false;
}

// Closes the step PushMaskUndo opened. When nothing was changed, neither the project nor the views
// hear of it. When no step was open, the views are still refreshed, but the engine's mask flag is
// left alone.
void CZELProjectImage::CommitMaskEdit(const void* sender) {
  // A step ends with the image counted as masked, unless it took the mask
  // away; then the flag stays as the step left it.
  const bool hasMaskAfter = stepClearedMask ? HasMaskFlag() : true;
  const auto result = history.Commit(GetMask(), PixelCount(), hasMaskAfter, IsCurrent() ? 16 : 2);
  if (result == MaskUndoHistory::CommitResult::Nothing) return;
  if (result != MaskUndoHistory::CommitResult::NotOpen && IsCurrent())
    engine->SetCurrentImageHasMask(hasMaskAfter);
  stepClearedMask = false;
  InvalidateMaskThumbnail();
  SendImageHint(sender);
}

void CZELProjectImage::UndoMaskEdit() {
  if (!history.CanUndo()) return;
  // The step may go back to a mask that is no longer there, so a buffer is made for it. It is
  // still null for an image that is not current; nothing more happens if the history then refuses.
  std::uint8_t* mask = GetOrCreateMask();
  bool hasMask = false;
  if (!history.Undo(mask, PixelCount(), hasMask)) return;
  if (IsCurrent()) engine->SetCurrentImageHasMask(hasMask);
  if (owner != nullptr) owner->SetModifiedFlag();
  InvalidateMaskThumbnail();
  SendImageHint(nullptr);
}

// The same sequence as UndoMaskEdit, stepping the history forwards.
void CZELProjectImage::RedoMaskEdit() {
  if (!history.CanRedo()) return;
  std::uint8_t* mask = GetOrCreateMask();
  bool hasMask = false;
  if (!history.Redo(mask, PixelCount(), hasMask)) return;
  if (IsCurrent()) engine->SetCurrentImageHasMask(hasMask);
  if (owner != nullptr) owner->SetModifiedFlag();
  InvalidateMaskThumbnail();
  SendImageHint(nullptr);
}

int CZELProjectImage::AutoMask() {
  // Cameras are calculated first when this image has none solved. The masking runs whether or not
  // that succeeded.
  if (!engine->IsCameraSolved(imageIndex) && owner != nullptr) owner->CalculateCameras({this});
  const std::unique_ptr<CProgressWindow> progress = OpenProgressWindow(30019, 0);
  return engine->AutoMaskImage();
}

// Returns 10 when the detection is set up and -1 when it failed or was cancelled; an exception is
// traced and does not reach the caller.
int CZELProjectImage::SetupShrinkWrap() {
  const std::unique_ptr<CProgressWindow> progress = OpenProgressWindow(30019, 0);
  try {
    engine->SetupShrinkWrapDetection(1);
  } catch (const std::exception& e) {
    Trace("ZEL::SetupShrinkWrapDetection threw exception %s", e.what());
    return -1;
  }
  return CVGProgressManager::Instance().IsCancelled() ? -1 : 10;
}

// Made to be called repeatedly while a threshold is being tried. The first call opens an undo step
// and the one with commit set closes it, so the whole series becomes a single undo entry. Until
// then the views get no hint from here.
float CZELProjectImage::ApplyAutoMaskThreshold(int threshold, DisplayRect rect, bool commit, const void* sender) {
  if (!shrinkWrapOpen) {
    PushMaskUndo();
    shrinkWrapOpen = true;
  }
  const ImageBounds b =
      DisplayRectToImageBounds(rect.left, rect.top, rect.right, rect.bottom, width, height, orientation);
  engine->ShrinkWrapRegion(threshold, b.x0, b.x1, b.y0, b.y1);
  if (commit) {
    CommitMaskEdit(sender);
    shrinkWrapOpen = false;
  }
  return engine->GetBackgroundThreshold();
}

// Clears the mask, makes it again, or both, as one undo step. Clearing needs a mask flag and a
// current image, masking again a solved camera; a part whose condition fails is skipped. Lack of
// memory and a refused setting restore the mask and are thrown on, while other errors end the step
// normally.
void CZELProjectImage::ResetMask(bool clearMask, bool maskAgain) {
  PushMaskUndo();
  // The mask as it was, with no history entry for the edit.
  const auto putBack = [this] {
    std::uint8_t* mask = GetMask();
    bool hasMask = false;
    // The history is the only copy of the old mask, so the open step is committed and undone at
    // once to get the bytes back. Dropping the redo entry then removes the last trace of the edit.
    if (history.Commit(mask, PixelCount(), HasMaskFlag(), IsCurrent() ? 16 : 2) ==
            MaskUndoHistory::CommitResult::Committed &&
        history.Undo(mask, PixelCount(), hasMask)) {
      history.DiscardRedo(0);
      if (IsCurrent()) engine->SetCurrentImageHasMask(hasMask);
    }
    stepClearedMask = false;
    // The mask is as it was: the project is not marked for it.
    maskThumbnail = QImage();
  };
  try {
    if (clearMask && HasMaskFlag() && IsCurrent()) {
      engine->SetCurrentImageHasMask(false);
      if (std::uint8_t* mask = GetMask()) std::fill_n(mask, PixelCount(), 0);
      // Tells CommitMaskEdit to keep the flag as it stands at the end; otherwise it would count
      // the image as masked again.
      stepClearedMask = true;
    }
    if (maskAgain && engine->IsCameraSolved(imageIndex)) engine->MaskImage();
    InvalidateMaskThumbnail();
  } catch (const std::bad_alloc&) {
    // A want of memory is no fault of the photograph: the step fails, and
    // the mask goes back as it was.
    putBack();
    throw;
  } catch (const ZELSettingRefusal&) {
    // Nor is a setting the masker refuses: the step is refused, naming it.
    putBack();
    throw;
  } catch (const std::exception& e) {
    Trace("re-masking failed: %s", e.what());
    // Any other error is put down to the photograph: it is marked as rejected, and the mask as it
    // now stands is committed below and can be undone.
    engine->SetImageRejected(imageIndex, true);
  }
  CommitMaskEdit(nullptr);
  if (owner != nullptr) owner->SetModifiedFlag();
}

void CZELProjectImage::CleanMaskWithModel() {
  PushMaskUndo();
  try {
    GetOrCreateMask();
    engine->MaskImageFromModel(imageIndex);
    InvalidateMaskThumbnail();
  } catch (...) {
    // The step is closed on failure too, so that whatever the engine changed before throwing can
    // be undone and no step stays open.
    CommitMaskEdit(nullptr);
    throw;
  }
  CommitMaskEdit(nullptr);
  if (owner != nullptr) owner->SetModifiedFlag();
}

// Returns false with the cause in failure, which may be null, instead of throwing. The engine
// saves the mask of its current image, so this one is made current first and stays so afterwards.
bool CZELProjectImage::SaveMask(const std::filesystem::path& path, std::string* failure) {
  try {
    CVGIntervalProgressReporter progress("");
    progress.NextInterval(50);
    if (!IsCurrent() && (owner == nullptr || !owner->MakeImageCurrent(this))) {
      if (failure != nullptr) *failure = "failed to load image";
      return false;
    }
    progress.NextInterval(100);
    // An image without a mask gets a cleared one, so that there is something to write.
    GetOrCreateMask();
    engine->SaveCurrentMask(path);
  } catch (const std::exception& e) {
    Trace("saving the mask failed: %s", e.what());
    if (failure != nullptr) *failure = CVGFailureCause(e);
    return false;
  }
  return true;
}

bool CZELProjectImage::LoadMask(const std::filesystem::path& path, std::string* failure) {
  // Tells the handler below whether the snapshot was taken; an error before that has no step to
  // close.
  bool stepOpen = false;
  try {
    CVGIntervalProgressReporter progress("");
    progress.NextInterval(50);
    // The step's snapshot is taken of this image's own mask, so the image is
    // made current first.
    if (!IsCurrent() && (owner == nullptr || !owner->MakeImageCurrent(this)))
      throw std::runtime_error("failed to load image");
    PushMaskUndo();
    stepOpen = true;
    progress.NextInterval(100);
    std::uint8_t* mask = GetOrCreateMask();
    const std::string name = path.string();
    // The last three characters choose the reader, and case counts: "mask.png" and "mask.tif" go
    // to the engine's image reader, while "mask.PNG" and "mask.tiff" are read as PGM.
    const std::string tail = name.size() >= 3 ? name.substr(name.size() - 3) : name;
    if (tail == "png" || tail == "tif") {
      engine->LoadMaskFromImageFile(imageIndex, CVGString(name.c_str()));
      SendImageHint(nullptr);
    } else {
      // The PGM reader is handed the mask buffer itself, so it needs one that matches width and
      // height.
      if (mask == nullptr) throw std::runtime_error("no mask of the image's size");
      engine->LoadPGMMask(path, mask, width, height);
      engine->SetCurrentImageHasMask(true);
    }
    CommitMaskEdit(nullptr);
    return true;
  } catch (const std::exception& e) {
    Trace("loading the mask failed: %s", e.what());
    if (failure != nullptr) *failure = CVGFailureCause(e);
    // A load that broke off may have changed part of the mask; committing makes that one undoable
    // step.
    if (stepOpen) CommitMaskEdit(nullptr);
    return false;
  }
}

DisplayRect CZELProjectImage::GetUnmaskedBounds() const {
  // The bounds are in display coordinates. For an image that is not current the mask passed on is
  // null.
  return UnmaskedDisplayBounds(GetMask(), width, height, orientation);
}
