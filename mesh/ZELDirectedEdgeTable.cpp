/*
 * A hash table from directed edges to owners, using open addressing with linear probing over a
 * power-of-two number of slots. Insertion keeps it at most half full, so a probe always meets a
 * free slot and ends. Growing and erasing move entries, so a pointer from find does not outlast
 * them.
 */
#include "mesh/ZELDirectedEdgeTable.h"

#include "core/CVGException.h"

std::size_t ZELDirectedEdgeTable::Locate(std::uint64_t key) const noexcept {
  const std::size_t mask = slots.size() - 1;
  std::size_t i = Home(key);
  while (slots[i].key != key && slots[i].key != Free) i = (i + 1) & mask;
  return i;
}

void ZELDirectedEdgeTable::Grow(std::size_t count) {
  std::size_t size = 16;
  int bits = 4;
  while (size < count) {
    size *= 2;
    ++bits;
  }
  // The new array and shift must both be in place before reinsertion, since Locate probes the
  // current slots.
  std::vector<Slot> old(size, Slot{Free, {0, 0}});
  old.swap(slots);
  shift = 64 - bits;
  for (const Slot& slot : old)
    if (slot.key != Free) slots[Locate(slot.key)] = slot;
}

void ZELDirectedEdgeTable::reserve(std::size_t n) {
  // At most half full.
  if (2 * n > slots.size()) Grow(2 * n);
}

bool ZELDirectedEdgeTable::insert(ZELVertexPair edge, Owner owner) {
  const std::uint64_t key = Key(edge);
  if (key == Free) throw CVGException("edge (-1, -1) in the edge table");
  // Grows before locating, or the slot reference would dangle. With 8 of 16 slots used, a ninth
  // edge asks for 18 and gets 32.
  if (2 * (used + 1) > slots.size()) Grow(2 * (used + 1));
  Slot& slot = slots[Locate(key)];
  // A duplicate keeps its first owner.
  if (slot.key == key) return false;
  slot = {key, owner};
  ++used;
  return true;
}

const ZELDirectedEdgeTable::Owner* ZELDirectedEdgeTable::find(ZELVertexPair edge) const noexcept {
  // Also covers a table without slots, where the mask would wrap.
  if (used == 0) return nullptr;
  const Slot& slot = slots[Locate(Key(edge))];
  return slot.key == Free ? nullptr : &slot.owner;
}

const ZELDirectedEdgeTable::Owner& ZELDirectedEdgeTable::at(ZELVertexPair edge) const {
  const Owner* owner = find(edge);
  if (owner == nullptr) throw CVGException("no such edge");
  return *owner;
}

void ZELDirectedEdgeTable::erase(ZELVertexPair edge) noexcept {
  if (used == 0) return;
  const std::uint64_t key = Key(edge);
  std::size_t hole = Locate(key);
  if (slots[hole].key == Free) return;
  --used;
  // Entries after the hole that could not sit at or before their home slot
  // move back into it, so that no search stops early at the hole.
  const std::size_t mask = slots.size() - 1;
  for (std::size_t j = (hole + 1) & mask; slots[j].key != Free; j = (j + 1) & mask) {
    const std::size_t home = Home(slots[j].key);
    // Stays when its home lies cyclically in (hole, j].
    const bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (stays) continue;
    slots[hole] = slots[j];
    hole = j;
  }
  slots[hole].key = Free;
}

void ZELDirectedEdgeTable::clear() noexcept {
  for (Slot& slot : slots) slot.key = Free;
  used = 0;
}
