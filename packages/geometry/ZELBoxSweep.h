#pragma once
// Broad-phase search for overlapping axis-aligned integer boxes.
//
// Boxes are added up to the capacity; FindOverlaps then reports every pair
// whose closed x intervals and closed y intervals both meet: boxes that only
// touch overlap. The boxes are taken in the order of their lower y ends
// (lower ends before upper ends at one coordinate, then the order in which
// the boxes were added); each box, as it opens, is paired with the boxes
// still open on y that meet it on x, the most recently opened first, and each
// pair is reported as (the box already open, the box opening). Every box
// takes part in one search only: a second call reports nothing unless boxes
// were added since, and then only pairs of those.
//
// The open boxes are filed in columns along x about as wide as an average
// box, so that an opening box meets only the open boxes near it: the time
// grows with the number of boxes and of the pairs found, not with the pairs
// that merely share an x or a y range, and memory with the number of boxes.
// Each object keeps its own state.

#include <cstddef>
#include <vector>

class ZELBoxSweep {
public:
  using Callback = void (*)(void* userData, void* idA, void* idB);

  // Throws CVGException "out of memory" when the storage cannot be had.
  explicit ZELBoxSweep(int capacity);
  ZELBoxSweep(const ZELBoxSweep&) = delete;
  ZELBoxSweep& operator=(const ZELBoxSweep&) = delete;

  // box = {lower x, lower y, upper x, upper y}; id is reported back as given.
  // Returns false, adding nothing, when the pool is full. An inverted box
  // (lower above upper) throws CVGException.
  bool AddBox(const int box[4], void* id);

  // Calls callback(userData, id A, id B) once for every pair of boxes in play
  // whose closed x and y intervals both meet; afterwards no box is in play.
  void FindOverlaps(Callback callback, void* userData);

  int Capacity() const { return capacity; }
  int Count() const { return static_cast<int>(pool.size()); }

private:
  struct Box {
    void* id;
    int bounds[4];
  };

  void Sweep(Callback callback, void* userData);

  int capacity;
  std::vector<Box> pool;
  std::size_t firstInPlay = 0;  // boxes before it took part in a search
};
