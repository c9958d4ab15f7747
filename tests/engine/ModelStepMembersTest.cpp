// What a model step keeps cannot miss a member: every data member of the
// engine data (read from engine/ZELPrivateData.h itself) is named once, in
// the lists of what a step keeps or in the list of what it leaves as it is
// (engine/ZELModelStep.cpp). A member added to the engine data without
// being put in either list fails here, by name.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ZELModelStep.h"

namespace {

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The text without comments, and with the insides of string and character
// literals blanked.
std::string WithoutComments(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
      out += '\n';
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 1;
      out += ' ';
    } else if (c == '"' || c == '\'') {
      out += c;
      for (++i; i < text.size() && text[i] != c; ++i)
        if (text[i] == '\\') ++i;
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

// The position after the bracket that closes the one at open.
std::size_t AfterClosing(const std::string& text, std::size_t open, char opening, char closing) {
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == opening) ++depth;
    if (text[i] == closing && --depth == 0) return i + 1;
  }
  return text.size();
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool StartsWithWord(const std::string& text, std::string_view word) {
  return text.compare(0, word.size(), word) == 0 && (text.size() == word.size() || !IsWordChar(text[word.size()]));
}

// The text with every template argument list taken out.
std::string WithoutTemplateArguments(std::string text) {
  for (std::size_t close = text.find('>'); close != std::string::npos; close = text.find('>')) {
    const std::size_t open = text.rfind('<', close);
    if (open == std::string::npos) break;
    text.erase(open, close - open + 1);
  }
  return text;
}

// The names one member declaration (a statement of the class body, blocks
// taken out) declares; none for a type, a function or a static member.
std::vector<std::string> DeclaredNames(std::string statement) {
  for (bool stripped = true; stripped;) {
    stripped = false;
    statement = Trimmed(statement);
    for (std::string_view access : {"public", "protected", "private"})
      if (StartsWithWord(statement, access) && Trimmed(statement.substr(access.size())).rfind(':', 0) == 0) {
        statement = Trimmed(statement.substr(access.size()));
        statement.erase(0, 1);
        stripped = true;
      }
    for (std::string_view word : {"mutable", "inline"})
      if (StartsWithWord(statement, word)) {
        statement.erase(0, word.size());
        stripped = true;
      }
  }
  if (statement.empty()) return {};
  for (std::string_view word : {"using", "typedef", "friend", "static", "static_assert", "template"})
    if (StartsWithWord(statement, word)) return {};
  // A type defined here declares a member only with a name after its body.
  for (std::string_view word : {"struct", "class", "union", "enum"})
    if (StartsWithWord(statement, word)) {
      const std::size_t body = statement.rfind("{}");
      if (body == std::string::npos || Trimmed(statement.substr(body + 2)).empty()) return {};
      statement = "type " + statement.substr(body + 2);
    }
  statement = WithoutTemplateArguments(statement);
  if (statement.find("operator") != std::string::npos) return {};
  if (statement.find('(') != std::string::npos) return {};
  std::vector<std::string> names;
  std::stringstream declarators(statement);
  for (std::string declarator; std::getline(declarators, declarator, ',');) {
    declarator = declarator.substr(0, declarator.find('='));
    declarator = declarator.substr(0, declarator.find("{}"));
    declarator = declarator.substr(0, declarator.find('['));
    // A bit-field's width: a single colon.
    for (std::size_t colon = declarator.find(':'); colon != std::string::npos; colon = declarator.find(':', colon + 2)) {
      if (colon + 1 < declarator.size() && declarator[colon + 1] == ':') continue;
      declarator.erase(colon);
      break;
    }
    std::size_t end = declarator.size();
    while (end > 0 && !IsWordChar(declarator[end - 1])) --end;
    std::size_t begin = end;
    while (begin > 0 && IsWordChar(declarator[begin - 1])) --begin;
    if (begin < end) names.push_back(declarator.substr(begin, end - begin));
  }
  return names;
}

// The data members of class name, as its definition in header declares
// them, in order.
std::vector<std::string> DataMembers(const std::string& header, const std::string& name) {
  const std::string text = WithoutComments(header);
  std::size_t at = 0;
  for (;;) {
    at = text.find("class " + name, at);
    if (at == std::string::npos) return {};
    const std::size_t after = text.find_first_not_of(" \t\r\n", at + 6 + name.size());
    if (after != std::string::npos && text[after] == '{') {
      at = after;
      break;
    }
    at += name.size();
  }
  const std::size_t end = AfterClosing(text, at, '{', '}') - 1;
  std::vector<std::string> members;
  std::string statement;
  for (std::size_t i = at + 1; i < end; ++i) {
    const char c = text[i];
    if (c == '{') {
      // A block. Followed by a semicolon or a comma it is a braced
      // initialiser or a type's body; otherwise, after a parenthesis, it is
      // a function's body, which ends the declaration.
      const std::size_t after = AfterClosing(text, i, '{', '}');
      const std::size_t next = text.find_first_not_of(" \t\r\n", after);
      const bool declarationGoesOn = next < end && (text[next] == ';' || text[next] == ',');
      i = after - 1;
      if (!declarationGoesOn && statement.find('(') != std::string::npos) {
        statement.clear();
        continue;
      }
      statement += "{}";
    } else if (c == ';') {
      for (std::string& member : DeclaredNames(statement)) members.push_back(std::move(member));
      statement.clear();
    } else {
      statement += c;
    }
  }
  return members;
}

std::string EngineDataHeader() {
  std::ifstream in(TAVO_ENGINE_DATA_HEADER, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What is wrong with the step's lists against the members: a member in
// neither list, a name in both or twice, a name that is no member. Empty
// when every member is named once.
std::vector<std::string> ListFaults(const std::vector<std::string>& members) {
  std::map<std::string, int> named;
  for (std::string_view name : ZELModelStep::KeptMembers()) ++named[std::string(name)];
  for (std::string_view name : ZELModelStep::UnkeptMembers()) ++named[std::string(name)];
  const std::set<std::string> declared(members.begin(), members.end());
  std::vector<std::string> faults;
  for (const std::string& member : members)
    if (named.count(member) == 0) faults.push_back(member + ": neither kept nor left by name");
  for (const auto& [name, count] : named) {
    if (count > 1) faults.push_back(name + ": named " + std::to_string(count) + " times");
    if (declared.count(name) == 0) faults.push_back(name + ": no member of the engine data");
  }
  return faults;
}

std::string Listed(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

}  // namespace

TEST(ModelStepMembers, EveryMemberOfTheEngineDataIsKeptOrLeftByName) {
  const std::string header = EngineDataHeader();
  ASSERT_FALSE(header.empty()) << TAVO_ENGINE_DATA_HEADER;
  const std::vector<std::string> members = DataMembers(header, "ZELPrivateData");
  // A few members of every kind the header declares, read as members.
  for (const char* member : {"lock", "lensMM", "vertices", "mixedPathsAnswer", "viewTransforms", "imageCache",
                             "photographReads", "curveHistoryRedo", "cameraLinks", "modelWriters"})
    EXPECT_NE(std::find(members.begin(), members.end(), member), members.end()) << member;
  // Neither a nested type's members nor functions.
  for (const char* other : {"known", "points", "GetImageCount", "Lock", "DetailLevels", "MarkerOutlier", "RGBPixel"})
    EXPECT_EQ(std::find(members.begin(), members.end(), other), members.end()) << other;
  const std::vector<std::string> faults = ListFaults(members);
  EXPECT_TRUE(faults.empty()) << "engine/ZELModelStep.cpp names the members of ZELPrivateData wrongly:"
                              << Listed(faults);
}

// The engine data with members added that neither list names: each is
// named, and nothing else is. Declarations that add no data member (a
// function with a body, a nested type, a type alias, a static constant)
// are not taken for members.
TEST(ModelStepMembers, AMemberAddedInNeitherListIsNamed) {
  const std::string header = EngineDataHeader();
  const std::size_t classStart = header.find("class ZELPrivateData {");
  ASSERT_NE(classStart, std::string::npos);
  // The end of the class: the first line "};" after its start.
  const std::size_t classEnd = header.find("\n};", classStart);
  ASSERT_NE(classEnd, std::string::npos);
  struct Planted {
    const char* declaration;
    std::vector<std::string> members;
  };
  const std::vector<Planted> planted = {
      {"  int plantedCount = 0;", {"plantedCount"}},
      {"  std::map<std::pair<int, int>, std::vector<int>> plantedMap{};", {"plantedMap"}},
      {"  mutable std::mutex plantedLock;  // a comment; with a semicolon", {"plantedLock"}},
      {"  double plantedX = 1.0, plantedY{2.0};", {"plantedX", "plantedY"}},
      {"  const char* plantedNames[4] = {\"a;\", \"b}\"};", {"plantedNames"}},
      {"  std::function<void(int)> plantedHook;", {"plantedHook"}},
      {"  struct PlantedPair {\n    int first = 0;\n  } plantedPair;", {"plantedPair"}},
      {"  int PlantedCount() const { if (plantedCount > 0) { return 1; } return 0; }", {}},
      {"  struct PlantedType {\n    int inner = 0;\n    void Touch() { inner = 1; }\n  };", {}},
      {"  using PlantedAlias = std::map<int, int>;", {}},
      {"  static constexpr int kPlanted = 3;", {}},
      {"  /* int plantedInAComment; */", {}},
      {"  void PlantedCall(const std::function<bool(int, double)>& f, int n = 2);", {}},
  };
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.declaration);
    std::string changed = header;
    changed.insert(classEnd, std::string("\n") + p.declaration);
    std::vector<std::string> expected;
    for (const std::string& member : p.members) expected.push_back(member + ": neither kept nor left by name");
    EXPECT_EQ(ListFaults(DataMembers(changed, "ZELPrivateData")), expected);
  }
}
