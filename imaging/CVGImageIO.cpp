#include "imaging/CVGImageIO.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <system_error>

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
  // Only regular files: a pipe or device would block or never end.
  std::error_code error;
  if (::access(path.c_str(), R_OK) != 0 || !std::filesystem::is_regular_file(path, error))
    ThrowBadFile(path, "Could not open file");
  CVGGenericImage2D colour, alpha;
  switch (LoadFormatOf(path)) {
    case CVGImageFileFormat::PNM: return ReadPNMFile(path, false);
    case CVGImageFileFormat::CompressedPNM: return ReadPNMFile(path, true);
    case CVGImageFileFormat::BMP: return ReadBMPFile(path);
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
  CVGGenericImage2D image = Load(path);
  size[0] = image.Width();
  size[1] = image.Height();
}

int CVGImageIO::DeleteFileIfWritable(const Path& path) {
  if (::access(path.c_str(), W_OK) != 0) return -1;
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
