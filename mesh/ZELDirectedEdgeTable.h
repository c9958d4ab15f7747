#pragma once
// The directed edges of a triangle list, each with an owner (the triangle
// and corner that hold it, or two other numbers the user keeps there): an
// open-addressed hash table (linear probing, erasure by shifting the
// following entries back), so that many look-ups and insertions allocate
// nothing per edge.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/ZELVertexPair.h"

class ZELDirectedEdgeTable {
public:
  struct Owner {
    int triangle;
    int corner;
  };

  // Adds the edge unless the table holds it already (the first owner
  // stays); whether it was added. Throws CVGException for the edge (-1, -1),
  // which marks a free slot.
  bool insert(ZELVertexPair edge, Owner owner);
  // The edge's owner, or null.
  const Owner* find(ZELVertexPair edge) const noexcept;
  std::size_t count(ZELVertexPair edge) const noexcept { return find(edge) != nullptr ? 1 : 0; }
  // Throws CVGException "no such edge" when the table does not hold it.
  const Owner& at(ZELVertexPair edge) const;
  void erase(ZELVertexPair edge) noexcept;
  std::size_t size() const noexcept { return used; }
  bool empty() const noexcept { return used == 0; }
  void clear() noexcept;
  // Room for n edges without growing.
  void reserve(std::size_t n);

private:
  struct Slot {
    std::uint64_t key;
    Owner owner;
  };
  static constexpr std::uint64_t Free = ~std::uint64_t(0);
  static std::uint64_t Key(ZELVertexPair edge) noexcept {
    return (std::uint64_t(std::uint32_t(edge.first)) << 32) | std::uint32_t(edge.second);
  }
  std::size_t Home(std::uint64_t key) const noexcept {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift);
  }
  std::size_t Locate(std::uint64_t key) const noexcept;  // its slot, or the free slot where it would go
  void Grow(std::size_t count);  // to at least count slots

  std::vector<Slot> slots;
  std::size_t used = 0;
  int shift = 64;
};
