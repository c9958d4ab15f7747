#pragma once
// Rendered photographs of the mat located through the engine, and their
// checks against the renderer's truth.

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/CameraInfoFixtures.h"
#include "cameras/CVGCameraModel.h"
#include "core/CVGHandle.h"
#include "engine/ZEL.h"
#include "tests/support/MatFixture.h"

namespace renderedmat {

// A private folder removed with its contents at the end.
using ScratchDir = camerainfo_test::TempDir;

struct Located {
  bool solved = false;
  std::string error;
  CVGPerspectiveCameraModel camera;
  double rating = 0;
  hvector<CVGPoint2D> pixels;
  hvector<CVGPoint3D> points;
  int width = 0, height = 0;  // of the photograph the engine worked on
};

// Locates the engine's current image (already loaded) with the generator
// seeded with 1.
Located LocateCurrent(ZEL& engine);

// The render's pixels set straight as the current photograph of a new
// engine, after a JPEG round trip of the given quality when it is above 0.
Located LocatePixels(const matfixture::Render& render, const matfixture::Scene& scene, int jpegQuality);

// A photograph file added to a new engine (prepared first by prepare) and
// loaded by it, so with its working copy and lens correction, then located.
Located LocateFile(const std::filesystem::path& file, const std::function<void(ZEL&)>& prepare = {});

// How the located photograph relates to the render: its pixel of the
// render's (u, v) is (sx u + ox, sy v + oy), and fx is its true focal length
// in pixels.
struct Frame {
  double sx = 1, sy = 1, fx = 0, ox = 0, oy = 0;
};
Frame RenderFrame(const matfixture::Truth& truth);

// The located pairs against the dots they name. A pair is wrong when its mat
// point is no printed dot or its pixel lies 2 px or more from that dot's disc
// centroid; wrongGroups holds the groups such pairs name (0: none). The right
// pairs are kept apart; seen marks the dots they found and centreRms is
// their distance from the disc centroids.
struct PairCheck {
  std::vector<std::string> wrong;
  std::set<int> wrongGroups;
  hvector<CVGPoint2D> rightPixels;
  hvector<CVGPoint3D> rightPoints;
  std::vector<bool> seen;
  double centreRms = 0;
};
PairCheck CheckPairs(const hvector<CVGPoint2D>& pixels, const hvector<CVGPoint3D>& points,
                     const matfixture::Truth& truth, const Frame& frame);

// Groups whose four dots are visible and each over twice the smallest blob
// of a width x height photograph, yet not all found.
std::vector<int> MissedGroups(const matfixture::Truth& truth, const std::vector<bool>& seen, int width, int height,
                              const Frame& frame);

// Reprojection RMS of the pairs (pixels); focal and camera-centre errors
// (relative, the centre's over its distance from the mat's centre); rotation
// error (degrees).
struct Errors {
  double reprojection = 0, focal = 0, centre = 0, rotation = 0;
};
Errors CameraErrors(const CVGPerspectiveCameraModel& camera, const hvector<CVGPoint2D>& pixels,
                    const hvector<CVGPoint3D>& points, const matfixture::Truth& truth, const Frame& frame);

// The bounds of a clean and of a degraded photograph.
struct Bounds {
  double centreRms, reprojection, focal, centre, rotation;
};
inline constexpr Bounds kClean{0.15, 0.3, 0.01, 0.01, 0.1};
inline constexpr Bounds kDegraded{0.35, 0.5, 0.025, 0.025, 0.25};

}  // namespace renderedmat
