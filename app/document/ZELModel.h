#pragma once
// The document's handle on the engine's model: the views read the mesh
// through arrays cached while a CZELModelLock holds the engine's model lock;
// the handle keeps the bounding box and the decimation target, gives the
// display colours, and drives surface generation, clipping, texturing, undo
// and redo with their messages, undo points and view hints.
//
// Threads: RefreshModel, the counts, the box and every driver but the
// worker half of texture generation run on the GUI thread. A worker replaces
// the model inside the engine while holding the same lock.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "app/document/Framework.h"
#include "app/document/StepOutcome.h"
#include "engine/ZEL.h"
#include "engine/ZELModelStep.h"
#include "geometry/ZELFloatVector3.h"
#include "geometry/ZELSimpleTriangle.h"

class CZELDoc;
class CZELModel;

// Holds the engine's model lock for its lifetime. The outermost lock of a
// thread fills the model's cached arrays and counts; an inner lock (a
// refresh while drawing) leaves them, and only the end of the outermost one
// nulls the arrays again (the counts stay).
class CZELModelLock {
public:
  explicit CZELModelLock(CZELModel* model);
  ~CZELModelLock();
  CZELModelLock(const CZELModelLock&) = delete;
  CZELModelLock& operator=(const CZELModelLock&) = delete;

  // How many model locks the calling thread holds.
  static int Depth();

private:
  CZELModel* model_;
};

// The result of an engine step run on a worker thread: whether it
// succeeded, the message to show for it on the GUI thread (0 none) and the
// failure's cause, shown on a line after the message (empty when unknown).
// A step the user cancelled did not succeed and has no message. A step that
// a stop ended with its work kept succeeded, and says what it kept.
struct CWorkerOutcome {
  CWorkerOutcome(bool ok = false, int messageId = 0, std::string cause = {})
      : ok(ok), messageId(messageId), cause(std::move(cause)) {}
  static CWorkerOutcome Cancelled() {
    CWorkerOutcome outcome;
    outcome.cancelled = true;
    return outcome;
  }
  static CWorkerOutcome Kept(std::string kept) {
    CWorkerOutcome outcome(true);
    outcome.kept = std::move(kept);
    return outcome;
  }
  bool ok;
  int messageId;
  std::string cause;
  bool cancelled = false;
  // What a stopped step kept, as the status bar says it (empty: it ran to
  // its end, or kept nothing).
  std::string kept;
};

class CZELModel : public CFrameworkObject {
public:
  // A step that changes the model on the GUI thread. Made before the step,
  // it keeps the engine's way back (ZELModelStep, with the step's history
  // entry when asked; its failure to write the entry throws) and the
  // document's side of the model: the modified flag and the shown triangle
  // count. Done keeps the step's work and puts its entry on the history; a
  // step that ends without it leaves the project as it was before it, and
  // the views are told that the model was replaced. A step ends through
  // CZELDoc::SettleStep, which calls Done or RollBack as its outcome says.
  class Change {
  public:
    Change(CZELModel& model, bool historyEntry);
    ~Change();
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;
    void Done();
    // Puts the project back as it was before the step; nothing once done
    // or put back.
    void RollBack() noexcept;

  private:
    CZELModel& model_;
    ZELModelStep step_;
    unsigned target_;
    bool modified_;
    bool done_ = false;
    bool rolledBack_ = false;
  };

  CZELModel(CZELDoc* document, ZEL* engine);
  CZELModel(const CZELModel&) = delete;
  CZELModel& operator=(const CZELModel&) = delete;

  // A lock on the heap; deleting it unlocks.
  std::unique_ptr<CZELModelLock> Lock() { return std::make_unique<CZELModelLock>(this); }
  // The box, and the target dropped when the model has no detail levels;
  // returns HasDecimation. GUI thread.
  bool RefreshModel();
  void ComputeBoundingBox();
  void GetBoundingBox(double minimum[3], double maximum[3]) const;

  // ---- read access, under a lock
  int GetVertexCount() const { return vertexCount_; }
  int GetTriangleCount() const { return triangleCount_; }
  // The cached arrays: null unless a lock is held.
  const ZELFloatVector3* GetVertexArray() const { return vertices_; }
  const ZELSimpleTriangle* GetTriangleArray() const { return triangles_; }
  void GetVertex(int index, double vertex[3]) const;
  void GetTriangle(int index, double a[3], double b[3], double c[3]) const;
  // The engine's per-vertex normals at the triangle's three vertices.
  void GetTriangleNormals(int index, double na[3], double nb[3], double nc[3]);
  void GetTriangleWithNormals(int index, double a[3], double b[3], double c[3], double na[3], double nb[3],
                              double nc[3]);
  // Texture coordinates from the first map's face list; false when the
  // model has none for the triangle (the coordinates are then 0).
  bool GetTexturedTriangle(int index, double a[3], double b[3], double c[3], double ta[2], double tb[2],
                           double tc[2], double na[3], double nb[3], double nc[3]);
  // 0 is the model's texture map; n above 0 is view-dependent map n - 1.
  // Null when there is no such map.
  const ZEL::RGBPixel* GetTexture(int number, int& width, int& height);
  // The view-dependent map best facing direction, as its number + 1; 0
  // when there are none.
  int FindViewDependentTexture(const double eye[3], const double direction[3], const double up[3]) const;

  // ---- colours, three values in 0..1
  void GetBackgroundColour(double rgb[3]) const;
  void GetLineColour(double rgb[3]) const;
  void GetSolidColour(double rgb[3]) const;
  void GetClipPlaneColour(double rgb[3]) const;

  // ---- triangle counts
  bool HasDecimation() const;
  unsigned GetTargetTriangles() const;
  unsigned GetMinimumTriangles() const;
  unsigned GetMaximumTriangles() const;
  // Shows the model at the detail nearest count (setting up the detail
  // levels first when there are none); hint 10.
  void SetTargetTriangles(unsigned count);

  // ---- drivers, on the GUI thread; true on success. A step that fails (or
  // a clip that is cancelled) leaves the project as it was before it, with
  // no history entry of its own; it tells how it ended and goes no further
  // (a run of queued steps ends with the failed one, EndRun).
  // Failure: 35007 with its cause on a line after it. The step's outcome
  // carries the message's text.
  bool GenerateSurface();
  CStepOutcome GenerateSurfaceStep();
  // Failure: 35008 with its cause; a cancelled clip returns false silently.
  bool ClipWireframe(double height);
  // Texture generation in two halves: the engine step on the worker (its
  // history entry and the texture, put back as they were when it fails; no
  // GUI work), then on the GUI thread the modified flag and the refresh, or
  // 35009 on failure with its cause (for a want of memory, the map size)
  // and the model as it was shown again. A cancel that stops the merging
  // keeps the photographs merged so far as the step's success; one that
  // comes before the texture is made, or abandons the merging (Back), is
  // put back as a failure is, and its outcome is cancelled, with no message.
  // A stop that kept the merged photographs is a kept outcome that says how
  // many ("Texture map kept after 5 of 17 photographs").
  CWorkerOutcome GenerateTextureWork();
  CStepOutcome GenerateTextureFinished(const CWorkerOutcome& outcome);
  // A step on the worker failed and the engine put the model back: the
  // model is refreshed and the views are told it was replaced. GUI thread.
  void ShowModelAsItWas() noexcept;
  bool CanUndo() const;
  bool CanRedo() const;
  bool Undo();
  bool Redo();

private:
  friend class CZELModelLock;
  bool StepHistory(bool forward);
  // RefreshModel and hint 9 to every view; a failure is traced.
  void ShowModel() noexcept;

  CZELDoc* document_;
  ZEL* engine_;
  double minimum_[3] = {0, 0, 0};
  double maximum_[3] = {0, 0, 0};
  int triangleCount_ = 0;
  int vertexCount_ = 0;
  const ZELFloatVector3* vertices_ = nullptr;
  const ZELSimpleTriangle* triangles_ = nullptr;
  unsigned target_ = 0;
};
