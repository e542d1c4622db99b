/*
 * Builds a complete ELF32 executable around a flat image by appending to one vector from front to
 * back. wrapper_layout works out the offsets first, because the ELF header has to name the section
 * header table that ends the file. write_elf_wrapper then appends the parts in the same order as
 * those offsets and pads up to them, so a part added or moved must change in both functions.
 */
#include "image/elf_wrapper.hpp"

#include <stdexcept>
#include <string_view>

#include "image/byte_order.hpp"
#include "platform/addresses.hpp"

namespace corvane::image {

namespace {

// ELF32 constants, by their names in the ELF standard.
constexpr uint8_t elfclass32 = 1;
constexpr uint8_t elfdata2msb = 2;
constexpr uint8_t ev_current = 1;
constexpr uint32_t et_exec = 2;
constexpr uint32_t em_mips = 8;
constexpr uint32_t pt_load = 1;
constexpr uint32_t pf_r_x = 5;  // PF_R | PF_X
constexpr uint32_t sht_progbits = 1;
constexpr uint32_t sht_symtab = 2;
constexpr uint32_t sht_strtab = 3;
constexpr uint32_t shf_alloc_execinstr = 6;  // SHF_ALLOC | SHF_EXECINSTR
constexpr uint32_t shn_abs = 0xFFF1;
// The high four bits of an info byte hold the binding, the low four the type: 0x03 is local and
// section, 0x10 is global and no type.
constexpr uint8_t stb_local_stt_section = 0x03;
constexpr uint8_t stb_global_stt_notype = 0x10;

constexpr uint32_t ehdr_size = 52;
constexpr uint32_t phdr_size = 32;
constexpr uint32_t shdr_size = 40;
constexpr uint32_t sym_size = 16;
constexpr uint32_t section_count = 5;
constexpr uint32_t symbol_count = 6;
// ELF wants local symbols before global ones and the index of the first global in the symbol
// table's sh_info. The null symbol and the section symbol are the two locals.
constexpr uint32_t first_global_symbol = 2;
constexpr uint32_t table_alignment = 4;

// Section indices.
constexpr uint32_t text_index = 1;
constexpr uint32_t strtab_index = 3;
constexpr uint32_t shstrtab_index = 4;

// String tables, NULs included; the name offsets below index into them.
constexpr std::string_view shstrtab{"\0.symtab\0.strtab\0.shstrtab\0.text\0", 33};
// Each offset is the one before plus the name's length and its NUL: .symtab at 1 takes 7 + 1
// bytes, so .strtab is at 9. Offset 0 is the empty name.
constexpr uint32_t name_symtab = 1, name_strtab = 9, name_shstrtab = 17, name_text = 27;
constexpr std::string_view strtab{
    "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end\0",
    81};
constexpr uint32_t name_startup = 1, name_size = 9, name_start = 33, name_end = 58;

// The last name of each table is compared with its NUL, so a wrong length or a shift in an earlier
// name stops the build.
static_assert(shstrtab.substr(name_text, 6) == std::string_view(".text\0", 6));
static_assert(strtab.substr(name_end) == std::string_view("_binary_loader_bin_end\0", 23));

constexpr uint32_t align_up(uint32_t value, uint32_t alignment) {
  // Rounds up, leaving multiples as they are: 0x1005 with alignment 4 becomes 0x1008. The sum must
  // not pass 32 bits, which wrapper_image_size_max ensures for the layout.
  return (value + alignment - 1) / alignment * alignment;
}

// resize would also cut bytes off, so the offset must never lie before the current end.
void pad_to(std::vector<uint8_t>& out, uint32_t offset) { out.resize(offset, 0); }

void put_symbol(std::vector<uint8_t>& out, uint32_t name, uint32_t value, uint8_t info,
                uint32_t shndx) {
  put_be32(out, name);
  put_be32(out, value);
  put_be32(out, 0);  // st_size
  out.push_back(info);
  out.push_back(0);  // st_other
  put_be16(out, shndx);
}

// The fields stand in the order of an ELF32 section header, and put_section writes them in that
// order.
struct section_header {
  uint32_t name, type, flags, addr, offset, size, link, info, addralign, entsize;
};

void put_section(std::vector<uint8_t>& out, const section_header& s) {
  for (uint32_t field : {s.name, s.type, s.flags, s.addr, s.offset, s.size, s.link, s.info,
                         s.addralign, s.entsize}) {
    put_be32(out, field);
  }
}

}  // namespace

wrapper_offsets wrapper_layout(uint32_t image_size) {
  wrapper_offsets o{};
  // For a 5-byte image: .symtab at 0x1008, .strtab 96 bytes on at 0x1068, .shstrtab 81 on at
  // 0x10B9, its end 0x10DA rounded up to 0x10DC for the section headers, and a file of 0x11A4
  // bytes.
  o.symtab = align_up(wrapper_text_offset + image_size, table_alignment);
  o.strtab = o.symtab + symbol_count * sym_size;
  o.shstrtab = o.strtab + static_cast<uint32_t>(strtab.size());
  o.section_headers =
      align_up(o.shstrtab + static_cast<uint32_t>(shstrtab.size()), table_alignment);
  o.file_size = o.section_headers + section_count * shdr_size;
  return o;
}

std::vector<uint8_t> write_elf_wrapper(std::span<const uint8_t> flat_image) {
  // Tested on the full size_t, before the cast below could drop high bits.
  if (flat_image.size() > wrapper_image_size_max) {
    throw std::length_error("image too large for an ELF32 wrapper");
  }
  const auto size = static_cast<uint32_t>(flat_image.size());
  const uint32_t base = kernel_load_address_value;
  const wrapper_offsets o = wrapper_layout(size);

  std::vector<uint8_t> out;
  out.reserve(o.file_size);

  // ELF header.
  for (uint8_t b : {uint8_t{0x7F}, uint8_t{'E'}, uint8_t{'L'}, uint8_t{'F'}, elfclass32,
                    elfdata2msb, ev_current}) {
    out.push_back(b);
  }
  pad_to(out, 16);  // OS ABI 0 (System V), the rest of e_ident zero
  put_be16(out, et_exec);
  put_be16(out, em_mips);
  put_be32(out, ev_current);
  put_be32(out, base);  // e_entry: startup, the image's first byte
  put_be32(out, ehdr_size);
  put_be32(out, o.section_headers);
  put_be32(out, 0);  // e_flags: no architecture level or ABI declared
  put_be16(out, ehdr_size);
  put_be16(out, phdr_size);
  put_be16(out, 1);
  put_be16(out, shdr_size);
  put_be16(out, section_count);
  put_be16(out, shstrtab_index);

  // The one segment: the image, no BSS (startup clears the loader's own).
  for (uint32_t field : {pt_load, wrapper_text_offset, base, base, size, size, pf_r_x,
                         wrapper_text_offset}) {
    put_be32(out, field);
  }

  pad_to(out, wrapper_text_offset);
  out.insert(out.end(), flat_image.begin(), flat_image.end());
  pad_to(out, o.symtab);

  // The entries must number symbol_count, locals first, since the offsets and sh_info are computed
  // from those constants.
  put_symbol(out, 0, 0, 0, 0);
  put_symbol(out, 0, base, stb_local_stt_section, text_index);
  put_symbol(out, name_startup, base, stb_global_stt_notype, text_index);
  // The size is an absolute symbol: its value is a byte count, not an address in .text.
  put_symbol(out, name_size, size, stb_global_stt_notype, shn_abs);
  put_symbol(out, name_start, base, stb_global_stt_notype, text_index);
  // One past the last byte, so end minus start equals the size symbol.
  put_symbol(out, name_end, base + size, stb_global_stt_notype, text_index);
  out.insert(out.end(), strtab.begin(), strtab.end());
  out.insert(out.end(), shstrtab.begin(), shstrtab.end());
  pad_to(out, o.section_headers);

  // Section 0 is the null entry ELF requires. The order of these calls defines the indices, so it
  // must match text_index, strtab_index and shstrtab_index.
  put_section(out, {});
  put_section(out, {name_text, sht_progbits, shf_alloc_execinstr, base, wrapper_text_offset,
                    size, 0, 0, 1, 0});
  // For a symbol table, link is the index of its string table and info the first global symbol.
  put_section(out, {name_symtab, sht_symtab, 0, 0, o.symtab, symbol_count * sym_size,
                    strtab_index, first_global_symbol, table_alignment, sym_size});
  put_section(out, {name_strtab, sht_strtab, 0, 0, o.strtab,
                    static_cast<uint32_t>(strtab.size()), 0, 0, 1, 0});
  put_section(out, {name_shstrtab, sht_strtab, 0, 0, o.shstrtab,
                    static_cast<uint32_t>(shstrtab.size()), 0, 0, 1, 0});
  return out;
}

}  // namespace corvane::image
