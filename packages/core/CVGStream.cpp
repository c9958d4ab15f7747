/*
 * Moves raw bytes to and from binary files; numbers are written in the machine's own size and byte
 * order.
 */
#include "core/CVGStream.h"

CVGostream& operator<<(CVGostream& out, const int& value) {
  out.Write(&value, static_cast<int>(sizeof value));
  return out;
}

CVGostream& operator<<(CVGostream& out, const double& value) {
  out.Write(&value, static_cast<int>(sizeof value));
  return out;
}

CVGofstream::CVGofstream(const char* fileName)
    : file(fileName, std::ios::binary | std::ios::out | std::ios::trunc) {}

void CVGofstream::Write(const void* buffer, int byteCount) {
  // Once the stream has failed, later writes are dropped silently; only good() tells the caller.
  if (byteCount > 0 && file.good()) file.write(static_cast<const char*>(buffer), byteCount);
}

bool CVGofstream::good() const { return file.good(); }

CVGifstream::CVGifstream(const char* fileName) : file(fileName, std::ios::binary | std::ios::in) {}

int CVGifstream::Read(void* buffer, int byteCount) {
  if (byteCount <= 0 || !file.good()) return 0;
  file.read(static_cast<char*>(buffer), byteCount);
  // A short read returns what it got, say 3 of 8 bytes, and leaves the stream failed, so later
  // calls return 0.
  return static_cast<int>(file.gcount());
}

bool CVGifstream::good() const { return file.good(); }
