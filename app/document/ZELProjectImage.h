#pragma once
// The GUI's side of one photograph of the project: its display size and
// turn, its name, thumbnails, drawing with its mask, its camera as the views
// see it, progressive-load forwards, and the hand edits of its mask with
// their own undo history.
//
// Every point, size and rectangle given to or taken from an item is in
// display coordinates (after its turn; pixel rows counted from the top).
// Pixels and masks are read only while this image is the engine's current
// image.

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/document/Framework.h"
#include "app/document/MarkerHistory.h"
#include "app/document/MaskEdits.h"
#include "engine/ZEL.h"

class CDIBSection;
class CZELProjectImage;

// What an item needs of the document that owns it.
class CZELProjectImageOwner {
public:
  virtual ~CZELProjectImageOwner() = default;
  virtual void SetModifiedFlag(bool modified = true) = 0;
  // View hint with the item; sender (may be null) is not told.
  virtual void UpdateAllViews(const void* sender, int hint, CZELProjectImage* item) = 0;
  virtual void GetProjectImageSize(int& width, int& height) = 0;
  // Locates the items' cameras; false when cancelled.
  virtual bool CalculateCameras(const std::vector<CZELProjectImage*>& items) = 0;
  // Makes the item's photograph the engine's current image; false on failure.
  virtual bool MakeImageCurrent(CZELProjectImage* item) = 0;
  // The marker solve of the item (CZELProjectImage::UpdateCamerasFromMarkers).
  // By default the solve alone, the project marked when it moved a camera
  // or took new camera settings; the document ends it as a step.
  virtual void UpdateCamerasFromMarkers(CZELProjectImage* item, int n);

  // A new item's id: counted up from 1 and never handed out twice by the
  // same owner.
  std::uint64_t NewImageId() { return ++lastImageId_; }
  // The living item with that id, or null once it is destroyed.
  CZELProjectImage* LiveImage(std::uint64_t id) const {
    const auto found = liveImages_.find(id);
    return found == liveImages_.end() ? nullptr : found->second;
  }
  // The marker edits of all the owner's items.
  CMarkerHistory& MarkerHistory() { return markerHistory_; }
  // How many different sizes the living items of known size have.
  std::size_t CountKnownSizes() const { return knownSizes_.size(); }

private:
  friend class CZELProjectImage;
  std::uint64_t lastImageId_ = 0;
  std::unordered_map<std::uint64_t, CZELProjectImage*> liveImages_;
  // The living items of each known size (width, height).
  std::map<std::pair<int, int>, int> knownSizes_;
  CMarkerHistory markerHistory_{*this};
};

// The view hint that an image item changed.
inline constexpr int kHintImageChanged = 5;

// Mask display modes of RenderToDIB.
enum MaskDisplayMode { kMaskHidden = 0, kMaskSolid = 1, kMaskTransparent = 2 };

// Writes the display rectangle [left, right) x [top, bottom) of a width x
// height photograph turned by orientation into a bottom-up 24-bit bitmap
// (blue, green, red) of dibWidth x dibHeight with rows of stride bytes, at
// the same display positions. pixels (RGB, may be null) and mask (may be
// null) are at width x height. maskColour holds red in its low byte, then
// green, then blue. The rectangle is clipped to the display and the bitmap.
void RenderDisplayPixels(const std::uint8_t* pixels, const std::uint8_t* mask, int width, int height,
                         int orientation, int maskColour, int mode, DisplayRect rect, std::uint8_t* dibBits,
                         std::int64_t stride, int dibWidth, int dibHeight);

// Rotation of v about the axis (made unit) by degrees, in single precision.
void RotateAboutAxis(float out[3], const float v[3], float degrees, const float axis[3]);

class CZELProjectImage : public CFrameworkObject {
public:
  // index below 0 stands for the engine's last image.
  CZELProjectImage(CZELProjectImageOwner* owner, ZEL* engine, int index);
  ~CZELProjectImage() override;
  CZELProjectImage(const CZELProjectImage&) = delete;
  CZELProjectImage& operator=(const CZELProjectImage&) = delete;

  int GetImageIndex() const { return imageIndex; }
  // The item's handle while its document lives: unlike the index, it stays
  // with the item when images before it are deleted, and is never given to
  // another item. 0 for an item without an owner. Not stored in the project.
  std::uint64_t GetId() const { return id; }
  ZEL* GetEngine() const { return engine; }
  void ImageRemoved(int removedIndex);
  bool HasSameSize(const CZELProjectImage& other) const;
  bool UpdateSizeFromCurrentImage();
  int GetWidth() const { return width; }
  int GetHeight() const { return height; }
  void SetSize(int w, int h);
  int GetOrientation() const { return orientation; }
  void SetOrientation(int o);
  int GetDisplayWidth() const { return DisplayWidthOf(width, height, orientation); }
  int GetDisplayHeight() const { return DisplayHeightOf(width, height, orientation); }
  std::int64_t DisplayToImageIndex(int x, int y) const {
    return ::DisplayToImageIndex({x, y}, width, height, orientation);
  }
  bool IsGhosted() const { return ghosted; }
  void SetGhosted(bool flag);
  int GetProcessingRank() const { return processingRank; }
  void SetProcessingRank(int rank) { processingRank = rank; }
  bool IsCurrent() const;

  // ---- files and names
  bool IsUsedForTexture() const;
  bool IsUsedForGeometry() const;
  bool IsUnused() const { return !IsUsedForTexture() && !IsUsedForGeometry(); }
  std::filesystem::path GetFilePath() const;
  std::filesystem::path GetFileName() const;
  std::string GetDisplayName() const;
  // The image's NAME becomes text with its spaces made underscores (view
  // hint 5, the project changed); an empty text, or one that leaves the
  // shown name as it was, changes nothing.
  void SetDisplayName(const std::string& text);

  // ---- pixels and mask
  // Null unless current with a colour buffer of exactly the item's size.
  const std::uint8_t* GetPixels() const;
  // Null unless current with a mask of exactly the item's size.
  std::uint8_t* GetMask() const;
  std::uint8_t* GetOrCreateMask();

  // ---- drawing
  void RenderToDIB(CDIBSection& dib, int mode, DisplayRect rect) const;
  // Draws the thumbnail with the mask in the mask colour, centred into
  // target; false when no thumbnail could be built.
  bool DrawThumbnail(QImage& target);
  const QImage& ImageThumbnail() const { return imageThumbnail; }
  const QImage& MaskThumbnail() const { return maskThumbnail; }
  bool BuildThumbnails(int targetWidth, int targetHeight);
  void InvalidateMaskThumbnail();

  // ---- camera
  bool GetCamera(double position[3], double direction[3], double up[3]) const;
  bool GetOrientedCamera(double position[3], double direction[3], double up[3]) const;
  void RotateByOrientation(double out[3], const double v[3], const double axis[3]) const;
  void SetCameraFromView(double eye[3], double direction[3], double up[3], const CZELProjectImage& other);
  void SetMergeTransformationFromView(const double eye[3], const double direction[3], const double up[3]);
  bool GetCameraAngles(float& elevation, float& azimuth) const;
  double GetNormalisedFocalLength() const;
  void EstimateOrientation();

  // ---- progressive loading
  bool PrepareLoad() const;
  bool IsLoadBusy();
  bool LoadNextChunk(int slot, ZEL::RGBPixel*& pixels, int& levelWidth, int& levelHeight, int& rows);
  void AbortLoad();
  void ReleaseLoad();

  // ---- markers (display coordinates; edits are recorded in the owner's
  // marker history)
  // Places marker n at (x, y), moving it when the image has it; -1 asks for
  // a new number. Returns the number used, or -1 for a position more than a
  // pixel outside the image (the old position's delete stays recorded).
  int SetMarker(float x, float y, int n);
  int DeleteMarker(int n);
  int GetMarkerCount() const;
  void GetMarkerAt(int i, int& n, float& x, float& y) const;
  // False and (0, 0) when the image lacks marker n.
  bool FindMarker(int n, float& x, float& y) const;
  bool HasMarker(int n) const;
  // False, outputs untouched, when the image has no markers.
  bool GetMarkerIdRange(int& smallest, int& largest) const;
  // Solves the cameras from the markers with progress (n: the marker moved,
  // -1 none, -2 after loading); asks for the camera settings and tries once
  // more when the solve fails. The owner runs it as a step of its own
  // (CZELProjectImageOwner::UpdateCamerasFromMarkers); the views hear of
  // changed cameras.
  void UpdateCamerasFromMarkers(int n);
  // The solve itself, as the step's outcome (SolveCamerasWithSettingsRetry):
  // the engine changed, nothing marked or said.
  CStepOutcome SolveCamerasFromMarkers(int n);

  // ---- outline curves (display coordinates; the engine keeps their edit
  // history, over all images)
  // Adds a point to curve curveId (-1 starts one), making this image the
  // engine's current image first; returns the curve id the engine used.
  int AddCurvePoint(float x, float y, int curveId, std::uint8_t flag);
  void UndoCurveEdit();
  void RedoCurveEdit();
  void DeleteSelectedCurve(int curveId);
  void ClearCurveHistory();
  bool CanUndoCurveEdit() const;
  bool CanRedoCurveEdit() const;
  // The image's curve points in display coordinates, and the engine's curve
  // index and curve id lists as they are.
  void GetCurvePolylines(std::vector<DisplayPoint>& points, std::vector<int>& indices,
                         std::vector<int>& curveIds) const;

  // ---- mask edits
  void SetMaskPixel(int x, int y, std::uint8_t value);
  // Sets display-row spans to value, clipped to the image: the same mask as
  // SetMaskPixel over every pixel, with the has-mask flag, the thumbnail and
  // the modified flag told once, and only when a pixel changed.
  void SetMaskSpans(const std::vector<MaskSpan>& spans, std::uint8_t value);
  void FloodFillMask(int x, int y, std::uint8_t value);
  void DrawMaskOutline(const std::vector<SubPixelPoint>& polyline, bool clear);
  void PushMaskUndo();
  void CommitMaskEdit(const void* sender);
  // Both do nothing when there is no step to take back or do again.
  void UndoMaskEdit();
  void RedoMaskEdit();
  bool CanUndoMaskEdit() const { return history.CanUndo(); }
  bool CanRedoMaskEdit() const { return history.CanRedo(); }
  void DiscardMaskRedo(int n) { history.DiscardRedo(n); }
  void LimitMaskUndo(int n) { history.Limit(n); }
  void TrimMaskUndo() { history.Trim(); }
  const MaskUndoHistory& MaskHistory() const { return history; }
  int AutoMask();
  int SetupShrinkWrap();
  float ApplyAutoMaskThreshold(int threshold, DisplayRect rect, bool commit, const void* sender);
  // Clears the mask (clearMask) and masks the photograph again (maskAgain)
  // as one mask edit; a masking that fails rejects the photograph, except
  // for a want of memory, which passes out (std::bad_alloc) with the mask as
  // it was before.
  void ResetMask(bool clearMask, bool maskAgain);
  void CleanMaskWithModel();
  // False when the mask file could not be written or read; failure, when
  // given, then says why.
  bool SaveMask(const std::filesystem::path& path, std::string* failure = nullptr);
  bool LoadMask(const std::filesystem::path& path, std::string* failure = nullptr);
  DisplayRect GetUnmaskedBounds() const;

private:
  std::size_t PixelCount() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
  bool HasMaskFlag() const;
  void SendImageHint(const void* sender);

  CZELProjectImageOwner* owner;
  ZEL* engine;
  std::uint64_t id = 0;
  int imageIndex = 0;
  int width = 0;
  int height = 0;
  int orientation = 0;
  QImage imageThumbnail;
  QImage maskThumbnail;
  MaskUndoHistory history;
  bool shrinkWrapOpen = false;
  // The open step took the mask away: its commit leaves the flag as it is.
  bool stepClearedMask = false;
  bool ghosted = false;
  int processingRank = -1;
};
