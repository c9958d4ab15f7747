#include "geometry/ZELBoxSweep.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "core/CVGException.h"

ZELBoxSweep::ZELBoxSweep(int capacity) : capacity(capacity) {
  if (capacity < 0) throw CVGException("box sweep capacity is negative");
  try {
    pool.reserve(static_cast<std::size_t>(capacity));
    ends.reserve(2 * static_cast<std::size_t>(capacity));
    inPlay.reserve(static_cast<std::size_t>(capacity));
  } catch (const std::bad_alloc&) {
    throw CVGException("out of memory");
  } catch (const std::length_error&) {
    throw CVGException("out of memory");
  }
}

bool ZELBoxSweep::AddBox(const int box[4], void* id) {
  if (box[0] > box[2] || box[1] > box[3]) throw CVGException("inverted box");
  if (Count() >= capacity) return false;
  Box b{id, {box[0], box[1], box[2], box[3]}, -1, -1, false, false};
  inPlay.push_back(Count());
  pool.push_back(b);
  return true;
}

std::uint64_t ZELBoxSweep::PairKey(int a, int b) {
  if (a > b) std::swap(a, b);
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) |
         static_cast<std::uint32_t>(b);
}

void ZELBoxSweep::FindOverlaps(Callback callback, void* userData) {
  try {
    for (axis = 0; axis < 2; ++axis) Sweep(callback, userData);
  } catch (const std::bad_alloc&) {
    xPairs.clear();
    throw CVGException("out of memory");
  }
  xPairs = {};
}

void ZELBoxSweep::Sweep(Callback callback, void* userData) {
  ends.clear();
  for (int index : inPlay) {
    Box& b = pool[static_cast<std::size_t>(index)];
    ends.push_back(End{b.bounds[axis], false, index});
    ends.push_back(End{b.bounds[axis + 2], true, index});
    b.activeNext = b.activePrev = -1;
    b.open = false;
    b.overlap = false;
  }
  std::sort(ends.begin(), ends.end(), [](const End& a, const End& b) {
    if (a.coordinate != b.coordinate) return a.coordinate < b.coordinate;
    if (a.upper != b.upper) return !a.upper;
    return a.box < b.box;
  });

  int head = -1;  // the most recently opened box
  for (const End& end : ends) {
    Box& b = pool[static_cast<std::size_t>(end.box)];
    if (!b.open) {
      for (int q = head; q >= 0; q = pool[static_cast<std::size_t>(q)].activeNext) {
        Box& other = pool[static_cast<std::size_t>(q)];
        const std::uint64_t key = PairKey(q, end.box);
        if (axis == 0) {
          if (xPairs.insert(key).second) {
            other.overlap = true;
            b.overlap = true;
          }
        } else if (xPairs.contains(key)) {
          callback(userData, other.id, b.id);
        }
      }
      b.open = true;
      b.activePrev = -1;
      b.activeNext = head;
      if (head >= 0) pool[static_cast<std::size_t>(head)].activePrev = end.box;
      head = end.box;
    } else {
      b.open = false;
      if (b.activePrev >= 0)
        pool[static_cast<std::size_t>(b.activePrev)].activeNext = b.activeNext;
      else
        head = b.activeNext;
      if (b.activeNext >= 0)
        pool[static_cast<std::size_t>(b.activeNext)].activePrev = b.activePrev;
      b.activeNext = b.activePrev = -1;
    }
  }

  // Boxes that overlapped nothing on this axis leave play.
  std::erase_if(inPlay, [this](int index) { return !pool[static_cast<std::size_t>(index)].overlap; });
}
