// The call stack of a run as its blocks arrive: calls, tail calls and returns found as the core
// makes them, recursion levels kept apart, and the stack put right by the stack pointer when an
// exception or longjmp leaves several frames at once. It counts instructions itself, so that
// every finished call carries its inclusive cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

// A block about to run, as the tracker needs it. Addresses are run addresses with bit 0 clear.
struct BlockArrival {
  uint32_t address = 0;
  uint32_t end = 0;               // just past its last instruction
  uint32_t last_instruction = 0;  // the address of its last instruction: a call's site
  uint32_t instructions = 0;
  uint32_t function = 0;          // the function whose code holds address
  bool at_entry = false;          // address is that function's entry
  bool ends_with_call = false;    // its last instruction calls: BL, BLX, or mov lr, pc and a branch
  uint32_t sp = 0;                // read only where needs_sp says so
};

// A function at one recursion level: level 1 outside any activation of itself, level 2 inside
// one, and so on. Each is a name of its own in the profile (f, f'2, f'3), so that no call's
// inclusive cost counts the same instruction twice.
struct CallContext {
  uint32_t function = 0;
  uint32_t level = 1;
  bool operator==(const CallContext&) const = default;
};

// The calls from one site of one context into another context, and what they cost all told.
struct CallSite {
  uint32_t caller = 0;   // context
  uint32_t site = 0;     // the calling instruction's run address
  uint32_t callee = 0;   // context
  bool operator==(const CallSite&) const = default;
};

struct CallSiteHash {
  size_t operator()(const CallSite& s) const {
    return (size_t(s.caller) * 0x9E3779B97F4A7C15ull) ^ (size_t(s.site) << 20) ^ s.callee;
  }
};

struct CallTotals {
  uint64_t count = 0;
  uint64_t inclusive = 0;
};

struct Frame {
  uint32_t context = 0;
  uint32_t return_address = 0;  // where the caller goes on; a tail call inherits its caller's
  uint32_t entry_sp = 0;        // sp when it was entered: below it while it runs
  uint64_t entered_at = 0;      // the instruction count then
  uint32_t caller = 0;          // the caller's context and the calling instruction
  uint32_t site = 0;
};

// No return address: the outermost frame, which the run's own end finishes.
constexpr uint32_t NO_RETURN = 0xFFFFFFFFu;

// The call site whose totals a context's last call went to: a run calls a function from the same
// site many times over, and this spares the look-up.
struct LastCall {
  uint32_t caller = 0;
  uint32_t site = 0;
  CallTotals* totals = nullptr;
};

struct CallStack {
  std::vector<Frame> frames;
  std::vector<CallContext> contexts;
  std::vector<std::vector<uint32_t>> levels;  // per function, the context of each level from 1
  std::vector<uint32_t> active;               // per function: its frames on the stack
  std::unordered_map<CallSite, CallTotals, CallSiteHash> calls;
  std::vector<LastCall> last_calls;           // per callee context
  uint64_t instructions = 0;  // of the blocks that arrived
  bool any_block = false;
  uint32_t previous_end = 0;  // of the block before
  uint32_t previous_last = 0;
  bool previous_call = false;
};

// Whether the block's arrival needs the stack pointer: at a call, a change of function that is no
// return, or a return into a function that may still run at a deeper level. A jump within the
// function, a block that follows on from the one before and a plain return need none, so that
// most blocks cost no register read.
bool needs_sp(const CallStack& stack, const BlockArrival& block);

// Takes the block into the stack and counts its instructions; the context it runs in, to which
// its instructions' self cost belongs.
uint32_t arrive(CallStack& stack, const BlockArrival& block);

// Ends every frame at the run's end, after `instructions` in all (fewer than arrived when the last
// block stopped part way, at a fault or the instruction limit).
void finish_stack(CallStack& stack, uint64_t instructions);
