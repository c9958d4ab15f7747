#pragma once
// COLLADA files checked by xmllint against the packaged COLLADA 1.4.1 schema
// (opencollada-tools ships it), offline: the W3C xml.xsd that the schema
// imports comes from a local copy through the catalog in tests/data/export,
// whose folder the including test names as TAVO_EXPORT_DATA.

#include <filesystem>
#include <string>

#include "tests/support/ToolRun.h"

#ifndef TAVO_EXPORT_DATA
#error "TAVO_EXPORT_DATA must name the folder of the schema catalog (tests/data/export)"
#endif

inline const char* const kColladaSchema = "/usr/lib/opencollada/collada_schema_1_4_1.xsd";

// xmllint and the schema are installed.
inline bool SchemaAvailable() {
  return std::filesystem::exists(kColladaSchema) && RunTool("xmllint --version 2>&1").status == 0;
}

// "" when the file is valid, else xmllint's words.
inline std::string SchemaErrors(const std::filesystem::path& file) {
  const ToolRun run = RunTool("XML_CATALOG_FILES='" + std::string(TAVO_EXPORT_DATA) +
                              "/catalog.xml' xmllint --noout --nonet --schema " + kColladaSchema + " '" +
                              file.string() + "' 2>&1");
  return run.status == 0 ? "" : run.out;
}
