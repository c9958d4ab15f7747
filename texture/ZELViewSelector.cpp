#include "texture/ZELViewSelector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <queue>
#include <utility>

#include "core/CVGException.h"
#include "core/Trace.h"

namespace {
double Dot(const ZELViewSelector::Direction& a, const ZELViewSelector::Direction& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
}  // namespace

ZELViewSelector::ZELViewSelector(const hvector<CVGPerspectiveCameraModel>& cameraList,
                                 const hvector<ZELSimpleTriangle>& triangles,
                                 const hvector<ZELFloatVector3>& vertices)
    : cameras(cameraList) {
  SetMeshDirections(vertices, triangles);
}

ZELViewSelector::ZELViewSelector(const hvector<int>& images, const hvector<CVGPerspectiveCameraModel>& cameraList)
    : cameras(cameraList) {
  for (const int k : images) {
    if (k < 0 || static_cast<std::size_t>(k) >= cameras.size()) throw CVGException("image without a camera");
    directions.push_back(Axis(k));
    weights.push_back(1.0);
  }
}

void ZELViewSelector::SetMeshDirections(const hvector<ZELFloatVector3>& vertices,
                                        const hvector<ZELSimpleTriangle>& triangles) {
  weights.assign(triangles.size(), 0.0);
  directions.assign(triangles.size(), Direction{0.0, 0.0, 0.0});
  const auto vertexCount = static_cast<long long>(vertices.size());
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    const ZELSimpleTriangle& t = triangles[i];
    bool valid = true;
    for (int c = 0; c < 3; ++c) valid = valid && t[c] >= 0 && t[c] < vertexCount;
    if (!valid) continue;
    const ZELFloatVector3& p0 = vertices[static_cast<std::size_t>(t[0])];
    const ZELFloatVector3& p1 = vertices[static_cast<std::size_t>(t[1])];
    const ZELFloatVector3& p2 = vertices[static_cast<std::size_t>(t[2])];
    const double a[3] = {double(p1.x) - double(p0.x), double(p1.y) - double(p0.y), double(p1.z) - double(p0.z)};
    const double b[3] = {double(p2.x) - double(p0.x), double(p2.y) - double(p0.y), double(p2.z) - double(p0.z)};
    Direction n{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double length = std::sqrt(Dot(n, n));
    weights[i] = length;
    if (length > 1e-20)
      for (double& x : n) x /= length;
    directions[i] = n;
  }
}

ZELViewSelector::Direction ZELViewSelector::Axis(int k) const {
  const auto& R = cameras[static_cast<std::size_t>(k)].Pose().Rotation();
  return Direction{R(2, 0), R(2, 1), R(2, 2)};
}

void ZELViewSelector::AddCamera(int k) {
  Trace("ADDING CAMERA %d", k);
  const Direction axis = Axis(k);
  for (std::size_t i = 0; i < directions.size(); ++i)
    coverage[i] = std::max(coverage[i], Dot(axis, directions[i]));
}

double ZELViewSelector::Gain(int b) const {
  const Direction axis = Axis(b);
  double gain = 0.0;
  for (std::size_t i = 0; i < directions.size(); ++i) {
    const double g = Dot(axis, directions[i]) - coverage[i];
    if (g > 0.0) gain += g * g * weights[i];
  }
  if (b == static_cast<long long>(cameras.size()) - 1) gain *= 1.25;
  return gain;
}

int ZELViewSelector::FindBestCamera(const std::vector<int>& candidates) const {
  int best = candidates.front();
  double bestGain = -1000000.0;
  for (const int b : candidates) {
    const double gain = Gain(b);
    if (gain > bestGain) {
      bestGain = gain;
      best = b;
    }
  }
  return best;
}

void ZELViewSelector::SelectViews(hvector<int>& images, hvector<double>& priorities) {
  for (const int k : std::as_const(images))
    if (k < 0 || static_cast<std::size_t>(k) >= cameras.size() || static_cast<std::size_t>(k) >= priorities.size())
      throw CVGException("image without a camera");

  coverage.assign(directions.size(), 0.0);
  std::vector<int> candidates;
  for (const int k : std::as_const(images)) {
    if (std::as_const(priorities)[static_cast<std::size_t>(k)] > 0.0)
      AddCamera(k);
    else
      candidates.push_back(k);
  }

  // The picks of FindBestCamera, one a round, without weighing every
  // candidate each round. Coverage only grows, so a candidate's gain never
  // grows from round to round (in floating point too: each term and each
  // partial sum can only stay or fall), and a gain weighed in an earlier
  // round bounds its gain now. The candidates wait ordered by their last
  // gain, the earlier in the list first on equal gains. The first is the
  // pick when its gain was weighed this round, or when, weighed again, it
  // still goes before the next: no other can beat it then, nor equal it
  // from earlier in the list.
  struct Waiting {
    double gain;
    std::size_t position;  // in the list
    int image;
    std::size_t round;  // when the gain was weighed
  };
  const auto later = [](const Waiting& a, const Waiting& b) {
    return a.gain != b.gain ? a.gain < b.gain : a.position > b.position;
  };
  // A gain that is no number never wins, as in FindBestCamera.
  const auto weigh = [this](int b) {
    const double gain = Gain(b);
    return std::isnan(gain) ? -std::numeric_limits<double>::infinity() : gain;
  };
  std::priority_queue<Waiting, std::vector<Waiting>, decltype(later)> waiting(later);
  for (std::size_t p = 0; p < candidates.size(); ++p)
    waiting.push({weigh(candidates[p]), p, candidates[p], 0});
  std::size_t round = 0;
  double rank = -1.0;
  while (!waiting.empty()) {
    Waiting first = waiting.top();
    waiting.pop();
    if (first.round != round) {
      first.gain = weigh(first.image);
      first.round = round;
      if (!waiting.empty() && later(first, waiting.top())) {
        waiting.push(first);
        continue;
      }
    }
    priorities[static_cast<std::size_t>(first.image)] = rank;
    rank -= 1.0;
    AddCamera(first.image);
    ++round;
  }
}

std::unique_ptr<ZELTextureViewSelector> ZELViewSelectorFactory::MakeSelector(
    const hvector<CVGPerspectiveCameraModel>& cameras, const hvector<ZELSimpleTriangle>& triangles,
    const hvector<ZELFloatVector3>& vertices) {
  return std::make_unique<ZELViewSelector>(cameras, triangles, vertices);
}

std::unique_ptr<ZELTextureViewSelector> ZELViewSelectorFactory::MakeSelector(
    const hvector<int>& images, const hvector<CVGPerspectiveCameraModel>& cameras) {
  return std::make_unique<ZELViewSelector>(images, cameras);
}
