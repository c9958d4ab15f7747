/*
 * Collects integer boxes in a pool of fixed capacity and reports the overlapping pairs among those
 * added since the last search. The sweep takes boxes by ascending lower y and files the open ones
 * in columns along x, so an opening box is tested only against boxes in its own columns.
 * FindOverlaps then moves firstInPlay past the searched boxes, which keeps them out of later
 * searches.
 */
#include "geometry/ZELBoxSweep.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "core/CVGException.h"

ZELBoxSweep::ZELBoxSweep(int capacity) : capacity(capacity) {
  if (capacity < 0) throw CVGException("box sweep capacity is negative");
  try {
    // With the whole capacity reserved, AddBox never reallocates, because it refuses a box once
    // the pool is full.
    pool.reserve(static_cast<std::size_t>(capacity));
  } catch (const std::bad_alloc&) {
    throw CVGException("out of memory");
  } catch (const std::length_error&) {
    throw CVGException("out of memory");
  }
}

bool ZELBoxSweep::AddBox(const int box[4], void* id) {
  if (box[0] > box[2] || box[1] > box[3]) throw CVGException("inverted box");
  if (Count() >= capacity) return false;
  pool.push_back(Box{id, {box[0], box[1], box[2], box[3]}});
  return true;
}

void ZELBoxSweep::FindOverlaps(Callback callback, void* userData) {
  try {
    Sweep(callback, userData);
  } catch (const std::bad_alloc&) {
    firstInPlay = pool.size();
    throw CVGException("out of memory");
  }
  firstInPlay = pool.size();
}

void ZELBoxSweep::Sweep(Callback callback, void* userData) {
  const std::size_t first = firstInPlay, n = pool.size() - firstInPlay;
  if (n < 2) return;
  // The opening order: lower y, then the order of adding.
  std::vector<int> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<int>(first + i);
  std::stable_sort(order.begin(), order.end(),
                   [this](int a, int b) { return pool[static_cast<std::size_t>(a)].bounds[1] < pool[static_cast<std::size_t>(b)].bounds[1]; });
  std::vector<int> rank(pool.size());
  for (std::size_t r = 0; r < n; ++r) rank[static_cast<std::size_t>(order[r])] = static_cast<int>(r);

  // Columns along x: at least as wide as the average box, and no more of them
  // than twice the boxes.
  std::int64_t minX = pool[first].bounds[0], maxX = pool[first].bounds[2], widths = 0;
  for (std::size_t i = first; i < pool.size(); ++i) {
    const Box& b = pool[i];
    minX = std::min<std::int64_t>(minX, b.bounds[0]);
    maxX = std::max<std::int64_t>(maxX, b.bounds[2]);
    widths += static_cast<std::int64_t>(b.bounds[2]) - b.bounds[0] + 1;
  }
  const std::int64_t span = maxX - minX + 1;
  // Four boxes 10 wide over a span of 1000 give max(1, 10, 1000 / 8 + 1) = 126, hence 999 / 126 +
  // 1 = 8 columns, just twice the boxes.
  const std::int64_t width =
      std::max<std::int64_t>({1, widths / static_cast<std::int64_t>(n), span / static_cast<std::int64_t>(2 * n) + 1});
  const auto column = [&](int x) { return static_cast<std::size_t>((x - minX) / width); };
  std::vector<std::vector<int>> columns(column(static_cast<int>(maxX)) + 1);

  std::vector<int> partners;
  for (const int index : order) {
    const Box& b = pool[static_cast<std::size_t>(index)];
    const std::size_t lo = column(b.bounds[0]), hi = column(b.bounds[2]);
    partners.clear();
    for (std::size_t k = lo; k <= hi; ++k) {
      std::vector<int>& open = columns[k];
      for (std::size_t i = 0; i < open.size();) {
        const int q = open[i];
        const Box& other = pool[static_cast<std::size_t>(q)];
        // Closed on y: its upper end came before this lower end.
        if (other.bounds[3] < b.bounds[1]) {
          // The last entry moves into slot i, so i stays put and that entry is tested next.
          open[i] = open.back();
          open.pop_back();
          continue;
        }
        ++i;
        // Each pair once: in the first column the two boxes share.
        if (k != std::max(lo, column(other.bounds[0]))) continue;
        // Sharing a column is not yet an overlap: at width 126, boxes 0..9 and 50..59 both lie in
        // column 0. On y, other opened no later than b and is still open.
        if (other.bounds[0] <= b.bounds[2] && b.bounds[0] <= other.bounds[2]) partners.push_back(q);
      }
    }
    // Column order and the removals above scramble the partners; descending rank puts the latest
    // opened first.
    std::sort(partners.begin(), partners.end(),
              [&rank](int a, int c) { return rank[static_cast<std::size_t>(a)] > rank[static_cast<std::size_t>(c)]; });
    for (const int q : partners) callback(userData, pool[static_cast<std::size_t>(q)].id, b.id);
    // Filed only after its own search, so that a box never meets itself.
    for (std::size_t k = lo; k <= hi; ++k) columns[k].push_back(index);
  }
}
