// The call stack on hand-made runs of blocks: calls by the calling instruction, returns to the
// address after it,
// tail calls, jumps within a function, recursion levels kept apart, frames left at once by an
// unwinding found through the stack pointer, and a run that stops part way through a block.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

#include "call_stack.h"

namespace {

// The functions of the runs below, by number, and where their code lies.
enum : uint32_t { ROOT, MAIN, F, G, H };

// A block of `instructions` ARM instructions at address, in function, entered with sp; `calls`:
// its last instruction is a call.
BlockArrival block(uint32_t address, uint32_t instructions, uint32_t function, bool at_entry, uint32_t sp,
                   bool calls = false) {
  BlockArrival arrival;
  arrival.address = address;
  arrival.end = address + 4 * instructions;
  arrival.last_instruction = arrival.end - 4;
  arrival.instructions = instructions;
  arrival.function = function;
  arrival.at_entry = at_entry;
  arrival.sp = sp;
  arrival.ends_with_call = calls;
  return arrival;
}

std::string name(const CallStack& stack, uint32_t context) {
  static const char* names[] = {"root", "main", "f", "g", "h"};
  const CallContext& at = stack.contexts[context];
  return std::string(names[at.function]) + (at.level == 1 ? "" : "'" + std::to_string(at.level));
}

// Every call record as "caller@site -> callee": count, inclusive.
using Calls = std::map<std::string, std::pair<uint64_t, uint64_t>>;

Calls calls_of(const CallStack& stack) {
  Calls calls;
  for (const auto& [site, totals] : stack.calls) {
    char at[16];
    std::snprintf(at, sizeof at, "@%x", site.site);
    calls[name(stack, site.caller) + at + " -> " + name(stack, site.callee)] = {totals.count, totals.inclusive};
  }
  return calls;
}

// The names of the frames, outermost first.
std::string frames_of(const CallStack& stack) {
  std::string text;
  for (const Frame& frame : stack.frames) text += (text.empty() ? "" : " ") + name(stack, frame.context);
  return text;
}

// The root jumps into main, as the prologue enters the module's entry point; main's first block
// ends with a call at 0x10c.
void enter_main(CallStack& stack) {
  EXPECT_EQ(name(stack, arrive(stack, block(0x0, 3, ROOT, true, 0x1000))), "root");
  EXPECT_EQ(name(stack, arrive(stack, block(0x100, 4, MAIN, true, 0x1000, true))), "main");
}

TEST(CallStack, CallsAndReturnsByTheReturnAddress) {
  CallStack stack;
  enter_main(stack);
  EXPECT_EQ(name(stack, arrive(stack, block(0x200, 2, F, true, 0xFF8))), "f");  // ends with bx lr
  EXPECT_EQ(frames_of(stack), "root main f");
  EXPECT_EQ(name(stack, arrive(stack, block(0x110, 3, MAIN, false, 0xFF8, true))), "main");  // back, bl f again
  EXPECT_EQ(name(stack, arrive(stack, block(0x200, 2, F, true, 0xFF8))), "f");
  EXPECT_EQ(name(stack, arrive(stack, block(0x11c, 1, MAIN, false, 0xFF8))), "main");
  EXPECT_EQ(frames_of(stack), "root main");
  finish_stack(stack, stack.instructions);
  EXPECT_EQ(stack.instructions, 15u);
  EXPECT_EQ(calls_of(stack), (Calls{{"root@8 -> main", {1, 12}}, {"main@10c -> f", {1, 2}},
                                    {"main@118 -> f", {1, 2}}}));
}

TEST(CallStack, TailCallsReturnWhereTheirCallerWould) {
  CallStack stack;
  enter_main(stack);
  arrive(stack, block(0x200, 2, F, true, 0xFF8));  // f, which ends with b g
  EXPECT_EQ(name(stack, arrive(stack, block(0x300, 5, G, true, 0xFF8))), "g");
  EXPECT_EQ(frames_of(stack), "root main f g");
  // g's bx lr returns to main: both frames end.
  EXPECT_EQ(name(stack, arrive(stack, block(0x110, 1, MAIN, false, 0xFF8))), "main");
  EXPECT_EQ(frames_of(stack), "root main");
  finish_stack(stack, stack.instructions);
  EXPECT_EQ(calls_of(stack), (Calls{{"root@8 -> main", {1, 12}}, {"main@10c -> f", {1, 7}},
                                    {"f@204 -> g", {1, 5}}}));
}

TEST(CallStack, JumpsWithinAFunctionAndToItsOwnEntryAreNoCalls) {
  CallStack stack;
  enter_main(stack);
  arrive(stack, block(0x200, 2, F, true, 0xFF8));
  EXPECT_EQ(name(stack, arrive(stack, block(0x220, 2, F, false, 0xFF0))), "f");  // a loop
  EXPECT_EQ(name(stack, arrive(stack, block(0x200, 2, F, true, 0xFF0))), "f");   // back to the entry
  // Code that runs on from f into g without a branch enters g as a tail call would.
  EXPECT_EQ(name(stack, arrive(stack, block(0x208, 1, G, true, 0xFF0))), "g");
  EXPECT_EQ(frames_of(stack), "root main f g");
}

// f calls itself from 0x208 down to f'4, whose loop jumps to 0x20c, the return address of its
// own frame, with its stack below its entry's: no return. Then each level returns there.
TEST(CallStack, RecursionLevelsAreContextsOfTheirOwn) {
  CallStack stack;
  enter_main(stack);
  uint32_t sp = 0xFF8;
  for (int level = 1; level <= 4; ++level) {
    arrive(stack, block(0x200, 2, F, true, sp));  // push, sub sp
    sp -= 8;
    if (level < 4) arrive(stack, block(0x208, 1, F, false, sp, true));  // bl f
  }
  EXPECT_EQ(name(stack, arrive(stack, block(0x20c, 2, F, false, sp))), "f'4");
  EXPECT_EQ(frames_of(stack), "root main f f'2 f'3 f'4");
  for (int level = 3; level >= 1; --level) {
    sp += 8;
    std::string expected = level == 1 ? "f" : "f'" + std::to_string(level);
    EXPECT_EQ(name(stack, arrive(stack, block(0x20c, 2, F, false, sp))), expected);  // pop {pc}
  }
  EXPECT_EQ(name(stack, arrive(stack, block(0x110, 1, MAIN, false, 0xFF8))), "main");
  finish_stack(stack, stack.instructions);
  EXPECT_EQ(stack.instructions, 27u);
  // Each level's inclusive cost holds the levels below it once: no more than the run.
  EXPECT_EQ(calls_of(stack), (Calls{{"root@8 -> main", {1, 24}},
                                    {"main@10c -> f", {1, 19}},
                                    {"f@208 -> f'2", {1, 14}},
                                    {"f'2@208 -> f'3", {1, 9}},
                                    {"f'3@208 -> f'4", {1, 4}}}));
}

// main calls f, f calls g, g calls h; h leaves them all at once for a place in main (longjmp),
// with main's stack: the frames whose stack lies below sp end there.
TEST(CallStack, AnUnwindingThroughSeveralFramesEndsThemBySp) {
  CallStack stack;
  enter_main(stack);
  arrive(stack, block(0x200, 2, F, true, 0xFF0, true));  // f's sp 0xfe0 from here
  arrive(stack, block(0x300, 2, G, true, 0xFE0, true));
  arrive(stack, block(0x400, 6, H, true, 0xFD0));
  EXPECT_EQ(frames_of(stack), "root main f g h");
  EXPECT_EQ(name(stack, arrive(stack, block(0x130, 2, MAIN, false, 0xFF0))), "main");
  EXPECT_EQ(frames_of(stack), "root main");
  finish_stack(stack, stack.instructions);
  EXPECT_EQ(calls_of(stack), (Calls{{"root@8 -> main", {1, 16}},
                                    {"main@10c -> f", {1, 10}},
                                    {"f@204 -> g", {1, 8}},
                                    {"g@304 -> h", {1, 6}}}));
}

// An exception caught in f, whose stack pointer equals g's at its entry: the landing pad in f
// ends g's frame and those above it, though g's stack does not lie below sp.
TEST(CallStack, ALandingPadInAFunctionOnTheStackEndsTheFramesAboveIt) {
  CallStack stack;
  enter_main(stack);
  arrive(stack, block(0x200, 2, F, true, 0xFF0, true));
  arrive(stack, block(0x300, 2, G, true, 0xFE0, true));
  arrive(stack, block(0x400, 6, H, true, 0xFD0));
  EXPECT_EQ(name(stack, arrive(stack, block(0x240, 2, F, false, 0xFE0))), "f");
  EXPECT_EQ(frames_of(stack), "root main f");
  // f goes on and returns.
  EXPECT_EQ(name(stack, arrive(stack, block(0x110, 1, MAIN, false, 0xFF0))), "main");
  EXPECT_EQ(frames_of(stack), "root main");
}

// A run that stops at a fault three instructions into its last block of five.
TEST(CallStack, ARunThatStopsPartWayEndsEveryFrameAtItsCount) {
  CallStack stack;
  enter_main(stack);
  arrive(stack, block(0x200, 5, F, true, 0xFF8));
  EXPECT_EQ(stack.instructions, 12u);
  finish_stack(stack, 10);
  EXPECT_TRUE(stack.frames.empty());
  EXPECT_EQ(calls_of(stack), (Calls{{"root@8 -> main", {1, 7}}, {"main@10c -> f", {1, 3}}}));
}

// The stack pointer is read only at a call, a change of function that is no return, or a return
// into a function that may still run deeper (recursion).
TEST(CallStack, OnlyCallsChangesOfFunctionAndReturnsNeedTheStackPointer) {
  CallStack stack;
  EXPECT_TRUE(needs_sp(stack, block(0x0, 3, ROOT, true, 0)));
  enter_main(stack);
  EXPECT_TRUE(needs_sp(stack, block(0x200, 2, F, true, 0)));  // after main's call
  arrive(stack, block(0x200, 2, F, true, 0xFF8));
  EXPECT_FALSE(needs_sp(stack, block(0x208, 2, F, false, 0)));  // on from the block before
  EXPECT_FALSE(needs_sp(stack, block(0x220, 2, F, false, 0)));  // a jump within f
  EXPECT_TRUE(needs_sp(stack, block(0x208, 2, G, false, 0)));   // on into g
  EXPECT_TRUE(needs_sp(stack, block(0x300, 2, G, true, 0)));    // a jump to g
  EXPECT_FALSE(needs_sp(stack, block(0x110, 2, MAIN, false, 0)));  // f's return to main
  arrive(stack, block(0x208, 1, F, false, 0xFF0, true));            // f calls f
  arrive(stack, block(0x200, 2, F, true, 0xFF0));
  EXPECT_TRUE(needs_sp(stack, block(0x20c, 2, F, false, 0)));  // a return, or f'2's own jump there
}

}  // namespace
