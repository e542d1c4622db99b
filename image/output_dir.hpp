// The image tool's output: every file is written into a fresh temporary directory
// inside OUTDIR and renamed into OUTDIR only when all of them are complete. Any
// failure, an exception or a SIGINT/SIGTERM/SIGHUP removes what was written, and
// OUTDIR itself if the tool created it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvane::image {

class output_dir {
 public:
  // Creates OUTDIR if missing (one level) and the temporary directory inside it.
  // Throws std::runtime_error with the reason.
  explicit output_dir(const std::string& outdir);
  output_dir(const output_dir&) = delete;
  output_dir& operator=(const output_dir&) = delete;
  ~output_dir();

  const std::string& staging() const { return staging_; }
  std::string staged(const std::string& name) const { return staging_ + "/" + name; }

  // Writes name in the staging directory; recorded for cleanup. Throws on failure.
  void write(const std::string& name, std::span<const uint8_t> bytes);
  // Records a file that another program writes into the staging directory.
  void expect(const std::string& name);

  // Renames the named staged files into OUTDIR; the rest of the staging directory
  // is removed. Throws on failure, having removed what it had renamed.
  void commit(const std::vector<std::string>& names);

 private:
  void remove_staged();

  std::string outdir_;
  std::string staging_;
  std::vector<std::string> files_;
  bool created_outdir_ = false;
  bool committed_ = false;
};

}  // namespace corvane::image
