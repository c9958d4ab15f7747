#pragma once
// Model undo files: the user's private undo folder, the writing of one
// history entry and the files an earlier run left behind.
//
// Undo files live in a folder of the user's own under $TMPDIR (or /tmp) whose
// name stays the same from run to run, so that a later run finds what a
// crashed one left. Each live model file stays locked (flock) by the engine
// that made it; scans pass over files they cannot lock.

#include <filesystem>
#include <string>

#include "core/CVGHandle.h"
#include "core/CVGString.h"
#include "engine/ZELUndoFileLocks.h"

class ZELPrivateData;

// The folder new history files go to: the run's own (below) when the
// process keeps one, else the undo folder, created when missing (mode 0700).
// CVGException when it cannot be made, or when the path is a link, not a
// folder, not the user's or open to others.
std::filesystem::path GetUndoFolder();

// A run without a user has no one to recover its history: it keeps it in a
// folder of its own inside the undo folder ("run-XXXXXX"), locked (flock) for
// the life of the process. Scans for leftovers never look inside, and the
// folder of a run that no longer holds it (one that was killed) is removed
// by the next start of either kind.
//
// Makes and locks the calling process's own history folder; every later
// history file of the process goes there. CVGException when it cannot.
void KeepUndoHistoryForThisRunOnly();
// Removes the process's own history folder with everything in it (from any
// thread, never a signal handler); later pushes then fail. Nothing when the
// process keeps none.
void RemoveThisRunsUndoHistory();
// Removes the own history folders of runs that no running copy holds.
void RemoveUnheldRunUndoFolders();
// Removes the undo folder when it holds nothing (at a clean exit); a folder
// with files in it, or one that is not the user's, stays.
void RemoveUndoFolderWhenEmpty();

// Writes the model (quality 1000, not the full model) with the texture name;
// CVGException "failed to push model!" when the file cannot be written whole.
void WriteUndoModelFile(ZELPrivateData& data, const CVGString& modelFile, const CVGString& textureFile);

// A history entry written but not yet on the history: its model file (locked
// through lock), its texture file (empty for an untextured model) and the
// triangle count to restore with it.
struct ZELUndoEntryFiles {
  std::string model;
  std::string texture;
  int lock = -1;
  int triangleCount = 0;
};
// Writes the model as it is into a new entry's files; CVGException "failed
// to push model!" (nothing left behind) when they cannot be written whole,
// std::bad_alloc (nothing left behind) when memory ran out writing them.
ZELUndoEntryFiles WriteUndoEntry(ZELPrivateData& data);
// Puts the entry on the history after the current one: the entries after it
// go, and the oldest while the history holds more than its limit.
void AddUndoEntry(ZELPrivateData& data, ZELUndoEntryFiles&& entry);
// Removes the entry's files and lets go of its lock; the entry is then empty.
void DiscardUndoEntry(ZELUndoEntryFiles& entry) noexcept;
// The triangle count to restore with an entry: that of the model when it is a
// subdivision surface or decimated, else 0.
int GetUndoTriangleCount(const ZELPrivateData& data);
// Removes the file when the name is not empty; failures are ignored.
void RemoveTempFile(const CVGString& file);

// The leftover model files ("ZEL*.tmp") that no one holds, oldest
// modification first. With keep, the locks taken during the scan are handed
// to it; otherwise they are released.
void ScanLeftoverUndoFiles(hvector<CVGString>& files, bool skipEmpty, ZELUndoFileLocks* keep = nullptr);
bool HasLeftoverUndoFiles();
// Removes every leftover model file (empty ones too) with its ".jpg".
void DeleteLeftoverUndoFiles();
