#pragma once
// Layer names to hand-over file names: the base name and the header comment
// that carries the photograph's camera data.

#include <string>
#include <vector>

namespace tavo::plugin {

struct LayerName {
  std::string base;     // the file's base name, before ".ppm.gz"
  std::string comment;  // from the "(" of the camera data; empty when none
  bool hasComment = false;
};

// Cuts the name at the first " ( fLen:" or, when there is none, at the first
// " ( f:". The comment's carriage returns and line feeds become spaces, so
// that it stays one header line. The base name is not yet sanitised.
LayerName SplitLayerName(const std::string& name);

// A base name that stays one file inside the hand-over folder and one entry
// of the comma-separated list: path separators, "..", ":", control and
// reserved characters and "," become "_"; an empty name becomes "_".
std::string SanitiseBaseName(const std::string& base);

// Hands out base names that no earlier layer of the hand-over took (compared
// without regard to ASCII case, as a case-blind file system would): "Cup",
// then "Cup_2", "Cup_3".
class BaseNameSet {
public:
  std::string Take(const std::string& base);

private:
  std::vector<std::string> taken;  // folded to lower case
};

}  // namespace tavo::plugin
