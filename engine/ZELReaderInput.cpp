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

std::uint64_t ZELReader::WholeRecordLength(std::uint64_t left) {
  unsigned char bytes[4];
  if (left < 4 || !file.read(reinterpret_cast<char*>(bytes), 4)) throw ZELReaderException(DamagedFile);
  file.seekg(-4, std::ios::cur);
  const std::uint64_t n = static_cast<std::uint64_t>(bytes[0]) | static_cast<std::uint64_t>(bytes[1]) << 8 |
                          static_cast<std::uint64_t>(bytes[2]) << 16 | static_cast<std::uint64_t>(bytes[3]) << 24;
  if (n > left - 4) throw ZELReaderException(DamagedFile);
  return n;
}

bool ZELReader::ReadLine(std::string& line) {
  if (enciphered && file.good()) {
    // The text part ends at the end of the file or after a whole record.
    const std::uint64_t left = BytesLeft();
    if (left == 0) {
      file.setstate(std::ios::eofbit | std::ios::failbit);
      return false;
    }
    WholeRecordLength(left);
  }
  cipher->ReadLine(file, line, lineDelimiter);
  return !file.fail();
}

void ZELReader::CheckTrailingRecords() {
  // After the binary tail of an enciphered file only whole records may
  // follow; a plain file's tail has no records to check.
  if (!enciphered) return;
  for (std::uint64_t left = BytesLeft(); left > 0; left = BytesLeft()) {
    const std::uint64_t n = WholeRecordLength(left);
    file.seekg(static_cast<std::streamoff>(4 + n), std::ios::cur);
  }
}

void ZELReader::ReadBlock(void* destination, std::uint64_t count) {
  if (count == 0) return;
  if (count > BytesLeft()) throw ZELReaderException(DamagedFile);
  if (enciphered) {
    cipher->ReadBlock(file, destination, static_cast<std::size_t>(count));
    return;
  }
  file.read(static_cast<char*>(destination), static_cast<std::streamsize>(count));
  if (static_cast<std::uint64_t>(file.gcount()) != count) throw CVGException("Error reading ciphertext!");
}
