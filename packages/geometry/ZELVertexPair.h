#pragma once
// The key of edge containers: two vertex indices. Built directed (the two
// indices in the order given) or undirected (stored as smaller, larger).
// Ordered by first, then second.

#include <compare>
#include <cstdint>

struct ZELVertexPair {
  std::int32_t first = 0;
  std::int32_t second = 0;

  constexpr ZELVertexPair() = default;
  // With sorted set the pair is stored as (min, max), otherwise as (a, b).
  constexpr ZELVertexPair(std::int32_t a, std::int32_t b, bool sorted)
      : first(sorted && b < a ? b : a), second(sorted && b < a ? a : b) {}

  friend constexpr auto operator<=>(const ZELVertexPair&, const ZELVertexPair&) = default;
  friend constexpr bool operator==(const ZELVertexPair&, const ZELVertexPair&) = default;
};
