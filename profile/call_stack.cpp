#include "call_stack.h"

#include <algorithm>

namespace {

constexpr uint32_t NO_CONTEXT = 0xFFFFFFFFu;

uint32_t context_of(CallStack& stack, uint32_t function, uint32_t level) {
  if (function >= stack.levels.size()) stack.levels.resize(function + 1);
  std::vector<uint32_t>& levels = stack.levels[function];
  if (level > levels.size()) {
    levels.push_back(static_cast<uint32_t>(stack.contexts.size()));
    stack.contexts.push_back({function, level});
    stack.last_calls.emplace_back();
  }
  return levels[level - 1];
}

uint32_t function_of(const CallStack& stack, const Frame& frame) { return stack.contexts[frame.context].function; }

// A frame for the function entered now, from the top frame's site (none for the outermost).
void enter(CallStack& stack, uint32_t function, uint32_t return_address, uint32_t sp, uint32_t site) {
  if (function >= stack.active.size()) stack.active.resize(function + 1);
  uint32_t level = ++stack.active[function];
  Frame frame;
  frame.context = context_of(stack, function, level);
  frame.return_address = return_address;
  frame.entry_sp = sp;
  frame.entered_at = stack.instructions;
  frame.caller = stack.frames.empty() ? NO_CONTEXT : stack.frames.back().context;
  frame.site = site;
  stack.frames.push_back(frame);
}

// The top frame's call is over: its count and inclusive cost go to its call site.
void leave(CallStack& stack, uint64_t now) {
  const Frame frame = stack.frames.back();
  stack.frames.pop_back();
  --stack.active[function_of(stack, frame)];
  if (frame.caller == NO_CONTEXT) return;
  LastCall& last = stack.last_calls[frame.context];
  if (!last.totals || last.caller != frame.caller || last.site != frame.site)
    last = {frame.caller, frame.site, &stack.calls[{frame.caller, frame.site, frame.context}]};
  ++last.totals->count;
  last.totals->inclusive += now - std::min(now, frame.entered_at);
}

// A jump that is no call: a return, an unwinding, a tail call, or a jump within the function.
void take_jump(CallStack& stack, const BlockArrival& block) {
  const uint64_t now = stack.instructions;
  if (function_of(stack, stack.frames.back()) == block.function &&
      block.address != stack.frames.back().return_address)
    return;  // within the function
  // A frame whose stack lies wholly below sp has been left (longjmp, an exception's unwinding).
  while (stack.frames.size() > 1 && stack.frames.back().entry_sp < block.sp) leave(stack, now);
  // A return to the caller, with its stack as it left it; after tail calls, several frames
  // return to the same place at once.
  while (stack.frames.size() > 1 && stack.frames.back().return_address == block.address &&
         (function_of(stack, stack.frames.back()) != block.function || block.sp >= stack.frames.back().entry_sp))
    leave(stack, now);
  const Frame& top = stack.frames.back();
  if (function_of(stack, top) == block.function) return;  // within the function
  if (!block.at_entry) {
    // Back into a function on the stack (a landing pad, longjmp's return, a cold part's way
    // back): the frames above it are left.
    for (size_t i = stack.frames.size() - 1; i-- > 0;) {
      if (function_of(stack, stack.frames[i]) != block.function || block.sp > stack.frames[i].entry_sp) continue;
      while (stack.frames.size() > i + 1) leave(stack, now);
      return;
    }
  }
  // A tail call (B to an entry) or a jump into another function's code: it returns where the
  // frame it replaces would have.
  enter(stack, block.function, top.return_address, block.sp, stack.previous_last);
}

}  // namespace

bool needs_sp(const CallStack& stack, const BlockArrival& block) {
  if (!stack.any_block) return true;
  const bool same_function = function_of(stack, stack.frames.back()) == block.function;
  if (block.address == stack.previous_end) return !same_function;
  if (stack.previous_call) return true;
  // A return to another function needs none; only a frame of the function returned to may be a
  // recursion's still running, which its stack pointer tells.
  bool returning = false;
  for (size_t i = stack.frames.size(); i-- > 1 && stack.frames[i].return_address == block.address;) {
    returning = true;
    if (function_of(stack, stack.frames[i]) == block.function) return true;
  }
  return !returning && !same_function;
}

uint32_t arrive(CallStack& stack, const BlockArrival& block) {
  if (!stack.any_block) {
    enter(stack, block.function, NO_RETURN, block.sp, 0);
  } else if (block.address != stack.previous_end) {
    if (stack.previous_call) {
      while (stack.frames.size() > 1 && stack.frames.back().entry_sp < block.sp) leave(stack, stack.instructions);
      enter(stack, block.function, stack.previous_end, block.sp, stack.previous_last);
    } else {
      take_jump(stack, block);
    }
  } else if (function_of(stack, stack.frames.back()) != block.function) {
    // Code that runs on into the next function.
    enter(stack, block.function, stack.frames.back().return_address, block.sp, stack.previous_last);
  }
  stack.any_block = true;
  stack.previous_end = block.end;
  stack.previous_last = block.last_instruction;
  stack.previous_call = block.ends_with_call;
  stack.instructions += block.instructions;
  return stack.frames.back().context;
}

void finish_stack(CallStack& stack, uint64_t instructions) {
  stack.instructions = instructions;
  while (!stack.frames.empty()) leave(stack, instructions);
}
