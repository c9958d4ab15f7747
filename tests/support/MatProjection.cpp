/*
 * Builds synthetic blob lists of the mat with known answers, by projecting dot centres through a
 * pinhole camera instead of rendering pixels. ProjectMat turns a pose into a camera, scales its
 * distance until the unit circle fills the wanted share of the frame, then adds jittered dots and
 * distractors, sorts them and records the complete groups. Blobs, sources and group indices must
 * stay in step, so RemoveBlobs rewrites all three together. Random draws come from a generator
 * seeded by the caller, so changing their number or order changes the result for a given seed.
 */
#include "tests/support/MatProjection.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace {

struct Camera {
  CVGVector3 centre, right, down, forward;
  double focal, cx, cy;

  // False behind the camera.
  bool Project(const CVGVector3& p, CVGPoint2D& out) const {
    const CVGVector3 v = p - centre;
    const double z = v.Dot(forward);
    // Depth is measured along the viewing direction; at zero or less the point has no image and
    // out keeps its old value.
    if (z <= 0) return false;
    out = CVGPoint2D(cx + focal * v.Dot(right) / z, cy + focal * v.Dot(down) / z);
    return true;
  }
};

Camera MakeCamera(const MatPose& pose, double distance, int width, int height) {
  Camera c;
  const double ce = std::cos(pose.elevation), se = std::sin(pose.elevation);
  const CVGVector3 target(pose.targetX, pose.targetY, 0);
  c.centre = target + distance * CVGVector3(ce * std::cos(pose.azimuth),
                                            ce * std::sin(pose.azimuth), se);
  c.forward = (target - c.centre) / (target - c.centre).Length();
  // The view must not be vertical: at 90 degrees of elevation this product is zero and has no
  // direction to normalise.
  CVGVector3 right = Cross(c.forward, CVGVector3(0, 0, 1));
  right /= right.Length();
  const CVGVector3 down = Cross(c.forward, right);
  const double cr = std::cos(pose.roll), sr = std::sin(pose.roll);
  // Roll turns the two image axes together, so they stay perpendicular and of unit length.
  c.right = cr * right + sr * down;
  c.down = cr * down - sr * right;
  c.focal = pose.focal;
  c.cx = width / 2.0;
  c.cy = height / 2.0;
  return c;
}

// The largest share of the frame's width or height that the unit circle's
// image spans.
double Fill(const Camera& camera, int width, int height) {
  double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
  for (int i = 0; i < 128; ++i) {
    const double a = i * 2 * std::numbers::pi / 128;
    CVGPoint2D p;
    // One point behind the camera gives a huge share, which makes ProjectMat's distance loop back
    // away.
    if (!camera.Project(CVGVector3(std::cos(a), std::sin(a), 0), p)) return 1e9;
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  return std::max((x1 - x0) / width, (y1 - y0) / height);
}

// The lens is the overlap of two equal discs centred h to either side of the midpoint, so there it
// reaches r - h = 0.125 length + grow each way: 12 pixels for length 80 and grow 2. The points a
// and d must differ.
bool InLensOf(const CVGPoint2D& a, const CVGPoint2D& d, const CVGPoint2D& p, double grow) {
  const double length = (d - a).Length();
  CVGVector2 n(-(d.y - a.y) / length, (d.x - a.x) / length);
  const CVGPoint2D m((a.x + d.x) / 2, (a.y + d.y) / 2);
  const double h = MatLensFactor * length, r = 0.125 * length + h + grow;
  return (p - (m + h * n)).Length() < r && (p - (m - h * n)).Length() < r;
}

}  // namespace

MatLayout PrintedMatLayout() {
  // The step e is about 0.1222, putting a group's four dots at radii of about 0.878, 0.756, 0.633
  // and 0.511.
  const float e = (1 - 0.3888f) / 5;
  return MatLayout{static_cast<double>(1 - e), static_cast<double>(e)};
}

ProjectedMat ProjectMat(const MatLayout& layout, const MatPose& pose, double noise,
                        int distractors, std::uint64_t seed) {
  ProjectedMat mat;
  double distance = 5.0;
  // The image's span varies roughly as one over the distance, so scaling by actual over wanted
  // share closes in quickly: a share of 0.3 where 0.6 is wanted halves the distance. Perspective
  // makes this inexact, hence the repeats.
  for (int i = 0; i < 6; ++i)
    distance *= Fill(MakeCamera(pose, distance, mat.width, mat.height), mat.width, mat.height) /
                pose.fill;
  const Camera camera = MakeCamera(pose, distance, mat.width, mat.height);
  camera.Project(CVGVector3(0, 0, 0), mat.centre);

  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto jitter = [&] {
    // The square root spreads the jitter evenly over the disc's area instead of crowding its
    // centre.
    const double r = noise * std::sqrt(unit(random)), a = 2 * std::numbers::pi * unit(random);
    return CVGVector2(r * std::cos(a), r * std::sin(a));
  };
  // A blob touching the frame's border is lost.
  auto inFrame = [&](const CVGPoint2D& p) {
    return p.x >= 3 && p.y >= 3 && p.x <= mat.width - 4 && p.y <= mat.height - 4;
  };

  struct Dot {
    CVGPoint2D centre;
    int source;
  };
  std::vector<Dot> dots;
  std::vector<std::array<CVGPoint2D, 4>> groups;  // every group's dots, seen or not
  for (int group = 1; group <= 15; ++group) {
    const double angle = (group - 0.5) * 2 * std::numbers::pi / 15;
    std::array<CVGPoint2D, 4> image;
    bool inFront = true;
    for (int k = 0; k < 4; ++k) {
      const double r = layout.outerRadius - k * layout.spacing;
      CVGPoint2D& p = image[static_cast<std::size_t>(k)];
      // Project comes first in the condition so that it still runs, and fills p, after an earlier
      // dot of the group has failed.
      inFront = camera.Project(CVGVector3(r * std::cos(angle), r * std::sin(angle), 0), p) &&
                inFront;
      p = CVGPoint2D(p + jitter());
      // The source packs group and position: group 3, k = 2 gives 10, unpacked below as 10 / 4 = 2
      // and 10 % 4 = 2.
      if (inFrame(p)) dots.push_back({p, (group - 1) * 4 + k});
    }
    if (inFront) groups.push_back(image);
  }

  // A distractor stays out of the lens of every pair of one group's dots, and
  // off the group's line near the group, where it could stand in for a dot.
  auto clear = [&](const CVGPoint2D& p) {
    for (const auto& g : groups) {
      for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b)
          if (InLensOf(g[static_cast<std::size_t>(a)], g[static_cast<std::size_t>(b)], p, 2.0))
            return false;
      const double length = (g[3] - g[0]).Length();
      const CVGVector2 dir = (g[3] - g[0]) / length;
      const CVGVector2 offset = p - g[0];
      const double along = offset.Dot(dir), across = std::fabs(Cross(dir, offset));
      // The barred strip is 10 pixels to each side and runs 1.5 group lengths past both end dots.
      if (across < 10 && along > -1.5 * length && along < 2.5 * length) return false;
    }
    // Accepted distractors are in dots too, so they also keep their distance from each other.
    for (const Dot& d : dots)
      if ((d.centre - p).Length() <= 4) return false;
    return true;
  };
  std::uniform_real_distribution<double> x(3, mat.width - 4), y(3, mat.height - 4);
  // The cap on tries ends the loop in a crowded frame, possibly with fewer distractors than asked
  // for.
  for (int placed = 0, tries = 0; placed < distractors && tries < 100 * distractors; ++tries) {
    const CVGPoint2D p(x(random), y(random));
    if (!clear(p)) continue;
    dots.push_back({p, -1});
    ++placed;
  }

  // Row order of the centres, as a blob finder numbers blobs.
  std::sort(dots.begin(), dots.end(), [](const Dot& a, const Dot& b) {
    return a.centre.y != b.centre.y ? a.centre.y < b.centre.y : a.centre.x < b.centre.x;
  });
  // Filled only after the sort, since these are final blob indices; -1 marks a dot out of frame,
  // and a group lacking any dot is left out.
  std::vector<std::array<int, 4>> byGroup(15, {-1, -1, -1, -1});
  for (std::size_t i = 0; i < dots.size(); ++i) {
    mat.blobs.push_back(MatBlob{dots[i].centre, 10});
    mat.source.push_back(dots[i].source);
    if (dots[i].source >= 0)
      byGroup[static_cast<std::size_t>(dots[i].source / 4)][static_cast<std::size_t>(
          dots[i].source % 4)] = static_cast<int>(i);
  }
  for (const auto& g : byGroup)
    if (std::all_of(g.begin(), g.end(), [](int i) { return i >= 0; }))
      mat.visibleGroups.push_back(g);
  return mat;
}

void RemoveBlobs(ProjectedMat& mat, std::vector<int> indices) {
  // Sorted, unique indices let one cursor walk the blobs in step; a repeated index would stall it.
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  std::vector<int> newIndex(mat.blobs.size(), -1);
  std::vector<MatBlob> blobs;
  std::vector<int> source;
  for (std::size_t k = 0, r = 0; k < mat.blobs.size(); ++k) {
    if (r < indices.size() && indices[r] == static_cast<int>(k)) {
      ++r;
      continue;
    }
    // Removing blob 1 of four gives the new indices 0, -1, 1, 2.
    newIndex[k] = static_cast<int>(blobs.size());
    blobs.push_back(mat.blobs[k]);
    source.push_back(mat.source[k]);
  }
  std::vector<std::array<int, 4>> groups;
  for (const auto& g : mat.visibleGroups) {
    std::array<int, 4> renamed;
    bool kept = true;
    for (std::size_t k = 0; k < 4; ++k) {
      renamed[k] = newIndex[static_cast<std::size_t>(g[k])];
      kept = kept && renamed[k] >= 0;
    }
    // Losing one dot drops the whole group, though its other blobs stay in the list.
    if (kept) groups.push_back(renamed);
  }
  mat.blobs = std::move(blobs);
  mat.source = std::move(source);
  mat.visibleGroups = std::move(groups);
}

MatPose RandomMatPose(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double degree = std::numbers::pi / 180;
  MatPose pose{};
  pose.azimuth = 360 * degree * unit(random);
  // Elevation runs from 20 to 85 degrees, stored in radians, and stays short of the vertical that
  // MakeCamera cannot handle.
  pose.elevation = (20 + 65 * unit(random)) * degree;
  pose.roll = (unit(random) - 0.5) * 20 * degree;
  pose.fill = 0.4 + 0.5 * unit(random);
  pose.focal = 1200 + 2400 * unit(random);
  // The target lies up to 0.7 from the mat's centre, so the camera often looks off centre.
  const double shift = 0.7 * unit(random), direction = 2 * std::numbers::pi * unit(random);
  pose.targetX = shift * std::cos(direction);
  pose.targetY = shift * std::sin(direction);
  return pose;
}
