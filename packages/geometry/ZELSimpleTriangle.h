#pragma once
// A mesh triangle: three vertex indices in the order that gives its outward
// orientation.

#include <cstdint>

struct ZELSimpleTriangle {
  std::int32_t v[3] = {0, 0, 0};

  constexpr ZELSimpleTriangle() = default;
  constexpr ZELSimpleTriangle(std::int32_t a, std::int32_t b, std::int32_t c) : v{a, b, c} {}

  constexpr std::int32_t& operator[](int i) { return v[i]; }
  constexpr std::int32_t operator[](int i) const { return v[i]; }
};
