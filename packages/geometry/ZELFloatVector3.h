#pragma once
// A mesh vertex, normal or colour of the engine: three floats.

struct ZELFloatVector3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};
