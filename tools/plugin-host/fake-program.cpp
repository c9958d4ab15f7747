// plugin-fake-program LIST: a stand-in for the program at the other end of a
// hand-over. It reads the list file, checks that every image it names
// exists, creates ".lock" in the folder, waits, writes "output.3ds",
// "texture.jpg" (placeholders, not a model or a picture) and "output.jsx",
// then removes ".lock". Exit 0 on success, 1 on a bad list, 2 on bad usage.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::cout << "usage: plugin-fake-program LIST\n"
                 "Plays the program of a hand-over: reads LIST, holds \".lock\" for about 350 ms, leaves\n"
                 "\"output.jsx\", \"output.3ds\" and \"texture.jpg\" in the list's folder.\n";
    return 0;
  }
  if (argc != 2 || (argv[1][0] == '-' && argv[1][1] == '-')) {
    std::cerr << "usage: plugin-fake-program LIST\n";
    return 2;
  }
  std::ifstream list(argv[1], std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(list, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) break;
    lines.push_back(line);
  }
  if (lines.empty()) {
    std::cerr << "plugin-fake-program: cannot read " << argv[1] << "\n";
    return 1;
  }
  const fs::path folder = lines[0];
  const fs::path lock = folder / ".lock";
  if (!WriteText(lock, "")) return 1;
  bool complete = true;
  for (std::size_t k = 1; k < lines.size(); ++k)
    if (!fs::exists(folder / lines[k])) complete = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(350));

  const fs::path model = folder / "output.3ds";
  const bool ok = WriteText(model, "placeholder model\n") && WriteText(folder / "texture.jpg", "placeholder texture\n") &&
                  WriteText(folder / "output.jsx", "// opens \"" + model.string() + "\" as a 3D layer\n");
  fs::remove(lock);
  return ok && complete ? 0 : 1;
}
