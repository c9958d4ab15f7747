/*
 * Moves the fields of the model format between bits and bytes. The writer collects bits in a
 * partial byte, stores full bytes in a buffer, and passes the buffer to the stream only on a
 * flush. A section has to stay in that buffer until it ends, because its size goes into the first
 * four bytes afterwards. The reader fetches bytes as bits are asked for and counts them off the
 * section and the stream. Call ReadHeader first, then ReadSectionName for each section, and use up
 * or skip the content before asking for the next name.
 */
#include "engine/ZELBitStream.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/Trace.h"

std::string FormatModelReal(double value) {
  char text[64];
  // to_chars ignores the locale, so the decimal point is a dot everywhere: 1.5 gives 1.500000e+00.
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 6);
  return std::string(text, result.ptr);
}

// ---- writer

ZELBitStream::~ZELBitStream() {
  try {
    Flush();
  } catch (...) {
    out.setstate(std::ios::badbit);
  }
}

void ZELBitStream::WriteBit(bool bit) {
  // mask marks the next free bit. 128 means an empty byte, and the wrap below keeps it from being
  // zero between calls.
  if (bit) current = static_cast<unsigned char>(current | mask);
  mask = static_cast<unsigned char>(mask >> 1);
  if (mask == 0) {
    buffer.push_back(current);
    current = 0;
    mask = 128;
  }
}

void ZELBitStream::WriteBits(int count, std::uint32_t value) {
  while (count > 0) {
    // Bits still free in the current byte.
    int free = std::countr_zero(static_cast<unsigned>(mask)) + 1;
    // Each pass takes the highest bits not yet written, as many as the byte can hold. Writing 22
    // (10110) in 5 bits with 3 free puts 101 at the end of this byte and stores it, then puts 10
    // at the top of the next and leaves mask at 32.
    const int take = count < free ? count : free;
    const std::uint32_t bits = (value >> (count - take)) & ((std::uint64_t{1} << take) - 1);
    current = static_cast<unsigned char>(current | (bits << (free - take)));
    count -= take;
    free -= take;
    if (free == 0) {
      buffer.push_back(current);
      current = 0;
      mask = 128;
    } else {
      mask = static_cast<unsigned char>(1u << (free - 1));
    }
  }
}

void ZELBitStream::WriteSigned(int count, std::int64_t value) {
  WriteBit(value >= 0);
  // The magnitude has to fit in count bits, since WriteBits drops higher ones. WriteSigned(4, -5)
  // writes 0, then 0101.
  const std::uint64_t magnitude = value >= 0 ? static_cast<std::uint64_t>(value)
                                             : static_cast<std::uint64_t>(-value);
  WriteBits(count, static_cast<std::uint32_t>(magnitude));
}

void ZELBitStream::AlignToByte() {
  // The unused low bits go out as zeros. On a byte boundary nothing is added, so repeated calls
  // are harmless.
  if (mask != 128) {
    buffer.push_back(current);
    current = 0;
    mask = 128;
  }
}

void ZELBitStream::WriteString(const std::string& text) {
  AlignToByte();
  buffer.insert(buffer.end(), text.begin(), text.end());
  // ReadString stops at the first zero, so a zero inside text would cut it short there.
  buffer.push_back(0);
}

void ZELBitStream::WriteReal(double value) { WriteString(FormatModelReal(value)); }

void ZELBitStream::Flush() {
  AlignToByte();
  if (!buffer.empty())
    out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
  out.flush();
  buffer.clear();
}

void ZELBitStream::BeginSection(const char* name) {
  Trace("starting section %s", name);
  WriteString(name);
  // Emptying the buffer here puts the size field at indices 0 to 3, where EndSection fills it in.
  // A flush before EndSection would send the placeholder out instead.
  Flush();
  WriteBits(32, 0);
  inSection = true;
}

void ZELBitStream::EndSection() {
  AlignToByte();
  // The size leaves out its own four bytes but includes the padding of the last byte.
  const std::size_t size = buffer.size() - 4;
  if (size > std::numeric_limits<std::uint32_t>::max()) throw CVGException("model section too large");
  Trace("section size %d bytes", static_cast<int>(size));
  // Highest byte first, as ReadBits(32) expects: 300 becomes 0, 0, 1, 44.
  for (int i = 0; i < 4; ++i) buffer[static_cast<std::size_t>(i)] = static_cast<unsigned char>(size >> (24 - 8 * i));
  Flush();
  inSection = false;
}

// ---- reader

ZELInputBitStream::ZELInputBitStream(std::istream& in) : in(in) {
  std::streambuf* buffer = in.rdbuf();
  if (!buffer) return;
  const std::streampos at = buffer->pubseekoff(0, std::ios::cur, std::ios::in);
  // A stream that cannot seek keeps streamLeft at UINT64_MAX, which stands for an unknown length
  // from here on.
  if (at == std::streampos(std::streamoff(-1))) return;
  const std::streampos end = buffer->pubseekoff(0, std::ios::end, std::ios::in);
  if (buffer->pubseekpos(at, std::ios::in) != at) throw ZELDamagedBinaryModelException();
  if (end == std::streampos(std::streamoff(-1)) || end < at) return;
  streamLeft = static_cast<std::uint64_t>(end - at);
  measured = true;
}

unsigned char ZELInputBitStream::FetchByte() {
  if (inSection) {
    // Checked before the stream is touched, so an overrun takes no byte of the next section.
    if (sectionLeft == 0) throw ZELDamagedBinaryModelException();
    --sectionLeft;
  }
  const int c = in.rdbuf() ? in.rdbuf()->sbumpc() : std::char_traits<char>::eof();
  if (c == std::char_traits<char>::eof()) {
    // Reading through the stream buffer does not update the stream's state, so the end is recorded
    // by hand.
    in.setstate(std::ios::eofbit | std::ios::failbit);
    throw ZELDamagedBinaryModelException();
  }
  if (streamLeft != UINT64_MAX) --streamLeft;
  ++bytesRead;
  return static_cast<unsigned char>(c);
}

std::uint64_t ZELInputBitStream::BitsLeft() const {
  // The loaded byte has already left sectionLeft, so its unread bits are added back: mask 32 means
  // 6 of them.
  const std::uint64_t inByte = mask == 0 ? 0 : static_cast<std::uint64_t>(std::countr_zero(static_cast<unsigned>(mask)) + 1);
  return sectionLeft * 8 + inByte;
}

bool ZELInputBitStream::ReadBit() {
  // A byte is loaded only when a bit is needed, so reading the last bit of a section never reaches
  // past its end.
  if (mask == 0) {
    current = FetchByte();
    mask = 128;
  }
  const bool bit = (current & mask) != 0;
  mask = static_cast<unsigned char>(mask >> 1);
  return bit;
}

std::uint32_t ZELInputBitStream::ReadBits(int count) {
  if (count < 1 || count > 32) throw ZELDamagedBinaryModelException();
  std::uint64_t value = 0;
  while (count > 0) {
    if (mask == 0) {
      current = FetchByte();
      mask = 128;
    }
    int available = std::countr_zero(static_cast<unsigned>(mask)) + 1;
    const int take = count < available ? count : available;
    const unsigned bits = (current >> (available - take)) & ((1u << take) - 1);
    value = (value << take) | bits;
    count -= take;
    available -= take;
    mask = available == 0 ? 0 : static_cast<unsigned char>(1u << (available - 1));
  }
  return static_cast<std::uint32_t>(value);
}

std::int64_t ZELInputBitStream::ReadSigned(int count) {
  const bool positive = ReadBit();
  // Held in 64 bits, so even a full 32-bit magnitude can be negated without overflow.
  const std::int64_t magnitude = ReadBits(count);
  return positive ? magnitude : -magnitude;
}

std::string ZELInputBitStream::ReadString(std::size_t maxLength) {
  AlignToByte();
  std::string text;
  for (;;) {
    const unsigned char c = FetchByte();
    if (c == 0) return text;
    // Tested after the zero, so a text of exactly maxLength characters is still accepted.
    if (text.size() >= maxLength) throw ZELDamagedBinaryModelException();
    text.push_back(static_cast<char>(c));
  }
}

float ZELInputBitStream::ReadReal() {
  const std::string text = ReadString(64);
  float value = 0.0f;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The number must fill the whole text and fit a float: 1.5x and 1.000000e+99 are both refused.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value))
    throw ZELDamagedBinaryModelException();
  Trace("reading real %e", static_cast<double>(value));
  return value;
}

void ZELInputBitStream::ReadHeader(const char* expected) {
  const std::size_t length = std::strlen(expected);
  std::string text;
  for (;;) {
    const int c = in.rdbuf() ? in.rdbuf()->sbumpc() : std::char_traits<char>::eof();
    // FetchByte is not used here because its failure means damage, while a short or overlong
    // header means another kind of file. The length limit also stops a foreign file from being
    // read to its end.
    if (c == std::char_traits<char>::eof() || text.size() > length) throw ZELNotBinaryModelException();
    if (streamLeft != UINT64_MAX) --streamLeft;
    ++bytesRead;
    if (c == 0) break;
    text.push_back(static_cast<char>(c));
  }
  Trace("header: %s", text.c_str());
  if (text != expected) throw ZELNotBinaryModelException();
  mask = 0;
}

bool ZELInputBitStream::ReadSectionName(std::string& name) {
  // The name and size lie outside any section, so the limit of the previous one must be lifted
  // before they are read.
  inSection = false;
  mask = 0;
  // Peeks without consuming. Only an end right here is clean; one inside the name or size throws
  // from FetchByte.
  if (!in.rdbuf() || in.rdbuf()->sgetc() == std::char_traits<char>::eof()) return false;
  name = ReadString(256);
  if (name.empty()) throw ZELDamagedBinaryModelException();
  sectionSize = ReadBits(32);
  if (sectionSize > streamLeft) throw ZELDamagedBinaryModelException();
  sectionLeft = sectionSize;
  inSection = true;
  return true;
}

void ZELInputBitStream::SkipSection() {
  AlignToByte();
  Trace("skipping %d bytes", static_cast<int>(sectionLeft));
  char chunk[4096];
  while (sectionLeft > 0) {
    const std::streamsize want = sectionLeft < sizeof chunk ? static_cast<std::streamsize>(sectionLeft)
                                                              : static_cast<std::streamsize>(sizeof chunk);
    // Reads instead of seeking, so it works on streams that cannot seek. FetchByte is bypassed, so
    // the counters are adjusted below.
    const std::streamsize got = in.rdbuf() ? in.rdbuf()->sgetn(chunk, want) : 0;
    if (got != want) {
      in.setstate(std::ios::eofbit | std::ios::failbit);
      throw ZELDamagedBinaryModelException();
    }
    sectionLeft -= static_cast<std::uint64_t>(got);
    if (streamLeft != UINT64_MAX) streamLeft -= static_cast<std::uint64_t>(got);
    bytesRead += static_cast<std::uint64_t>(got);
  }
}
