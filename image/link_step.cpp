#include "image/link_step.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifndef CORVANE_DEFAULT_LD
#define CORVANE_DEFAULT_LD "mips-linux-gnu-ld"
#endif

namespace corvane::image {

namespace {

// Where the build stages the loader, relative to the directory of the tool.
constexpr const char* stage_relative = "/../lib/corvane/";

std::string executable_dir() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) throw link_error("cannot find the image tool's own path");
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

void require_file(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw link_error(path + ": missing; build the loader first (the target build stages it)");
  }
}

}  // namespace

loader_files find_loader_files() {
  const std::string stage = executable_dir() + stage_relative;
  loader_files files{stage + "loader.ld", stage + "libcorvane_loader.a"};
  require_file(files.script);
  require_file(files.archive);
  return files;
}

std::string linker_path() {
  const char* env = std::getenv(linker_env);
  return env && *env ? env : CORVANE_DEFAULT_LD;
}

void link_loader(const loader_files& files, const std::string& workdir,
                 const std::string& output) {
  const std::string ld = linker_path();
  // --gc-sections drops routines nothing calls; --orphan-handling=error refuses any
  // section loader.ld does not place; --fatal-warnings refuses a link that only
  // warns (mixed ABIs, say): such an image would not boot as built. No build id, no
  // standard library, no stack segment.
  std::vector<std::string> args = {ld,
                                   "-T", files.script,
                                   "--gc-sections",
                                   "--orphan-handling=error",
                                   "--build-id=none",
                                   "--fatal-warnings",
                                   "-z", "noexecstack",
                                   "-nostdlib",
                                   "-static",
                                   "-o", output,
                                   files.archive,
                                   // Named relative to workdir so that the symbols
                                   // the linker makes for it do not depend on the path.
                                   "-b", "binary", "stream.lzma"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) throw link_error(std::string("cannot run the linker: ") + strerror(errno));
  const pid_t pid = fork();
  if (pid < 0) throw link_error(std::string("cannot run the linker: ") + strerror(errno));
  if (pid == 0) {
    close(out[0]);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[1]);
    if (chdir(workdir.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    const std::string msg = ld + ": cannot run: " + strerror(errno) +
                            " (set " + linker_env + " to the cross linker)\n";
    (void)!write(STDERR_FILENO, msg.data(), msg.size());
    _exit(127);
  }
  close(out[1]);
  std::string messages;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    messages.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    while (!messages.empty() && messages.back() == '\n') messages.pop_back();
    throw link_error("linking the loader failed:\n" + messages);
  }
}

}  // namespace corvane::image
