/*
 * Builds small ELF32 ARM files byte by byte, and the module files that tests expect to get from
 * them. build_elf writes the header, each section's contents, .shstrtab and then the section
 * headers, and patches the header's table fields at the end. The section helpers fill TinySection
 * values whose sh_link and sh_info are raw indexes, so they hold only while the sections keep
 * their positions in elf.sections. expected_header and paste_at_image_offset assemble expected
 * output from the same PROLOGUE and le_words.
 */
#include "tiny_elf.h"

namespace {

// Writes little-endian into bytes that must already exist at those positions; nothing is appended.
void put16(std::string& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<char>(value);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

void put32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

void align4(std::string& bytes) {
  while (bytes.size() % 4 != 0) bytes += '\0';
}

// The fixed ELF32 sizes of the file header and of one section header.
constexpr size_t HEADER_SIZE = 52;
constexpr size_t SECTION_HEADER_SIZE = 40;

}  // namespace

std::string build_elf(const TinyElf& elf) {
  std::string bytes(HEADER_SIZE, '\0');
  // Magic, ELFCLASS32, ELFDATA2LSB and EV_CURRENT; the rest of e_ident stays zero.
  const char ident[] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
  for (size_t i = 0; i < sizeof ident; ++i) bytes[i] = ident[i];
  put16(bytes, 16, 2);   // ET_EXEC
  put16(bytes, 18, 40);  // EM_ARM
  // e_version 1. e_phoff and e_phnum stay 0, so the file has no program headers.
  put32(bytes, 20, 1);
  put32(bytes, 24, elf.entry);
  put16(bytes, 40, HEADER_SIZE);

  struct Placed {
    uint32_t name, type, flags, addr, offset, size, link, info;
  };
  // Index 0 must be the null section header, so the first section in elf.sections gets index 1.
  std::vector<Placed> headers(1, Placed{0, 0, 0, 0, 0, 0, 0, 0});
  // The name table begins with a NUL, so that offset 0 is the empty name.
  std::string names(1, '\0');
  for (const TinySection& section : elf.sections) {
    uint32_t name = 0;
    if (!section.name.empty()) {
      name = static_cast<uint32_t>(names.size());
      names += section.name + '\0';
    }
    // Each section's contents start on a 4-byte boundary. The first starts at 52, which needs no
    // padding.
    align4(bytes);
    uint32_t offset = static_cast<uint32_t>(bytes.size());
    // SHT_NOBITS takes no file bytes, but its header still records the current end of file as its
    // offset.
    if (section.type != 8) bytes += section.contents;
    headers.push_back({name, section.type, section.flags, section.addr,
                       section.offset.value_or(offset),
                       section.size.value_or(static_cast<uint32_t>(section.contents.size())), section.link,
                       section.info});
  }
  uint32_t names_name = static_cast<uint32_t>(names.size());
  // .shstrtab names itself last and is placed unaligned, right after the last section's contents.
  names += std::string(".shstrtab") + '\0';
  uint32_t names_offset = static_cast<uint32_t>(bytes.size());
  bytes += names;
  headers.push_back({names_name, 3, 0, 0, names_offset, static_cast<uint32_t>(names.size()), 0, 0});

  align4(bytes);
  uint32_t shoff = static_cast<uint32_t>(bytes.size());
  for (const Placed& h : headers) {
    size_t at = bytes.size();
    bytes.append(SECTION_HEADER_SIZE, '\0');
    put32(bytes, at, h.name);
    put32(bytes, at + 4, h.type);
    put32(bytes, at + 8, h.flags);
    put32(bytes, at + 12, h.addr);
    put32(bytes, at + 16, h.offset);
    put32(bytes, at + 20, h.size);
    put32(bytes, at + 24, h.link);
    put32(bytes, at + 28, h.info);
  }
  // The overrides apply only here, after the headers are written, so a damaged header still points
  // at real headers. For usual_program there are 7 headers (null, 5 sections, .shstrtab), giving
  // e_shnum 7 and e_shstrndx 6.
  put32(bytes, 32, elf.shoff.value_or(shoff));
  put16(bytes, 46, elf.shentsize.value_or(SECTION_HEADER_SIZE));
  put16(bytes, 48, elf.shnum.value_or(static_cast<uint16_t>(headers.size())));
  put16(bytes, 50, elf.shstrndx.value_or(static_cast<uint16_t>(headers.size() - 1)));
  return bytes;
}

TinySection text_section(const std::string& contents) {
  TinySection section;
  section.name = ".text";
  section.contents = contents;
  return section;
}

TinySection progbits_section(const std::string& name, uint32_t addr,
                             const std::string& contents) {
  TinySection section;
  section.name = name;
  section.flags = 0x3;  // SHF_WRITE | SHF_ALLOC
  section.addr = addr;
  section.contents = contents;
  return section;
}

TinySection bss_section(uint32_t addr, uint32_t size) {
  TinySection section;
  section.name = ".bss";
  section.type = 8;  // SHT_NOBITS
  section.flags = 0x3;
  section.addr = addr;
  section.size = size;
  return section;
}

std::vector<TinySection> symbol_table_sections(const std::vector<TinySymbol>& symbols, uint32_t symtab_index) {
  // The first 16-byte entry stays zero as the null symbol, so symbols[i] becomes symbol number i +
  // 1.
  std::string entries(16, '\0');
  std::string names(1, '\0');
  for (const TinySymbol& symbol : symbols) {
    uint32_t name = 0;
    if (!symbol.name.empty()) {
      name = static_cast<uint32_t>(names.size());
      names += symbol.name + '\0';
    }
    size_t at = entries.size();
    entries.append(16, '\0');
    // name_offset lets a test point st_name anywhere, even past the string table.
    put32(entries, at, symbol.name_offset.value_or(name));
    put32(entries, at + 4, symbol.value);
    put32(entries, at + 8, symbol.size);
    // Only the type goes into st_info; the binding bits stay 0 (STB_LOCAL) and st_other stays 0.
    entries[at + 12] = static_cast<char>(symbol.type);
    put16(entries, at + 14, symbol.shndx);
  }
  TinySection symtab;
  symtab.name = ".symtab";
  symtab.type = 2;  // SHT_SYMTAB
  symtab.flags = 0;
  symtab.contents = entries;
  // Correct only when the string table, returned second, is placed right after the symbol table.
  symtab.link = symtab_index + 1;
  TinySection strtab;
  strtab.name = ".strtab";
  strtab.type = 3;  // SHT_STRTAB
  strtab.flags = 0;
  strtab.contents = names;
  return {symtab, strtab};
}

TinySection rel_section(const std::string& name, uint32_t target_index, uint32_t symtab_index,
                        const std::vector<TinyRelocation>& records) {
  TinySection rel;
  rel.name = name;
  rel.type = 9;  // SHT_REL
  rel.flags = 0x40;  // SHF_INFO_LINK
  rel.link = symtab_index;
  rel.info = target_index;
  for (const TinyRelocation& record : records) {
    size_t at = rel.contents.size();
    rel.contents.append(8, '\0');
    put32(rel.contents, at, record.offset);
    // r_info packs the symbol above the type: symbol 2 with type 38 gives 0x226.
    put32(rel.contents, at + 4, record.symbol << 8 | record.type);
  }
  return rel;
}

std::string le_words(const std::vector<uint32_t>& words) {
  std::string bytes(4 * words.size(), '\0');
  for (size_t i = 0; i < words.size(); ++i) put32(bytes, 4 * i, words[i]);
  return bytes;
}

TinyElf usual_program() {
  std::vector<uint32_t> text;
  // 16 distinct words fill 0x40 bytes, so the entry point 0x10 falls inside .text.
  for (uint32_t i = 0; i < 16; ++i) text.push_back(0xE1A00000 + i);  // 0x40 bytes
  TinyElf elf;
  elf.entry = 0x10;
  elf.sections.push_back(text_section(le_words(text)));
  // The explicit length keeps both trailing NULs, which a plain literal would cut off at the first
  // one.
  elf.sections.push_back(progbits_section(".rodata", 0x40, std::string("read-only text\0\0", 16)));
  elf.sections.push_back(progbits_section(".data", 0x80, le_words({0x11111111, 0x22222222})));
  TinySection unnamed = progbits_section("", 0xC0, "UNNAMED!");
  elf.sections.push_back(unnamed);
  elf.sections.push_back(bss_section(0x100, 0x20));
  return elf;
}

TinyElf usual_program_with_symbols(bool with_records, uint32_t load_value) {
  TinyElf elf = usual_program();
  // Its index is 6: null 0, .text 1, .rodata 2, .data 3, the unnamed section 4, .bss 5.
  TinySection init = progbits_section(".init_array", 0xD0, le_words({0x10}));
  init.type = 14;  // SHT_INIT_ARRAY
  elf.sections.push_back(init);
  // Fields in order: name, value, size, section index, type. The symbols become numbers 1 to 4.
  const std::vector<TinySymbol> symbols = {
      {"OPXMod_Load", load_value, 4, 1, 2},
      {"stack_size", 0x1234, 0, 0xfff1},  // a linker constant
      {"hook", 0, 0, 0},                  // a weak symbol never defined
      {"table", 0x84, 4, 3, 1},
  };
  // Index 7 matches the position after the init section, and .strtab follows at 8.
  for (TinySection& section : symbol_table_sections(symbols, 7)) elf.sections.push_back(section);
  if (with_records) {
    // Symbol 0 is the null symbol: the word holds just its addend.
    elf.sections.push_back(
        rel_section(".rel.text", 1, 7, {{0x20, 2, 4}, {0x24, 2, 2}, {0x30, 2, 3}, {0x28, 2, 0}}));
    elf.sections.push_back(rel_section(".rel.data", 3, 7, {{0x84, 38, 2}, {0x80, 2, 1}}));
    elf.sections.push_back(rel_section(".rel.init_array", 6, 7, {{0xD0, 38, 1}}));
  }
  return elf;
}

namespace {

// The prologue as the handset platform expects it, words 1 to 4 left as zero.
const std::vector<uint32_t> PROLOGUE = {
    0xEA000003, 0, 0, 0, 0, 0xE92D00F0, 0xE24F4020, 0xE284509C, 0xE5143008, 0xE5053008,
    0xE5143004, 0xE5053004, 0xE51F3034, 0xE0833005, 0xE51F4038, 0xE0844005, 0xE1530004,
    0xB4936004, 0xB7967005, 0xB0877005, 0xB7867005, 0xBAFFFFF9, 0xE51F305C, 0xE0833005,
    0xE51F4060, 0xE51F6060, 0xE1540006, 0xC1A04006, 0xE0844005, 0xE3A06000, 0xE1530004,
    0xB4836004, 0xBAFFFFFC, 0xE51F307C, 0xE0833005, 0xE8BD00F0, 0xE12FFF13, 0, 0};

}  // namespace

std::string expected_header(uint32_t table_start, uint32_t table_end, uint32_t bss_end,
                            uint32_t entry) {
  // Only words 1 to 4 are replaced; the rest of PROLOGUE is copied unchanged.
  std::vector<uint32_t> words = PROLOGUE;
  words[1] = table_start;
  words[2] = table_end;
  words[3] = bss_end;
  words[4] = entry;
  return le_words(words);
}

void paste_at_image_offset(std::string& module, uint32_t image_offset, const std::string& bytes) {
  // Empty bytes leave the module untouched, even when the offset lies past its end.
  if (bytes.empty()) return;
  // 156 is the byte length of the 39-word PROLOGUE, so image offset 0 follows the header that
  // expected_header writes.
  size_t at = 156 + static_cast<size_t>(image_offset);
  if (module.size() < at + bytes.size()) module.resize(at + bytes.size(), '\0');
  module.replace(at, bytes.size(), bytes);
}

std::string usual_module(const std::string& header) {
  std::string module = header;
  for (const TinySection& section : usual_program().sections)
    if (section.type != 8) paste_at_image_offset(module, section.addr, section.contents);
  return module;
}
