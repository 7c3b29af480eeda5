/*
 * Builds a sample program with the ARM cross compiler in the given directory. Each unit is
 * compiled to an object with its instruction set, the target flags and the fixed compile flags.
 * All objects are then linked into prog.elf with the target flags, the fixed link flags, the extra
 * link flags and the libraries.
 */
#include "arm_program.h"

#include <algorithm>

namespace {

const std::vector<std::string> compile_flags = {"-O2", "-fno-unwind-tables", "-fno-asynchronous-unwind-tables",
                                                "-ffreestanding"};
const std::vector<std::string> link_flags = {"-nostdlib", "-Wl,-Ttext,0", "-Wl,-z,max-page-size=4096",
                                             "-Wl,--emit-relocs", "-Wl,-e,OPXMod_Load"};

}  // namespace

ProcessResult build_arm_program(const TempDir& dir, const ArmProgram& program,
                                std::vector<std::string>* files_written) {
  std::vector<std::string> link = {ARM_GCC};
  link.insert(link.end(), program.target_flags.begin(), program.target_flags.end());
  // A recipe flag named in omitted_link_flags is left out; the rest keep their order.
  for (const std::string& flag : link_flags)
    if (std::find(program.omitted_link_flags.begin(), program.omitted_link_flags.end(), flag) ==
        program.omitted_link_flags.end())
      link.push_back(flag);
  link.insert(link.end(), program.extra_link_flags.begin(), program.extra_link_flags.end());
  link.insert(link.end(), {"-o", "prog.elf"});
  std::vector<std::string> written;
  for (const ArmUnit& unit : program.units) {
    std::string object = std::string(unit.source) + ".o";
    std::vector<std::string> compile = {ARM_GCC, unit.instruction_set};
    compile.insert(compile.end(), program.target_flags.begin(), program.target_flags.end());
    compile.insert(compile.end(), compile_flags.begin(), compile_flags.end());
    compile.insert(compile.end(), {"-c", "-o", object, std::string(SAMPLES_DIR) + "/" + unit.source});
    ProcessResult compiled = run_process(compile, dir.path);
    // A failed compile returns before files_written is touched and before any link.
    if (compiled.exit_status != 0) return compiled;
    written.push_back(object);
    link.push_back(object);
  }
  link.insert(link.end(), program.libraries.begin(), program.libraries.end());
  // prog.elf is listed before linking, so it is listed even when the link then fails.
  written.push_back("prog.elf");
  if (files_written) {
    files_written->insert(files_written->end(), written.begin(), written.end());
    std::sort(files_written->begin(), files_written->end());
  }
  // The link's result is returned as it is, success or failure.
  return run_process(link, dir.path);
}
