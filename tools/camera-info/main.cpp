// camera-info FILE...: prints the camera information of each file as one
// JSON object per line. A file that cannot be read (missing, empty, not a
// regular file) or that the image reader refuses gets an "error" and makes
// the exit status 1; a readable photograph without camera information is no
// error ("result" false).

#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "imaging/CVGImageIO.h"
#include "imaging/ImageCameraInfo.h"
#include "tools/common/JsonStream.h"
#include "tools/common/JsonText.h"
#include "tools/common/ToolArguments.h"
#include "tools/common/ToolFiles.h"

namespace {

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

const char* const kUsage =
    "usage: camera-info FILE...\n"
    "Prints the camera information of each photograph as one JSON object per line:\n"
    "make, model, focal length and sensor width (millimetres), 35-mm equivalent\n"
    "focal length (millimetres), frame width and height (pixels), orientation code\n"
    "and comment; \"result\" false for a photograph without camera information. A\n"
    "file that cannot be read (missing, empty, not a regular file) or that is no\n"
    "image the program reads (the image reader's refusal) gets \"error\" instead,\n"
    "and the exit status is 1.\n";

int main(int argc, char** argv) {
  const toolargs::Arguments args = toolargs::Parse(argc, argv, kUsage);
  if (args.exitStatus >= 0) return args.exitStatus;
  if (args.positional.empty()) return toolargs::Refuse(kUsage);
  // The reader writes its own notes to the standard output; keep them out of
  // the JSON by sending them to the error stream.
  std::FILE* json = tooljson::TakeJsonStream("camera-info");
  if (json == nullptr) return 1;

  bool anyError = false;
  for (const std::string& file : args.positional) {
    std::string problem = toolfiles::InputProblem(file);
    std::error_code sizeError;
    if (problem.empty() && std::filesystem::file_size(file, sizeError) == 0 && !sizeError) problem = "empty file";
    // A photograph is a file the image reader takes, by its headers where
    // they tell its size.
    if (problem.empty()) {
      try {
        int size[2] = {};
        CVGImageIO::GetImageSize(file, size);
      } catch (const std::exception& e) {
        problem = e.what();
      }
    }
    if (!problem.empty()) {
      anyError = true;
      const std::string line =
          "{\"file\":" + tooljson::String(file) + ",\"result\":false,\"error\":" + tooljson::String(problem) + "}\n";
      std::fputs(line.c_str(), json);
      continue;
    }
    ImageCameraInfo info;
    bool result = ReadImageCameraInfo(file.c_str(), info);
    std::fflush(stdout);
    std::string line = "{\"file\":" + tooljson::String(file);
    line += ",\"result\":" + std::string(result ? "true" : "false");
    line += ",\"make\":" + tooljson::String(info.MakeText.data());
    line += ",\"model\":" + tooljson::String(info.ModelText.data());
    line += ",\"focalLengthMm\":" + JsonMillimetres(info.FocalLengthMm);
    line += ",\"sensorWidthMm\":" + JsonMillimetres(info.SensorWidthMm);
    line += ",\"focalLength35mm\":" + std::to_string(info.FocalLength35mm);
    line += ",\"frameWidth\":" + std::to_string(info.FrameWidth);
    line += ",\"frameHeight\":" + std::to_string(info.FrameHeight);
    line += ",\"orientation\":" + std::to_string(info.OrientationCode);
    line += ",\"comment\":" + tooljson::String(info.CommentText.data());
    line += "}\n";
    std::fputs(line.c_str(), json);
  }
  return std::fclose(json) == 0 && !anyError ? 0 : 1;
}
