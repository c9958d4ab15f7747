#pragma once
// The undo and redo history of marker edits. One instance lives with the
// document for the whole run; it is used on the GUI thread only.
//
// Operations name their image by the item's stable id, never by address:
// undo and redo find the item through its owner and skip an operation whose
// item has gone.

#include <cstdint>
#include <functional>
#include <vector>

#include "app/document/StepOutcome.h"

class CZELProjectImageOwner;
class ZEL;

// Runs solve. When it throws, the camera settings dialog asks for the CCD
// size and focal length; on OK they go to the engine and solve runs once
// more, and a second failure shows the error message. Cancel ends quietly.
// Returns what the solve returned, false when it failed.
bool SolveWithCameraSettingsRetry(ZEL& engine, const std::function<bool()>& solve);
// The same as a step's outcome, without a message: done (unchanged when
// the solve moved no camera), cancelled when the dialog was cancelled after
// a failed solve, failed with the second failure's words (message 35062).
CStepOutcome SolveCamerasWithSettingsRetry(ZEL& engine, const std::function<bool()>& solve);

// One recorded marker edit, in display coordinates.
struct CMarkerOperation {
  enum Kind { kSet = 0, kDelete = 1 };
  int kind = kSet;
  float x = 0;
  float y = 0;
  int marker = -1;
  std::uint64_t image = 0;
};

class CMarkerHistory {
public:
  using Group = std::vector<CMarkerOperation>;

  explicit CMarkerHistory(CZELProjectImageOwner& owner) : owner_(owner) {}
  CMarkerHistory(const CMarkerHistory&) = delete;
  CMarkerHistory& operator=(const CMarkerHistory&) = delete;

  // A group is open from a button down to its button up, so that a click, a
  // drag or a merge undoes in one step. Beginning a group ends an open one.
  void BeginMarkerGroup();
  void EndMarkerGroup();
  // Nothing while undo or redo re-apply operations. A set that follows a
  // set and delete of the same marker on the same image replaces that pair,
  // so a drag keeps only its first delete and its newest set. Outside a
  // group every edit is a group of its own.
  void RecordMarkerOperation(int kind, float x, float y, int marker, std::uint64_t image);
  bool CanUndoMarkerEdit() const { return position_ > 0; }
  bool CanRedoMarkerEdit() const { return position_ < static_cast<int>(groups_.size()); }
  // Both return the marker number to select (the restored marker, the last
  // one set again), or -1; with nothing to undo or redo they do nothing.
  int UndoMarkerEdit();
  int RedoMarkerEdit();
  // Drops the operations of a destroyed item, and every group left empty.
  void RemoveImageFromMarkerHistory(std::uint64_t image);

  const std::vector<Group>& Groups() const { return groups_; }
  const Group& Pending() const { return pending_; }
  int Position() const { return position_; }
  bool IsGroupOpen() const { return groupOpen_; }

private:
  void PushPendingGroup();

  CZELProjectImageOwner& owner_;
  Group pending_;
  std::vector<Group> groups_;
  int position_ = 0;
  bool groupOpen_ = false;
  bool recording_ = true;
};
