/*
 * Turns kernels and ready LZMA streams into loader images: the input is written to a scratch
 * directory, the image tool runs on it through the shell, and its output files are read back into
 * memory. The layout addresses come from the symbol file, and stream() uses them to cut the
 * compressed stream out of the flat image, so a test can alter it and build another image around
 * it. Other helpers make streams with a chosen declared size and prepare boot options and console
 * text for comparison. Scratch files are named after the caller's name, so a reused name means the
 * same paths.
 */
#include "tests/board/boot/boot_images.hpp"

#include "image/elf32.hpp"

#include <lzma.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>

namespace boot_test {

namespace fs = std::filesystem;

namespace {

// One scratch directory per test process (ctest runs the tests of this program in
// parallel processes), removed when the process ends.
class work_dir {
 public:
  work_dir() {
    std::string pattern = (fs::temp_directory_path() / "corvane-boot-test-XXXXXX").string();
    // mkdtemp replaces the X characters inside the string itself, so pattern holds the real
    // directory name only after this call.
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a scratch directory from " + pattern);
    }
    path_ = pattern;
  }
  ~work_dir() {
    // With an error code supplied, a failed removal is dropped instead of being thrown out of a
    // destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const fs::path& scratch() {
  // Created on first use and destroyed at normal process exit, so later calls find their files in
  // the same directory.
  static work_dir dir;
  return dir.path();
}

void write_file(const fs::path& path, const bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

uint32_t symbol_value(const corvane::elf32::file& elf, const char* name) {
  const corvane::elf32::symbol* s = elf.find_symbol(name);
  if (s == nullptr) throw std::runtime_error(std::string("loader-symbols.elf has no ") + name);
  return s->value;
}

image run_image_tool(const fs::path& input, std::string_view name, const std::string& options) {
  const fs::path out = scratch() / (std::string(name) + ".out");
  const fs::path log = scratch() / (std::string(name) + ".log");
  const std::string command = std::string(CORVANE_IMAGE_TOOL) + " " + options + " " +
                              input.string() + " -o " + out.string() + " >" + log.string() +
                              " 2>&1";
  // The tool's output went to the log, which is read back here so that the exception shows why the
  // run failed.
  if (std::system(command.c_str()) != 0) {
    const bytes text = read_file(log.string());
    throw std::runtime_error("image tool failed: " + command + "\n" +
                             std::string(text.begin(), text.end()));
  }
  image img;
  img.flat = read_file((out / "loader.bin").string());
  img.wrapper = read_file((out / "loader.elf").string());
  img.symbols = read_file((out / "loader-symbols.elf").string());
  const corvane::elf32::file elf = corvane::elf32::parse(img.symbols);
  img.stream_start = symbol_value(elf, "stream_start");
  img.image_end = symbol_value(elf, "image_end");
  img.bss_start = symbol_value(elf, "bss_start");
  img.bss_end = symbol_value(elf, "bss_end");
  img.stack_top = symbol_value(elf, "stack_top");
  img.boot_main = symbol_value(elf, "boot_main");
  img.halt_system = symbol_value(elf, "halt_system");
  // The lookup cannot give null here, because symbol_value has just found the same name or thrown.
  img.halt_system_end = img.halt_system + elf.find_symbol("halt_system")->size;
  return img;
}

}  // namespace

bytes image::stream() const {
  // The flat image begins at the link address, so subtracting that address turns a symbol's value
  // into an offset in the file.
  const uint32_t first = stream_start - corvane::link_address;
  const uint32_t last = image_end - corvane::link_address;
  return bytes(flat.begin() + first, flat.begin() + last);
}

bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

image image_of_kernel(const bytes& kernel, std::string_view name) {
  const fs::path input = scratch() / (std::string(name) + ".kernel");
  write_file(input, kernel);
  return run_image_tool(input, name, "");
}

image image_of_stream(const bytes& stream, std::string_view name, bool unchecked) {
  const fs::path input = scratch() / (std::string(name) + ".lzma");
  write_file(input, stream);
  return run_image_tool(input, name, unchecked ? "--stream --unchecked-stream" : "--stream");
}

bytes demo_kernel() { return read_file(CORVANE_DEMO_KERNEL); }

const image& demo_image() {
  static const image img = image_of_kernel(demo_kernel(), "demo");
  return img;
}

std::string on_wire(std::string_view text) {
  std::string wire;
  for (char c : text) {
    wire += c;
    // The CR comes after the LF, so "a\n" becomes "a\n\r", not the more usual CR LF order.
    if (c == '\n') wire += '\r';
  }
  return wire;
}

std::map<std::string, uint32_t> kernel_report(std::string_view console) {
  std::map<std::string, uint32_t> fields;
  const std::string text(console);
  const std::regex field(R"(([a-z0-9]+)=([0-9a-f]{8}))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), field); it != std::sregex_iterator();
       ++it) {
    // A name that appears twice keeps its last value. Eight hex digits always fit in 32 bits.
    fields[(*it)[1]] = static_cast<uint32_t>(std::stoul((*it)[2], nullptr, 16));
  }
  return fields;
}

corvane::board::boot_options wrapper_at(const image& img, uint32_t at) {
  corvane::board::boot_options options;
  options.image = img.wrapper;
  options.image_name = "loader.elf";
  options.place_at = at;
  options.stop_at_kernel = true;
  return options;
}

bytes with_declared_size(bytes stream, uint64_t declared) {
  constexpr size_t size_field = 5;  // after the properties byte and the dictionary size
  for (size_t i = 0; i < 8; ++i) {
    // The lowest byte goes first: a declared size of 200 puts 0xC8 at offset 5 and zeros at
    // offsets 6 to 12. A stream shorter than 13 bytes makes at() throw.
    stream.at(size_field + i) = static_cast<uint8_t>(declared >> (8 * i));
  }
  return stream;
}

bytes stream_with_end_marker(const bytes& data, uint64_t declared) {
  lzma_options_lzma options;
  // This call returns true on failure, unlike the lzma_ret functions below.
  if (lzma_lzma_preset(&options, 1) != 0) throw std::runtime_error("lzma_lzma_preset failed");
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&strm, &options) != LZMA_OK) {
    throw std::runtime_error("lzma_alone_encoder failed");
  }
  // A single lzma_code call has to finish the stream, so the buffer leaves room for data that does
  // not shrink: 1000 bytes get 1000 + 500 + 4096 = 5596. The constant also covers the header and
  // end marker of empty input.
  bytes out(data.size() + data.size() / 2 + 4096);
  strm.next_in = data.data();
  strm.avail_in = data.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
  const size_t written = out.size() - strm.avail_out;
  // Freeing the encoder before the result is checked releases its memory on the failure path too.
  lzma_end(&strm);
  if (ret != LZMA_STREAM_END) throw std::runtime_error("lzma_code did not finish the stream");
  out.resize(written);
  return with_declared_size(std::move(out), declared);
}

}  // namespace boot_test
