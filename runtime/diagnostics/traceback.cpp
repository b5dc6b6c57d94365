// The traceback: the compiler's unwinder walks the frames, GCC's libbacktrace
// reads routine, file and line from the program's debugging information, and
// the platform layer names the image that holds each frame.
#include "runtime/diagnostics/traceback.h"

#include <backtrace.h>
#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/diagnostics/report_buffer.h"
#include "runtime/platform/environment.h"

namespace outfield {

namespace {

constexpr char kUnknown[] = "Unknown";
constexpr char kAbnormalEnd[] = "\nStack trace terminated abnormally.\n";
constexpr char kVerboseHeading[] = "\n\nTraceback symbolic or hex stack dump follows:\n\n";

void copy_cut(char* out, std::size_t room, const char* text, std::size_t length) {
  if (room == 0) return;
  const std::size_t kept = std::min(length, room - 1);
  std::memcpy(out, text, kept);
  out[kept] = '\0';
}

void copy_cut(char* out, std::size_t room, const char* text) {
  copy_cut(out, room, text, std::strlen(text));
}

// Text of the table, cut at the end of its room; once cut, it takes nothing
// more.
class TableOut {
 public:
  TableOut(char* buffer, std::size_t room) : buffer_(buffer), room_(room) {}

  // False when the text did not fit (what fitted is kept).
  bool put(const char* text, std::size_t count) {
    if (full_) return false;
    const std::size_t free = room_ - length_;
    const std::size_t taken = std::min(count, free);
    if (taken > 0) std::memcpy(buffer_ + length_, text, taken);
    length_ += taken;
    if (taken < count) full_ = true;
    return !full_;
  }
  bool put(const char* text) { return put(text, std::strlen(text)); }

  __attribute__((format(printf, 2, 3))) bool print(const char* format, ...) {
    char text[640];
    va_list arguments;
    va_start(arguments, format);
    const int count = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (count < 0) return put("", 0);
    return put(text, std::min(static_cast<std::size_t>(count), sizeof text - 1));
  }

  std::size_t length() const { return length_; }

 private:
  char* buffer_;
  std::size_t room_;
  std::size_t length_ = 0;
  bool full_ = false;
};

// ---- symbols ---------------------------------------------------------------------

void ignore_symbol_error(void*, const char*, int) {}

// Made once per process; the library keeps what it has read for later
// lookups and offers no way to free it.
std::atomic<backtrace_state*> symbols{nullptr};

backtrace_state* symbol_state() {
  backtrace_state* state = symbols.load(std::memory_order_acquire);
  if (state != nullptr) return state;
  // The library keeps the name; not every system tells it the program's
  // file by itself.
  static char program[1024];
  if (program[0] == '\0' && platform::executable_path(program, sizeof program) == 0)
    program[0] = '\0';
  state = backtrace_create_state(program[0] != '\0' ? program : nullptr, 1, &ignore_symbol_error,
                                 nullptr);
  if (state == nullptr) return nullptr;
  backtrace_state* expected = nullptr;
  if (!symbols.compare_exchange_strong(expected, state, std::memory_order_acq_rel)) return expected;
  return state;
}

// The routine's name, readable for C++ names, in full (cut to the field)
// and its own name, taken from the whole name before any cut.
void name_routine(const char* name, PcLocation& location) {
  char* readable = nullptr;
  if (name[0] == '_' && name[1] == 'Z') {
    int status = -1;
    readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0) {
      std::free(readable);
      readable = nullptr;
    }
  }
  const char* shown = readable != nullptr ? readable : name;
  copy_cut(location.routine, sizeof location.routine, shown);
  short_routine_name(shown, location.name, sizeof location.name);
  std::free(readable);
}

PcLocation unknown_location() {
  PcLocation location;
  copy_cut(location.routine, sizeof location.routine, kUnknown);
  copy_cut(location.name, sizeof location.name, kUnknown);
  copy_cut(location.source, sizeof location.source, kUnknown);
  copy_cut(location.line, sizeof location.line, kUnknown);
  return location;
}

// The debugging information may name a function without its scope; the
// symbol table names the function that owns a frame in full.
void take_symbol(void* data, std::uintptr_t address, const char* name, std::uintptr_t start,
                 std::uintptr_t size) {
  if (name != nullptr && name[0] != '\0' && address >= start &&
      (size == 0 || address - start < size)) {
    name_routine(name, *static_cast<PcLocation*>(data));
  }
}

// The levels arrive innermost first; each is handed on when the next shows
// that it was not the last, so that the one owning the frame is known.
struct Levels {
  std::uintptr_t address = 0;
  PcLevelSink sink = nullptr;
  void* data = nullptr;
  PcLocation pending;
  bool have_pending = false;
  bool pending_named = false;
  bool stopped = false;
};

int take_level(void* data, std::uintptr_t, const char* filename, int lineno, const char* function) {
  auto& levels = *static_cast<Levels*>(data);
  if (levels.have_pending && !levels.sink(levels.pending, levels.data)) {
    levels.stopped = true;
    return 1;
  }
  PcLocation& level = levels.pending;
  level = unknown_location();
  levels.pending_named = function != nullptr && function[0] != '\0';
  if (levels.pending_named) name_routine(function, level);
  if (filename != nullptr && filename[0] != '\0')
    copy_cut(level.source, sizeof level.source, filename);
  if (lineno > 0) std::snprintf(level.line, sizeof level.line, "%u", static_cast<unsigned>(lineno));
  levels.have_pending = true;
  return 0;
}

}  // namespace

void lookup_pc_levels(std::uintptr_t address, PcLevelSink sink, void* data) {
  Levels levels;
  levels.address = address;
  levels.sink = sink;
  levels.data = data;
  backtrace_state* state = symbol_state();
  // The debugging information knows the code by the addresses it was linked
  // for.
  const std::uintptr_t linked = platform::debug_info_address(address);
  if (state != nullptr && address != 0) {
    backtrace_pcinfo(state, linked, &take_level, &ignore_symbol_error, &levels);
  }
  if (levels.stopped) return;
  // Nothing known still makes one level, of "Unknown".
  if (!levels.have_pending) levels.pending = unknown_location();
  if (levels.pending_named) {
    backtrace_syminfo(state, linked, &take_symbol, &ignore_symbol_error, &levels.pending);
  }
  sink(levels.pending, data);
}

// Only the making of the state is unsafe in a signal handler: the library
// takes its memory with mmap, so its lookups are safe there, the first one
// included. Reading the debugging information ahead would cost every run a
// fifth of a second.
void prepare_traceback() { symbol_state(); }

PcLocation lookup_pc(std::uintptr_t address) {
  PcLocation first;
  lookup_pc_levels(
      address,
      [](const PcLocation& level, void* data) {
        *static_cast<PcLocation*>(data) = level;
        return false;
      },
      &first);
  return first;
}

void short_routine_name(const char* routine, char* out, std::size_t room) {
  std::size_t name_end = std::strlen(routine);
  // A parameter list: the last ')' with the '(' that opens it, followed by
  // qualifiers only. "operator()" and "<lambda()>" are names as they stand.
  if (const char* close = std::strrchr(routine, ')');
      close != nullptr && std::strchr(close, '>') == nullptr) {
    int depth = 0;
    for (const char* p = close; p >= routine; --p) {
      if (*p == ')') {
        ++depth;
      } else if (*p == '(' && --depth == 0) {
        const std::size_t open = static_cast<std::size_t>(p - routine);
        constexpr char kOperator[] = "operator";
        constexpr std::size_t kOperatorLength = sizeof kOperator - 1;
        const bool operator_call =
            open >= kOperatorLength &&
            std::strncmp(p - kOperatorLength, kOperator, kOperatorLength) == 0 && p[1] == ')';
        if (open > 0 && !(operator_call && p + 2 == close + 1)) name_end = open;
        break;
      }
    }
  }
  // The last component: after the last "::" or blank outside brackets.
  std::size_t start = 0;
  int depth = 0;
  for (std::size_t i = name_end; i-- > 0;) {
    const char c = routine[i];
    if (c == '>' || c == ')') {
      ++depth;
    } else if (c == '<' || c == '(') {
      if (depth > 0) --depth;
    } else if (depth == 0 && (c == ' ' || (c == ':' && i > 0 && routine[i - 1] == ':'))) {
      start = i + 1;
      break;
    }
  }
  copy_cut(out, room, routine + start, name_end - start);
}

std::size_t format_terse_header(char* out, std::size_t room) {
  const int count = std::snprintf(out, room, "%-19.19s%-10.10s%-19.19s%-12.12s%-19.19s\n", "Image",
                                  "PC", "Routine", "Line", "Source");
  if (count < 0 || room == 0) return 0;
  return std::min(static_cast<std::size_t>(count), room - 1);
}

std::size_t format_terse_row(const TerseRow& row, char* out, std::size_t room) {
  const int count =
      std::snprintf(out, room, "%-17.17s  %8.8llX  %-17.17s  %10.10s  %s\n", row.image,
                    static_cast<unsigned long long>(row.pc), row.routine, row.line, row.source);
  if (count < 0 || room == 0) return 0;
  return std::min(static_cast<std::size_t>(count), room - 1);
}

// ---- the walk ----------------------------------------------------------------------

namespace {

struct Frame {
  // Where the frame goes on: a return address, except in a frame that was
  // interrupted, which stands exactly there.
  std::uintptr_t ip = 0;
  bool exact = false;
  std::uintptr_t stack = 0;  // the frame's stack pointer at that point
};

struct Walk {
  TableOut* out = nullptr;
  bool verbose = false;
  std::uintptr_t interrupted_pc = 0;  // of a fault context, 0 without one
  bool interrupted_frame_seen = false;
  std::uintptr_t origin = 0;
  bool scanning = false;
  bool started = false;
  bool have_pending = false;
  Frame pending;
  int shown = 0;
};

// What every row of one frame shares.
struct FrameRows {
  Walk* walk;
  const Frame* frame;
  std::uintptr_t return_address;
  const char* image;
  std::uint64_t pc;  // in the image
  bool fits = true;
};

// One row (terse) or block (verbose) for one level of a frame; false when
// the table is full.
bool format_level(FrameRows& rows, const PcLocation& location) {
  Walk& walk = *rows.walk;
  TableOut& out = *walk.out;
  if (walk.shown == 0) {
    if (walk.verbose) {
      if (!out.put(kVerboseHeading)) return false;
    } else {
      char header[96];
      const std::size_t length = format_terse_header(header, sizeof header);
      if (!out.put(header, length)) return false;
    }
  }
  const int number = walk.shown++;

  if (!walk.verbose) {
    char row[512];  // a file name has at most 255 characters
    const std::size_t length =
        format_terse_row(TerseRow{rows.image, rows.pc, location.name, location.line,
                                  platform::base_name(location.source)},
                         row, sizeof row);
    return out.put(row, length);
  }

  const Frame& frame = *rows.frame;
  return out.print("--------- Frame # %d ---------------------------------------\n", number) &&
         out.print("%-16s%s\n", "Image:", rows.image) &&
         out.print("%-16s%16.16llX\n", "PC:", static_cast<unsigned long long>(rows.pc)) &&
         out.put("Routine name:   ") && out.put(location.routine) && out.put("\n") &&
         out.put("Source file:    ") && out.put(location.source) && out.put("\n") &&
         out.print("%-16s%s\n", "Line number:", location.line) &&
         out.put("Info from StackFrame is:\n") &&
         out.print("    %-20s%16.16llX\n",
                   "Program counter:", static_cast<unsigned long long>(frame.ip)) &&
         out.print("    %-20s%16.16llX\n",
                   "Return address:", static_cast<unsigned long long>(rows.return_address)) &&
         out.print("    %-20s%16.16llX\n",
                   "Stack address:", static_cast<unsigned long long>(frame.stack)) &&
         out.put("\n");
}

// Formats one frame: a row for the routine that owns it and, before it, one
// for each routine inlined there. False when the table is full.
bool format_frame(Walk& walk, const Frame& frame, std::uintptr_t return_address) {
  // Outside the frame that was interrupted, ip follows a call: the call
  // itself is the byte before.
  const std::uintptr_t address = frame.exact ? frame.ip : frame.ip - 1;
  char path[1024] = {};
  std::uintptr_t displacement = 0;
  if (!platform::image_of_address(address, &displacement, path, sizeof path)) path[0] = '\0';
  FrameRows rows{&walk, &frame, return_address, platform::base_name(path), frame.ip - displacement};
  lookup_pc_levels(
      address,
      [](const PcLocation& level, void* data) {
        auto& rows = *static_cast<FrameRows*>(data);
        rows.fits = format_level(rows, level);
        return rows.fits;
      },
      &rows);
  return rows.fits;
}

bool on_frame(const platform::StackFrame& frame, void* data) {
  Walk& walk = *static_cast<Walk*>(data);
  const std::uintptr_t ip = frame.ip;
  if (ip == 0) return false;
  if (walk.scanning) {
    if (ip == walk.interrupted_pc) {
      walk.interrupted_frame_seen = true;
      return false;
    }
    return true;
  }
  if (!walk.started) {
    if (walk.interrupted_frame_seen) {
      if (ip != walk.interrupted_pc) return true;
    } else if (frame.stack <= walk.origin) {
      // The frame that holds the origin and those it called are the
      // report's own: their stack lies at or below it.
      return true;
    }
    walk.started = true;
  }
  // Each frame is written when the next one is known: the verbose layout
  // shows where it returns to.
  if (walk.have_pending && !format_frame(walk, walk.pending, ip)) {
    walk.have_pending = false;
    return false;
  }
  walk.pending = Frame{ip, frame.exact, frame.stack};
  walk.have_pending = true;
  return true;
}

}  // namespace

std::size_t walk_stack(const void* processor_context, char* buffer, std::size_t room, bool verbose,
                       const void* origin) {
  TableOut out(buffer, room);
  if (symbol_state() == nullptr) {
    out.put(kAbnormalEnd);
    return out.length();
  }
  Walk walk;
  walk.out = &out;
  walk.verbose = verbose;
  walk.origin =
      reinterpret_cast<std::uintptr_t>(origin != nullptr ? origin : __builtin_frame_address(0));

  platform::ProcessorState state;
  if (processor_context != nullptr && platform::read_processor_state(processor_context, &state) &&
      state.program_counter != 0) {
    // Is the interrupted frame on this stack? A fault handler on its own
    // stack may not reach it; the table then starts as without a context.
    walk.interrupted_pc = state.program_counter;
    walk.scanning = true;
    platform::walk_frames(&on_frame, &walk);
    walk.scanning = false;
  }

  const platform::WalkEnd end = platform::walk_frames(&on_frame, &walk);
  if (walk.have_pending) format_frame(walk, walk.pending, 0);
  if (end == platform::WalkEnd::Failed) out.put(kAbnormalEnd);
  return out.length();
}

// ---- the traceback of a report ----------------------------------------------------------

namespace {

std::atomic<bool> building{false};

void dump_group(TableOut& out, const char* title, const platform::RegisterGroup& group) {
  if (group.count == 0) return;
  out.print("Exception Context:  %s\n", title);
  for (int i = 0; i < group.count; ++i) {
    const platform::RegisterValue& value = group.values[i];
    out.print("    %-12s%0*llX\n", value.name, value.digits,
              static_cast<unsigned long long>(value.value));
  }
  out.put("\n");
}

// The registers of the interrupted processor, group by group, as far as the
// context carries them.
void dump_context(TableOut& out, const void* processor_context) {
  platform::ProcessorState state;
  if (!platform::read_processor_state(processor_context, &state)) return;
  out.put("\nHex Dump Of Exception Record Context Information:\n\n");
  dump_group(out, "Processor Control and Status Registers.", state.control);
  dump_group(out, "Processor Integer Registers.", state.integer);
  dump_group(out, "Processor Segment Registers.", state.segment);
  if (state.floating.count == 0) return;
  dump_group(out, "Floating Point Save Area.", state.floating);
  if (!state.has_floating_registers) return;
  for (int i = 0; i < 8; ++i) {
    out.print("    RegisterArea[%d] ", i);
    for (unsigned char byte : state.floating_registers[i]) out.print("%02X", byte);
    out.put("\n");
  }
  out.put("\n");
}

}  // namespace

void add_traceback(const platform::ExceptionPointers* pointers, ReportBuffer& report) {
  if (building.exchange(true, std::memory_order_acq_rel)) return;
  const bool verbose = environment_flag("TBK_ENABLE_VERBOSE_STACK_TRACE") ||
                       environment_flag("FOR_ENABLE_VERBOSE_STACK_TRACE");
  const void* processor_context = pointers != nullptr ? pointers->processor_context : nullptr;
  if (verbose && processor_context != nullptr) {
    TableOut dump(report.tail(), report.room());
    dump_context(dump, processor_context);
    report.grew(dump.length());
  }
  const std::size_t length =
      walk_stack(processor_context, report.tail(), report.room(), verbose, report.origin());
  report.grew(length);
  building.store(false, std::memory_order_release);
}

}  // namespace outfield
