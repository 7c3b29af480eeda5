/*
 * Carries out the info, relocs and check subcommands. Each *_command reads its input, reports a
 * failed step through refused, and hands the parsed ModuleFile to a write_* function that prints
 * to out and returns the exit status. write_info reads the parameter words and derives the table
 * and .bss ranges, the prologue differences and a semihosting scan from them. write_relocs reads
 * the word at each table entry. write_check merges the module's own problems with its differences
 * from the ELF.
 */
#include "module_commands.h"

#include "input_file.h"
#include "little_endian.h"
#include "module_checks.h"
#include "semihosting_scan.h"

int refused(const std::string& fault, FILE* err) {
  std::fprintf(err, "zelkmod: %s\n", fault.c_str());
  return EXIT_TROUBLE;
}

int write_info(const ModuleFile& module, FILE* out) {
  const ModuleHeader& header = module.header;
  const uint32_t start = header.reloc_table_start, end = header.reloc_table_end;
  const uint32_t bss_end = header.bss_end, entry = header.entry_offset;
  const uint32_t size = static_cast<uint32_t>(module_image(module).size());

  std::fprintf(out, "module             %s, %zu bytes\n", module.name.c_str(), module.bytes.size());
  std::fprintf(out, "reloc_table_start  0x%08x  word 1: table start, the .bss address\n", start);
  std::fprintf(out, "reloc_table_end    0x%08x  word 2: table end\n", end);
  std::fprintf(out, "bss_end            0x%08x  word 3: end of .bss\n", bss_end);
  std::fprintf(out, "entry_offset       0x%08x  word 4: entry point, %s state\n", entry,
               is_thumb_entry(entry) ? "Thumb" : "ARM");
  std::fprintf(out, "image size         0x%08x  %u bytes after the prologue\n", size, size);
  if (start <= end) {
    // The prologue steps through the table a word at a time while below its end.
    uint32_t entries = static_cast<uint32_t>((uint64_t(end) - start + 3) / 4);
    std::fprintf(out, "table              0x%08x-0x%08x, %u bytes, %u entr%s\n", start, end,
                 end - start, entries, entries == 1 ? "y" : "ies");
  } else {
    std::fprintf(out, "table              0x%08x-0x%08x, crossed: no entries\n", start, end);
  }
  // The table overruns .bss only when it is not crossed. For example, start 0x100, end 0x140 and
  // bss_end 0x120 give 0x20 bytes of .bss and 0x20 table bytes past it.
  if (start <= bss_end && start <= end && end > bss_end)
    // The prologue clears the table's words within .bss only; the file holds the rest, unused.
    std::fprintf(out,
                 ".bss               0x%08x-0x%08x, %u bytes, shorter than the table: its last %u "
                 "bytes lie past .bss, unused once loaded\n",
                 start, bss_end, bss_end - start, end - bss_end);
  else if (start <= bss_end)
    std::fprintf(out, ".bss               0x%08x-0x%08x, %u bytes\n", start, bss_end,
                 bss_end - start);
  else
    std::fprintf(out, ".bss               0x%08x-0x%08x, ends before it starts\n", start, bss_end);
  // The standard prologue is built from the module's own parameter words, so only the fixed code
  // and prefix words can appear here.
  std::vector<int> differences = prologue_differences(header);
  if (differences.empty()) {
    std::fprintf(out, "prologue           standard\n");
  } else {
    std::string words;
    // The word numbers are joined with commas, so {0, 7} prints as "words 0, 7 differ".
    for (int word : differences) words += (words.empty() ? "" : ", ") + std::to_string(word);
    std::fprintf(out, "prologue           not standard: word%s %s differ%s\n",
                 differences.size() == 1 ? "" : "s", words.c_str(),
                 differences.size() == 1 ? "s" : "");
  }
  // Said only when found, so that a handset module's report stays as it was.
  if (SemihostingScan scan = scan_for_semihosting(module_image(module)); scan.calls > 0)
    std::fprintf(out,
                 "semihosting        a scan of the image finds %u semihosting call%s, the first at image offset "
                 "0x%08x: the module calls the host, and runs under zelkmod, not on a handset\n",
                 scan.calls, scan.calls == 1 ? "" : "s", scan.first_offset);
  return EXIT_FINE;
}

int write_relocs(const ModuleFile& module, FILE* out, FILE* err) {
  // The table is empty when its parameter words are inconsistent. The whole listing is refused
  // then, rather than printing part of it.
  if (!module.entries) {
    std::fprintf(err,
                 "zelkmod: the table's parameter words of \"%s\" are inconsistent; zelkmod check "
                 "tells how\n",
                 module.name.c_str());
    return EXIT_TROUBLE;
  }
  std::string_view image = module_image(module);
  std::fprintf(out, "entry  offset      word        target\n");
  for (size_t i = 0; i < module.entries->size(); ++i) {
    uint32_t offset = (*module.entries)[i];
    // Nothing is read when the entry's offset leaves fewer than four bytes of image.
    std::optional<uint32_t> word = le32_at(image, offset);
    if (!word) {
      std::fprintf(out, "%5zu  0x%08x  -           entry outside the image\n", i, offset);
    } else if (*word > image.size()) {
      std::fprintf(out, "%5zu  0x%08x  0x%08x  outside the image\n", i, offset, *word);
    } else {
      // The word is compared with the image size as an image offset, so the target column repeats
      // it.
      std::fprintf(out, "%5zu  0x%08x  0x%08x  0x%08x\n", i, offset, *word, *word);
    }
  }
  return EXIT_FINE;
}

int write_check(const ModuleFile& module, const ElfFile* elf, FILE* out) {
  // The module's own problems come first, then its differences from the ELF.
  std::vector<Problem> problems = check_module(module);
  if (elf) {
    std::vector<Problem> more = check_module_against_elf(module, *elf);
    problems.insert(problems.end(), more.begin(), more.end());
  }
  for (const Problem& problem : problems)
    std::fprintf(out, "%s: %s\n", problem.severity == Severity::error ? "error" : "warning",
                 problem.message.c_str());
  // No problem of the module itself, but it must not reach a handset.
  if (elf && elf_links_semihosting(*elf))
    std::fprintf(out,
                 "note: the module calls the host through semihosting (the ELF links initialise_monitor_handles "
                 "of newlib's librdimon): it runs under zelkmod, not on a handset\n");
  std::fprintf(out, "%s: %s\n", module.name.c_str(), problem_summary(problems).c_str());
  // Only errors fail the check; warnings and the semihosting note leave it EXIT_FINE.
  return has_errors(problems) ? EXIT_TROUBLE : EXIT_FINE;
}

int info_command(const std::string& module_path, FILE* out, FILE* err) {
  StepResult<ModuleFile> module = load_module(module_path);
  if (failed(module)) return refused(module.fault, err);
  return write_info(module.value, out);
}

int relocs_command(const std::string& module_path, FILE* out, FILE* err) {
  StepResult<ModuleFile> module = load_module(module_path);
  if (failed(module)) return refused(module.fault, err);
  return write_relocs(module.value, out, err);
}

int check_command(const std::string& module_path, const std::string& elf_path, FILE* out, FILE* err) {
  // The module's file is read before the ELF, and both before the module is judged a module.
  StepResult<FileBytes> bytes = read_module_bytes(module_path);
  if (failed(bytes)) return refused(bytes.fault, err);
  StepResult<ElfFile> elf;
  // The ELF is loaded only when a path is given. The assignment inside the condition keeps its
  // fault for refused.
  if (!elf_path.empty() && failed(elf = load_usable_elf(elf_path))) return refused(elf.fault, err);
  // The bytes are moved into the parse, so bytes.value is not to be used after this line.
  StepResult<ModuleFile> module = parse_module(std::move(bytes.value), module_path);
  if (failed(module)) return refused(module.fault, err);
  // An empty path passes null, so write_check judges the module alone.
  return write_check(module.value, elf_path.empty() ? nullptr : &elf.value, out);
}
