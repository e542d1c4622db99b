// Linking the loader with one stream: the cross linker runs with loader.ld and the
// loader archive staged next to the image tool (<exe dir>/../lib/corvane/), and the
// stream as a binary input.
#pragma once

#include <stdexcept>
#include <string>

namespace corvane::image {

struct link_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The environment variable that names the cross linker instead of the one found
// when the tool was built.
constexpr const char* linker_env = "CORVANE_LD";

// The staged loader files that the link needs.
struct loader_files {
  std::string script;   // loader.ld
  std::string archive;  // libcorvane_loader.a
};

// The staged files next to this executable. Throws link_error naming the file that
// is missing.
loader_files find_loader_files();

// The linker: $CORVANE_LD if set, else the one found at build time.
std::string linker_path();

// Runs the linker in workdir, where the stream lies as "stream.lzma", writing
// output (a name in workdir). Throws link_error with the linker's messages.
void link_loader(const loader_files& files, const std::string& workdir,
                 const std::string& output);

}  // namespace corvane::image
