// The byte layer under the project-file reader: plain lines and blocks, or
// the cipher's records for an enciphered file.

#include "core/CVGException.h"
#include "engine/ZELReader.h"

void ZELReader::OpenForReading() {
  if (!enciphered) return;
  throw CVGException("error opening 3D Z.E.L. file");
}

void ZELReader::ReleaseCipher() {}

bool ZELReader::ReadLine(std::string& line) {
  std::getline(file, line, lineDelimiter);
  return !file.fail();
}

void ZELReader::ReadBlock(void* destination, std::uint64_t count) {
  if (count == 0) return;
  if (count > BytesLeft()) throw CVGException("Error reading ciphertext!");
  file.read(static_cast<char*>(destination), static_cast<std::streamsize>(count));
  if (static_cast<std::uint64_t>(file.gcount()) != count) throw CVGException("Error reading ciphertext!");
}
