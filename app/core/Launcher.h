#pragma once
// Opening a file with the desktop's program, and starting a program without
// a shell, with an argument list.

#include <filesystem>
#include <string>
#include <vector>

class CZELLauncher {
public:
  virtual ~CZELLauncher() = default;
  virtual bool OpenWithDesktop(const std::filesystem::path& file) = 0;
  virtual bool StartProgram(const std::filesystem::path& program, const std::vector<std::string>& args) = 0;
};

class CQtLauncher : public CZELLauncher {
public:
  bool OpenWithDesktop(const std::filesystem::path& file) override;
  bool StartProgram(const std::filesystem::path& program, const std::vector<std::string>& args) override;
};
