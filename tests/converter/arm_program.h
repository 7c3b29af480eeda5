// Sample C programs compiled with the ARM cross compiler into object files and linked into
// prog.elf, for the tests that convert and run real builds.
#pragma once

#include <string>
#include <vector>

#include "process.h"

struct ArmUnit {
  const char* source;           // a file of samples/
  const char* instruction_set;  // -marm or -mthumb
};

struct ArmProgram {
  std::vector<ArmUnit> units;
  std::vector<std::string> target_flags;  // for compiling and linking alike
  // Most programs need neither; the defaults let a table of builds leave them out.
  std::vector<std::string> extra_link_flags = {};
  std::vector<std::string> libraries = {};  // linked after the objects, which are what need them
  std::vector<std::string> omitted_link_flags = {};  // options of the recipe left out, as a mistake
};

// Compiles each unit into <source>.o in the directory and links them into prog.elf; a failing
// compile ends the build and its result is returned. With files_written, the names of the files
// written are added to it and the whole list is sorted.
ProcessResult build_arm_program(const TempDir& dir, const ArmProgram& program,
                                std::vector<std::string>* files_written = nullptr);
