// The command line and the three input files derived from it.
#pragma once

#include <string>

void parse_command_line(int argc, char** argv);
void open_input_files();

// The name of the input file with the given extension (".bb", ".da", ".bbg").
std::string derive_input_name(const char* object_dir, const char* input_name, const char* extension);
