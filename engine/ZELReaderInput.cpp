// The byte layer under the project-file reader: plain lines and blocks, or
// the cipher's records for an enciphered file.

#include "core/CVGException.h"
#include "engine/ZELEncryptedFStream.h"
#include "engine/ZELReader.h"

void ZELReader::OpenForReading() {
  cipher->SetEnciphered(enciphered);
  cipher->OpenForReading(file, password);
}

void ZELReader::ReleaseCipher() {
  if (cipher) cipher->Release();
}

bool ZELReader::ReadLine(std::string& line) {
  cipher->ReadLine(file, line, lineDelimiter);
  return !file.fail();
}

void ZELReader::ReadBlock(void* destination, std::uint64_t count) {
  if (count == 0) return;
  if (count > BytesLeft()) throw CVGException("Error reading ciphertext!");
  if (enciphered) {
    cipher->ReadBlock(file, destination, static_cast<std::size_t>(count));
    return;
  }
  file.read(static_cast<char*>(destination), static_cast<std::streamsize>(count));
  if (static_cast<std::uint64_t>(file.gcount()) != count) throw CVGException("Error reading ciphertext!");
}
