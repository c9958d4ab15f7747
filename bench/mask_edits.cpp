// Hand edits of a photograph's mask: an undo step (snapshot, scattered brush
// edit, run-length commit) on 12 and 24 megapixel masks with the bytes the
// history then holds; a flood fill over a whole 24 megapixel mask with the
// peak memory it adds; drawing a 4000 x 3000 photograph with its mask into a
// 24-bit bitmap, whole and a 200 x 200 rectangle. With OpenCV (bench only),
// cv::floodFill (4-connected) on the same mask beside the fill. Median
// processor time. A timed run.

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "BenchTiming.h"
#include "app/document/MaskEdits.h"
#include "app/document/ZELProjectImage.h"
#include "core/CVGRandom.h"
#include "imaging/CDIBSection.h"

#ifdef TAVO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// 300 round dabs of radius 12 at seeded places, each flipping the pixels it
// covers.
void BrushEdit(std::vector<std::uint8_t>& mask, int width, int height) {
  CVGRandom::Seed(1);
  for (int dab = 0; dab < 300; ++dab) {
    const int cx = CVGRandom::Next() * (width / 32768 + 1) % width;
    const int cy = CVGRandom::Next() * (height / 32768 + 1) % height;
    for (int y = cy - 12; y <= cy + 12; ++y)
      for (int x = cx - 12; x <= cx + 12; ++x) {
        if (x < 0 || y < 0 || x >= width || y >= height) continue;
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > 144) continue;
        std::uint8_t& p = mask[static_cast<std::size_t>(y) * width + x];
        p = p ? 0 : 1;
      }
  }
}

void UndoStep(int width, int height, const char* label) {
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(width) * height, 0);
  MaskUndoHistory history;
  std::size_t bytes = 0;
  const double ms = bench::MedianMs(7, [&] {
    history.Push(mask.data(), mask.size(), true);
    BrushEdit(mask, width, height);
    history.Commit(mask.data(), mask.size(), true, 16);
    bytes = history.Record(history.Size() - 1).runs.size();
  });
  // The brush alone, to take out of the step.
  const double brushMs = bench::MedianMs(7, [&] { BrushEdit(mask, width, height); });
  std::printf("  \"undo_step_%s_ms\": %.2f,\n  \"undo_step_%s_brush_ms\": %.2f,\n", label, ms, label, brushMs);
  std::printf("  \"undo_step_%s_record_bytes\": %zu,\n  \"history_%s_bytes_after_%d_steps\": %zu,\n", label, bytes,
              label, history.Size(), history.HeldBytes());
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::AnswerHelp(argc, argv,
                        "usage: mask_edits\nTimes an undo step of a hand mask edit on 12 and 24 megapixel masks, a "
                        "flood fill of a 24 megapixel mask and drawing a 4000 x 3000 photograph with its mask; prints "
                        "median processor milliseconds, bytes and peak resident KiB added, as JSON.\n"))
    return 0;
  std::printf("{\n  \"units\": \"median processor milliseconds (ms); bytes; peak resident KiB added\",\n");
  UndoStep(4000, 3000, "12mp");
  UndoStep(6000, 4000, "24mp");

  // Flood fill of a whole 24 megapixel mask, alternately to 1 and to 0.
  const int W = 6000, H = 4000;
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(W) * H, 0);
  for (auto& b : mask) b = 0;
  const long before = PeakKiB();
  std::uint8_t value = 1;
  std::size_t filled = 0;
  const double fillMs = bench::MedianMs(5, [&] {
    filled = FloodFillMaskRegion(mask.data(), W, H, {W / 2, H / 2}, value);
    value = value ? 0 : 1;
  });
  std::printf("  \"fill_24mp_ms\": %.1f,\n  \"fill_24mp_pixels\": %zu,\n  \"fill_24mp_peak_kib_added\": %ld,\n", fillMs,
              filled, PeakKiB() - before);
#ifdef TAVO_HAVE_OPENCV
  {
    cv::Mat m(H, W, CV_8UC1, mask.data());
    int v = value;
    const double cvMs = bench::MedianMs(5, [&] {
      cv::floodFill(m, cv::Point(W / 2, H / 2), cv::Scalar(v), nullptr, cv::Scalar(0), cv::Scalar(0), 4);
      v = v ? 0 : 1;
    });
    std::printf("  \"opencv_floodfill_24mp_ms\": %.1f,\n", cvMs);
  }
#else
  std::printf("  \"opencv_floodfill\": \"skipped (no OpenCV)\",\n");
#endif

  // Drawing a 4000 x 3000 photograph with a mask, transparent, turned once.
  const int PW = 4000, PH = 3000;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(PW) * PH * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 31);
  std::vector<std::uint8_t> photoMask(static_cast<std::size_t>(PW) * PH, 0);
  for (std::size_t i = 0; i < photoMask.size(); i += 3) photoMask[i] = 1;
  for (const int o : {0, 1}) {
    CDIBSection dib;
    dib.Create(DisplayWidthOf(PW, PH, o), DisplayHeightOf(PW, PH, o), 24);
    const double whole = bench::MedianMs(5, [&] {
      RenderDisplayPixels(pixels.data(), photoMask.data(), PW, PH, o, 0x0000FF, kMaskTransparent,
                          {0, 0, dib.Width(), dib.Height()}, dib.Bits(), dib.Stride(), dib.Width(), dib.Height());
    });
    const double rect = bench::MedianMs(21, [&] {
      RenderDisplayPixels(pixels.data(), photoMask.data(), PW, PH, o, 0x0000FF, kMaskTransparent,
                          {1000, 1000, 1200, 1200}, dib.Bits(), dib.Stride(), dib.Width(), dib.Height());
    });
    std::printf("  \"render_4000x3000_o%d_whole_ms\": %.1f,\n  \"render_4000x3000_o%d_200x200_ms\": %.3f%s\n", o,
                whole, o, rect, o == 1 ? "" : ",");
  }
  std::printf("}\n");
  return 0;
}
