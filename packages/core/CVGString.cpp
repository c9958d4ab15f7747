/*
 * Keeps text in heap records that several strings may share, each with a count of the strings
 * pointing at it. Copying adds to the count, Release takes from it, and the last owner frees both
 * text and record. Assigning a C string replaces the text in place when the record has one owner
 * and otherwise moves to a new record; concatenation builds a new one.
 */
#include "core/CVGString.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

char* CopyText(const char* text) {
  std::size_t n = std::strlen(text) + 1;
  char* copy = new char[n];
  std::memcpy(copy, text, n);
  return copy;
}

bool SameText(const char* a, const char* b) noexcept {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

}  // namespace

// The buffer stays in a unique_ptr until the record exists, so a failed allocation of the record
// does not leak it. Null is kept as null, which compares unequal to "".
CVGString::Record* CVGString::NewRecord(const char* text) {
  std::unique_ptr<char[]> copy(text ? CopyText(text) : nullptr);
  Record* r = new Record{copy.get(), {1}};
  copy.release();
  return r;
}

// Null operands count as empty, so the result has text even when both are null. "ab" + "cd"
// allocates 2 + 2 + 1 bytes and puts the zero at index 4.
CVGString::Record* CVGString::Concatenate(const char* a, const char* b) {
  std::size_t na = a ? std::strlen(a) : 0;
  std::size_t nb = b ? std::strlen(b) : 0;
  std::unique_ptr<char[]> text(new char[na + nb + 1]);
  if (na) std::memcpy(text.get(), a, na);
  if (nb) std::memcpy(text.get() + na, b, nb);
  text[na + nb] = '\0';
  Record* r = new Record{text.get(), {1}};
  text.release();
  return r;
}

CVGString::CVGString() : record(NewRecord(nullptr)) {}

CVGString::CVGString(const char* text) : record(NewRecord(text)) {}

CVGString::CVGString(int value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", value);
  record = NewRecord(buf);
}

CVGString::CVGString(long value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld", value);
  record = NewRecord(buf);
}

CVGString::CVGString(const CVGString& other) noexcept : record(other.record) {
  record->count.fetch_add(1, std::memory_order_relaxed);
}

CVGString::~CVGString() { Release(); }

void CVGString::Release() noexcept {
  // fetch_sub returns the count before the decrement, so 1 marks the last owner. The acquire half
  // makes the other owners' earlier accesses happen before the deletes.
  if (record->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete[] record->text;
    delete record;
  }
}

CVGString& CVGString::operator=(const CVGString& other) noexcept {
  // Counting up before Release keeps the record alive in a self-assignment with a count of 1.
  other.record->count.fetch_add(1, std::memory_order_relaxed);
  Release();
  record = other.record;
  return *this;
}

CVGString& CVGString::operator=(const char* text) {
  // The new text is copied before the old one goes, so a string may be
  // assigned its own text.
  if (record->count.load(std::memory_order_acquire) < 2) {
    char* copy = text ? CopyText(text) : nullptr;
    delete[] record->text;
    record->text = copy;
  } else {
    Record* fresh = NewRecord(text);
    Release();
    record = fresh;
  }
  return *this;
}

const char* CVGString::CStr() const noexcept { return record->text; }

int CVGString::UseCount() const noexcept { return record->count.load(std::memory_order_relaxed); }

CVGString operator+(const CVGString& a, const CVGString& b) {
  return CVGString(CVGString::Concatenate(a.record->text, b.record->text));
}

CVGString operator+(const CVGString& a, const char* b) {
  return CVGString(CVGString::Concatenate(a.record->text, b));
}

bool operator==(const CVGString& a, const CVGString& b) noexcept {
  return SameText(a.record->text, b.record->text);
}

bool operator==(const CVGString& a, const char* b) noexcept { return SameText(a.record->text, b); }

bool operator!=(const CVGString& a, const CVGString& b) noexcept { return !(a == b); }

bool operator!=(const CVGString& a, const char* b) noexcept { return !(a == b); }
