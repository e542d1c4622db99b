// The image tool on inputs and outputs that cannot make an image: kernels that are
// not readable regular files, output folders that cannot be made, and a disk that
// fills up while the image is written. Each must end in exit 1 with the path and the
// reason on stderr, nothing on stdout, within seconds, and with no output left.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int exit_refused = 1;
constexpr uid_t unprivileged_id = 65534;  // nobody / nogroup
constexpr int exit_cannot_drop = 125;     // the child could not give up root
constexpr auto run_deadline = std::chrono::seconds(10);

struct run_result {
  int status;  // exit status; -1 when killed or hung
  bool hung;
  std::string out;
  std::string err;
};

// Runs the image tool with `prepare` called in the child just before exec (to drop
// privileges, lower limits, ...). Output goes through pipes, which no file size limit
// touches. A tool still running at the deadline is killed and reported as hung.
run_result run_tool(std::vector<std::string> args, const std::function<void()>& prepare = {},
                    const std::string& program = IMAGE_TOOL) {
  args.insert(args.begin(), program);
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {-1, false, "", "pipe failed"};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    if (prepare) prepare();
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  run_result r{-1, false, "", ""};
  const auto deadline = std::chrono::steady_clock::now() + run_deadline;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      r.hung = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!r.hung && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

class ImageToolBadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-bad-input.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Others may pass through: a test that drops root must reach the files inside.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::string kernel(const std::string& name, size_t length) const {
    std::vector<char> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(path(name), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(length));
    return path(name);
  }

  // The refusal every case here must end in.
  static void expect_refused(const run_result& r, const std::string& file, const std::string& reason) {
    EXPECT_FALSE(r.hung) << "still running after the deadline";
    EXPECT_EQ(r.status, exit_refused) << r.err;
    EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }

  fs::path dir_;
};

// A FIFO would block an open() for reading until a writer came; character devices
// never end or hold no kernel. Both are refused at once, before anything is written.
TEST_F(ImageToolBadInput, KernelThatIsNoRegularFileIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo(path("kernel.fifo").c_str(), 0644), 0);
  for (const std::string& file : {path("kernel.fifo"), std::string("/dev/zero")}) {
    for (const char* mode : {"", "--stream"}) {
      SCOPED_TRACE(file + " " + mode);
      std::vector<std::string> args = {file, "-o", path("out")};
      if (*mode) args.insert(args.begin(), mode);
      expect_refused(run_tool(args), file, "not a regular file");
      EXPECT_FALSE(fs::exists(path("out")));
    }
  }
}

// Root reads any file whatever its mode, so there the tool runs as an unprivileged
// user, which a file of mode 000 owned by root turns away. That user may not reach
// the build tree (a checkout under a private folder), so it runs a copy of the tool
// and of the staged loader files beside it, laid out as in the build tree, from the
// test's own folder.
TEST_F(ImageToolBadInput, UnreadableKernelIsRefused) {
  const std::string file = kernel("locked.bin", 4096);
  ASSERT_EQ(chmod(file.c_str(), 0), 0);
  const fs::path built = fs::path(IMAGE_TOOL);
  fs::create_directories(dir_ / "bin");
  fs::create_directories(dir_ / "lib");
  fs::copy(built.parent_path() / ".." / "lib" / "corvane", dir_ / "lib" / "corvane",
           fs::copy_options::recursive);
  const std::string tool = path("bin/corvane-image");
  fs::copy_file(built, tool);
  fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  const bool root = geteuid() == 0;
  const run_result r = run_tool({file, "-o", path("out")}, [root] {
    if (root && (setgroups(0, nullptr) != 0 || setresgid(unprivileged_id, unprivileged_id, unprivileged_id) != 0 ||
                 setresuid(unprivileged_id, unprivileged_id, unprivileged_id) != 0)) {
      _exit(exit_cannot_drop);
    }
  }, tool);
  if (r.status == exit_cannot_drop) GTEST_SKIP() << "running as root and not allowed to drop to uid 65534";
  expect_refused(r, file, "Permission denied");
  EXPECT_FALSE(fs::exists(path("out")));
}

// OUTDIR is made when missing, one level only: a missing parent is more likely a
// mistyped path than a request for a new tree, so it is refused and nothing is made.
// An OUTDIR that is a file is refused as well, and the file is left as it was.
TEST_F(ImageToolBadInput, OutputDirectoryThatCannotBeMadeIsRefused) {
  const std::string k = kernel("k.bin", 3000);
  const std::string nested = path("missing/parent/out");
  expect_refused(run_tool({k, "-o", nested}), nested, "No such file or directory");
  EXPECT_FALSE(fs::exists(path("missing")));

  const std::string file = kernel("a-file", 10);
  expect_refused(run_tool({k, "-o", file}), file, "not a directory");
  EXPECT_EQ(fs::file_size(file), 10u);
}

// A full disk, simulated by a file size limit: past it, write() fails with EFBIG
// (SIGXFSZ is ignored, and the ignoring survives exec). With no byte allowed the
// tool's own first file fails; with room for the stream (a kernel of one repeated
// byte packs to a few hundred) the cross linker's output, the largest file, does.
TEST_F(ImageToolBadInput, WriteErrorLeavesNoFileBehind) {
  const std::string k = path("flat.bin");
  std::ofstream(k, std::ios::binary) << std::string(20000, 'A');
  struct row {
    rlim_t limit;
    std::string reason;
  };
  for (const row& c : {row{0, "stream.lzma: cannot write: File too large"},
                       row{4096, "linking the loader failed"}}) {
    for (const bool existing : {true, false}) {
      const std::string out = path(existing ? "existing" : "fresh");
      SCOPED_TRACE("limit " + std::to_string(c.limit) + " -> " + out);
      if (existing) fs::create_directory(out);
      const run_result r = run_tool({k, "-o", out}, [limit = c.limit] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit l{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &l) != 0) _exit(126);
      });
      expect_refused(r, k, c.reason);
      if (existing) {
        EXPECT_TRUE(fs::is_empty(out)) << "left behind in OUTDIR";
      } else {
        EXPECT_FALSE(fs::exists(out)) << "OUTDIR made by a failed build";
      }
    }
  }
}

}  // namespace
