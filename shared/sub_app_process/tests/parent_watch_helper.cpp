// A host and its hosted child for the parent watch's test, by the first argument:
//   host <self> <folder>   starts "child <folder>", writes its pid to <folder>/child, waits until
//                          <folder>/die exists and exits without a word (as a killed host would);
//   child <folder>         watches its parent and writes <folder>/lost when it is gone, then exits;
//                          with <folder>/late present at its start, it writes <folder>/started and
//                          makes its watch only once <folder>/go exists (a child still starting
//                          when its host dies); <folder>/step-ms, when present, holds the watch's
//                          polling step in milliseconds (else 50).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "lib/base/process.h"
#include "shared/sub_app_process/parent_watch.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  if (mode == "host" && argc == 4) {
    const std::string folder = argv[3];
    base::Cmd child(argv[2], {argv[2], "child", folder});
    if (!child.Start()) return 3;
    std::ofstream(folder + "/child") << child.Pid();
    while (::access((folder + "/die").c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::_exit(0);
  }
  if (mode == "child") {
    const std::string folder = argv[2];
    if (::access((folder + "/late").c_str(), F_OK) == 0) {
      std::ofstream(folder + "/started") << ::getpid();
      while (::access((folder + "/go").c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::int64_t stepMs = 50;
    std::ifstream(folder + "/step-ms") >> stepMs;
    std::atomic<bool> lost{false};
    sub_app_process::ParentWatch watch([&] { lost = true; }, std::chrono::milliseconds(stepMs));
    // Written whole, then renamed, so that the test never reads the file half written.
    std::ofstream(folder + "/watching.part") << watch.Parent();
    std::rename((folder + "/watching.part").c_str(), (folder + "/watching").c_str());
    while (!lost) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ofstream(folder + "/lost") << ::getppid();
    return 0;
  }
  return 2;
}
