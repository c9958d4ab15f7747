#pragma once
// The diagnostic channel. Trace formats like printf and hands the line to the
// installed sink; with no sink listening it returns 0 and formats nothing.

#include <cstdint>
#include <memory>
#include <string>

class CVGTraceSink {
public:
  virtual ~CVGTraceSink() = default;
  // Whether a line would be delivered now; checked before formatting.
  virtual bool Listening() = 0;
  // text holds count bytes including the terminating zero. Returns the
  // number of bytes delivered, or 0.
  virtual int Deliver(const char* text, std::uint32_t count) = 0;
};

// A sink sending each line as one datagram to the trace socket at path (see
// platform/TraceSocket.h), only while that socket is trusted.
std::unique_ptr<CVGTraceSink> NewSocketTraceSink(std::string path);

// Installs a sink (null restores the default) and returns the previous one.
// The default sink sends to the socket named by TAVO_TRACE, when that is set
// and the socket is trusted; otherwise it is silent.
CVGTraceSink* SetTraceSink(CVGTraceSink* sink);

// Lines longer than 1023 bytes are cut.
int Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
