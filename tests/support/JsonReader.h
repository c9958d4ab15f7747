#pragma once
// A small JSON reader for the command-line tools' input files and for tests
// that read the tools' output: values of the six kinds, numbers parsed
// independently of the locale, nesting limited, every failure a JsonError
// naming the offset.

#include <charconv>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tooljson {

class JsonError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct Member;

struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0.0;
  std::string text;
  std::vector<Value> items;
  // An object's members in the text's order; a member holds a Value, so it
  // is a type of its own, complete only after this one.
  std::vector<Member> members;

  bool Has(std::string_view key) const { return Find(key) != nullptr; }
  const Value* Find(std::string_view key) const;
  // The member; JsonError when this is no object or lacks it.
  const Value& operator[](std::string_view key) const {
    const Value* value = Find(key);
    if (value == nullptr) throw JsonError("missing member \"" + std::string(key) + "\"");
    return *value;
  }
  // The item; JsonError when this is no array or it is too short.
  const Value& operator[](std::size_t index) const {
    if (kind != Kind::Array || index >= items.size()) throw JsonError("missing array item");
    return items[index];
  }
  std::size_t Size() const {
    if (kind != Kind::Array) throw JsonError("array expected");
    return items.size();
  }
  double Number() const {
    if (kind != Kind::Number) throw JsonError("number expected");
    return number;
  }
  // A number that is a whole int.
  int Int() const {
    const double v = Number();
    if (!(v >= -2147483648.0 && v <= 2147483647.0) || static_cast<double>(static_cast<int>(v)) != v)
      throw JsonError("integer expected");
    return static_cast<int>(v);
  }
  bool Bool() const {
    if (kind != Kind::Bool) throw JsonError("true or false expected");
    return boolean;
  }
  // The numbers of an array of exactly n numbers (any length for n < 0).
  std::vector<double> Numbers(int n = -1) const {
    if (kind != Kind::Array || (n >= 0 && items.size() != static_cast<std::size_t>(n)))
      throw JsonError("array of " + std::to_string(n) + " numbers expected");
    std::vector<double> out;
    for (const Value& item : items) out.push_back(item.Number());
    return out;
  }
};

struct Member {
  std::string name;
  Value value;
};

inline const Value* Value::Find(std::string_view key) const {
  if (kind != Kind::Object) return nullptr;
  for (const Member& member : members)
    if (member.name == key) return &member.value;
  return nullptr;
}

class Reader {
public:
  explicit Reader(std::string_view text) : s(text) {}

  Value Document() {
    Value value = Parse(0);
    Skip();
    if (at != s.size()) Fail("text after the value");
    return value;
  }

private:
  static constexpr int MaxDepth = 64;

  [[noreturn]] void Fail(const std::string& what) const {
    throw JsonError(what + " at offset " + std::to_string(at));
  }
  void Skip() {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) ++at;
  }
  bool Take(char c) {
    Skip();
    if (at < s.size() && s[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Take(c)) Fail(std::string("'") + c + "' expected");
  }
  void Word(std::string_view word) {
    if (s.substr(at, word.size()) != word) Fail("unknown word");
    at += word.size();
  }

  Value Parse(int depth) {
    if (depth > MaxDepth) Fail("nesting too deep");
    Skip();
    if (at >= s.size()) Fail("value expected");
    Value v;
    const char c = s[at];
    if (c == '{') {
      ++at;
      v.kind = Value::Kind::Object;
      if (Take('}')) return v;
      do {
        Skip();
        if (at >= s.size() || s[at] != '"') Fail("member name expected");
        std::string name = String();
        Expect(':');
        v.members.push_back({std::move(name), Parse(depth + 1)});
      } while (Take(','));
      Expect('}');
    } else if (c == '[') {
      ++at;
      v.kind = Value::Kind::Array;
      if (Take(']')) return v;
      do v.items.push_back(Parse(depth + 1));
      while (Take(','));
      Expect(']');
    } else if (c == '"') {
      v.kind = Value::Kind::String;
      v.text = String();
    } else if (c == 't') {
      Word("true");
      v.kind = Value::Kind::Bool;
      v.boolean = true;
    } else if (c == 'f') {
      Word("false");
      v.kind = Value::Kind::Bool;
    } else if (c == 'n') {
      Word("null");
    } else {
      v.kind = Value::Kind::Number;
      const char* first = s.data() + at;
      const auto [end, error] = std::from_chars(first, s.data() + s.size(), v.number);
      if (error != std::errc() || end == first) Fail("number expected");
      at += static_cast<std::size_t>(end - first);
    }
    return v;
  }

  std::string String() {
    ++at;  // the opening quote
    std::string out;
    while (true) {
      if (at >= s.size()) Fail("unterminated string");
      const char c = s[at++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) Fail("control character in string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at >= s.size()) Fail("unterminated string");
      const char e = s[at++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (s.size() - at < 4) Fail("short \\u escape");
          unsigned code = 0;
          const auto [end, error] = std::from_chars(s.data() + at, s.data() + at + 4, code, 16);
          if (error != std::errc() || end != s.data() + at + 4) Fail("bad \\u escape");
          at += 4;
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        default: Fail("bad escape");
      }
    }
  }

  std::string_view s;
  std::size_t at = 0;
};

// The value of a whole JSON text; JsonError on any fault.
inline Value Parse(std::string_view text) { return Reader(text).Document(); }

}  // namespace tooljson
