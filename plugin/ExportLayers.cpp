/*
 * Turns the document's layers into compressed image and mask files and writes the list file that
 * names the images. ExportLayers picks a layer's channels and file names and hands them to a fresh
 * LayerWriter, which pulls rows from the host and pushes them through two GzipWriters. A written
 * layer enters the list, a failed one is deleted and forgotten, and an abort ends the export with
 * its paths still in temp. The list file stays open throughout and gets a name only after that
 * layer's files have closed without error.
 */
#include "plugin/ExportLayers.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "plugin/HandOverFiles.h"
#include "plugin/LayerNames.h"

namespace tavo::plugin {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using ListFile = std::unique_ptr<std::FILE, FileCloser>;

// True means that stdio accepted the bytes; a full disk may show up only when CloseList flushes
// them.
bool Put(std::FILE* file, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

bool CloseList(ListFile& list) {
  // Released first, so that the deleter cannot close the file a second time.
  std::FILE* f = list.release();
  return f != nullptr && std::fclose(f) == 0;
}

enum class LayerOutcome { Written, Failed, Aborted };

// Streams one layer: rows of the document read one at a time, f rows summed,
// each group written as one output row.
class LayerWriter {
public:
  LayerWriter(Host& host, const Rect& bounds, int layerIndex, int total)
      : host(host), bounds(bounds), layerIndex(layerIndex), total(total) {}

  LayerOutcome Write(HostChannel* const rgb[3], HostChannel* maskSource, const LayerName& name,
                     const std::filesystem::path& imagePath, const std::filesystem::path& maskPath) {
    if (maskSource != nullptr) {
      // The mask opens first, so maskCreated is already set when the image cannot be opened, and
      // ExportLayers then deletes the mask too.
      if (!mask.Open(maskPath)) return LayerOutcome::Failed;
      maskCreated = true;
    }
    if (!image.Open(imagePath)) return LayerOutcome::Failed;
    imageCreated = true;

    const int w = bounds.Width();
    const int h = bounds.Height();
    const OutputSize size = ComputeOutputSize(w, h);
    const int f = size.factor;
    const auto W = static_cast<std::size_t>(size.width);
    bool ok = image.Write(PpmHeader(name.hasComment ? &name.comment : nullptr, size.width, size.height));
    if (maskSource != nullptr) ok = mask.Write(PgmHeader(size.width, size.height)) && ok;
    if (!ok) return LayerOutcome::Failed;

    // Four planes of W bytes; without a mask source the fourth stays zero and the mask values
    // computed from it are not written.
    std::vector<std::uint8_t> rows(4 * W);  // red, green, blue, mask
    std::vector<std::uint32_t> colourSums(3 * W, 0), maskSums(W, 0);
    std::vector<std::uint8_t> colourOut(3 * W), maskOut(W);
    for (int j = 0; j < h; ++j) {
      if (j % 100 == 0) {
        // A layer counts for 10 steps: at layerIndex 2, row 1000 of 4000 reports 20 + 2 = 22. The
        // 64-bit product keeps 10 * j from overflowing.
        host.Progress(10 * layerIndex + static_cast<int>(10LL * j / h), total);
        if (host.AbortRequested()) return LayerOutcome::Aborted;
      }
      // The host scales this one-row strip to the output width; the vertical reduction happens in
      // the sums below.
      const Rect source{bounds.left, bounds.top + j, bounds.right, bounds.top + j + 1};
      for (int c = 0; c < 3; ++c)
        if (!rgb[c]->ReadScaled(source, size.width, 1, {rows.data() + c * W, 1, static_cast<std::ptrdiff_t>(W)}))
          return LayerOutcome::Failed;
      if (maskSource != nullptr &&
          !maskSource->ReadScaled(source, size.width, 1, {rows.data() + 3 * W, 1, static_cast<std::ptrdiff_t>(W)}))
        return LayerOutcome::Failed;

      if (f == 1) {  // every row is written as read
        for (std::size_t x = 0; x < W; ++x) {
          for (std::size_t c = 0; c < 3; ++c) colourOut[3 * x + c] = rows[c * W + x];
          maskOut[x] = rows[3 * W + x] >= 128 ? 255 : 0;
        }
        if (!image.Write(colourOut.data(), colourOut.size())) return LayerOutcome::Failed;
        if (maskSource != nullptr && !mask.Write(maskOut.data(), maskOut.size())) return LayerOutcome::Failed;
        continue;
      }
      for (std::size_t x = 0; x < W; ++x) {
        for (std::size_t c = 0; c < 3; ++c) colourSums[3 * x + c] += rows[c * W + x];
        maskSums[x] += rows[3 * W + x];
      }
      // A group ends at j = f - 1, 2f - 1 and so on. With h = 4000 and f = 3 this writes 1333
      // rows, matching size.height; the last row is read but belongs to no full group.
      if (j % f != f - 1) continue;
      for (std::size_t k = 0; k < 3 * W; ++k) {
        colourOut[k] = static_cast<std::uint8_t>(colourSums[k] / static_cast<std::uint32_t>(f));
        colourSums[k] = 0;
      }
      if (!image.Write(colourOut.data(), colourOut.size())) return LayerOutcome::Failed;
      if (maskSource != nullptr) {
        // Compares the sum with 128 * f instead of dividing: for f = 3 a sum of 384 gives 255 and
        // 383 gives 0.
        for (std::size_t x = 0; x < W; ++x)
          maskOut[x] = maskSums[x] >= 128u * static_cast<std::uint32_t>(f) ? 255 : 0;
        if (!mask.Write(maskOut.data(), maskOut.size())) return LayerOutcome::Failed;
      }
      std::fill(maskSums.begin(), maskSums.end(), 0);
    }
    // Closing flushes the compressed data, so a write error may appear only now. Both files are
    // closed even when the first close fails.
    const bool imageClosed = image.Close();
    const bool maskClosed = maskSource == nullptr || mask.Close();
    return imageClosed && maskClosed ? LayerOutcome::Written : LayerOutcome::Failed;
  }

  void CloseFiles() {
    image.Close();
    mask.Close();
  }

  // Set once the file has been opened, so that the cleanup deletes only files this writer created
  // or replaced.
  bool imageCreated = false;
  bool maskCreated = false;

private:
  Host& host;
  Rect bounds;
  int layerIndex;
  int total;
  GzipWriter image, mask;  // closed by their destructors on every other way out
};

}  // namespace

ExportReport ExportLayers(Host& host, const std::filesystem::path& folder, const std::filesystem::path& listPath,
                          TempFileList& temp, FileSystem& files) {
  ExportReport report;
  std::string folderText = folder.string();
  if (folderText.empty() || folderText.back() != '/') folderText += '/';
  ListFile list(std::fopen(listPath.c_str(), "wb"));
  if (!list || !Put(list.get(), folderText)) {
    report.status = ExportStatus::ListFailed;
    return report;
  }

  Rect bounds = host.DocumentBounds();
  if (bounds.right < bounds.left) std::swap(bounds.left, bounds.right);
  if (bounds.bottom < bounds.top) std::swap(bounds.top, bounds.bottom);

  const std::vector<HostLayer> layers = host.Layers();
  const int n = static_cast<int>(layers.size());
  const int total = 10 * n + 1;
  BaseNameSet names;
  for (int i = 0; i < n; ++i) {
    const HostLayer& layer = layers[static_cast<std::size_t>(i)];
    host.Progress(10 * i, total);
    if (host.AbortRequested()) {
      report.status = ExportStatus::Aborted;
      return report;
    }
    HostChannel* rgb[3] = {nullptr, nullptr, nullptr};
    // A later channel of the same type replaces an earlier one; other types are ignored.
    for (HostChannel* channel : layer.channels)
      if (channel != nullptr && channel->Type() >= kRedChannel && channel->Type() <= kBlueChannel)
        rgb[channel->Type() - kRedChannel] = channel;
    if (rgb[0] == nullptr || rgb[1] == nullptr || rgb[2] == nullptr) {
      ++report.skippedLayers;
      continue;
    }

    const LayerName name = SplitLayerName(layer.name);
    // The name stays taken even if the layer fails later, so a second "Cup" still becomes "Cup_2".
    const std::string base = names.Take(SanitiseBaseName(name.base));
    const std::filesystem::path imagePath = folder / (base + kImageSuffix);
    const std::filesystem::path maskPath = folder / (base + kMaskSuffix);
    temp.Add(imagePath);
    temp.Add(maskPath);
    HostChannel* maskSource = layer.layerMask != nullptr ? layer.layerMask : layer.transparency;

    LayerWriter writer(host, bounds, i, total);
    const LayerOutcome outcome = writer.Write(rgb, maskSource, name, imagePath, maskPath);
    if (outcome == LayerOutcome::Aborted) {
      report.written.push_back(imagePath);
      report.written.push_back(maskPath);
      report.status = ExportStatus::Aborted;
      return report;
    }
    if (outcome == LayerOutcome::Failed) {
      // Closed before removal, since some systems refuse to delete an open file.
      writer.CloseFiles();
      if (writer.imageCreated) files.Remove(imagePath);
      if (writer.maskCreated) files.Remove(maskPath);
      temp.Forget({imagePath, maskPath});
      report.failedLayers.push_back(layer.name);
      continue;
    }
    report.written.push_back(imagePath);
    report.written.push_back(maskPath);
    report.listed.push_back(base + kImageSuffix);
    if (!Put(list.get(), "\r\n" + report.listed.back())) {
      report.status = ExportStatus::ListFailed;
      return report;
    }
  }

  host.Progress(total, total + 1);
  // Asked before the list is closed; an abort then overrides a failed close in the status.
  const bool aborted = host.AbortRequested();
  if (!CloseList(list)) report.status = ExportStatus::ListFailed;
  if (aborted) report.status = ExportStatus::Aborted;
  return report;
}

}  // namespace tavo::plugin
