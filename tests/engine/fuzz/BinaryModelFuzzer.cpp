// libFuzzer target of the binary model reader: the input is a model stream
// read into fresh engine data. A finding is a crash, a sanitizer report, an
// exception from outside the standard family, or a model read whose
// triangles name vertices it does not have.

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>

#include "engine/ZELPrivateData.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  ZELPrivateData model;
  try {
    model.ReadBinaryModel(in);
  } catch (const std::exception&) {
    return 0;
  }
  const ZELPrivateData& read = model;
  for (const ZELSimpleTriangle& t : read.triangles)
    for (int c = 0; c < 3; ++c)
      if (t[c] < 0 || static_cast<std::size_t>(t[c]) >= read.vertices.size()) std::abort();
  return 0;
}
