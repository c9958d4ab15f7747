// One mouse-move step of the mask painting brush on a 4000 x 3000 mask: the
// swept brush as row spans, the spans written through the project image
// item, and the touched rectangle drawn again into the 24-bit bitmap. Round
// brushes of size 20 and 128 at zoom 1 (a 16-pixel mouse step is 16 image
// pixels) and at zoom 1/8 (128 image pixels). Beside it: the same swept
// pixels written one by one with SetMaskPixel, and, with OpenCV (bench
// only), cv::line of the same thickness with round caps. Median processor
// time per step.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "BenchTiming.h"
#include "app/document/ZELProjectImage.h"
#include "engine/ZELPrivateData.h"
#include "imaging/CDIBSection.h"
#include "views/PaintGeometry.h"

#ifdef TAVO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

class QuietOwner : public CZELProjectImageOwner {
public:
  void SetModifiedFlag(bool) override {}
  void UpdateAllViews(const void*, int, CZELProjectImage*) override {}
  void GetProjectImageSize(int& w, int& h) override { w = h = 0; }
  bool CalculateCameras(const std::vector<CZELProjectImage*>&) override { return true; }
  bool MakeImageCurrent(CZELProjectImage*) override { return true; }
};

constexpr int kW = 4000, kH = 3000;
constexpr int kSteps = 64;

// The mouse path: kSteps segments of `step` image pixels to the right and a
// little down, wrapping inside the image; paint and unpaint alternate by
// pass so that every step changes pixels.
paint::Point PathPoint(int i, int step) {
  const int x = 300 + (i * step) % (kW - 600);
  const int y = 300 + (i * step / 3) % (kH - 600);
  return {x, y};
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::AnswerHelp(argc, argv,
                        "usage: mask_paint\nTimes one mouse-move step of the mask brush (row spans, mask write, "
                        "drawing the touched rectangle) on a 4000 x 3000 mask for brush sizes 20 and 128 at zoom 1 "
                        "and 1/8, beside per-pixel writes and cv::line; prints median processor milliseconds per "
                        "step as JSON.\n"))
    return 0;
  ZEL engine;
  engine.AddImage("/bench/photo.png");
  ZELPrivateData& d = engine.Data();
  d.currentImage = ZELPrivateData::RGBImage(kW, kH);
  d.currentImageIndex = 0;
  d.currentMask = ZELPrivateData::MaskImage(kW, kH);
  QuietOwner owner;
  CZELProjectImage item(&owner, &engine, 0);
  item.UpdateSizeFromCurrentImage();
  std::uint8_t* mask = item.GetOrCreateMask();
  std::memset(mask, 0, static_cast<std::size_t>(kW) * kH);
  std::uint8_t* pixels = nullptr;
  int pw = 0, ph = 0;
  engine.GetCurrentImageBuffer(pixels, pw, ph);
  for (std::size_t i = 0; i < static_cast<std::size_t>(kW) * kH * 3; ++i) pixels[i] = static_cast<std::uint8_t>(i * 31);
  CDIBSection dib;
  dib.Create(kW, kH, 24);
  RenderDisplayPixels(pixels, mask, kW, kH, 0, 0x0000FF, kMaskTransparent, {0, 0, kW, kH}, dib.Bits(), dib.Stride(),
                      kW, kH);

  std::printf("{\n  \"units\": \"median processor milliseconds per mouse-move step (16 screen pixels)\",\n");
  std::printf("  \"legend\": \"step: spans, mask write and drawing the touched rectangle; per_pixel_step: the same "
              "with SetMaskPixel for each pixel; opencv_line: cv::line of width 2r - 1, mask only\",\n");
  std::printf("  \"mask\": \"4000 x 3000, round brush, transparent display\",\n");
  bool first = true;
  for (const int size : {20, 128})
    for (const int eighths : {8, 1}) {
      const int step = 16 * 8 / eighths;  // image pixels per 16 screen pixels
      const std::vector<std::int32_t> brush = paint::BrushSpans(paint::kRoundBrush, size);
      int i = 0;
      std::uint8_t value = 1;
      const double spansMs = bench::MedianMs(kSteps, [&] {
        const paint::StrokeSpans swept = paint::SweepBrush(PathPoint(i, step), PathPoint(i + 1, step), brush, kW, kH);
        item.SetMaskSpans(swept.spans, value);
        const paint::Rect& b = swept.bounds;
        RenderDisplayPixels(pixels, mask, kW, kH, 0, 0x0000FF, kMaskTransparent, {b.left, b.top, b.right, b.bottom},
                            dib.Bits(), dib.Stride(), kW, kH);
        if (++i % 8 == 0) value ^= 1;
      });
      // The spans and the mask write alone, without drawing.
      i = 0;
      const double writeMs = bench::MedianMs(kSteps, [&] {
        const paint::StrokeSpans swept = paint::SweepBrush(PathPoint(i, step), PathPoint(i + 1, step), brush, kW, kH);
        item.SetMaskSpans(swept.spans, value);
        if (++i % 8 == 0) value ^= 1;
      });
      i = 0;
      const double pixelMs = bench::MedianMs(kSteps, [&] {
        const paint::StrokeSpans swept = paint::SweepBrush(PathPoint(i, step), PathPoint(i + 1, step), brush, kW, kH);
        for (const MaskSpan& s : swept.spans)
          for (int x = s.begin; x < s.end; ++x) item.SetMaskPixel(x, s.row, value);
        const paint::Rect& b = swept.bounds;
        RenderDisplayPixels(pixels, mask, kW, kH, 0, 0x0000FF, kMaskTransparent, {b.left, b.top, b.right, b.bottom},
                            dib.Bits(), dib.Stride(), kW, kH);
        if (++i % 8 == 0) value ^= 1;
      });
      std::printf("%s  \"r%d_zoom_%s\": {\"step_ms\": %.3f, \"spans_and_write_ms\": %.3f, \"per_pixel_step_ms\": %.3f",
                  first ? "" : ",\n", size, eighths == 8 ? "1" : "eighth", spansMs, writeMs, pixelMs);
#ifdef TAVO_HAVE_OPENCV
      cv::Mat m(kH, kW, CV_8UC1, mask);
      i = 0;
      const double cvMs = bench::MedianMs(kSteps, [&] {
        const paint::Point a = PathPoint(i, step), b = PathPoint(i + 1, step);
        cv::line(m, cv::Point(a.x, a.y), cv::Point(b.x, b.y), cv::Scalar(value), 2 * size - 1, cv::LINE_8);
        if (++i % 8 == 0) value ^= 1;
      });
      std::printf(", \"opencv_line_ms\": %.3f}", cvMs);
#else
      std::printf(", \"opencv_line\": \"skipped (no OpenCV)\"}");
#endif
      first = false;
    }
  std::printf("\n}\n");
  return 0;
}
