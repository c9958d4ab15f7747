/*
 * Makes a small RGB picture of the open document for the waiting dialog. The active layer's
 * channels are sorted by colour, the document's rectangle is fitted into the given area, and the
 * host then scales each channel straight into the interleaved picture.
 */
#include "plugin/Preview.h"

#include <cstdio>

namespace tavo::plugin {

Rect FitRect(const Rect& source, const Rect& target) {
  const double hs = source.Height(), ws = source.Width();
  const double ht = target.Height(), wt = target.Width();
  if (hs <= 0 || ws <= 0 || ht <= 0 || wt <= 0) return {target.left, target.top, target.left, target.top};
  // The larger ratio wins, so both sides fit. A 4000 x 3000 document in {16, 0, 526, 320} has
  // ratios 9.375 and about 7.84; dividing by 9.375 gives 426 x 320, placed at left 16 + 84 / 2 =
  // 58.
  const double s = hs / ht > ws / wt ? hs / ht : ws / wt;
  const int width = static_cast<int>(ws / s);
  const int height = static_cast<int>(hs / s);
  const int left = target.left + (target.Width() - width) / 2;
  const int top = target.top + (target.Height() - height) / 2;
  return {left, top, left + width, top + height};
}

std::optional<RgbImage> BuildPreviewImage(Host& host, const Rect& area) {
  HostChannel* rgb[3] = {nullptr, nullptr, nullptr};
  for (HostChannel* channel : host.TargetChannels()) {
    if (channel == nullptr) continue;
    if (channel->Depth() != 8) std::fputs("Expected 8-bit channels.\n", stderr);
    const int type = channel->Type();
    if (type >= kRedChannel && type <= kBlueChannel && channel->Readable()) rgb[type - kRedChannel] = channel;
  }
  if (rgb[0] == nullptr || rgb[1] == nullptr || rgb[2] == nullptr) return std::nullopt;

  const Rect document = host.DocumentBounds();
  const Rect fitted = FitRect(document, area);
  // A very narrow document can truncate to zero samples on one side: 10000 x 1 in a 510 x 320 area
  // has height 0.
  if (fitted.Width() <= 0 || fitted.Height() <= 0) return std::nullopt;
  RgbImage image;
  image.width = fitted.Width();
  image.height = fitted.Height();
  image.pixels.assign(static_cast<std::size_t>(image.width) * image.height * 3, 255);
  for (int c = 0; c < 3; ++c) {
    // Each channel starts at its own byte of the first pixel and steps three bytes, so the three
    // reads fill one buffer without overlapping.
    const SampleBuffer out{image.pixels.data() + c, 3, static_cast<std::ptrdiff_t>(image.width) * 3};
    if (!rgb[c]->ReadScaled(document, image.width, image.height, out))
      std::fputs("Didn't expect an error here.\n", stderr);
  }
  return image;
}

}  // namespace tavo::plugin
