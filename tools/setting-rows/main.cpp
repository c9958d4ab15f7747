// setting-rows: prints the settings' rows (engine/ZELSettings.h) as one JSON
// object, one row a line, so that scripts read the ranges instead of
// spelling them again. Per row: its name as messages give it, its key in the
// settings store and in the project file (null where it has none), its kind
// (flag, whole, real, precise_real or colour), whether its text takes whole
// numbers only, the range a user may type and the range the program may hold
// (each [low, high] in the setting's own unit: a real setting is stored
// times 65536), the digits a field shows it with (0: a whole number) and
// whether the engine holds it.

#include <cstdio>
#include <string>

#include "engine/ZELSettings.h"
#include "tools/common/JsonText.h"
#include "tools/common/ToolArguments.h"

namespace {

const char* const kUsage =
    "usage: setting-rows\n"
    "Prints the program's settings as JSON, one row a line: name, stored_key and\n"
    "project_key (null where the store or the project does not keep it), kind,\n"
    "whole (whole numbers only), typed and held ranges [low, high] in the\n"
    "setting's own unit (a real setting is stored times 65536), digits and engine.\n";

const char* KindName(ZELSettingKind kind) {
  switch (kind) {
    case ZELSettingKind::Flag: return "flag";
    case ZELSettingKind::Whole: return "whole";
    case ZELSettingKind::Real: return "real";
    case ZELSettingKind::PreciseReal: return "precise_real";
    case ZELSettingKind::Colour: return "colour";
  }
  return "unknown";
}

std::string Key(const char* key) { return key != nullptr ? tooljson::String(key) : "null"; }

std::string Range(const ZELRange& range) {
  return "[" + tooljson::Number(range.low) + ", " + tooljson::Number(range.high) + "]";
}

}  // namespace

int main(int argc, char** argv) {
  const toolargs::Arguments args = toolargs::Parse(argc, argv, kUsage);
  if (args.exitStatus >= 0) return args.exitStatus;
  if (!args.positional.empty()) return toolargs::Refuse(kUsage);
  std::string out = "{\"units\": \"each range in the setting's own unit; a real setting is stored times 65536\", "
                    "\"rows\": [\n";
  bool first = true;
  for (const ZELSettingRow& row : ZELSettingRows()) {
    out += first ? "" : ",\n";
    first = false;
    out += "{\"name\": " + tooljson::String(row.name) + ", \"stored_key\": " + Key(row.storedKey) +
           ", \"project_key\": " + Key(row.projectKey) + ", \"kind\": \"" + KindName(row.kind) +
           "\", \"whole\": " + (ZELWholeNumbered(row.kind) ? "true" : "false") + ", \"typed\": " + Range(row.typed) +
           ", \"held\": " + Range(row.held) + ", \"digits\": " + std::to_string(row.digits) +
           ", \"engine\": " + (row.get != nullptr ? "true" : "false") + "}";
  }
  out += "\n]}\n";
  if (std::fputs(out.c_str(), stdout) < 0 || std::fflush(stdout) != 0) return 1;
  return 0;
}
