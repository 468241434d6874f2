// A test's own temporary folder, removed with everything in it when the folder object goes, and
// the shell scripts a test writes into it to stand in for the programs the code under test runs:
//
//   base::ScriptFolder dir("pointer-test");
//   auto gsettings = dir.Script("gsettings", "echo \"$@\" >> " + (dir.Path() / "args").string());
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace base {

class ScriptFolder {
 public:
  // A new folder "<prefix>-<pid>" under the system's temporary folder.
  explicit ScriptFolder(const std::string& prefix)
      : path_(std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ScriptFolder(const ScriptFolder&) = delete;
  ScriptFolder& operator=(const ScriptFolder&) = delete;
  ~ScriptFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& Path() const { return path_; }

  // Writes `name` into the folder, "#!/bin/sh" and then `body`, executable by its owner; its path.
  std::string Script(const std::string& name, const std::string& body) const {
    const auto path = path_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
    return path.string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace base
