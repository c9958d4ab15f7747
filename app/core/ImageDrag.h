#pragma once
// The bytes that name dragged project images under CZELApp::ImageMimeType():
// the process that made them, the serial of its document, the count and
// each item's id (CZELProjectImage::GetId), all little-endian:
//
//   offset 0   8 bytes  process id
//   offset 8   8 bytes  document serial
//   offset 16  4 bytes  count n (signed)
//   offset 20  8n bytes the item ids
//
// Ids mean something only inside the process and document that wrote them;
// a reader refuses anything else.

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

class QMimeData;

inline constexpr int kImageDragHeaderSize = 20;

struct ImageDragPayload {
  std::uint64_t process = 0;
  std::uint64_t serial = 0;
  std::vector<std::uint64_t> ids;
};

// This process's id as the payload stores it.
std::uint64_t ImageDragProcessId();

// The payload of this process for the ids of the document with serial.
QByteArray EncodeImageDragPayload(std::uint64_t serial, const std::vector<std::uint64_t>& ids);

// The payload's fields; none when its size is not the header plus eight
// bytes an id for a count of at least 1.
std::optional<ImageDragPayload> DecodeImageDragPayload(const QByteArray& bytes);

// The ids when the payload is well formed and comes from this process and
// the document with serial; none otherwise.
std::optional<std::vector<std::uint64_t>> ReadImageDragPayload(const QByteArray& bytes, std::uint64_t serial);

// Whether data carries a project-image payload whose process field is this
// process (what the frame must not take as dropped files).
bool CarriesOwnImageDrag(const QMimeData* data);
