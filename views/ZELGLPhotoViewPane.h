/*
 * Joins one displayed pane to the loader that fills its textures. The loader calls back through
 * the target methods, which upload chunks, drop partial fills and ask for redraws. Uploads and
 * releases make the view's context current first and hand it back afterwards.
 */
#pragma once
// The photo view's pane with its loader, shared by the view's source files.

#include <memory>

#include "views/ZELGLPhotoView.h"

// A pane with its loader; the loader's target uploads into the pane's
// textures with the view's context current.
struct CZELGLPhotoView::Pane : public CPaneLoadTarget {
  explicit Pane(CZELGLPhotoView& owner) : view(owner) {}
  // The loader goes while the target it was built on is still whole.
  ~Pane() override { loader.reset(); }

  bool UploadChunk(int texture, const PaneChunk& chunk) override {
    if (!view.MakeCurrent()) return false;
    CGLTexture::UploadParams params;
    params.rowLength = chunk.rowLength;
    params.height = chunk.levelHeight;
    params.pixels = chunk.pixels;
    params.maximumSize = kMaxTextureSide;
    params.cellsAllowed = true;
    params.rowCount = &chunk.rows;
    params.imageWidth = &chunk.levelWidth;
    params.imageHeight = &chunk.levelHeight;
    const bool done = pane.textures[texture].Upload(params);
    view.ReleaseCurrent();
    if (done && view.uploadProbe) view.uploadProbe(Index(), loader->Generation());
    return done;
  }
  // Zero rows done is read as no fill under way.
  bool IsTextureWhole(int texture) const override { return pane.textures[texture].GetRowsDone() == 0; }
  void DiscardPartialFill(int texture) override {
    if (pane.textures[texture].IsEmpty()) return;
    if (view.MakeCurrent()) {
      pane.textures[texture].Release();
      view.ReleaseCurrent();
    }
  }
  void OnSwap(int texture) override {
    if (view.swapProbe) view.swapProbe(Index(), pane.textures[texture]);
  }
  void RedrawNow() override { view.repaint(); }
  void RequestRedraw() override { view.update(); }

  int Index() const {
    for (std::size_t i = 0; i < view.panes.size(); ++i)
      if (view.panes[i].get() == this) return static_cast<int>(i);
    return -1;
  }

  // Declared before the loader, whose initialiser reads view.queue.
  CZELGLPhotoView& view;
  CGLPane pane{0, 0};
  std::unique_ptr<CPaneLoader> loader = std::make_unique<CPaneLoader>(*this, view.queue);
};
