#include "block_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <utility>

StepResult<BlockWords> load_block_file(const InputFiles& inputs) {
  // The stream has not been read before, so one read of the file's size is the whole file.
  struct stat status;
  if (stat(inputs.block_file_name.c_str(), &status) != 0)
    return fault<BlockWords>("Could not take the size of basic block file " + inputs.block_file_name + ".\n");
  size_t size = static_cast<size_t>(status.st_size);
  BlockWords words;
  words.bytes.resize(size);
  if (size > 0 && std::fread(words.bytes.data(), 1, size, inputs.block_file.get()) != size)
    return fault<BlockWords>("Could not read basic block file " + inputs.block_file_name + ".\n");
  return {std::move(words), {}};
}
