#pragma once
// A model step's way back: a step that changes the model (the wireframe,
// the optimisation, the clip, the texture, painting into it) either ends
// with its work kept and its history entry on the history, or leaves the
// project exactly as it was before it.
//
// Made before the step changes anything, on the thread that runs the step,
// a ZELModelStep keeps what the stages may change on their way: the model
// with its detail levels, base, control and decimated meshes, its texture
// coordinates, maps and view-dependent maps, the stage objects built on them
// (texture patches, render models, the paint-back state), the current
// polyhedron, the flags of the model, the clip height and display count, the
// cameras, image flags, masks, priorities, pattern points, markup, working
// set and marker solve of the photographs, the merge transformations and
// scale, the lens values and working size that the camera recalculation and
// the loading of photographs set, and the current photograph with its mask.
// Lists are kept by sharing them (a stage that writes one copies it first),
// so keeping costs little; the stage objects stay where they are and the
// engine data holds them lent for the step (see ZELOwned); the marker point
// maps are copied.
//
// ZELModelStep.cpp names every member of the engine data once: in the lists
// of what a step keeps, or in the list of what it leaves as it is, each
// group with its reason. A member added to the engine data in neither list
// fails the test that reads the engine data's members
// (tests/engine/ModelStepMembersTest.cpp).
//
// With a history entry, the model as it is is written into the entry's files
// first, as PushModel writes it; the entry joins the history only when the
// step is committed.
//
// A step that is not committed (it threw, or its caller gave it up) puts
// everything back in one hold of the engine lock when it ends, and removes
// its entry's files: the history is as it was. The optimiser's state cannot
// be put back (a step works on it in place): a step that touched it leaves
// no optimiser.

#include <memory>
#include <string_view>
#include <vector>

class ZEL;

class ZELModelStep {
public:
  // CVGException "failed to push model!" when the history entry cannot be
  // written, std::bad_alloc when there is no memory for the keeping: nothing
  // has changed then.
  ZELModelStep(ZEL& engine, bool historyEntry);
  ~ZELModelStep();
  ZELModelStep(const ZELModelStep&) = delete;
  ZELModelStep& operator=(const ZELModelStep&) = delete;

  // The step succeeded: what it made stays, what it replaced goes, and its
  // history entry joins the history. A history that cannot take the entry
  // (no memory) throws, and the step stays open.
  void Commit();
  // The step failed: the project goes back as it was before the step.
  // Nothing once committed or rolled back.
  void RollBack() noexcept;

  // The names of the engine data's members that a step keeps, and of those
  // it leaves as they are: together every member, each once.
  static std::vector<std::string_view> KeptMembers();
  static std::vector<std::string_view> UnkeptMembers();

private:
  struct Kept;
  ZEL& engine_;
  std::unique_ptr<Kept> kept_;
};
