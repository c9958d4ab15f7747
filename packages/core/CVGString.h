#pragma once
// A reference-counted, copy-on-write byte string.

#include <atomic>

class CVGString {
public:
  CVGString();
  CVGString(const char* text);  // NOLINT: implicit by design
  explicit CVGString(int value);
  explicit CVGString(long value);
  CVGString(const CVGString& other) noexcept;
  ~CVGString();

  CVGString& operator=(const CVGString& other) noexcept;
  CVGString& operator=(const char* text);

  // The text, or null for a string made by the default constructor.
  const char* CStr() const noexcept;
  int UseCount() const noexcept;

  friend CVGString operator+(const CVGString& a, const CVGString& b);
  friend CVGString operator+(const CVGString& a, const char* b);
  friend bool operator==(const CVGString& a, const CVGString& b) noexcept;
  friend bool operator==(const CVGString& a, const char* b) noexcept;

private:
  struct Record {
    char* text;
    std::atomic<int> count;
  };
  explicit CVGString(Record* adopted) noexcept : record(adopted) {}
  static Record* NewRecord(const char* text);
  static Record* Concatenate(const char* a, const char* b);
  void Release() noexcept;

  Record* record;
};

// The text of s, or "" for a string made by the default constructor.
inline const char* TextOf(const CVGString& s) noexcept {
  const char* text = s.CStr();
  return text != nullptr ? text : "";
}

bool operator!=(const CVGString& a, const CVGString& b) noexcept;
bool operator!=(const CVGString& a, const char* b) noexcept;
