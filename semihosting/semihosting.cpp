/*
 * Serves ARM semihosting calls for one run. serve_semihosting reads the operation and parameter
 * from r0 and r1, semihosting_call dispatches to one handler per operation, and the reply's r0 is
 * written back only when the program resumes. Handlers reach parameter blocks and buffers through
 * GuestMemory, and each range is checked against the 4 GiB address space and mapped memory before
 * the handler acts. State lives in the SemihostingSession: numbered handles, the last error number
 * for SYS_ERRNO, the captured output, the input position and the byte counts held against
 * write_limit. open_session must come first to make the run's copy of the files folder, and
 * close_session last to release handles and read what the run left there.
 */
#include "semihosting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <optional>

#include "formatted.h"
#include "little_endian.h"

namespace {

// The operations served, numbered as r0 carries them; any other number is refused in
// semihosting_call.
enum Operation : uint32_t {
  SYS_OPEN = 0x01,
  SYS_CLOSE = 0x02,
  SYS_WRITEC = 0x03,
  SYS_WRITE0 = 0x04,
  SYS_WRITE = 0x05,
  SYS_READ = 0x06,
  SYS_READC = 0x07,
  SYS_ISERROR = 0x08,
  SYS_ISTTY = 0x09,
  SYS_SEEK = 0x0A,
  SYS_FLEN = 0x0C,
  SYS_TMPNAM = 0x0D,
  SYS_REMOVE = 0x0E,
  SYS_RENAME = 0x0F,
  SYS_CLOCK = 0x10,
  SYS_TIME = 0x11,
  SYS_SYSTEM = 0x12,
  SYS_ERRNO = 0x13,
  SYS_GET_CMDLINE = 0x15,
  SYS_HEAPINFO = 0x16,
  SYS_EXIT = 0x18,
  SYS_EXIT_EXTENDED = 0x20,
  SYS_ELAPSED = 0x30,
  SYS_TICKFREQ = 0x31,
};

// Error numbers as newlib's errno.h has them: the program compares errno against those.
enum ModuleErrno : uint32_t {
  M_EPERM = 1,
  M_ENOENT = 2,
  M_EIO = 5,
  M_EBADF = 9,
  M_EACCES = 13,
  M_EFAULT = 14,
  M_EEXIST = 17,
  M_ENOTDIR = 20,
  M_EISDIR = 21,
  M_EINVAL = 22,
  M_EMFILE = 24,
  M_ENOSPC = 28,
  M_ESPIPE = 29,
  M_ENOTEMPTY = 90,
  M_ENAMETOOLONG = 91,
  M_ELOOP = 92,
};

// Any host error number without a newlib counterpart here becomes EIO, so the program is always
// given a number newlib knows.
uint32_t module_errno(int host_errno) {
  switch (host_errno) {
    case EPERM: return M_EPERM;
    case ENOENT: return M_ENOENT;
    case EBADF: return M_EBADF;
    case EACCES: return M_EACCES;
    case EEXIST: return M_EEXIST;
    case ENOTDIR: return M_ENOTDIR;
    case EISDIR: return M_EISDIR;
    case EINVAL: return M_EINVAL;
    case EMFILE: return M_EMFILE;
    case ENOSPC: return M_ENOSPC;
    case ESPIPE: return M_ESPIPE;
    case ENOTEMPTY: return M_ENOTEMPTY;
    case ENAMETOOLONG: return M_ENAMETOOLONG;
    case ELOOP: return M_ELOOP;
    default: return M_EIO;
  }
}

constexpr uint32_t FAILED = 0xFFFFFFFF;  // -1
// The special file of the extensions zelkmod supports: its magic, then one byte of bits
// (SH_EXT_EXIT_EXTENDED, SH_EXT_STDOUT_STDERR).
constexpr char FEATURES[] = {'S', 'H', 'F', 'B', 0x03};
// Longer names fail before any memory is read, so a made-up length cannot make the host allocate;
// open reports these as ENAMETOOLONG.
constexpr size_t MAX_NAME = 4096;
// The piece size for reading program memory, and the buffer size for reading standard input and
// files.
constexpr size_t CHUNK = 65536;

// What each handler needs: the session it updates, the program's memory, and r1.
struct Call {
  SemihostingSession& session;
  const GuestMemory& memory;
  uint32_t parameter;
};

SemihostingReply resume(uint32_t r0) { return {ServiceAction::resume, r0}; }

// Keeps the error number for SYS_ERRNO and answers -1, unless the caller gives another result, as
// the write calls do with their count of bytes not written.
SemihostingReply fail(SemihostingSession& session, uint32_t error, uint32_t r0 = FAILED) {
  session.error_number = error;
  return resume(r0);
}

// Words of the parameter block; nothing when it lies outside mapped memory.
template <size_t N>
bool read_block(const Call& call, uint32_t (&words)[N]) {
  uint8_t bytes[N * 4];
  // The block's end is checked in 64 bits, so a parameter of 0xFFFFFFFC with three words is
  // refused rather than wrapping round to address 8.
  if (uint64_t(call.parameter) + sizeof bytes > 0x100000000ull ||
      !call.memory.read(call.parameter, bytes, sizeof bytes))
    return false;
  for (size_t i = 0; i < N; ++i) words[i] = load_le32(bytes + 4 * i);
  return true;
}

bool write_word_at(const GuestMemory& memory, uint32_t address, uint32_t value) {
  uint8_t b[4];
  store_le32(b, value);
  // This is the same 64-bit bound as read_block: a word at 0xFFFFFFFE would straddle the top, so
  // it is refused before memory is written.
  return uint64_t(address) + 4 <= 0x100000000ull && memory.write(address, b, 4);
}

// The bytes of [address, address + length), read a piece at a time so that a length the program
// made up is checked against mapped memory before anything is kept; nothing when any is unmapped.
std::optional<std::string> read_range(const GuestMemory& memory, uint32_t address, uint32_t length) {
  if (uint64_t(address) + length > 0x100000000ull) return std::nullopt;
  std::string bytes;
  for (uint32_t done = 0; done < length;) {
    uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(CHUNK, length - done));
    size_t at = bytes.size();
    // The string grows only by the piece about to be read, so a made-up length near 4 GiB costs at
    // most one 64 KiB piece beyond the mapped bytes before the read fails.
    bytes.resize(at + piece);
    if (!memory.read(address + done, bytes.data() + at, piece)) return std::nullopt;
    done += piece;
  }
  return bytes;
}

// Whether every byte of the range is mapped, before the program's buffer is filled.
bool writable_range(const GuestMemory& memory, uint32_t address, uint32_t length) {
  if (uint64_t(address) + length > 0x100000000ull) return false;
  uint8_t probe[4096];
  for (uint32_t done = 0; done < length;) {
    uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(sizeof probe, length - done));
    // Each piece is read into the scratch buffer and dropped: a range counts as writable when
    // every byte of it can be read.
    if (!memory.read(address + done, probe, piece)) return false;
    done += piece;
  }
  return true;
}

// A name given by address and length.
std::optional<std::string> read_name(const GuestMemory& memory, uint32_t address, uint32_t length) {
  if (length > MAX_NAME) return std::nullopt;
  return read_range(memory, address, length);
}

// Handles are 1-based indexes into session.handles. Handle 0, a number past the end, or a closed
// slot all give nothing, which callers answer with EBADF.
OpenHandle* handle_of(SemihostingSession& session, uint32_t handle) {
  if (handle == 0 || handle > session.handles.size()) return nullptr;
  OpenHandle& open = session.handles[handle - 1];
  return open.kind == OpenHandle::Kind::closed ? nullptr : &open;
}

// The lowest free handle, so that every run numbers its handles alike.
uint32_t add_handle(SemihostingSession& session, OpenHandle open) {
  for (size_t i = 0; i < session.handles.size(); ++i)
    if (session.handles[i].kind == OpenHandle::Kind::closed) {
      // For example, with handles 1 and 3 open and 2 closed, the next open gets 2.
      session.handles[i] = open;
      return static_cast<uint32_t>(i + 1);
    }
  session.handles.push_back(open);
  return static_cast<uint32_t>(session.handles.size());
}

// Output is always kept in session.out or session.err, so that runs can be compared. It is echoed
// to the host's stream only when the session shows output, and each piece is flushed so that
// standard output and error stay in the order written.
void emit(SemihostingSession& session, bool to_error, const std::string& bytes) {
  (to_error ? session.err : session.out) += bytes;
  if (!session.show_output || !session.host) return;
  FILE* stream = to_error ? session.host->err : session.host->out;
  if (!stream) return;
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

// Standard input is read whole on the first request from any run and kept in the shared KeptInput,
// so later runs get the same bytes; each session keeps only its own input_position. Without an
// input, every run sees the empty string.
const std::string& kept_input(SemihostingSession& session) {
  static const std::string none;
  KeptInput* input = session.host ? session.host->input : nullptr;
  if (!input) return none;
  if (!input->read) {
    input->read = true;
    char buffer[CHUNK];
    size_t got = 0;
    // A null source leaves the input empty but still marked as read.
    while (input->source && (got = std::fread(buffer, 1, sizeof buffer, input->source)) > 0)
      input->bytes.append(buffer, got);
  }
  return input->bytes;
}

// Opening modes 0 to 11: r, rb, r+, r+b, w, wb, w+, w+b, a, ab, a+, a+b.
int open_flags(uint32_t mode) {
  static const int flags[] = {O_RDONLY, O_RDWR, O_WRONLY | O_CREAT | O_TRUNC, O_RDWR | O_CREAT | O_TRUNC,
                              O_WRONLY | O_CREAT | O_APPEND, O_RDWR | O_CREAT | O_APPEND};
  // Each pair of modes, text and binary, shares one set of flags: mode 5 (wb) gives index 2, which
  // is O_WRONLY | O_CREAT | O_TRUNC. The caller has already refused modes above 11.
  return flags[mode / 2];
}

SemihostingReply sys_open(const Call& call) {
  SemihostingSession& session = call.session;
  uint32_t block[3];
  if (!read_block(call, block)) return fail(session, M_EFAULT);
  std::optional<std::string> name = read_name(call.memory, block[0], block[2]);
  // An over-long name reports ENAMETOOLONG, and an unreadable one EFAULT.
  if (!name) return fail(session, block[2] > MAX_NAME ? M_ENAMETOOLONG : M_EFAULT);
  const uint32_t mode = block[1];
  if (mode > 11) return fail(session, M_EINVAL);
  // :tt is the console. Read modes 0 to 3 give standard input, write modes 4 to 7 standard output,
  // and append modes 8 to 11 standard error.
  if (*name == ":tt") {
    OpenHandle::Kind kind = mode < 4 ? OpenHandle::Kind::input : mode < 8 ? OpenHandle::Kind::output
                                                                            : OpenHandle::Kind::error;
    return resume(add_handle(session, {kind, -1, 0}));
  }
  if (*name == ":semihosting-features") {
    // The features file can only be read, so only modes 0 and 1 are allowed.
    if (mode > 1) return fail(session, M_EACCES);
    return resume(add_handle(session, {OpenHandle::Kind::features, -1, 0}));
  }
  // Without a copy of the files folder, because none was given or the copy failed, no host file
  // can be opened.
  if (session.files.root < 0) return fail(session, M_EACCES);
  int fd = open_beneath(session.files.root, *name, open_flags(mode));
  if (fd < 0) return fail(session, module_errno(-fd));
  struct stat status;
  // A read-only open of a directory succeeds on the host, so a directory is refused here; a
  // failing fstat is reported the same way.
  if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    close(fd);
    return fail(session, M_EISDIR);
  }
  return resume(add_handle(session, {OpenHandle::Kind::file, fd, 0}));
}

SemihostingReply sys_close(const Call& call) {
  uint32_t block[1];
  if (!read_block(call, block)) return fail(call.session, M_EFAULT);
  OpenHandle* open = handle_of(call.session, block[0]);
  if (!open) return fail(call.session, M_EBADF);
  if (open->fd >= 0) close(open->fd);
  *open = OpenHandle();
  return resume(0);
}

// Answers the count of bytes not written: 0 when all of them went, and the full length when none
// could.
SemihostingReply sys_write(const Call& call) {
  SemihostingSession& session = call.session;
  uint32_t block[3];
  if (!read_block(call, block)) return fail(session, M_EFAULT);
  OpenHandle* open = handle_of(session, block[0]);
  if (!open) return fail(session, M_EBADF);
  const uint32_t length = block[2];
  // Only console output and files take writes. Input and the features file answer EBADF with
  // nothing written.
  if (open->kind != OpenHandle::Kind::output && open->kind != OpenHandle::Kind::error &&
      open->kind != OpenHandle::Kind::file)
    return fail(session, M_EBADF, length);
  const bool to_error = open->kind == OpenHandle::Kind::error;
  // Console writes count against what that stream already holds, and file writes against the total
  // written to all files in this run.
  const uint64_t written = open->kind == OpenHandle::Kind::file ? session.written_to_files
                           : to_error                           ? session.err.size()
                                                                : session.out.size();
  if (uint64_t(block[1]) + length > 0x100000000ull) return fail(session, M_EFAULT);
  // The limit is checked before the program's bytes are read. For example, with the default limit
  // and 256 MiB less 10 bytes already on standard output, a write of 11 bytes is refused whole
  // with ENOSPC.
  if (written + length > session.write_limit) return fail(session, M_ENOSPC, length);
  std::optional<std::string> bytes = read_range(call.memory, block[1], length);
  if (!bytes) return fail(session, M_EFAULT);
  if (open->kind != OpenHandle::Kind::file) {
    emit(session, to_error, *bytes);
    return resume(0);
  }
  // The whole length is counted before the host write, however much of it lands.
  session.written_to_files += length;
  size_t done = 0;
  while (done < bytes->size()) {
    ssize_t wrote = write(open->fd, bytes->data() + done, bytes->size() - done);
    // A write of zero bytes is taken as a full disk. Either way the loop stops and the unwritten
    // remainder is returned: for a 100-byte write that fails after 60 bytes, that is 40.
    if (wrote <= 0) {
      session.error_number = wrote < 0 ? module_errno(errno) : M_ENOSPC;
      break;
    }
    done += static_cast<size_t>(wrote);
  }
  return resume(length - static_cast<uint32_t>(done));
}

// Answers the count of bytes not read: asking for 10 with 4 left gives 6, and asking for 10 at the
// end gives 10.
SemihostingReply sys_read(const Call& call) {
  SemihostingSession& session = call.session;
  uint32_t block[3];
  if (!read_block(call, block)) return fail(session, M_EFAULT);
  OpenHandle* open = handle_of(session, block[0]);
  if (!open) return fail(session, M_EBADF);
  const uint32_t address = block[1], length = block[2];
  // Output handles cannot be read; files, standard input and the features file can.
  if (open->kind == OpenHandle::Kind::output || open->kind == OpenHandle::Kind::error)
    return fail(session, M_EBADF);
  // The whole buffer is checked first, so a file's position does not move for a read whose bytes
  // could not be stored.
  if (!writable_range(call.memory, address, length)) return fail(session, M_EFAULT);
  std::string bytes;
  if (open->kind == OpenHandle::Kind::input) {
    const std::string& input = kept_input(session);
    // The inner min keeps the subtraction from going below zero if the position has passed the end
    // of the input.
    size_t take = std::min<size_t>(length, input.size() - std::min(session.input_position, input.size()));
    bytes = input.substr(session.input_position, take);
    session.input_position += take;
  } else if (open->kind == OpenHandle::Kind::features) {
    // A seek may have put the position past the end, so it is clamped and such a read yields
    // nothing.
    size_t from = std::min<size_t>(open->position, sizeof FEATURES);
    bytes.assign(FEATURES + from, std::min<size_t>(length, sizeof FEATURES - from));
    open->position += static_cast<uint32_t>(bytes.size());
  } else {
    char buffer[CHUNK];
    while (bytes.size() < length) {
      ssize_t got = read(open->fd, buffer, std::min<size_t>(sizeof buffer, length - bytes.size()));
      // A host error fails the call only when nothing has been read yet; otherwise the bytes read
      // so far are returned.
      if (got < 0) {
        if (bytes.empty()) return fail(session, module_errno(errno));
        break;
      }
      if (got == 0) break;
      bytes.append(buffer, static_cast<size_t>(got));
    }
  }
  // A failed write of zero bytes is not an error.
  if (!call.memory.write(address, bytes.data(), bytes.size()) && !bytes.empty()) return fail(session, M_EFAULT);
  return resume(length - static_cast<uint32_t>(bytes.size()));
}

// Answers one byte of standard input as 0 to 255, so a 0xFF byte stays apart from the -1 that
// marks the end.
SemihostingReply sys_readc(const Call& call) {
  SemihostingSession& session = call.session;
  const std::string& input = kept_input(session);
  if (session.input_position >= input.size()) return resume(FAILED);
  return resume(static_cast<uint8_t>(input[session.input_position++]));
}

// Here r1 holds the address of the character itself, not a block; only standard output's limit
// applies.
SemihostingReply sys_writec(const Call& call) {
  char c = 0;
  if (!call.memory.read(call.parameter, &c, 1)) return fail(call.session, M_EFAULT, 0);
  if (call.session.out.size() + 1 > call.session.write_limit) return fail(call.session, M_ENOSPC, 0);
  emit(call.session, false, std::string(1, c));
  return resume(0);
}

// The string is gathered byte by byte up to its NUL and emitted only when whole: an unmapped byte,
// or reaching the top of the address space, fails the call with nothing shown.
SemihostingReply sys_write0(const Call& call) {
  std::string text;
  for (uint64_t address = call.parameter;; ++address) {
    char c = 0;
    if (address > 0xFFFFFFFFull || !call.memory.read(static_cast<uint32_t>(address), &c, 1))
      return fail(call.session, M_EFAULT, 0);
    if (c == 0) break;
    text += c;
    // The limit is checked as the text grows, so a string without a NUL stops one byte past the
    // limit instead of growing the host's memory.
    if (call.session.out.size() + text.size() > call.session.write_limit) return fail(call.session, M_ENOSPC, 0);
  }
  emit(call.session, false, text);
  return resume(0);
}

// Only console handles count as terminals; files and the features file answer 0.
SemihostingReply sys_istty(const Call& call) {
  uint32_t block[1];
  if (!read_block(call, block)) return fail(call.session, M_EFAULT);
  OpenHandle* open = handle_of(call.session, block[0]);
  if (!open) return fail(call.session, M_EBADF);
  bool console = open->kind == OpenHandle::Kind::input || open->kind == OpenHandle::Kind::output ||
                 open->kind == OpenHandle::Kind::error;
  return resume(console ? 1 : 0);
}

SemihostingReply sys_seek(const Call& call) {
  uint32_t block[2];
  if (!read_block(call, block)) return fail(call.session, M_EFAULT);
  OpenHandle* open = handle_of(call.session, block[0]);
  if (!open) return fail(call.session, M_EBADF);
  // The features file's position is set without a bound, and reads clamp it.
  if (open->kind == OpenHandle::Kind::features) {
    open->position = block[1];
    return resume(0);
  }
  if (open->kind != OpenHandle::Kind::file) return fail(call.session, M_ESPIPE);
  if (lseek(open->fd, static_cast<off_t>(block[1]), SEEK_SET) < 0) return fail(call.session, module_errno(errno));
  return resume(0);
}

SemihostingReply sys_flen(const Call& call) {
  uint32_t block[1];
  if (!read_block(call, block)) return fail(call.session, M_EFAULT);
  OpenHandle* open = handle_of(call.session, block[0]);
  if (!open) return fail(call.session, M_EBADF);
  if (open->kind == OpenHandle::Kind::features) return resume(sizeof FEATURES);
  // Console handles have no length and answer 0.
  if (open->kind != OpenHandle::Kind::file) return resume(0);
  struct stat status;
  if (fstat(open->fd, &status) != 0) return fail(call.session, module_errno(errno));
  // A size of 2 GiB or more would read as a negative number in r0, so the call fails instead.
  if (status.st_size > 0x7FFFFFFF) return fail(call.session, M_EIO);
  return resume(static_cast<uint32_t>(status.st_size));
}

SemihostingReply sys_tmpnam(const Call& call) {
  uint32_t block[3];
  if (!read_block(call, block)) return fail(call.session, M_EFAULT);
  // The block holds the buffer address, an identifier and the buffer length. The name uses only
  // the identifier's low byte and is not created on the host: 0x105 gives zelkmod-tmp-005, which
  // is 15 characters, so the buffer needs 16 with the NUL.
  std::string name = formatted("zelkmod-tmp-%03" PRIu32, block[1] & 0xFF);
  if (block[2] < name.size() + 1) return fail(call.session, M_EINVAL);
  if (!call.memory.write(block[0], name.c_str(), name.size() + 1)) return fail(call.session, M_EFAULT);
  return resume(0);
}

// Remove and rename answer 0, or -1 (a nonzero code, which newlib takes for failure only when it
// is -1) with the error number kept for SYS_ERRNO.
SemihostingReply host_status(SemihostingSession& session, int result) {
  if (result == 0) return resume(0);
  return fail(session, module_errno(-result));
}

// The block holds the name's address and length; a name that cannot be read, or is too long,
// answers EFAULT.
SemihostingReply sys_remove(const Call& call) {
  uint32_t block[2];
  if (!read_block(call, block)) return fail(call.session, M_EFAULT);
  std::optional<std::string> name = read_name(call.memory, block[0], block[1]);
  if (!name) return fail(call.session, M_EFAULT);
  if (call.session.files.root < 0) return fail(call.session, M_EACCES);
  return host_status(call.session, remove_beneath(call.session.files.root, *name));
}

// The block holds the old name's address and length, then the new name's address and length.
SemihostingReply sys_rename(const Call& call) {
  uint32_t block[4];
  if (!read_block(call, block)) return fail(call.session, M_EFAULT);
  std::optional<std::string> from = read_name(call.memory, block[0], block[1]);
  std::optional<std::string> to = read_name(call.memory, block[2], block[3]);
  if (!from || !to) return fail(call.session, M_EFAULT);
  if (call.session.files.root < 0) return fail(call.session, M_EACCES);
  return host_status(call.session, rename_beneath(call.session.files.root, *from, *to));
}

// The block holds a buffer address and its size. The text and its NUL are written, then the text's
// length replaces the size word: "prog -v" needs a size of at least 8 and leaves 7.
SemihostingReply sys_get_cmdline(const Call& call) {
  uint32_t block[2];
  if (!read_block(call, block)) return fail(call.session, M_EFAULT);
  // Without host settings the command line is empty, so only a NUL is written.
  const std::string& text = call.session.host ? call.session.host->cmdline : std::string();
  if (block[1] < text.size() + 1) return fail(call.session, M_EINVAL);
  if (!call.memory.write(block[0], text.c_str(), text.size() + 1) ||
      !write_word_at(call.memory, call.parameter + 4, static_cast<uint32_t>(text.size())))
    return fail(call.session, M_EFAULT);
  return resume(0);
}

SemihostingReply sys_heapinfo(const Call& call) {
  uint32_t block[1];
  if (!read_block(call, block)) return fail(call.session, M_EFAULT);
  const SemihostingSession& s = call.session;
  // block[0] is the address of four words, filled in this order; zeros mean that a value is not
  // known.
  const uint32_t words[4] = {s.heap_base, s.heap_limit, s.stack_base, s.stack_limit};
  for (int i = 0; i < 4; ++i)
    if (!write_word_at(call.memory, block[0] + 4 * i, words[i])) return fail(call.session, M_EFAULT);
  return resume(0);
}

// The application-exit reason keeps its status as the exit code, the runtime-error reason counts
// as an abort, and any other reason is kept as the value. The reply stops the program, and r0 is
// not written.
SemihostingReply stop(SemihostingSession& session, uint32_t reason, uint32_t status) {
  if (reason == STOPPED_APPLICATION_EXIT) session.end = {EndKind::exit, status};
  else if (reason == STOPPED_RUNTIME_ERROR) session.end = {EndKind::abort, 0};
  else session.end = {EndKind::other, reason};
  return {ServiceAction::stop, 0};
}

}  // namespace

// Thumb SVC and BKPT in either state use 0xAB; only ARM-state SVC uses 0x123456.
bool is_semihosting_call(bool bkpt, bool thumb, uint32_t immediate) {
  if (bkpt || thumb) return immediate == 0xAB;
  return immediate == 0x123456;
}

SemihostingSession open_session(const HostSettings& host, bool show_output) {
  SemihostingSession session;
  session.host = &host;
  session.show_output = show_output;
  // A failed copy leaves files.root at -1, so every later open, remove or rename answers EACCES.
  if (!host.files.empty()) session.files = copy_folder(host.files);
  return session;
}

// Every handle is closed and freed first. The copy is then read before the ScratchFolder is
// replaced, because replacing it removes the copy with its contents. Without a copy, the result is
// an empty FolderRead.
FolderRead close_session(SemihostingSession& session) {
  for (OpenHandle& open : session.handles) {
    if (open.fd >= 0) close(open.fd);
    open = OpenHandle();
  }
  FolderRead left;
  if (session.files.root >= 0) left = read_folder(session.files.path);
  session.files = ScratchFolder();
  return left;
}

SemihostingReply semihosting_call(SemihostingSession& session, const GuestMemory& memory, uint32_t operation,
                                  uint32_t parameter, uint64_t instructions_since_entry) {
  const Call call{session, memory, parameter};
  switch (operation) {
    case SYS_OPEN: return sys_open(call);
    case SYS_CLOSE: return sys_close(call);
    case SYS_WRITEC: return sys_writec(call);
    case SYS_WRITE0: return sys_write0(call);
    case SYS_WRITE: return sys_write(call);
    case SYS_READ: return sys_read(call);
    case SYS_READC: return sys_readc(call);
    case SYS_ISERROR: {
      uint32_t block[1];
      if (!read_block(call, block)) return fail(session, M_EFAULT);
      // The status counts as an error when it is negative as a signed word: 0xFFFFFFFF, which is
      // -1, answers 1.
      return resume(static_cast<int32_t>(block[0]) < 0 ? 1 : 0);
    }
    case SYS_ISTTY: return sys_istty(call);
    case SYS_SEEK: return sys_seek(call);
    case SYS_FLEN: return sys_flen(call);
    case SYS_TMPNAM: return sys_tmpnam(call);
    case SYS_REMOVE: return sys_remove(call);
    case SYS_RENAME: return sys_rename(call);
    // Each centisecond is 1,000,000 instructions, so 2,500,000 instructions since entry answers 2.
    case SYS_CLOCK: return resume(static_cast<uint32_t>(instructions_since_entry / (TICKS_PER_SECOND / 100)));
    case SYS_TIME: return resume(static_cast<uint32_t>(session.host ? session.host->time : 0));
    case SYS_SYSTEM: return fail(session, M_EPERM);  // never a host command
    // The number from the last failed call stays until another call fails; a successful call does
    // not clear it.
    case SYS_ERRNO: return resume(session.error_number);
    case SYS_GET_CMDLINE: return sys_get_cmdline(call);
    case SYS_HEAPINFO: return sys_heapinfo(call);
    // SYS_EXIT takes the reason in r1 itself, not in a block, and carries no status.
    case SYS_EXIT: return stop(session, parameter, 0);
    case SYS_EXIT_EXTENDED: {
      uint32_t block[2];
      // The block holds the reason, then the status.
      if (!read_block(call, block)) return fail(session, M_EFAULT);
      return stop(session, block[0], block[1]);
    }
    case SYS_ELAPSED:
      // The 64-bit instruction count goes to the parameter's address as two words, low word first.
      if (!write_word_at(memory, parameter, static_cast<uint32_t>(instructions_since_entry)) ||
          !write_word_at(memory, parameter + 4, static_cast<uint32_t>(instructions_since_entry >> 32)))
        return fail(session, M_EFAULT);
      return resume(0);
    case SYS_TICKFREQ: return resume(static_cast<uint32_t>(TICKS_PER_SECOND));
    default:
      // An unknown operation makes the call a fault, with the reason kept in refusal.
      session.refusal = formatted("semihosting operation 0x%02" PRIx32 " is not one zelkmod serves", operation);
      return {ServiceAction::refuse, 0};
  }
}

ServiceAction serve_semihosting(SemihostingSession& session, const RunCpu& cpu, const ServiceCall& call) {
  // The call is refused before r0 and r1 are read, so the registers stay as they were.
  if (!is_semihosting_call(call.bkpt, call.thumb, call.immediate)) {
    session.refusal = formatted("%s #0x%" PRIx32
                                " is no semihosting call, which is svc #0x123456 in ARM state, svc #0xab in "
                                "Thumb state or bkpt #0xab",
                                call.bkpt ? "bkpt" : "svc", call.immediate);
    return ServiceAction::refuse;
  }
  // The observers see the call's reads and writes of the program's buffers.
  GuestMemory memory{
      [&cpu](uint32_t address, void* bytes, size_t size) { return host_read(cpu, address, bytes, size); },
      [&cpu](uint32_t address, const void* bytes, size_t size) { return host_write(cpu, address, bytes, size); }};
  uc_engine* uc = cpu.uc;
  uint32_t operation = 0, parameter = 0;
  uc_reg_read(uc, UC_ARM_REG_R0, &operation);
  uc_reg_read(uc, UC_ARM_REG_R1, &parameter);
  SemihostingReply reply = semihosting_call(session, memory, operation, parameter, call.instructions_since_entry);
  // r0 is written only when the program goes on; a stop or a refusal leaves the registers
  // untouched.
  if (reply.action == ServiceAction::resume) uc_reg_write(uc, UC_ARM_REG_R0, &reply.r0);
  return reply.action;
}

std::string program_end_text(const ProgramEnd& end) {
  switch (end.kind) {
    // The status prints as signed, so 0xFFFFFFFF gives exit(-1).
    case EndKind::exit: return formatted("exit(%" PRId32 ")", static_cast<int32_t>(end.value));
    case EndKind::abort: return "abort()";
    case EndKind::other: return formatted("a stop through semihosting with reason 0x%05" PRIx32, end.value);
    // When the program has not ended, the text is empty.
    case EndKind::none: break;
  }
  return "";
}
