#pragma once
// Raw binary streams: bytes are written and read as they lie in memory.

#include <fstream>

class CVGostream {
public:
  virtual void Write(const void* buffer, int byteCount) = 0;
  virtual ~CVGostream() = default;
};

CVGostream& operator<<(CVGostream& out, const int& value);
CVGostream& operator<<(CVGostream& out, const double& value);

// A binary file stream. A file that cannot be opened leaves the stream failed:
// nothing is thrown and writes write nothing; callers check good().
class CVGofstream : public CVGostream {
public:
  explicit CVGofstream(const char* fileName);
  void Write(const void* buffer, int byteCount) override;
  bool good() const;

private:
  std::ofstream file;
};

// The input twin of CVGostream. Read fills the buffer with up to byteCount
// bytes and returns how many it read: fewer only at the end of the data or on
// an error, so a caller that needs byteCount bytes compares the result.
class CVGistream {
public:
  virtual int Read(void* buffer, int byteCount) = 0;
  virtual ~CVGistream() = default;
};

// A binary file read through CVGistream. A file that cannot be opened reads
// nothing (Read returns 0); callers check good() or the byte counts.
class CVGifstream : public CVGistream {
public:
  explicit CVGifstream(const char* fileName);
  int Read(void* buffer, int byteCount) override;
  bool good() const;

private:
  std::ifstream file;
};
