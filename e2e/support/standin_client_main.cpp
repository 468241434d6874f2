// The stand-in desktop client: the program the running hub opens as its desktop client in the
// end-to-end tests. It writes what the hub handed it (the client token and the core API key from
// its environment, and its arguments) to the file named by KV_E2E_CLIENT_FILE, mode 0600 and
// replaced whole, so the test can speak to the hub as the client; then it waits until it is
// stopped, as a client window would. A second start (POST /startClient) rewrites the file.
//
// The file: {"token": ..., "coreApiKey": ..., "args": [...], "pid": ...}.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool WriteWhole(const std::string& path, const std::string& text) {
  const std::string temp = path + ".new";
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0 && ::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string file = Env("KV_E2E_CLIENT_FILE");
  if (file.empty()) {
    std::fprintf(stderr, "stand-in client: KV_E2E_CLIENT_FILE is not set\n");
    return 2;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  nlohmann::json given = {{"token", Env("TOVA_API_AUTH_TOKEN")},
                          {"coreApiKey", Env("ORVANE_API_KEY")},
                          {"args", args},
                          {"pid", static_cast<long>(::getpid())}};
  if (!WriteWhole(file, given.dump())) {
    std::perror("stand-in client: writing the client file");
    return 1;
  }
  // Until the hub (or the test) ends it.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGHUP);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
