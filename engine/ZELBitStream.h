#pragma once
// Bit streams of the binary model format. Fields are packed most significant
// bit first; texts, reals, section names and section ends are byte aligned.
// A section is its name (a zero-ended text), a 32-bit size of what follows up
// to its end, and its content.

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGFileFailure.h"

// The text of a real as the format stores it: scientific, six digits after
// the point ("%e" in the C locale).
std::string FormatModelReal(double value);

class ZELBitStream {
public:
  explicit ZELBitStream(std::ostream& out) : out(out) {}
  // Aligns, writes out and flushes what is buffered.
  virtual ~ZELBitStream();
  ZELBitStream(const ZELBitStream&) = delete;
  ZELBitStream& operator=(const ZELBitStream&) = delete;

  void WriteBit(bool bit);
  // The low count bits of value (count up to 32), most significant first.
  void WriteBits(int count, std::uint32_t value);
  // Sign bit (1 for zero or positive), then the magnitude in count bits.
  void WriteSigned(int count, std::int64_t value);
  void WriteString(const std::string& text);
  void WriteReal(double value);
  void BeginSection(const char* name);
  void EndSection();
  void AlignToByte();
  // Aligns and hands the buffer to the output stream, then flushes it.
  void Flush();

private:
  std::ostream& out;
  unsigned char mask = 128;
  unsigned char current = 0;
  std::vector<unsigned char> buffer;
  bool inSection = false;
};

// Thrown for a stream that is not in the format at all.
class ZELNotBinaryModelException : public CVGException {
public:
  ZELNotBinaryModelException() : CVGException("not a 3ZUVE binary data file") {}
};
// Thrown for a damaged stream in the format: cut short, sections whose sizes
// do not add up to the stream, fields out of range.
class ZELDamagedBinaryModelException : public CVGException {
public:
  ZELDamagedBinaryModelException() : CVGException("model file is damaged") {}
};

// Thrown when a model file could not be read for a reason that passes (no
// memory or descriptors to spare, an interrupted or failed read): the file
// itself may be whole.
class ZELPassingReadException : public CVGFileException {
public:
  ZELPassingReadException(const std::filesystem::path& file, const std::string& cause)
      : CVGFileException(file, "Cannot read", cause) {}
};

// Whether a system error number of an open or a read is one that passes.
inline bool ZELIsPassingReadError(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS || error == EINTR ||
         error == EAGAIN;
}

// Reads stay inside the current section and the stream: running past either
// throws ZELDamagedBinaryModelException. The bytes the stream holds are
// measured when it is seekable, and a section declaring more than are left
// is damage, so that a count held against the section's bits is held against
// bytes that are there.
class ZELInputBitStream {
public:
  explicit ZELInputBitStream(std::istream& in);

  // Whether the stream's length could be measured (it can be sought).
  bool Measured() const { return measured; }
  // Bytes taken from the stream so far.
  std::uint64_t BytesRead() const { return bytesRead; }

  bool ReadBit();
  // count bits (1 to 32), most significant first.
  std::uint32_t ReadBits(int count);
  // Sign and magnitude as written by ZELBitStream::WriteSigned.
  std::int64_t ReadSigned(int count);
  // A zero-ended text of at most maxLength characters.
  std::string ReadString(std::size_t maxLength = 4096);
  // A real; non-finite values and malformed texts are damage.
  float ReadReal();
  // Reads the header text (at most a little longer than expected); anything
  // but expected throws ZELNotBinaryModelException.
  void ReadHeader(const char* expected);
  // False at a clean end of the stream; otherwise the name is stored and its
  // size starts the section. An empty name (no writer makes one) is damage.
  bool ReadSectionName(std::string& name);
  void AlignToByte() { mask = 0; }
  // Skips what remains of the current section.
  void SkipSection();
  // Bits that remain in the current section.
  std::uint64_t BitsLeft() const;
  int SectionSize() const { return static_cast<int>(sectionSize); }

private:
  unsigned char FetchByte();
  std::istream& in;
  unsigned char mask = 0;
  unsigned char current = 0;
  std::uint32_t sectionSize = 0;
  std::uint64_t sectionLeft = 0;
  bool inSection = false;
  bool measured = false;
  // Bytes left in the stream (the most a size may claim when not measured).
  std::uint64_t streamLeft = UINT64_MAX;
  std::uint64_t bytesRead = 0;
};
