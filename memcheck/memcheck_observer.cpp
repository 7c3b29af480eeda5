/*
 * Builds the RunObserver for a memory-checked run. Its callbacks for block starts, allocator entry
 * points, loads and stores share one Checks object and write what they see into a MemcheckWatch
 * that the caller also holds. Block starts mark the program's entry and each return from the
 * allocator; code hooks at the allocator's entries record each call; loads and stores go to the
 * alignment, stack, heap and read-only checks by their address. The first error ends the run
 * through fail, and when its pc is only a block start, again resets the watch and builds an
 * observer with exact pcs. At the run's end, end_lines adds the stack depth and, after a finished
 * run, the blocks left unfreed.
 */
#include "memcheck_observer.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "access_alignment.h"
#include "formatted.h"
#include "arm_instructions.h"
#include "little_endian.h"

namespace {

// One run's checks: what they read and what they saw.
struct Checks {
  std::shared_ptr<const MemcheckSources> sources;
  MemcheckPlace place;
  std::shared_ptr<MemcheckWatch> watch;
  // The stack is [stack_base, STACK_TOP), and one bit per byte of it is kept in stack_written.
  uint32_t stack_base = 0;
  std::vector<std::pair<uint32_t, uint32_t>> read_only;  // run addresses, with the prologue
  // The allocator's entries at run addresses, by address.
  std::vector<std::pair<uint32_t, AllocatorEntry>> allocator;
  // Set only when the sources give a heap range.
  bool heap_checked = false;
  // The block running now, and of each block met, whether it holds an instruction that needs a
  // word-aligned address on ARMv7-A (LDM, LDRD, LDREX, VLDR and the like).
  uint32_t block_address = 0, block_size = 0;
  // The first range's start and the highest end of any range: a store outside them skips the walk
  // over the ranges.
  uint32_t read_only_start = 0, read_only_end = 0;  // around every read-only range
  // By block start, so each block's instructions are scanned once.
  std::unordered_map<uint32_t, bool> strict_blocks;
};

std::optional<uint32_t> link_of(const Checks& checks, uint32_t address) {
  // The subtraction keeps the test from wrapping past 32 bits; addresses outside the image have no
  // link offset.
  if (address < checks.place.image_base || address - checks.place.image_base >= checks.place.image_size)
    return std::nullopt;
  return address - checks.place.image_base;
}

// "main (file.c:12)" for a run address, or its image offset where nothing names it.
std::string place_of(const Checks& checks, uint32_t address) {
  std::optional<uint32_t> link = link_of(checks, address);
  std::string place = checks.sources && link ? place_at(*checks.sources, *link) : "";
  if (!place.empty()) return place;
  // With image_base at 0, the offset equals the pc, so the pc is given instead.
  if (link && checks.place.image_base != 0) return "image offset " + hex32(*link);
  return "pc " + hex32(address);
}

// "file.c:12" of a call's site, or where it is.
std::string site_of(const Checks& checks, uint32_t address) {
  std::optional<uint32_t> link = link_of(checks, address);
  std::string line = checks.sources && link ? source_line_at(*checks.sources, *link) : "";
  // A source line comes with its symbol's name. Otherwise the site is placed as place_of does.
  return line.empty() ? place_of(checks, address) : line + " (" + symbol_name_at(*checks.sources, *link) + ")";
}

bool own_site(const Checks& checks, uint32_t address) {
  std::optional<uint32_t> link = link_of(checks, address);
  return checks.sources && link && own_code_at(*checks.sources, *link);
}

// Ends the run with the error. At a pc that is only its block's start, the run comes again with
// exact pcs to place it (RunObserver::again), and the lines of that run are the ones reported.
void fail(const RunCpu& cpu, Checks& checks, std::string message, uint32_t pc, bool pc_exact,
          std::optional<uint32_t> address, std::vector<std::string> lines) {
  // Only the first error is kept, and later calls leave the run as it is.
  if (!checks.watch->error_lines.empty()) return;
  lines.push_back("at " + place_of(checks, pc));
  checks.watch->error_lines = std::move(lines);
  end_run(cpu, std::move(message), pc, address, pc_exact);
}

// The function at a run address; empty where no symbol names it.
std::string function_of(const Checks& checks, uint32_t address) {
  std::optional<uint32_t> link = link_of(checks, address);
  return checks.sources && link ? symbol_name_at(*checks.sources, *link) : "";
}

// --- alignment ---

// Whether the running block holds an instruction that needs word alignment on both cores.
bool strict_block(const RunCpu& cpu, Checks& checks) {
  // try_emplace looks the block up and reserves its entry in one step; an entry that was already
  // there means the block was scanned before.
  auto [known, fresh] = checks.strict_blocks.try_emplace(checks.block_address, false);
  if (!fresh) return known->second;
  const bool thumb = (cpu_register(cpu, UC_ARM_REG_CPSR) & 0x20) != 0;
  for (uint64_t at = checks.block_address; at < uint64_t(checks.block_address) + checks.block_size;) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    // Four bytes when they can be read, else two for a last halfword; the scan stops when neither
    // can be read.
    if (!cpu_read(cpu, static_cast<uint32_t>(at), bytes, 4) && !cpu_read(cpu, static_cast<uint32_t>(at), bytes, 2)) break;
    const uint32_t encoding = load_le32(bytes);
    // ARM instructions are always 4 bytes, and a Thumb instruction's width comes from its first
    // halfword.
    const bool wide = !thumb || is_wide_thumb(static_cast<uint16_t>(encoding));
    if (access_instruction(wide ? encoding : encoding & 0xFFFF, thumb).kind != AccessKind::single) {
      known->second = true;
      break;
    }
    at += wide ? 4 : 2;
  }
  return known->second;
}

void check_alignment(const RunCpu& cpu, Checks& checks, const MemoryAccess& access, bool store) {
  // Accesses made by the host, and aligned ones, are never checked.
  if (access.by_host || !maybe_unaligned(access.address, access.size)) return;
  // Which instruction made it is known only at an exact pc: the run comes again with exact pcs,
  // unless on ARMv7-A no instruction of the block could be one that needs alignment there.
  if (!access.pc_exact) {
    // On ARMv5TE, unaligned_access reports every unaligned access, so the run always comes again.
    // On ARMv7-A, it comes again only for a block holding an instruction of a kind other than
    // single.
    if (checks.place.cpu == CpuModel::armv5te || strict_block(cpu, checks))
      fail(cpu, checks, "unaligned access", access.pc, false, access.address, {});
    return;
  }
  const bool thumb = (cpu_register(cpu, UC_ARM_REG_CPSR) & 0x20) != 0;
  uint8_t bytes[4] = {0, 0, 0, 0};
  // An unreadable pc leaves the access unreported.
  if (!cpu_read(cpu, access.pc, bytes, 4) && !cpu_read(cpu, access.pc, bytes, 2)) return;
  uint8_t word[4] = {0, 0, 0, 0};
  // When the word cannot be read, it stays 0.
  cpu_read(cpu, access.address & ~3u, word, 4);
  const AccessInstruction instruction = access_instruction(load_le32(bytes), thumb);
  std::optional<UnalignedAccess> unaligned =
      unaligned_access(checks.place.cpu, instruction, access.address, access.size, store, load_le32(word));
  if (unaligned) fail(cpu, checks, unaligned->what, access.pc, access.pc_exact, access.address, {unaligned->instead});
}

// --- the stack ---

bool on_stack(const Checks& checks, uint32_t address) { return address >= checks.stack_base && address < STACK_TOP; }

void note_stack_store(Checks& checks, const MemoryAccess& access) {
  MemcheckWatch& watch = *checks.watch;
  // Byte offsets from stack_base index the bits: a 4-byte store at stack_base + 130 sets bits 2 to
  // 5 of word 2.
  for (uint64_t at = access.address; at < uint64_t(access.address) + access.size && at < STACK_TOP; ++at) {
    const uint64_t bit = at - checks.stack_base;
    watch.stack_written[bit / 64] |= uint64_t(1) << (bit % 64);
  }
  // The deepest point counts only stores after the entry point, and none made by the host.
  if (watch.entered && access.address < watch.deepest && !access.by_host) {
    watch.deepest = access.address;
    watch.deepest_pc = access.pc;
  }
}

void note_stack_load(Checks& checks, const MemoryAccess& access) {
  MemcheckWatch& watch = *checks.watch;
  // Only the first read of an unwritten byte is kept.
  if (watch.first_unwritten_read) return;
  for (uint64_t at = access.address; at < uint64_t(access.address) + access.size && at < STACK_TOP; ++at) {
    const uint64_t bit = at - checks.stack_base;
    if (!(watch.stack_written[bit / 64] & (uint64_t(1) << (bit % 64)))) {
      watch.first_unwritten_read = StackRead{access.address, access.size, access.pc, access.pc_exact};
      return;
    }
  }
}

// --- the heap ---

std::string block_text(const Checks& checks, const HeapBlock& block) {
  return formatted("a block of %u bytes allocated at %s", block.size, site_of(checks, block.allocated_at).c_str());
}

std::string miss_text(const Checks& checks, const HeapMiss& miss, uint32_t address) {
  const std::string at = hex32(address);
  switch (miss.kind) {
    case HeapMiss::Kind::past_end:
      return formatted("%s is %u bytes past the end of %s", at.c_str(), miss.distance, block_text(checks, miss.block).c_str());
    case HeapMiss::Kind::before_start:
      return formatted("%s is %u bytes before the start of %s", at.c_str(), miss.distance,
                       block_text(checks, miss.block).c_str());
    case HeapMiss::Kind::freed:
      return formatted("%s is %u bytes into a block of %u bytes freed at %s, allocated at %s", at.c_str(), miss.distance,
                       miss.block.size, site_of(checks, miss.block.freed_at).c_str(),
                       site_of(checks, miss.block.allocated_at).c_str());
    case HeapMiss::Kind::nowhere: break;
  }
  return at + " is in the heap, in no block";
}

bool in_string_function(const Checks& checks, uint32_t pc) {
  std::optional<uint32_t> link = link_of(checks, pc);
  return link && range_at(checks.sources->string_functions, *link);
}

void check_heap(const RunCpu& cpu, Checks& checks, const MemoryAccess& access, bool store) {
  MemcheckWatch& watch = *checks.watch;
  // Before the entry point, the prologue reads its table of fix-ups where the heap will lie.
  if (!checks.heap_checked || !watch.entered || watch.in_allocator || !in_heap(watch.heap, access.address) ||
      usable(watch.heap, access.address, access.size))
    return;
  if (!store) {
    // Word-at-a-time string code: an aligned word that starts in a live block, and newlib's string
    // and memory functions reading ahead.
    if (access.size == 4 && access.address % 4 == 0 && usable(watch.heap, access.address, 1)) return;
    if (!access.by_host && in_string_function(checks, access.pc)) return;
  }
  // heap_miss names the access by its first byte outside a live block.
  const HeapMiss miss = heap_miss(watch.heap, access.address, access.size);
  fail(cpu, checks,
       formatted("invalid %u-byte %s%s", access.size, store ? "store" : "load", access.by_host ? " by a semihosting call" : ""),
       access.pc, access.pc_exact || access.by_host, access.address, {miss_text(checks, miss, access.address)});
}

// --- stores into code ---

void check_read_only(const RunCpu& cpu, Checks& checks, const MemoryAccess& access) {
  if (!checks.watch->entered) return;
  for (const auto& [start, end] : checks.read_only) {
    // Overlap of [address, address + size) with [start, end); the 64-bit sum keeps it from
    // wrapping.
    if (access.address >= end || uint64_t(access.address) + access.size <= start) continue;
    std::optional<uint32_t> link = link_of(checks, access.address);
    const LinkRange* range = link && checks.sources ? range_at(checks.sources->read_only, *link) : nullptr;
    // A store outside every known range, such as one into the prologue, is called code.
    const char* what = !range || range->code ? "code" : "read-only data";
    std::string into = link && checks.sources ? symbol_name_at(*checks.sources, *link) : "";
    if (into.empty()) into = link ? "image offset " + hex32(*link) : "the prologue";
    fail(cpu, checks, formatted("%u-byte store into %s", access.size, what), access.pc, access.pc_exact || access.by_host,
         access.address, {"the store writes into " + into + ", which the handset's loader left as it is"});
    return;
  }
}

// --- the allocator's calls ---

// The instruction that called: BL, or Thumb's BLX register two bytes before the return address.
uint32_t call_site(const RunCpu& cpu, uint32_t lr) {
  // A set low bit means a Thumb caller, whose BLX register is the 2 bytes before the return
  // address when that halfword matches. Any other call is taken as the 4 bytes before it.
  const uint32_t back = lr & ~1u;
  if (lr & 1) {
    uint8_t half[2] = {0, 0};
    if (cpu_read(cpu, back - 2, half, 2) && (load_le16(half) & 0xFF87) == 0x4780) return back - 2;
  }
  return back - 4;
}

void refuse_free(const RunCpu& cpu, Checks& checks, const AllocatorCallMade& made) {
  const uint32_t pointer = made.arguments[0];
  const char* name = made.call == AllocatorCall::free ? "free" : "realloc";
  std::string why;
  // A freed block that started exactly at the pointer is a second free. A pointer inside the heap
  // is named by its miss, and any other pointer is from outside the heap.
  if (std::optional<HeapBlock> freed = freed_block_at(checks.watch->heap, pointer); freed && freed->start == pointer)
    why = formatted("%s was freed before, at %s; allocated at %s", hex32(pointer).c_str(),
                    site_of(checks, freed->freed_at).c_str(), site_of(checks, freed->allocated_at).c_str());
  else if (in_heap(checks.watch->heap, pointer))
    why = miss_text(checks, heap_miss(checks.watch->heap, pointer, 1), pointer) + ", not at the start of a live block";
  else
    why = hex32(pointer) + " is not from the heap";
  fail(cpu, checks, formatted("%s of a pointer that is no live block", name), made.site, true, pointer, {why});
}

void enter_allocator(const RunCpu& cpu, Checks& checks, const AllocatorEntry& entry) {
  MemcheckWatch& watch = *checks.watch;
  if (watch.in_allocator) return;  // the allocator's own calls
  AllocatorCallMade made;
  made.call = entry.call;
  // entry.first_argument counts from r0; the two arguments are read from that register and the
  // next one.
  const int first = UC_ARM_REG_R0 + entry.first_argument;
  made.arguments[0] = cpu_register(cpu, first);
  made.arguments[1] = cpu_register(cpu, first + 1);
  const uint32_t lr = cpu_register(cpu, UC_ARM_REG_LR);
  // The Thumb bit is cleared because the block callback compares this against a block's address.
  made.return_address = lr & ~1u;
  // The return is matched by this sp as well as the address, so a return at another depth does not
  // count.
  made.sp = cpu_register(cpu, UC_ARM_REG_SP);
  made.site = call_site(cpu, lr);
  const bool frees = made.call == AllocatorCall::free || made.call == AllocatorCall::realloc;
  // A null pointer passes. A pointer that is not live is refused before the call runs, and
  // in_allocator stays unset.
  if (frees && made.arguments[0] != 0 && !watch.heap.live.contains(made.arguments[0])) return refuse_free(cpu, checks, made);
  watch.in_allocator = made;
}

void leave_allocator(const RunCpu& cpu, Checks& checks) {
  MemcheckWatch& watch = *checks.watch;
  // A copy, because reset clears the stored call.
  const AllocatorCallMade made = *watch.in_allocator;
  watch.in_allocator.reset();
  const uint32_t result = cpu_register(cpu, UC_ARM_REG_R0);
  switch (made.call) {
    case AllocatorCall::malloc:
      if (result != 0) add_block(watch.heap, result, made.arguments[0], made.site);
      break;
    case AllocatorCall::memalign:
      // memalign's size is its second argument.
      if (result != 0) add_block(watch.heap, result, made.arguments[1], made.site);
      break;
    case AllocatorCall::calloc: {
      // A product beyond 32 bits is not recorded as a block.
      const uint64_t bytes = uint64_t(made.arguments[0]) * made.arguments[1];
      if (result != 0 && bytes <= UINT32_MAX) add_block(watch.heap, result, static_cast<uint32_t>(bytes), made.site);
      break;
    }
    case AllocatorCall::free:
      free_block(watch.heap, made.arguments[0], made.site);
      break;
    case AllocatorCall::realloc:
      // A new block replaces the old; realloc(p, 0) frees p; a failed realloc leaves p as it was.
      if (made.arguments[0] != 0 && (result != 0 || made.arguments[1] == 0))
        free_block(watch.heap, made.arguments[0], made.site);
      if (result != 0) add_block(watch.heap, result, made.arguments[1], made.site);
      break;
    case AllocatorCall::usable_size: break;
  }
}

// --- the run's end ---

std::string stack_line(const Checks& checks) {
  const MemcheckWatch& watch = *checks.watch;
  // With no store below the entry sp, nothing counts as used.
  if (watch.deepest >= watch.entry_sp) return "stack: 0 bytes used";
  const std::string function = function_of(checks, watch.deepest_pc);
  if (function.empty()) return formatted("stack: %u bytes used", watch.entry_sp - watch.deepest);
  return formatted("stack: %u bytes used, deepest in %s", watch.entry_sp - watch.deepest, function.c_str());
}

// The blocks still live that the program's own code allocated: the C library's and the C++
// runtime's own blocks (stdio's buffers, the exception pool) live as long as they do.
std::vector<std::string> leak_lines(const Checks& checks) {
  struct Site {
    uint32_t address;
    // first is the lowest block number at the site, which puts sites in order of their first
    // allocation.
    uint64_t bytes = 0, blocks = 0, first = 0;
  };
  std::vector<Site> sites;
  uint64_t bytes = 0, blocks = 0;
  for (const auto& [start, block] : checks.watch->heap.live) {
    // Blocks allocated from outside the program's own code are not reported.
    if (!own_site(checks, block.allocated_at)) continue;
    auto site = std::find_if(sites.begin(), sites.end(), [&](const Site& s) { return s.address == block.allocated_at; });
    if (site == sites.end()) site = sites.insert(sites.end(), Site{block.allocated_at, 0, 0, block.number});
    site->bytes += block.size;
    site->blocks += 1;
    site->first = std::min(site->first, block.number);
    bytes += block.size;
    blocks += 1;
  }
  if (blocks == 0) return {};
  std::sort(sites.begin(), sites.end(), [](const Site& a, const Site& b) { return a.first < b.first; });
  std::vector<std::string> lines{formatted("memory check: %llu bytes in %llu block%s not freed",
                                           static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(blocks),
                                           blocks == 1 ? "" : "s")};
  for (const Site& site : sites)
    lines.push_back(formatted("  %llu bytes in %llu block%s allocated at %s", static_cast<unsigned long long>(site.bytes),
                              static_cast<unsigned long long>(site.blocks), site.blocks == 1 ? "" : "s",
                              site_of(checks, site.address).c_str()));
  return lines;
}

std::vector<std::string> end_lines(Checks& checks, const RunOutcome& outcome) {
  std::vector<std::string> lines = checks.watch->error_lines;
  lines.push_back(stack_line(checks));
  // Leaks are reported only when the run reached its stop or exited.
  const bool finished = outcome.stop == StopKind::reached ||
                        (outcome.stop == StopKind::ended && outcome.end.kind == EndKind::exit);
  if (finished && checks.heap_checked) {
    std::vector<std::string> leaks = leak_lines(checks);
    checks.watch->leaked = !leaks.empty();
    lines.insert(lines.end(), leaks.begin(), leaks.end());
  }
  return lines;
}

}  // namespace

RunObserver memcheck_observer(std::shared_ptr<const MemcheckSources> sources, const MemcheckPlace& place,
                              std::shared_ptr<MemcheckWatch> watch, bool exact_pc) {
  // Shared, so every callback lambda below works on the same Checks.
  auto checks = std::make_shared<Checks>();
  checks->sources = std::move(sources);
  checks->place = place;
  checks->watch = std::move(watch);
  checks->stack_base = stack_base(place.stack_size);
  MemcheckWatch& seen = *checks->watch;
  // One bit per stack byte, rounded up to whole words: a stack_size of 100 takes 2.
  seen.stack_written.assign((place.stack_size + 63) / 64, 0);
  RunObserver observer;
  observer.exact_pc = exact_pc;
  // Captures the inputs by value, so the rerun starts from a cleared watch with the same sources
  // and place, and always with exact pcs.
  observer.again = [sources = checks->sources, place, watch = checks->watch] {
    *watch = MemcheckWatch{};
    return memcheck_observer(sources, place, watch, true);
  };
  std::vector<uint32_t> entries;
  if (checks->sources) {
    const MemcheckSources& elf = *checks->sources;
    // The prologue's range, from code_start up to the image, comes first when there is one.
    if (place.code_start < place.image_base) checks->read_only.push_back({place.code_start, place.image_base});
    for (const LinkRange& range : elf.read_only)
      checks->read_only.push_back({place.image_base + range.start, place.image_base + range.end});
    for (const AllocatorEntry& entry : elf.allocator) {
      checks->allocator.push_back({place.image_base + entry.address, entry});
      entries.push_back(place.image_base + entry.address);
    }
    if (!checks->read_only.empty()) {
      checks->read_only_start = checks->read_only.front().first;
      for (const auto& [start, end] : checks->read_only) checks->read_only_end = std::max(checks->read_only_end, end);
    }
    if (elf.heap) {
      // The heap's link range, moved to run addresses.
      seen.heap = empty_heap(place.image_base + elf.heap->start, place.image_base + elf.heap->end);
      checks->heap_checked = true;
    }
  }
  observer.block = [checks](const RunCpu& cpu, const BlockStart& block) {
    checks->block_address = static_cast<uint32_t>(block.address);
    checks->block_size = block.size;
    MemcheckWatch& watch = *checks->watch;
    // Entry is marked once, at the first block that starts at the entry point, and the sp there
    // serves as the base of the stack depth.
    if (!watch.entered && block.address == checks->place.entry) {
      watch.entered = true;
      watch.entry_sp = cpu_register(cpu, UC_ARM_REG_SP);
    }
    if (watch.in_allocator && block.address == watch.in_allocator->return_address &&
        cpu_register(cpu, UC_ARM_REG_SP) == watch.in_allocator->sp)
      leave_allocator(cpu, *checks);
  };
  if (!entries.empty()) {
    // The code hook runs only at the allocator's entry addresses.
    observer.code_at = entries;
    observer.code = [checks](const RunCpu& cpu, uint32_t pc) {
      for (const auto& [address, entry] : checks->allocator)
        if (address == pc) return enter_allocator(cpu, *checks, entry);
    };
  }
  // Each access pays for a few comparisons before any check of its own: the stack, the heap and
  // the read-only ranges lie apart.
  observer.load = [checks](const RunCpu& cpu, const MemoryAccess& access) {
    Checks& c = *checks;
    // Every access with an unaligned address is checked for alignment first. Then a load or store
    // goes to at most one of the stack and heap checks; a store outside both is checked against
    // the read-only ranges.
    if (maybe_unaligned(access.address, access.size)) check_alignment(cpu, c, access, false);
    if (on_stack(c, access.address)) note_stack_load(c, access);
    else if (c.heap_checked && in_heap(c.watch->heap, access.address)) check_heap(cpu, c, access, false);
  };
  observer.store = [checks](const RunCpu& cpu, const MemoryAccess& access) {
    Checks& c = *checks;
    if (maybe_unaligned(access.address, access.size)) check_alignment(cpu, c, access, true);
    if (on_stack(c, access.address)) note_stack_store(c, access);
    else if (c.heap_checked && in_heap(c.watch->heap, access.address)) check_heap(cpu, c, access, true);
    else if (access.address < c.read_only_end && access.address + access.size > c.read_only_start)
      check_read_only(cpu, c, access);
  };
  observer.end = [checks](const RunOutcome& outcome) { return end_lines(*checks, outcome); };
  return observer;
}

std::optional<std::string> unwritten_stack_line(const MemcheckWatch& watch, const MemcheckSources* sources,
                                                const MemcheckPlace& place) {
  if (!watch.first_unwritten_read) return std::nullopt;
  Checks checks;
  // The deleter does nothing, so the checks read the caller's sources without owning them; with
  // null sources, place_of still names the pc.
  checks.sources = std::shared_ptr<const MemcheckSources>(sources, [](const MemcheckSources*) {});
  checks.place = place;
  const StackRead& read = *watch.first_unwritten_read;
  return formatted("the first read of never-written (uninitialised) stack: %u bytes at %s, at %s; a likely cause of "
                   "runs that differ",
                   read.size, hex32(read.address).c_str(), place_of(checks, read.pc).c_str());
}
