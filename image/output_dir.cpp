/*
 * Collects output files in a hidden staging directory and moves the wanted ones into the output
 * directory at the end. The constructor makes the directories and installs the signal handlers,
 * write fills staged files, and commit renames them and deletes the rest; without a commit, the
 * destructor removes what was staged. Static path buffers mirror this state for the signal
 * handler. They hold the paths of one object, so two must not be alive at once.
 */
#include "image/output_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace corvane::image {

namespace {

// What a signal handler removes: NUL-terminated paths, fixed at setup so that the
// handler only calls unlink and rmdir (both async-signal-safe).
constexpr size_t max_cleanup_paths = 16;
constexpr size_t max_path = 4096;
char cleanup_paths[max_cleanup_paths][max_path];
volatile sig_atomic_t cleanup_count = 0;
char cleanup_staging[max_path];
char cleanup_outdir[max_path];

// Files go before the directories, because rmdir removes only empty ones. An output directory that
// holds anything else therefore stays. Restoring the default action and raising the signal again
// lets the process end by that signal, as its parent expects to see.
extern "C" void remove_on_signal(int sig) {
  for (sig_atomic_t i = 0; i < cleanup_count; ++i) unlink(cleanup_paths[i]);
  if (cleanup_staging[0]) rmdir(cleanup_staging);
  if (cleanup_outdir[0]) rmdir(cleanup_outdir);
  signal(sig, SIG_DFL);
  raise(sig);
}

void copy_path(char* to, const std::string& from) {
  if (from.size() >= max_path) throw std::runtime_error("path too long: " + from);
  std::memcpy(to, from.c_str(), from.size() + 1);
}

std::runtime_error sys_error(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

output_dir::output_dir(const std::string& outdir) : outdir_(outdir) {
  struct stat st{};
  if (stat(outdir.c_str(), &st) != 0) {
    // Only a missing path is created, and only its last component: the parent must exist.
    if (errno != ENOENT || mkdir(outdir.c_str(), 0777) != 0) {
      throw sys_error(outdir + ": cannot create the output directory");
    }
    created_outdir_ = true;
  } else if (!S_ISDIR(st.st_mode)) {
    throw std::runtime_error(outdir + ": not a directory");
  }

  std::string pattern = outdir + "/.corvane-image.XXXXXX";
  // mkdtemp replaces the X characters in pattern itself, which then holds the real name. Staging
  // inside outdir keeps both on one file system, which rename needs.
  if (mkdtemp(pattern.data()) == nullptr) {
    const int saved = errno;
    if (created_outdir_) rmdir(outdir.c_str());
    errno = saved;
    throw sys_error(outdir + ": cannot write in the output directory");
  }
  staging_ = pattern;

  copy_path(cleanup_staging, staging_);
  if (created_outdir_) copy_path(cleanup_outdir, outdir_);
  struct sigaction sa{};
  sa.sa_handler = remove_on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

output_dir::~output_dir() {
  if (!committed_) {
    remove_staged();
    if (created_outdir_) rmdir(outdir_.c_str());
  }
  // The handlers stay installed, but with the count at 0 and both strings empty they find nothing
  // to remove and just pass the signal on.
  cleanup_count = 0;
  cleanup_staging[0] = 0;
  cleanup_outdir[0] = 0;
}

void output_dir::expect(const std::string& name) {
  if (std::find(files_.begin(), files_.end(), name) != files_.end()) return;
  if (files_.size() == max_cleanup_paths) throw std::runtime_error("too many output files");
  // The slot index equals the file's index in files_. The path is copied before the count rises,
  // since the handler walks the first cleanup_count slots.
  copy_path(cleanup_paths[files_.size()], staged(name));
  files_.push_back(name);
  cleanup_count = static_cast<sig_atomic_t>(files_.size());
}

void output_dir::write(const std::string& name, std::span<const uint8_t> bytes) {
  // Registering comes before open, so the handler knows the path before the file exists; unlinking
  // one that was not created yet merely fails.
  expect(name);
  const std::string path = staged(name);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw sys_error(path + ": cannot create");
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int saved = errno;
      close(fd);
      errno = saved;
      throw sys_error(path + ": cannot write");
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (close(fd) != 0) throw sys_error(path + ": cannot write");
}

void output_dir::commit(const std::vector<std::string>& names) {
  std::vector<std::string> renamed;
  for (const std::string& name : names) {
    const std::string to = outdir_ + "/" + name;
    if (rename(staged(name).c_str(), to.c_str()) != 0) {
      // The error is built first because the unlink calls below can change errno. committed_ stays
      // false, so the destructor clears the files still staged.
      const std::runtime_error err = sys_error(to + ": cannot move into place");
      for (const std::string& done : renamed) unlink((outdir_ + "/" + done).c_str());
      throw err;
    }
    renamed.push_back(name);
  }
  // Only the intermediate files remain in the staging directory now.
  files_.erase(std::remove_if(files_.begin(), files_.end(),
                              [&](const std::string& f) {
                                return std::find(names.begin(), names.end(), f) != names.end();
                              }),
               files_.end());
  // This also removes the staging directory, so nothing can be written through this object after a
  // commit.
  remove_staged();
  committed_ = true;
}

void output_dir::remove_staged() {
  for (const std::string& name : files_) unlink(staged(name).c_str());
  rmdir(staging_.c_str());
}

}  // namespace corvane::image
