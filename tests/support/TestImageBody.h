#pragma once
// An image body for tests: storage kind 1 (reached only through the virtual
// pixel accessors, so operators take their general forms), with hooks that
// let a test stall or fail a Resize, and codes it may report falsely.

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "imaging/CVGGenericImage2D.h"

template <CVGPixelType P>
class TestImageBody final : public __CVGArray2D<P> {
public:
  TestImageBody(int width, int height) { Resize(width, height); }

  // Called at the start of every Resize that changes the size (may throw or
  // wait). Kept by clones.
  std::shared_ptr<std::function<void()>> onResize;
  // When not 0, reported instead of the true codes.
  int reportedColourClass = 0;
  int reportedPrecision = 0;
  // Number of GetPixel calls so far.
  mutable long reads = 0;

  int Width() const override { return width; }
  int Height() const override { return height; }
  int StorageKind() const override { return 1; }
  int ColourClass() const override {
    return reportedColourClass ? reportedColourClass : __CVGArray2D<P>::ColourClass();
  }
  int Precision() const override {
    return reportedPrecision ? reportedPrecision : __CVGArray2D<P>::Precision();
  }

  P GetPixel(int x, int y) const override {
    ++reads;
    return pixels.at(Index(x, y));
  }
  void SetPixel(int x, int y, const P& p) override { pixels.at(Index(x, y)) = p; }
  void Resize(int w, int h) override {
    if (w == width && h == height) return;
    if (onResize && *onResize) (*onResize)();
    CVGCheckImageSize(w, h);
    pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), P{});
    width = w;
    height = h;
  }
  void Fill(const P& p) override { std::fill(pixels.begin(), pixels.end(), p); }
  TestImageBody* Clone() const override { return new TestImageBody(*this); }
  TestImageBody* NewSameSize() const override { return new TestImageBody(width, height); }

private:
  TestImageBody(const TestImageBody&) = default;
  // Bounds-checked, so that a stray access fails the test.
  std::size_t Index(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) throw std::out_of_range("pixel outside the test body");
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
  }

  std::vector<P> pixels;
  int width = 0;
  int height = 0;
};

// A generic image over a new test body of pixel type P.
template <CVGPixelType P>
CVGGenericImage2D MakeTestImage(int width, int height) {
  return CVGGenericImage2D(new TestImageBody<P>(width, height));
}

template <CVGPixelType P>
TestImageBody<P>* TestBodyOf(const CVGGenericImage2D& image) {
  return dynamic_cast<TestImageBody<P>*>(image.Body());
}
