#pragma once
// A 256 x 256 offscreen context for the GL view classes' tests, and read-back
// helpers.

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/GLTestSupport.h"

class CModelRenderer;
class CViewCamera;

inline constexpr int kViewFrameSize = 256;

class ViewRenderTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  CVGRenderer context;
};

// Level 0 of texture name: channels 3 (RGB) or 4 (RGBA), rows from texel
// row 0.
std::vector<std::uint8_t> ReadViewTexture(unsigned int name, int width, int height, int channels = 3);
// Clears the frame (black, depth on) and sets a 40-degree square
// perspective that holds the renderer's bounds, the headlight and the view
// of camera.
void BeginModelFrame(const CModelRenderer& renderer, const CViewCamera& camera);
// The frame as RGBA rows from the bottom.
std::vector<std::uint8_t> ReadViewFrame(int width = kViewFrameSize, int height = kViewFrameSize);
