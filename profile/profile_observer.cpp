/*
 * Turns a module's run, block by block, into a Profile. On a block's first run known_block reads
 * its instruction addresses from memory, tests whether it ends with a call and finds its function;
 * every run then goes through arrive on the CallStack and adds one to a count kept per context and
 * block number. finish_profile, called once after the run, takes one run off the last block when
 * the run stopped part way, maps each counted instruction to its source line, sums costs and calls
 * by line in ordered maps, and copies the contexts out.
 */
#include "profile_observer.h"

#include <map>
#include <tuple>
#include <utility>

#include "arm_instructions.h"
#include "call_instructions.h"
#include "little_endian.h"

namespace {

// Written as a difference so that image_base plus image_size cannot overflow 32 bits.
bool in_image(const ProfiledModule& module, uint32_t address) {
  return address >= module.image_base && address - module.image_base < module.image_size;
}

bool in_prologue(const ProfiledModule& module, uint32_t address) {
  return address >= module.load_address && address < module.image_base;
}

// The block's instructions, read from memory in the state the core is in.
std::vector<uint32_t> block_instructions(const RunCpu& cpu, const BlockStart& start, bool thumb) {
  std::vector<uint32_t> addresses;
  const uint64_t end = start.address + start.size;
  // Stops at the block's end or at the emulator's count, whichever comes first; a failed Thumb
  // read ends the walk early.
  for (uint64_t address = start.address; address < end && addresses.size() < start.instructions;) {
    addresses.push_back(static_cast<uint32_t>(address));
    uint16_t halfword = 0;
    if (thumb && !cpu_read(cpu, static_cast<uint32_t>(address), &halfword, 2)) break;
    // ARM instructions are all 4 bytes; a Thumb one is 4 when its first halfword marks it wide,
    // else 2.
    address += !thumb || is_wide_thumb(halfword) ? 4 : 2;
  }
  // Whatever the bytes say, the block holds as many instructions as the emulator counted.
  while (addresses.size() < start.instructions) addresses.push_back(addresses.empty() ? 0 : addresses.back());
  return addresses;
}

// Whether the block's last instruction calls, or the one before it puts the return address in lr.
bool ends_with_call(const RunCpu& cpu, const std::vector<uint32_t>& instructions, bool thumb) {
  const size_t count = instructions.size();
  uint8_t bytes[4] = {0, 0, 0, 0};
  // Thumb halfwords are little-endian: halfword(0) is the one at the address, halfword(1) the
  // second half of a wide instruction.
  auto halfword = [&](int i) { return static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8); };
  // An unreadable last instruction counts as no call.
  if (!cpu_read(cpu, instructions[count - 1], bytes, thumb ? 2 : 4)) return false;
  if (!thumb) {
    if (is_arm_call(load_le32(bytes))) return true;
    // In ARM state a mov lr, pc before the block's last instruction also makes a call, so the one
    // before the last is tested too.
    return count > 1 && cpu_read(cpu, instructions[count - 2], bytes, 4) && is_arm_mov_lr_pc(load_le32(bytes));
  }
  // A wide Thumb instruction is reread in full, 4 bytes, before the call test.
  if (is_wide_thumb(halfword(0)) && !cpu_read(cpu, instructions[count - 1], bytes, 4)) return false;
  if (is_thumb_call(halfword(0), halfword(1))) return true;
  return count > 1 && cpu_read(cpu, instructions[count - 2], bytes, 2) && is_thumb_mov_lr_pc(halfword(0));
}

const ProfiledBlock& known_block(ProfileWatch& watch, const RunCpu& cpu, const BlockStart& start) {
  // Block numbers come from the emulator in any order; the vector grows to hold each.
  if (start.index >= watch.blocks.size()) watch.blocks.resize(start.index + 1);
  ProfiledBlock& block = watch.blocks[start.index];
  // An empty instruction list marks a block not yet examined; what is found here, in the state of
  // its first run, holds for all its later runs.
  if (block.instructions.empty() && start.instructions > 0) {
    // CPSR bit 5 is the T bit, set in Thumb state.
    const bool thumb = (cpu_register(cpu, UC_ARM_REG_CPSR) & 0x20) != 0;
    block.instructions = block_instructions(cpu, start, thumb);
    block.ends_with_call = ends_with_call(cpu, block.instructions, thumb);
    const uint32_t address = static_cast<uint32_t>(start.address);
    block.function = function_at_run_address(watch, address);
    const CodeFunction& function = watch.functions->functions[block.function];
    // In the prologue the entry is the load address; code without a symbol has no entry; a
    // symboled function's entry is its start at link address.
    block.at_entry = block.function == PROLOGUE_FUNCTION
                         ? address == watch.module.load_address
                         : block.function != UNSYMBOLED_FUNCTION && address - watch.module.image_base == function.start;
  }
  return block;
}

void note_block(ProfileWatch& watch, const RunCpu& cpu, const BlockStart& start) {
  // Empty blocks change nothing, and known_block and back() below need at least one instruction.
  if (start.instructions == 0) return;
  const ProfiledBlock& block = known_block(watch, cpu, start);
  BlockArrival arrival;
  arrival.address = static_cast<uint32_t>(start.address);
  arrival.end = static_cast<uint32_t>(start.address + start.size);
  arrival.last_instruction = block.instructions.back();
  arrival.instructions = start.instructions;
  arrival.function = block.function;
  arrival.at_entry = block.at_entry;
  arrival.ends_with_call = block.ends_with_call;
  CallStack& stack = watch.stack;
  if (needs_sp(stack, arrival)) arrival.sp = cpu_register(cpu, UC_ARM_REG_SP);
  const uint32_t context = arrive(stack, arrival);
  // The counts grow per context as arrive makes new ones, and per block number within each.
  if (context >= watch.runs.size()) watch.runs.resize(context + 1);
  std::vector<uint64_t>& runs = watch.runs[context];
  if (start.index >= runs.size()) runs.resize(start.index + 1);
  ++runs[start.index];
  // Kept so that finish_profile can cut back the last block when the run stopped inside it.
  watch.last_block = start.index;
  watch.last_context = context;
}

using CostKey = std::tuple<uint32_t, uint32_t, int32_t>;  // context, file, line

void add_instructions(const ProfileWatch& watch, uint32_t context, const std::vector<uint32_t>& instructions,
                      size_t count, uint64_t runs, std::map<CostKey, uint64_t>& costs) {
  // count lets a partial run add only its first instructions; each adds runs to its context's
  // line.
  for (size_t i = 0; i < count && i < instructions.size(); ++i) {
    SourcePlace place = place_at_run_address(watch, instructions[i]);
    costs[{context, place.file, place.line}] += runs;
  }
}

}  // namespace

RunObserver profile_observer(std::shared_ptr<ProfileWatch> watch) {
  RunObserver observer;
  observer.block = [watch](const RunCpu& cpu, const BlockStart& start) { note_block(*watch, cpu, start); };
  // The end only marks the watch complete and adds no message lines.
  observer.end = [watch](const RunOutcome&) {
    watch->ended = true;
    return std::vector<std::string>{};
  };
  return observer;
}

std::shared_ptr<ProfileWatch> watch_profile(const std::string& elf_path, const ElfFile& elf,
                                            const ProfiledModule& module) {
  auto watch = std::make_shared<ProfileWatch>();
  StepResult<SourceLines> lines = read_source_lines(elf_path, elf.symbols);
  // Without line tables the functions still have their symbols' names, in files unknown.
  watch->functions = std::make_shared<const CodeFunctions>(code_functions(elf, failed(lines) ? SourceLines{} : lines.value));
  watch->module = module;
  return watch;
}

uint32_t function_at_run_address(const ProfileWatch& watch, uint32_t address) {
  // The prologue is tested first; anything outside both prologue and image is code without symbol.
  if (in_prologue(watch.module, address)) return PROLOGUE_FUNCTION;
  if (!in_image(watch.module, address)) return UNSYMBOLED_FUNCTION;
  return function_at(*watch.functions, address - watch.module.image_base);
}

SourcePlace place_at_run_address(const ProfileWatch& watch, uint32_t address) {
  uint32_t function = function_at_run_address(watch, address);
  if (!in_image(watch.module, address)) return {UNKNOWN_FILE, 0};
  return source_place(*watch.functions, address - watch.module.image_base, function);
}

Profile finish_profile(ProfileWatch& watch, uint64_t instructions) {
  std::map<CostKey, uint64_t> costs;
  // The last block stopped part way: one of its runs counts only the instructions that ran.
  const uint64_t counted = watch.stack.instructions;
  // Applies only when the run counted fewer instructions than the blocks' sum and the last block
  // has a run recorded in its context to take off.
  if (instructions < counted && watch.last_context < watch.runs.size() &&
      watch.last_block < watch.runs[watch.last_context].size() && watch.runs[watch.last_context][watch.last_block] > 0) {
    const std::vector<uint32_t>& last = watch.blocks[watch.last_block].instructions;
    // A last block of 5 instructions with 105 counted and 103 run loses one full run and adds back
    // its first 3.
    const uint64_t missing = counted - instructions;
    --watch.runs[watch.last_context][watch.last_block];
    // When missing reaches the block's size, none of that run's instructions count.
    if (missing < last.size()) add_instructions(watch, watch.last_context, last, last.size() - missing, 1, costs);
  }
  for (uint32_t context = 0; context < watch.runs.size(); ++context)
    for (uint32_t block = 0; block < watch.runs[context].size(); ++block)
      if (uint64_t runs = watch.runs[context][block]; runs > 0) {
        const std::vector<uint32_t>& all = watch.blocks[block].instructions;
        add_instructions(watch, context, all, all.size(), runs, costs);
      }
  // The stack ends at the smaller count, so no inclusive cost takes in instructions that never
  // ran.
  finish_stack(watch.stack, std::min(instructions, counted));

  Profile profile;
  profile.files = watch.functions->files;
  profile.functions = watch.functions->functions;
  profile.contexts = watch.stack.contexts;
  // The map's order sorts the costs by context, file and line, as Profile keeps them, and their
  // sum is the profile's total.
  for (const auto& [key, cost] : costs) {
    profile.costs.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), cost});
    profile.instructions += cost;
  }
  std::map<std::tuple<uint32_t, uint32_t, int32_t, uint32_t>, CallTotals> calls;
  // Call sites at different instructions of one source line merge into one ProfileCall, their
  // counts and inclusive costs added.
  for (const auto& [site, totals] : watch.stack.calls) {
    SourcePlace place = place_at_run_address(watch, site.site);
    CallTotals& sum = calls[{site.caller, place.file, place.line, site.callee}];
    sum.count += totals.count;
    sum.inclusive += totals.inclusive;
  }
  // The key's order gives calls by caller, file, line and callee, which write_context's single
  // pass over each caller's calls relies on.
  for (const auto& [key, totals] : calls)
    profile.calls.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key), totals.count,
                             totals.inclusive});
  return profile;
}
