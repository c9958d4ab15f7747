#pragma once
// The exception family of the engine and its libraries, and the failed check.

#include <exception>
#include <memory>
#include <source_location>
#include <string>

// Base of the family. The message is copied, so a text built at run time may
// go away before the exception is handled.
class CVGException : public std::exception {
public:
  explicit CVGException(const char* text);
  explicit CVGException(const std::string& text);
  const char* what() const noexcept override;

private:
  std::shared_ptr<const std::string> message;
};

#define TAVO_DECLARE_EXCEPTION(Name, Base)                          \
  class Name : public Base {                                        \
  public:                                                           \
    explicit Name(const char* text) : Base(text) {}                 \
    explicit Name(const std::string& text) : Base(text) {}          \
  }

TAVO_DECLARE_EXCEPTION(CVGMathsException, CVGException);
TAVO_DECLARE_EXCEPTION(CVGSingularMatrixException, CVGMathsException);
TAVO_DECLARE_EXCEPTION(CVGNotPositiveDefiniteMatrixException, CVGMathsException);
TAVO_DECLARE_EXCEPTION(CVGNumericsException, CVGException);
TAVO_DECLARE_EXCEPTION(CVGTooManyIterationsException, CVGNumericsException);
TAVO_DECLARE_EXCEPTION(CVGSpatialObjectException, CVGException);
TAVO_DECLARE_EXCEPTION(CVGParallelDegeneracyException, CVGSpatialObjectException);
TAVO_DECLARE_EXCEPTION(CVGInfiniteCurveLengthException, CVGSpatialObjectException);
TAVO_DECLARE_EXCEPTION(CVGPointBehindCameraException, CVGException);

#undef TAVO_DECLARE_EXCEPTION

// A tessellation or hull-building failure; code is the tessellator's error
// number for internal errors, else 0.
class ZELTriangulationException : public CVGException {
public:
  explicit ZELTriangulationException(const char* text, int errorCode = 0)
      : CVGException(text), code(errorCode) {}
  explicit ZELTriangulationException(const std::string& text, int errorCode = 0)
      : CVGException(text), code(errorCode) {}
  int Code() const noexcept { return code; }

private:
  int code;
};

// Thrown after a failed internal check has been reported; carries nothing.
class CVGAssertException {};

// Writes "failed at line <line> in <file> - <reason>" to stderr, flushes and
// throws CVGAssertException.
[[noreturn]] void CVGFailedCheck(const char* reason,
                                 std::source_location where = std::source_location::current());
// The same report naming the given line and source.
[[noreturn]] void CVGFailedCheckAt(const char* reason, unsigned line, const char* source);

#define CVG_FAIL(reason) ::CVGFailedCheck((reason), std::source_location::current())
#define CVG_ASSERT(condition, reason) \
  do {                                \
    if (!(condition)) CVG_FAIL(reason); \
  } while (0)
