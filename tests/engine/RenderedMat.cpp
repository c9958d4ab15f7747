// Rendered photographs of the mat located through the engine, and their
// checks against the renderer's truth.

#include "RenderedMat.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/CVGRandom.h"
#include "imaging/CVGImageIO.h"

namespace renderedmat {

// The results come from the entries at currentImageIndex, which must already exist. A
// std::exception from the solve ends up as text in error with solved still false; solved turns
// true just before the copies, once CalculateCameraLocation has returned.
Located LocateCurrent(ZEL& engine) {
  ZELPrivateData& d = engine.Data();
  Located out;
  out.width = d.currentImage.Width();
  out.height = d.currentImage.Height();
  const auto at = static_cast<std::size_t>(d.currentImageIndex);
  // Reseeding here makes the solve independent of earlier draws; it also restarts the generator
  // for the caller.
  CVGRandom::Seed(1);
  try {
    engine.CalculateCameraLocation();
    out.solved = true;
    out.camera = d.cameras[at];
    out.rating = d.weights[at];
    out.pixels = d.patternImagePoints[at];
    out.points = d.patternMatPoints[at];
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  return out;
}

Located LocatePixels(const matfixture::Render& render, const matfixture::Scene& scene, int jpegQuality) {
  ZEL engine;
  ZELPrivateData& d = engine.Data();
  engine.AddImage("");
  if (jpegQuality > 0) {
    // The folder goes when this block ends, so the file is written and loaded back inside it.
    const ScratchDir dir;
    const std::filesystem::path file = dir.File("photograph.jpg");
    matfixture::WriteImage(render, scene, file, jpegQuality);
    d.currentImage = ZELPrivateData::RGBImage(CVGImageIO::Load(file.string()));
  } else {
    d.currentImage = ZELPrivateData::RGBImage(render.image);
  }
  d.currentImageIndex = 0;
  return LocateCurrent(engine);
}

Located LocateFile(const std::filesystem::path& file, const std::function<void(ZEL&)>& prepare) {
  ZEL engine;
  // Calling an empty std::function throws, so the default is skipped.
  if (prepare) prepare(engine);
  engine.AddImage(file.string().c_str());
  engine.LoadImage(0);
  return LocateCurrent(engine);
}

Frame RenderFrame(const matfixture::Truth& truth) { return Frame{1, 1, truth.camera.fx, 0, 0}; }

// pixels and points run in parallel, one pair per index. Each pair ends either in wrong or in the
// right lists, and only right pairs enter the RMS.
PairCheck CheckPairs(const hvector<CVGPoint2D>& pixels, const hvector<CVGPoint3D>& points,
                     const matfixture::Truth& truth, const Frame& frame) {
  PairCheck out;
  out.seen.assign(truth.dots.size(), false);
  double sum = 0;
  for (std::size_t k = 0; k < points.size(); ++k) {
    const CVGPoint3D& X = points[k];
    const CVGPoint2D& u = pixels[k];
    const auto dot = std::find_if(truth.dots.begin(), truth.dots.end(), [&](const matfixture::DotTruth& t) {
      return std::fabs(t.matX - X.x) < 1e-5 && std::fabs(t.matY - X.y) < 1e-5;
    });
    if (dot == truth.dots.end()) {
      out.wrong.push_back("no printed dot at (" + std::to_string(X.x) + ", " + std::to_string(X.y) + ")");
      out.wrongGroups.insert(0);
      continue;
    }
    const double dx = dot->discCentroid[0] * frame.sx + frame.ox - u.x;
    const double dy = dot->discCentroid[1] * frame.sy + frame.oy - u.y;
    // Negated so that a NaN distance counts as wrong too.
    if (!(std::hypot(dx, dy) < 2.0)) {
      out.wrong.push_back("group " + std::to_string(dot->group) + " ring " + std::to_string(dot->ring) +
                          " named at (" + std::to_string(u.x) + ", " + std::to_string(u.y) + ")");
      out.wrongGroups.insert(dot->group);
      continue;
    }
    sum += dx * dx + dy * dy;
    out.rightPixels.push_back(u);
    out.rightPoints.push_back(X);
    out.seen[static_cast<std::size_t>(dot - truth.dots.begin())] = true;
  }
  const std::size_t n = out.rightPoints.size();
  // With no right pair the RMS is 0, which by itself looks like a perfect match.
  out.centreRms = n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
  return out;
}

std::vector<int> MissedGroups(const matfixture::Truth& truth, const std::vector<bool>& seen, int width, int height,
                              const Frame& frame) {
  // For 1600 x 1200 this is 25 * 1200 / 1024 = 29.3, cut to 29, so a dot must cover more than 58
  // pixels below.
  const int minimumBlob = static_cast<int>(25.0 * std::min(width, height) / 1024);
  std::vector<int> missed;
  // A group with no dots in the truth keeps both flags true and is not reported.
  for (int group = 1; group <= 15; ++group) {
    bool clear = true, found = true;
    for (std::size_t k = 0; k < truth.dots.size(); ++k) {
      const matfixture::DotTruth& t = truth.dots[k];
      if (t.group != group) continue;
      // The area is in render pixels; with sx = sy = 0.5 an area of 240 becomes 60.
      clear = clear && t.visible && t.area * frame.sx * frame.sy > 2 * minimumBlob;
      found = found && seen[k];
    }
    if (clear && !found) missed.push_back(group);
  }
  return missed;
}

Errors CameraErrors(const CVGPerspectiveCameraModel& camera, const hvector<CVGPoint2D>& pixels,
                    const hvector<CVGPoint3D>& points, const matfixture::Truth& truth, const Frame& frame) {
  Errors out;
  double sum = 0;
  for (std::size_t k = 0; k < points.size(); ++k) sum += camera.SquaredProjectionError(points[k], pixels[k]);
  out.reprojection = points.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(points.size()));
  out.focal = std::fabs(camera.Intrinsics().Fx() / frame.fx - 1);
  const CVGPoint3D c = camera.CameraCentre();
  const auto& C = truth.cameraCentre;
  out.centre = std::hypot(c.x - C[0], c.y - C[1], c.z - C[2]) / std::hypot(C[0], C[1], C[2]);
  const CVGFixedSizeMatrix<3, 3> R = camera.Pose().Rotation();
  // The sum of elementwise products is the trace of R times the transposed true rotation, equal to
  // 1 + 2 cos(angle): 3 gives 0 degrees, 1 gives 90. Rounding can push the cosine just past 1,
  // where acos would give NaN, hence the clamp.
  double trace = 0;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) trace += R(i, k) * truth.camera.R[static_cast<std::size_t>(3 * i + k)];
  out.rotation = std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180 / std::numbers::pi;
  return out;
}

}  // namespace renderedmat
