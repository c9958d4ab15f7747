// What a model step keeps cannot miss a member: every data member of the
// engine data (read from engine/ZELPrivateData.h itself) is named once, in
// the lists of what a step keeps or in the list of what it leaves as it is
// (engine/ZELModelStep.cpp). A member added to the engine data without
// being put in either list fails here, by name. The header is read
// strictly: a declaration the reader does not know (a macro's, a pointer to
// a member function, any other form) fails too, naming its line, so that no
// member hides from the lists in a form the reader passes over.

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

// The text without comments (a comment's line breaks kept, so that lines
// keep their numbers), and with the insides of string and character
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
      const std::size_t end = std::min(text.find("*/", i + 2), text.size());
      out += ' ';
      out.append(static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(i),
                                                      text.begin() + static_cast<std::ptrdiff_t>(end), '\n')),
                 '\n');
      i = end == text.size() ? end : end + 1;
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

// The text on one line, each run of white space one space.
std::string OneLine(const std::string& text) {
  std::string out;
  for (const char c : Trimmed(text)) {
    const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (!space) out += c;
    else if (!out.empty() && out.back() != ' ') out += ' ';
  }
  return out;
}

bool StartsWithWord(const std::string& text, std::string_view word) {
  return text.compare(0, word.size(), word) == 0 && (text.size() == word.size() || !IsWordChar(text[word.size()]));
}

// The words (identifiers and keywords) of text.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < text.size();) {
    if (!IsWordChar(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && IsWordChar(text[end])) ++end;
    words.push_back(text.substr(i, end - i));
    i = end;
  }
  return words;
}

// A name spelt as a macro's: capitals, digits and at least one underscore.
bool LooksLikeAMacro(const std::string& word) {
  if (word.empty() || !std::isupper(static_cast<unsigned char>(word[0])) || word.find('_') == std::string::npos)
    return false;
  return std::all_of(word.begin(), word.end(), [](char c) {
    return std::isupper(static_cast<unsigned char>(c)) != 0 || std::isdigit(static_cast<unsigned char>(c)) != 0 ||
           c == '_';
  });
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

// The text with each "word(...)" of the given word replaced by replacement.
std::string Replaced(std::string text, std::string_view word, const std::string& replacement) {
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + replacement.size())) {
    const bool wordStarts = at == 0 || !IsWordChar(text[at - 1]);
    const std::size_t open = text.find_first_not_of(" \t\r\n", at + word.size());
    if (!wordStarts || open == std::string::npos || text[open] != '(') {
      at += 1;
      continue;
    }
    text.replace(at, AfterClosing(text, open, '(', ')') - at, replacement);
  }
  return text;
}

// Whether text is a type as a declaration spells it before a name: words,
// scopes, pointers and references, nothing else.
bool IsTypeText(const std::string& text) {
  if (Words(text).empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return IsWordChar(c) || c == ':' || c == '*' || c == '&' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
  });
}

// The name at the end of text and the text before it.
std::pair<std::string, std::string> TrailingName(const std::string& text) {
  const std::string t = Trimmed(text);
  std::size_t begin = t.size();
  while (begin > 0 && IsWordChar(t[begin - 1])) --begin;
  return {t.substr(begin), t.substr(0, begin)};
}

// Whether what follows a function's parameter list is what may follow it:
// qualifiers, a pure or defaulted or deleted end, a trailing return type.
bool IsFunctionTail(std::string tail) {
  tail = Replaced(tail, "noexcept", "noexcept");
  const std::size_t arrow = tail.find("->");
  if (arrow != std::string::npos) {
    if (!IsTypeText(tail.substr(arrow + 2))) return false;
    tail.erase(arrow);
  }
  const std::size_t equals = tail.find('=');
  if (equals != std::string::npos) {
    const std::string end = Trimmed(tail.substr(equals + 1));
    if (end != "0" && end != "default" && end != "delete") return false;
    tail.erase(equals);
  }
  for (const std::string& word : Words(tail))
    if (word != "const" && word != "volatile" && word != "noexcept" && word != "override" && word != "final")
      return false;
  return std::all_of(tail.begin(), tail.end(), [](char c) { return IsWordChar(c) || c == '&' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// The names one member declaration of class className (a statement of the
// class body, blocks taken out) declares: none for a type, a function or a
// static member. False for a declaration it cannot read (a macro, a form it
// does not know): such a declaration may declare members the lists miss.
bool DeclaredNames(std::string statement, const std::string& className, std::vector<std::string>& names) {
  for (bool stripped = true; stripped;) {
    stripped = false;
    statement = Trimmed(statement);
    for (std::string_view access : {"public", "protected", "private"})
      if (StartsWithWord(statement, access) && Trimmed(statement.substr(access.size())).rfind(':', 0) == 0) {
        statement = Trimmed(statement.substr(access.size()));
        statement.erase(0, 1);
        stripped = true;
      }
    for (std::string_view word : {"mutable", "inline", "constexpr", "virtual", "explicit"})
      if (StartsWithWord(statement, word)) {
        statement.erase(0, word.size());
        stripped = true;
      }
    // An attribute, or an alignment, changes no name.
    if (statement.rfind("[[", 0) == 0) {
      const std::size_t end = statement.find("]]");
      if (end == std::string::npos) return false;
      statement.erase(0, end + 2);
      stripped = true;
    }
  }
  statement = Replaced(statement, "alignas", " ");
  if (statement.empty()) return true;
  for (std::string_view word : {"using", "typedef", "friend", "static", "static_assert", "template"})
    if (StartsWithWord(statement, word)) return true;
  // A type defined here declares a member only with a name after its body.
  for (std::string_view word : {"struct", "class", "union", "enum"})
    if (StartsWithWord(statement, word)) {
      const std::size_t body = statement.rfind("{}");
      if (body == std::string::npos) return IsTypeText(statement);
      if (Trimmed(statement.substr(body + 2)).empty()) return true;
      statement = "type " + statement.substr(body + 2);
    }
  statement = WithoutTemplateArguments(statement);
  // A macro may declare anything: the compiler sees what it stands for.
  for (const std::string& word : Words(statement))
    if (LooksLikeAMacro(word)) return false;
  // A type named by an expression's type.
  statement = Replaced(statement, "decltype", "decltype_of ");
  if (statement.find("operator") != std::string::npos) return statement.find('(') != std::string::npos;
  // Where a parenthesis comes before any initialiser: a function, or a
  // pointer to one.
  const std::size_t open = statement.find('(');
  const std::size_t equals = statement.find('=');
  if (open != std::string::npos && (equals == std::string::npos || open < equals)) {
    const std::size_t close = AfterClosing(statement, open, '(', ')');
    const std::string inside = Trimmed(statement.substr(open + 1, close - open - 2));
    const std::string before = statement.substr(0, open);
    const std::size_t next = statement.find_first_not_of(" \t\r\n", close);
    // "type (*name)(parameters)": a pointer to a function, a member.
    if (!inside.empty() && inside[0] == '*' && next != std::string::npos && statement[next] == '(' &&
        IsTypeText(before)) {
      const auto [name, rest] = TrailingName(inside.substr(1));
      if (name.empty() || !Trimmed(rest).empty()) return false;
      const std::string after = Trimmed(statement.substr(AfterClosing(statement, next, '(', ')')));
      if (!after.empty() && after[0] != '=' && after != "{}") return false;
      names.push_back(name);
      return true;
    }
    // "type name(parameters) qualifiers", a constructor or a destructor.
    const auto [name, rest] = TrailingName(before);
    std::string type = Trimmed(rest);
    const bool destructor = !type.empty() && type.back() == '~';
    if (destructor) type = Trimmed(type.substr(0, type.size() - 1));
    const bool ownName = name == className && type.empty();
    if (name.empty() || (!ownName && !IsTypeText(type))) return false;
    // A constructor's member initialisers come before its body.
    if (ownName && !destructor && Trimmed(statement.substr(close)).rfind(':', 0) == 0) return true;
    return IsFunctionTail(statement.substr(close));
  }
  // Data members: declarators apart at the commas outside brackets.
  std::vector<std::string> declarators(1);
  int depth = 0;
  for (const char c : statement) {
    if (c == '(' || c == '[') ++depth;
    if (c == ')' || c == ']') --depth;
    if (c == ',' && depth == 0) declarators.emplace_back();
    else declarators.back() += c;
  }
  for (std::size_t k = 0; k < declarators.size(); ++k) {
    std::string declarator = declarators[k];
    declarator = declarator.substr(0, declarator.find('='));
    declarator = declarator.substr(0, declarator.find("{}"));
    declarator = declarator.substr(0, declarator.find('['));
    // A bit-field's width: a single colon.
    for (std::size_t colon = declarator.find(':'); colon != std::string::npos; colon = declarator.find(':', colon + 2)) {
      if (colon + 1 < declarator.size() && declarator[colon + 1] == ':') continue;
      declarator.erase(colon);
      break;
    }
    const auto [name, rest] = TrailingName(declarator);
    // The first names its type; the others at most a pointer or reference.
    const bool typed = k == 0 ? IsTypeText(rest) && Words(rest).size() >= 1
                              : Trimmed(rest).find_first_not_of("*& \t") == std::string::npos;
    if (name.empty() || !typed || std::isdigit(static_cast<unsigned char>(name[0])) != 0) return false;
    names.push_back(name);
  }
  return true;
}

// The data members of class name, as its definition in header declares
// them, in order, and the declarations that could not be read ("line N:
// declaration", N counted in header).
struct ReadMembers {
  std::vector<std::string> members;
  std::vector<std::string> unread;
};

ReadMembers DataMembers(const std::string& header, const std::string& name) {
  const std::string text = WithoutComments(header);
  ReadMembers read;
  std::size_t at = 0;
  for (;;) {
    at = text.find("class " + name, at);
    if (at == std::string::npos) {
      read.unread.push_back("no definition of class " + name);
      return read;
    }
    const std::size_t after = text.find_first_not_of(" \t\r\n", at + 6 + name.size());
    if (after != std::string::npos && text[after] == '{') {
      at = after;
      break;
    }
    at += name.size();
  }
  const std::size_t end = AfterClosing(text, at, '{', '}') - 1;
  std::string statement;
  std::size_t statementStart = at + 1;
  const auto take = [&] {
    if (!DeclaredNames(statement, name, read.members)) {
      const std::size_t first = text.find_first_not_of(" \t\r\n", statementStart);
      const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(first), '\n') + 1;
      read.unread.push_back("line " + std::to_string(line) + ": " + OneLine(statement));
    }
    statement.clear();
  };
  for (std::size_t i = at + 1; i < end; ++i) {
    const char c = text[i];
    if (statement.empty()) statementStart = i;
    if (c == '{') {
      // A block. Followed by a semicolon, a comma or another block it is a
      // braced initialiser (a constructor's last one before its body) or a
      // type's body; otherwise, after a parenthesis, it is a function's
      // body, which ends the declaration.
      const std::size_t after = AfterClosing(text, i, '{', '}');
      const std::size_t next = text.find_first_not_of(" \t\r\n", after);
      const bool declarationGoesOn = next < end && (text[next] == ';' || text[next] == ',' || text[next] == '{');
      i = after - 1;
      if (!declarationGoesOn && statement.find('(') != std::string::npos) {
        take();
        continue;
      }
      statement += "{}";
    } else if (c == ';') {
      take();
    } else {
      statement += c;
    }
  }
  if (!Trimmed(statement).empty()) take();
  return read;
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
std::vector<std::string> ListFaults(const ReadMembers& read) {
  const std::vector<std::string>& members = read.members;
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
  for (const std::string& unread : read.unread) faults.push_back("cannot be read as declarations: " + unread);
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
  const ReadMembers read = DataMembers(header, "ZELPrivateData");
  const std::vector<std::string>& members = read.members;
  // A few members of every kind the header declares, read as members.
  for (const char* member : {"lock", "lensMM", "vertices", "mixedPathsAnswer", "viewTransforms", "imageCache",
                             "photographReads", "curveHistoryRedo", "cameraLinks", "modelWriters"})
    EXPECT_NE(std::find(members.begin(), members.end(), member), members.end()) << member;
  // Neither a nested type's members nor functions.
  for (const char* other : {"known", "points", "GetImageCount", "Lock", "DetailLevels", "MarkerOutlier", "RGBPixel"})
    EXPECT_EQ(std::find(members.begin(), members.end(), other), members.end()) << other;
  const std::vector<std::string> faults = ListFaults(read);
  EXPECT_TRUE(faults.empty()) << "engine/ZELModelStep.cpp names the members of ZELPrivateData wrongly:"
                              << Listed(faults);
}

// The engine data with members added that neither list names: each is
// named, and nothing else is. Declarations that add no data member (a
// function with a body, a nested type, a type alias, a static constant)
// are not taken for members. A declaration the reader cannot read (a
// macro's, a form it does not know) fails, naming its line: it may declare
// a member the lists miss.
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
      {"  explicit operator bool() const noexcept(true) { return true; }", {}},
      {"  explicit ZELPrivateData(int planted) : lensMM(planted), paths{} { lensMM += 1; }", {}},
      // Forms a reader that skipped every declaration with a parenthesis
      // missed.
      {"  std::vector<int> plantedSizes = std::vector<int>(3, 0);", {"plantedSizes"}},
      {"  int plantedSum = Sum(1, 2), plantedOther;", {"plantedSum", "plantedOther"}},
      {"  void (*plantedCallback)(int, double) = nullptr;", {"plantedCallback"}},
      {"  alignas(64) int plantedAligned = 0;", {"plantedAligned"}},
      {"  [[no_unique_address]] std::less<int> plantedLess;", {"plantedLess"}},
      {"  decltype(lensMM) plantedCopy = 0;", {"plantedCopy"}},
      {"  std::function<void(int)> plantedLambda = [](int n) { (void)n; };", {"plantedLambda"}},
  };
  // The line a planted declaration starts on.
  const auto plantedLine = std::count(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(classEnd), '\n') + 2;
  const auto changedWith = [&](const std::string& declaration) {
    std::string changed = header;
    changed.insert(classEnd, "\n" + declaration);
    return changed;
  };
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.declaration);
    std::vector<std::string> expected;
    for (const std::string& member : p.members) expected.push_back(member + ": neither kept nor left by name");
    EXPECT_EQ(ListFaults(DataMembers(changedWith(p.declaration), "ZELPrivateData")), expected);
  }
  // Declarations it cannot read: a macro (whatever it stands for), a
  // pointer to a member function, a name without a type.
  for (const char* unreadable : {"  TAVO_PLANTED_MEMBER(int, plantedByMacro);", "  int TAVO_PLANTED(plantedCount);",
                                 "  TAVO_PLANTED_MEMBERS", "  void (ZEL::*plantedMethod)(int);", "  plantedUntyped;"}) {
    SCOPED_TRACE(unreadable);
    std::string statement = unreadable;
    statement = statement.substr(2, statement.find(';') - 2);
    const std::vector<std::string> expected = {"cannot be read as declarations: line " + std::to_string(plantedLine) +
                                               ": " + statement};
    EXPECT_EQ(ListFaults(DataMembers(changedWith(unreadable), "ZELPrivateData")), expected);
  }
}
