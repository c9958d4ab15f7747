// The dragged project images' payload.

#include "app/core/ImageDrag.h"

#include <QMimeData>

#include <unistd.h>

#include "app/core/ZELApp.h"

namespace {

// Packs item ids into a flat byte string for a drag's mime data and unpacks them again. Both
// directions go through one pair of byte helpers, so the result does not depend on the machine's
// byte order. Reading goes in stages: the decoder checks the size against the count, then
// ReadImageDragPayload compares process and serial before it gives out the ids.
void ImageDragPut(QByteArray& bytes, std::uint64_t value, int size) {
  for (int k = 0; k < size; ++k) bytes.append(static_cast<char>((value >> (8 * k)) & 0xFF));
}

// There is no range check here: the caller makes sure that offset + size lies within bytes. The
// cast through unsigned char keeps a byte of 0x80 or more from spreading its sign over the higher
// bits.
std::uint64_t ImageDragGet(const QByteArray& bytes, qsizetype offset, int size) {
  std::uint64_t value = 0;
  for (int k = 0; k < size; ++k)
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[offset + k])) << (8 * k);
  return value;
}

}  // namespace

std::uint64_t ImageDragProcessId() { return static_cast<std::uint64_t>(::getpid()); }

QByteArray EncodeImageDragPayload(std::uint64_t serial, const std::vector<std::uint64_t>& ids) {
  QByteArray bytes;
  bytes.reserve(kImageDragHeaderSize + 8 * static_cast<qsizetype>(ids.size()));
  ImageDragPut(bytes, ImageDragProcessId(), 8);
  ImageDragPut(bytes, serial, 8);
  ImageDragPut(bytes, static_cast<std::uint32_t>(ids.size()), 4);
  for (std::uint64_t id : ids) ImageDragPut(bytes, id, 8);
  return bytes;
}

std::optional<ImageDragPayload> DecodeImageDragPayload(const QByteArray& bytes) {
  if (bytes.size() < kImageDragHeaderSize) return std::nullopt;
  // Read as signed, so a stored 0xFFFFFFFF becomes -1 and is refused by the test below, as an
  // empty list is.
  const auto count = static_cast<std::int32_t>(static_cast<std::uint32_t>(ImageDragGet(bytes, 16, 4)));
  if (count < 1) return std::nullopt;
  // Compared in 64 bits: a count near the top of its range cannot wrap.
  if (static_cast<std::int64_t>(bytes.size()) != kImageDragHeaderSize + 8 * static_cast<std::int64_t>(count))
    return std::nullopt;
  ImageDragPayload payload;
  payload.process = ImageDragGet(bytes, 0, 8);
  payload.serial = ImageDragGet(bytes, 8, 8);
  payload.ids.reserve(static_cast<std::size_t>(count));
  // The size test above keeps these reads in range: two ids need 20 + 16 = 36 bytes and are read
  // at offsets 20 and 28.
  for (std::int32_t k = 0; k < count; ++k) payload.ids.push_back(ImageDragGet(bytes, kImageDragHeaderSize + 8 * k, 8));
  return payload;
}

std::optional<std::vector<std::uint64_t>> ReadImageDragPayload(const QByteArray& bytes, std::uint64_t serial) {
  std::optional<ImageDragPayload> payload = DecodeImageDragPayload(bytes);
  if (!payload || payload->process != ImageDragProcessId() || payload->serial != serial) return std::nullopt;
  return std::move(payload->ids);
}

bool CarriesOwnImageDrag(const QMimeData* data) {
  if (data == nullptr || !data->hasFormat(CZELApp::ImageMimeType())) return false;
  // Only the process field counts: whatever else this process put there,
  // the frame must not add its images again.
  const QByteArray bytes = data->data(CZELApp::ImageMimeType());
  return bytes.size() >= 8 && ImageDragGet(bytes, 0, 8) == ImageDragProcessId();
}
