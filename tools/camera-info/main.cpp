// camera-info FILE...: prints the camera information of each file as one
// JSON object per line.

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "imaging/ImageCameraInfo.h"

namespace {

// Length of the valid UTF-8 sequence at text, or 0.
std::size_t Utf8Length(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  if (length == 0 || length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  if (length == 3 && ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) >= 0xA0))) return 0;
  if (length == 4 && ((lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) >= 0x90))) return 0;
  return length;
}

// A JSON string: quotes, backslashes and control characters escaped, bytes
// that are not UTF-8 taken as Latin-1.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    char escaped[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else if (c >= 0x80) {
      std::size_t length = Utf8Length(text.substr(i));
      if (length != 0) {
        out.append(text.substr(i, length));
        i += length;
        continue;
      }
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "\"";
}

// Millimetres to a tenth of a micrometre, trailing zeros dropped: 5.715,
// 7.2, 35.
std::string JsonMillimetres(float value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                              std::chars_format::fixed, 4);
  std::string text(buffer, result.ec == std::errc() ? result.ptr : buffer);
  if (text.empty()) return "null";
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text == "-0" ? "0" : text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: camera-info FILE...\n");
    return 2;
  }
  // The reader writes its own notes to the standard output; keep them out of
  // the JSON by sending them to the error stream.
  std::fflush(stdout);
  int jsonFd = ::dup(STDOUT_FILENO);
  std::FILE* json = jsonFd >= 0 ? ::fdopen(jsonFd, "w") : nullptr;
  if (json == nullptr || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("camera-info");
    return 1;
  }

  for (int i = 1; i < argc; ++i) {
    ImageCameraInfo info;
    bool result = ReadImageCameraInfo(argv[i], info);
    std::fflush(stdout);
    std::string line = "{\"file\":" + JsonString(argv[i]);
    line += ",\"result\":" + std::string(result ? "true" : "false");
    line += ",\"make\":" + JsonString(info.MakeText.data());
    line += ",\"model\":" + JsonString(info.ModelText.data());
    line += ",\"focalLengthMm\":" + JsonMillimetres(info.FocalLengthMm);
    line += ",\"sensorWidthMm\":" + JsonMillimetres(info.SensorWidthMm);
    line += ",\"focalLength35mm\":" + std::to_string(info.FocalLength35mm);
    line += ",\"frameWidth\":" + std::to_string(info.FrameWidth);
    line += ",\"frameHeight\":" + std::to_string(info.FrameHeight);
    line += ",\"orientation\":" + std::to_string(info.OrientationCode);
    line += ",\"comment\":" + JsonString(info.CommentText.data());
    line += "}\n";
    std::fputs(line.c_str(), json);
  }
  return std::fclose(json) == 0 ? 0 : 1;
}
