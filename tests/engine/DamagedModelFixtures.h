#pragma once
// Damaged binary models shared by the model tests and the fuzz seeds: the
// model found by damaging a saved one, and the plain and enciphered project
// files that carry a model in their [3DMODEL] section.

#include <sstream>
#include <string>
#include <vector>

#include "engine/ZELEncryptedFStream.h"
#include "tests/engine/ProjectTextFixtures.h"

namespace damagedmodel {

// The model of a few hundred bytes whose basis section claims 4 GB and
// 2^32 - 4 vectors, and whose decimation record claims more than it holds.
inline std::string Reproducer() {
  static const char* const hex =
      "23335a5556452042696e617279204f757470757420466f726d617420312e300023766572746963657300000000810000"
      "0004302e30303030303030652b303000322e303030303030652b303000302e303030303030652b303000332e30303030"
      "3030652b303000302e303030303030652b3000312e353030303030652b3030001e0300000000000000000000003fffff"
      "ff00000000000000ff000000003fffffff00000000fffffff15555557fffffff23747269616e676c655f737472697073"
      "00000000090000000408da14c12023746578747572655f6d61705f696d6167650000000001002370617463685f626173"
      "69735f766563746f727300f7fffff6fffffffc0201eaeac02370617463686573000000004202fbfecfd1cfcfcfd93030"
      "3030303030652b303000302e303030303030652b303030303030652b303000302e303030303030652b30300000000002"
      "8408022644008023646563696d6174696f6e000000000e0000000200000004000000040530";
  std::string bytes;
  for (const char* p = hex; p[0] && p[1]; p += 2) bytes.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
  return bytes;
}

// The project text around a model, up to and with END_ASCII.
inline std::vector<std::string> ProjectLines(std::size_t modelSize) {
  std::vector<std::string> lines;
  std::istringstream head(projecttext::kHead);
  for (std::string line; std::getline(head, line);) lines.push_back(line);
  for (const std::string& line : {std::string("[3DMODEL]"), "BINARY_MODEL_DATASIZE: " + std::to_string(modelSize),
                                  std::string("NUMBER_OF_TEXTURES: 0"), std::string("WIDTH_AND_HEIGHT_OF_EACH_TEXTURE: "),
                                  std::string("END_ASCII")})
    lines.push_back(line);
  return lines;
}

inline std::string PlainProject(const std::string& model) {
  std::string text;
  for (const std::string& line : ProjectLines(model.size())) text += line + "\n";
  return text + "\x1a" + model;
}

inline std::string EncipheredProject(const std::string& model) {
  ZELEncryptedFStream layer;
  layer.SetUpEncryption(ZELDefaultProjectFilePassword);
  std::ostringstream out, line;
  for (const std::string& text : ProjectLines(model.size())) {
    line << text << '\n';
    layer.WriteLine(out, line);
  }
  const char endOfText = 0x1a;
  layer.WriteBlock(out, &endOfText, 1);
  layer.WriteBlock(out, model.data(), model.size());
  return out.str();
}

}  // namespace damagedmodel
