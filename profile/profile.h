// A run's profile as a plain value: the functions at each recursion level, the instructions each
// executed on each source line (self cost), and the calls between them with their counts and
// inclusive costs; what the callgrind writer and the terminal summary read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "call_stack.h"
#include "code_functions.h"

struct ProfileCost {
  uint32_t context = 0;
  uint32_t file = 0;
  int32_t line = 0;
  uint64_t instructions = 0;
};

// Calls from one source line of the caller into one callee.
struct ProfileCall {
  uint32_t caller = 0;  // contexts
  uint32_t file = 0;    // the calling instruction's line
  int32_t line = 0;
  uint32_t callee = 0;
  uint64_t count = 0;
  uint64_t inclusive = 0;
};

struct Profile {
  std::vector<std::string> files;         // as CodeFunctions::files
  std::vector<CodeFunction> functions;    // as CodeFunctions::functions
  std::vector<CallContext> contexts;      // in the order the run first entered them
  std::vector<ProfileCost> costs;         // by context, file and line
  std::vector<ProfileCall> calls;         // by caller, file, line and callee
  uint64_t instructions = 0;              // the run's, the sum of every self cost
};
