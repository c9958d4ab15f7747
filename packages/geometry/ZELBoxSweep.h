#pragma once
// Broad-phase search for overlapping axis-aligned integer boxes.
//
// Boxes are added up to the capacity; FindOverlaps then sorts their interval
// ends along x, keeps the pairs whose closed x intervals meet, sorts the ends
// of the boxes in those pairs along y, and reports every pair whose closed y
// intervals meet too: boxes that only touch overlap. Each pair is reported
// once, as (the box already open on y, the box opening). Every box takes part
// in one search only: a second call reports nothing.
//
// Ends sort by coordinate, lower ends before upper ends, then by the order
// in which the boxes were added. The pairs that overlap on x are kept in a
// hash set, so memory grows with the number of such pairs, not with the
// square of the capacity. Each object keeps its own state.

#include <cstdint>
#include <unordered_set>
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
    int activeNext;
    int activePrev;
    bool overlap;
    bool open;
  };
  struct End {
    int coordinate;
    bool upper;
    int box;
  };

  void Sweep(Callback callback, void* userData);
  static std::uint64_t PairKey(int a, int b);

  int capacity;
  int axis = 0;  // 0 while sweeping x, 1 while sweeping y
  std::vector<Box> pool;
  std::vector<End> ends;
  std::vector<int> inPlay;  // pool indices, in the order added
  std::unordered_set<std::uint64_t> xPairs;
};
