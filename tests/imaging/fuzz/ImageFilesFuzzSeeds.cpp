// Writes the seeds of the image-file fuzz targets into FOLDER/<reader>/:
// the valid files of the mutation test, sorted by reader.

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/ImageFilesFixtures.h"
#include "imaging/CVGImageIO.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: imagefiles-fuzz-seeds FOLDER\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path folder = argv[1];
  imagefiles_test::TempDir scratch;
  for (const auto& seed : imagefiles_test::SeedFiles(scratch)) {
    const char* reader = "pnm";
    switch (CVGImageIO::LoadFormatOf(seed.name)) {
      case CVGImageFileFormat::CompressedPNM: reader = "pnmgz"; break;
      case CVGImageFileFormat::BMP: reader = "bmp"; break;
      case CVGImageFileFormat::PNG: reader = "png"; break;
      case CVGImageFileFormat::TIFF: reader = "tiff"; break;
      case CVGImageFileFormat::JPEG: reader = "jpeg"; break;
      default: break;
    }
    // Compressed anymaps are fuzzed through their content.
    if (std::string(reader) == "pnmgz" && !seed.gzipContent) continue;
    fs::create_directories(folder / reader);
    imagefiles_test::WriteFileBytes(folder / reader / seed.name, seed.bytes);
  }
  return 0;
}
