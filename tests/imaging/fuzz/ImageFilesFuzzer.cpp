// libFuzzer target of one image-file reader (chosen by TAVO_FUZZ_EXTENSION
// at build time): the input is written to a file of that extension (for
// ".ppm.gz", gzip-compressed first) and read; a finding is a crash, a
// sanitizer report, an exception other than the readers' own, or an image
// whose size is not sound.

#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "imaging/CVGImageIO.h"

namespace {

// The input file, in a private folder removed at exit (the path outlives
// every static destructor).
const std::string& InputPath() {
  static const std::string* path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavo-imagefuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    auto* file = new std::string(pattern + "/input" TAVO_FUZZ_EXTENSION);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(std::filesystem::path(InputPath()).parent_path(), ignored);
    });
    return file;
  }();
  return *path;
}

void WriteInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = InputPath();
  const std::string extension = TAVO_FUZZ_EXTENSION;
  if (extension.size() > 3 && extension.compare(extension.size() - 3, 3, ".gz") == 0) {
    gzFile file = gzopen(path.c_str(), "wb1");
    if (file == nullptr) std::abort();
    if (size > 0 && gzwrite(file, data, static_cast<unsigned>(size)) != static_cast<int>(size)) std::abort();
    gzclose(file);
    return;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WriteInput(data, size);
  const std::string& path = InputPath();
  try {
    CVGGenericImage2D colour, alpha;
    switch (CVGImageIO::LoadFormatOf(path)) {
      case CVGImageFileFormat::PNG: CVGImageIO::LoadPNG(path, colour, alpha); break;
      case CVGImageFileFormat::TIFF: CVGImageIO::LoadTIFF(path, colour, alpha); break;
      default: colour = CVGImageIO::Load(path); break;
    }
    const bool sound = colour.HasBody() && colour.Width() > 0 && colour.Height() > 0 &&
                       (!alpha.HasBody() || (alpha.Width() == colour.Width() && alpha.Height() == colour.Height()));
    if (!sound) std::abort();
  } catch (const CVGImageIOException&) {
  }
  return 0;
}
