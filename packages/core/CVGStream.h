#pragma once
// Raw binary output streams: bytes are written as they lie in memory.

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
