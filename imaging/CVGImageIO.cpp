#include "imaging/CVGImageIO.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "core/CVGSaveTarget.h"
#include "imaging/CVGImageFileSupport.h"

using namespace imagefile;

// ---- exceptions ---------------------------------------------------------------

CVGImageIOException::CVGImageIOException(const CVGString& text) : message(text) {}

const char* CVGImageIOException::what() const noexcept {
  const char* text = message.CStr();
  return text != nullptr ? text : "";
}

CVGImageIOBadFileException::CVGImageIOBadFileException(const CVGString& file, const CVGString& text)
    : CVGImageIOException(text), fileName(file) {}

// ---- dispatch -------------------------------------------------------------------

namespace {

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Throws the refusal of Save and removes an existing file of that name.
[[noreturn]] void RefuseSave(const Path& path, const char* message) {
  CVGImageIO::DeleteFileIfWritable(path);
  Throw(message);
}

}  // namespace

CVGImageFileFormat CVGImageIO::LoadFormatOf(const Path& path) {
  const std::string name = path.filename().string();
  if (Contains(name, ".pgm") || Contains(name, ".PGM") || Contains(name, ".ppm") ||
      Contains(name, ".PPM"))
    return Contains(name, ".gz") ? CVGImageFileFormat::CompressedPNM : CVGImageFileFormat::PNM;
  if (Contains(name, ".bmp") || Contains(name, ".BMP")) return CVGImageFileFormat::BMP;
  if (Contains(name, ".jpg") || Contains(name, ".JPG")) return CVGImageFileFormat::JPEG;
  if (Contains(name, ".png") || Contains(name, ".PNG")) return CVGImageFileFormat::PNG;
  if (Contains(name, ".tif") || Contains(name, ".TIF")) return CVGImageFileFormat::TIFF;
  return CVGImageFileFormat::Unknown;
}

CVGGenericImage2D CVGImageIO::Load(const Path& path) {
  CVGGenericImage2D alpha;
  return Load(path, alpha);
}

CVGGenericImage2D CVGImageIO::Load(const Path& path, CVGGenericImage2D& alpha) {
  alpha = CVGGenericImage2D();
  // Only regular files: a pipe or device would block or never end.
  std::error_code error;
  if (::access(path.c_str(), R_OK) != 0 || !std::filesystem::is_regular_file(path, error))
    ThrowBadFile(path, "Could not open file");
  CVGGenericImage2D colour;
  switch (LoadFormatOf(path)) {
    case CVGImageFileFormat::PNM: CountDecodedFile(); return ReadPNMFile(path, false);
    case CVGImageFileFormat::CompressedPNM: CountDecodedFile(); return ReadPNMFile(path, true);
    case CVGImageFileFormat::BMP: CountDecodedFile(); return ReadBMPFile(path);
    case CVGImageFileFormat::JPEG: return ReadJPEGFile(path);
    case CVGImageFileFormat::PNG: LoadPNG(path, colour, alpha); return colour;
    case CVGImageFileFormat::TIFF: LoadTIFF(path, colour, alpha); return colour;
    case CVGImageFileFormat::Unknown: break;
  }
  ThrowBadFile(path, "Could not open file");
}

void CVGImageIO::Save(const CVGGenericImage2D& image, const Path& path, int quality) {
  const std::string name = Lowered(path.filename().string());
  static const CVGGenericImage2D none;
  if (Contains(name, ".pgm")) {
    if (!IsGrey8(image))
      RefuseSave(path, "pgm file extension specified but data is not greyscale unsigned char");
    WritePNMFile(path, image);
  } else if (Contains(name, ".ppm")) {
    if (!IsRGB8(image))
      RefuseSave(path, "ppm file extension specified but data is not RGB unsigned char");
    WritePNMFile(path, image);
  } else if (Contains(name, ".bmp")) {
    if (!IsRGB8(image))
      RefuseSave(path, "bmp file extension specified but data is not RGB unsigned char");
    WriteBMPFile(path, image);
  } else if (Contains(name, ".jpg")) {
    if (!IsRGB8(image))
      RefuseSave(path, "jpg file extension specified but data is not RGB unsigned char");
    WriteJPEGFile(path, image, quality, false);
  } else if (Contains(name, ".png")) {
    if (!IsRGB8(image))
      RefuseSave(path, "png file extension specified but data is not RGB unsigned char");
    SavePNG(path, image, none, false);
  } else if (Contains(name, ".tif")) {
    if (!IsRGB8(image))
      RefuseSave(path, "tif file extension specified but data is not RGB unsigned char");
    SaveTIFF(path, image, none, false);
  } else {
    if (!image.HasBody()) RefuseSave(path, "image has no data");
    WriteRawImageFile(path, image);
  }
}

void CVGImageIO::SaveBMP(const CVGGenericImage2D& image, const Path& path) {
  if (!IsRGB8(image)) Throw("BMP save - data is not RGB unsigned char");
  WriteBMPFile(path, image);
}

void CVGImageIO::SaveProgressiveJPEG(const CVGGenericImage2D& image, const Path& path,
                                     int quality) {
  if (!IsRGB8(image)) Throw("jpg file extension specified but data is not RGB unsigned char");
  WriteJPEGFile(path, image, quality, true);
}

void CVGImageIO::GetImageSize(const Path& path, int size[2]) {
  // Only regular files, as Load: reading a pipe's first bytes would block.
  std::error_code notRegular;
  if (!std::filesystem::is_regular_file(path, notRegular)) ThrowBadFile(path, "Could not open file");
  // PNG, JPEG and TIFF by their first bytes: the size from the headers alone.
  std::uint8_t head[24] = {};
  std::size_t got = 0;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
  }
  static constexpr std::uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (got == sizeof head && std::memcmp(head, PngSignature, 8) == 0 && std::memcmp(head + 12, "IHDR", 4) == 0) {
    auto be32 = [](const std::uint8_t* p) {
      return std::int64_t{p[0]} << 24 | std::int64_t{p[1]} << 16 | std::int64_t{p[2]} << 8 | std::int64_t{p[3]};
    };
    const std::int64_t width = be32(head + 16), height = be32(head + 20);
    if (!AcceptableSize(width, height)) Throw("PNG image size is not acceptable");
    size[0] = static_cast<int>(width);
    size[1] = static_cast<int>(height);
    return;
  }
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
    ReadJPEGSize(path, size);
    return;
  }
  if (got >= 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                   (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42))) {
    ReadTIFFSize(path, size);
    return;
  }
  CVGGenericImage2D image = Load(path);
  size[0] = image.Width();
  size[1] = image.Height();
}

namespace {
thread_local std::uint64_t decodedFilesOnThisThread = 0;
}  // namespace

void imagefile::CountDecodedFile() noexcept { ++decodedFilesOnThisThread; }

std::uint64_t CVGImageIO::DecodedFilesOnThisThread() noexcept { return decodedFilesOnThisThread; }

int CVGImageIO::DeleteFileIfWritable(const Path& path) {
  // A file without any write permission bit stays, also for root.
  if (::access(path.c_str(), W_OK) != 0 || !CVGTargetIsWritable(path)) return -1;
  return std::remove(path.c_str()) == 0 ? 0 : -1;
}

// ---- anymap header comments ---------------------------------------------------------

void SkipPGMComments(std::istream& in) {
  using Traits = std::istream::traits_type;
  auto blank = [](int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  for (;;) {
    int c = in.get();
    while (c != Traits::eof() && blank(c)) c = in.get();
    if (c == Traits::eof()) return;
    if (c != '#') {
      in.unget();
      return;
    }
    while (c != Traits::eof() && c != '\n') c = in.get();
    if (c == Traits::eof()) return;
  }
}
