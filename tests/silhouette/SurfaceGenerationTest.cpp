// Surface generation and its vertex-list helpers.

#include <gtest/gtest.h>

#include <array>

#include "engine/ZELPrivateData.h"

namespace {

hvector<ZELFloatVector3> Vertices(std::initializer_list<ZELFloatVector3> list) {
  hvector<ZELFloatVector3> out;
  for (const ZELFloatVector3& v : list) out.push_back(v);
  return out;
}

TEST(VertexHelpers, BoundsCentreIsTheMidpointOfTheExtremes) {
  // The extremes sit on different vertices, the first vertex on none of them.
  const hvector<ZELFloatVector3> vertices =
      Vertices({{0.5f, 0.5f, 0.5f}, {-2.0f, 3.0f, 1.0f}, {4.0f, -1.0f, 0.0f}, {1.0f, 0.0f, 7.0f}});
  const std::array<double, 3> centre = GetVertexBoundsCentre(vertices);
  EXPECT_DOUBLE_EQ(centre[0], 1.0);
  EXPECT_DOUBLE_EQ(centre[1], 1.0);
  EXPECT_DOUBLE_EQ(centre[2], 3.5);
  const std::array<double, 3> single = GetVertexBoundsCentre(Vertices({{1.0f, -2.0f, 3.0f}}));
  EXPECT_EQ(single, (std::array<double, 3>{1.0, -2.0, 3.0}));
}

TEST(VertexHelpers, ScaleVerticesLeavesSharingCopiesAlone) {
  hvector<ZELFloatVector3> vertices = Vertices({{1.0f, -2.0f, 0.25f}, {0.0f, 3.0f, -4.0f}});
  const hvector<ZELFloatVector3> shared = vertices;
  ScaleVertices(vertices, 2.5);
  EXPECT_FALSE(vertices.SharesBodyWith(shared));
  const float expected[2][3] = {{2.5f, -5.0f, 0.625f}, {0.0f, 7.5f, -10.0f}};
  for (std::size_t i = 0; i < 2; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(std::as_const(vertices)[i][k], expected[i][k]);
  EXPECT_FLOAT_EQ(shared[0][1], -2.0f);
  EXPECT_FLOAT_EQ(shared[1][2], -4.0f);
}

TEST(VertexHelpers, PositiveDeterminant) {
  struct Case {
    const char* what;
    std::array<double, 9> m;
    bool positive;
  };
  const Case cases[] = {
      {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, true},
      {"rotation about z", {0, -1, 0, 1, 0, 0, 0, 0, 1}, true},
      {"mirror", {1, 0, 0, 0, -1, 0, 0, 0, 1}, false},
      {"point reflection", {-1, 0, 0, 0, -1, 0, 0, 0, -1}, false},
      {"singular", {1, 2, 3, 2, 4, 6, 0, 0, 1}, false},
      // det = 1*(5*10-6*8) - 2*(4*10-6*7) + 3*(4*8-5*7) = 2 + 4 - 9 = -3
      {"full, negative", {1, 2, 3, 4, 5, 6, 7, 8, 10}, false},
      // rows swapped once more: det = +3
      {"full, positive", {4, 5, 6, 1, 2, 3, 7, 8, 10}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(HasPositiveDeterminant(c.m.data()), c.positive) << c.what;
}

}  // namespace
