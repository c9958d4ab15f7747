// libFuzzer target of the project-file reader. Built twice: plain
// (TAVO_FUZZ_ENCIPHERED 0), where the input is the file itself behind the
// plain form's "[VERSION]" head; and enciphered (1), where an input whose
// first byte is even is the enciphered file as given (record lengths and
// cuts), and one whose first byte is odd is a plain text enciphered here
// line by line up to its END_ASCII line, the rest following as one block,
// so that mutations reach the section readers through the cipher. A finding
// is a crash, a sanitizer report, a hang, or an exception from outside the
// standard family.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <sstream>
#include <string>

#include "engine/ZEL.h"
#include "engine/ZELEncryptedFStream.h"

namespace {

const std::string& InputPath() {
  static const std::string* path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavo-projectfuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    auto* file = new std::string(pattern + "/input.zel");
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(std::filesystem::path(InputPath()).parent_path(), ignored);
    });
    return file;
  }();
  return *path;
}

void WriteInput(const std::string& bytes) {
  std::FILE* file = std::fopen(InputPath().c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
  std::fclose(file);
}

#if TAVO_FUZZ_ENCIPHERED
// The text's lines as records, up to and with the END_ASCII line; the rest
// as one block.
std::string Encipher(const std::string& text) {
  ZELEncryptedFStream layer;
  layer.SetUpEncryption(ZELDefaultProjectFilePassword);
  std::ostringstream out, line;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    const std::string piece = text.substr(at, next - at);
    // A line longer than one record cannot be stored; it is cut.
    line << piece.substr(0, ZELEncryptedFStream::ChunkLimit - 1);
    layer.WriteLine(out, line);
    at = next;
    if (piece.rfind("END_ASCII", 0) == 0) break;
  }
  if (at < text.size()) layer.WriteBlock(out, text.data() + at, text.size() - at);
  return out.str();
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
#if TAVO_FUZZ_ENCIPHERED
  if (input.empty()) return 0;
  const bool encipherHere = (static_cast<unsigned char>(input[0]) & 1) != 0;
  input.erase(0, 1);
  WriteInput(encipherHere ? Encipher(input) : input);
#else
  if (input.rfind("[VERSION]", 0) != 0) input.insert(0, "[VERSION]\n");
  WriteInput(input);
#endif
  try {
    ZEL engine;
    engine.LoadProject(InputPath());
  } catch (const std::exception&) {
  }
  return 0;
}
