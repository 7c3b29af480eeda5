#include "callgrind_file.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "formatted.h"
#include "output_file.h"

namespace {

// Names by number: the first use writes "(n) name", every later one "(n)".
struct Compression {
  std::vector<uint32_t> numbers;  // 0: not written yet
  uint32_t next = 1;
};

std::string compressed(Compression& compression, size_t index, const std::string& name) {
  if (index >= compression.numbers.size()) compression.numbers.resize(index + 1, 0);
  uint32_t& number = compression.numbers[index];
  if (number != 0) return formatted("(%" PRIu32 ")", number);
  number = compression.next++;
  return formatted("(%" PRIu32 ") %s", number, name.c_str());
}

struct Writer {
  const Profile& profile;
  std::string text;
  Compression files;
  Compression names;  // by context
  uint32_t file = 0;  // the file the cost lines below refer to
};

void put(Writer& writer, const char* key, uint32_t file) {
  writer.text += std::string(key) + "=" + compressed(writer.files, file, writer.profile.files[file]) + "\n";
}

// Cost lines and call sites name lines of the current file: fi= switches to another (inlined
// code, a header's function), fe= back to the function's own.
void switch_file(Writer& writer, uint32_t file, uint32_t function_file) {
  if (file == writer.file) return;
  put(writer, file == function_file ? "fe" : "fi", file);
  writer.file = file;
}

void write_context(Writer& writer, uint32_t context, size_t& cost, size_t& call) {
  const Profile& profile = writer.profile;
  const CodeFunction& function = profile.functions[profile.contexts[context].function];
  put(writer, "fl", function.file);
  writer.file = function.file;
  writer.text += "fn=" + compressed(writer.names, context, context_name(profile, context)) + "\n";
  for (; cost < profile.costs.size() && profile.costs[cost].context == context; ++cost) {
    const ProfileCost& line = profile.costs[cost];
    switch_file(writer, line.file, function.file);
    writer.text += formatted("%" PRId32 " %" PRIu64 "\n", line.line, line.instructions);
  }
  // The calls from each file's lines, those into a function of the same file first: a reader
  // takes cfi= for the next callee only (callgrind_annotate) or until the next fl=, fi= or fe=
  // (speedscope), and in this order both read the same callee file, with cfi= only where it
  // differs from the current file.
  const size_t first = call;
  while (call < profile.calls.size() && profile.calls[call].caller == context) ++call;
  std::vector<const ProfileCall*> calls;
  for (size_t i = first; i < call; ++i) calls.push_back(&profile.calls[i]);
  auto callee_file = [&](const ProfileCall* site) {
    return profile.functions[profile.contexts[site->callee].function].file;
  };
  std::stable_sort(calls.begin(), calls.end(), [&](const ProfileCall* a, const ProfileCall* b) {
    if (a->file != b->file) return a->file < b->file;
    return (callee_file(a) != a->file) < (callee_file(b) != b->file);
  });
  for (const ProfileCall* site : calls) {
    switch_file(writer, site->file, function.file);
    const CodeFunction& callee = profile.functions[profile.contexts[site->callee].function];
    if (callee.file != writer.file) put(writer, "cfi", callee.file);
    writer.text += "cfn=" + compressed(writer.names, site->callee, context_name(profile, site->callee)) + "\n";
    writer.text += formatted("calls=%" PRIu64 " %" PRId32 "\n%" PRId32 " %" PRIu64 "\n", site->count, callee.line,
                             site->line, site->inclusive);
  }
  writer.text += "\n";
}

}  // namespace

std::string context_name(const Profile& profile, uint32_t context) {
  const CallContext& at = profile.contexts[context];
  const std::string& name = profile.functions[at.function].name;
  return at.level == 1 ? name : formatted("%s'%" PRIu32, name.c_str(), at.level);
}

std::string callgrind_text(const Profile& profile, const std::string& command) {
  Writer writer{profile, "", {}, {}, 0};
  writer.text = "# callgrind format\nversion: 1\ncreator: zelkmod\n";
  writer.text += "cmd: " + command + "\n";
  writer.text += "positions: line\nevents: Ir\n";
  writer.text += formatted("summary: %" PRIu64 "\n\n", profile.instructions);
  size_t cost = 0, call = 0;
  for (uint32_t context = 0; context < profile.contexts.size(); ++context)
    write_context(writer, context, cost, call);
  writer.text += formatted("totals: %" PRIu64 "\n", profile.instructions);
  return writer.text;
}

StepResult<Done> write_text_file(const std::string& path, const std::string& text) {
  return replace_file(path, [&](std::FILE* stream) { return std::fwrite(text.data(), 1, text.size(), stream) == text.size(); });
}
