// What the fatal report needs of the system on POSIX: files written at their
// end, the reopening of standard error, the images of the running process,
// a trap for an attached debugger, and the registers of a fault context.
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtime/platform/platform.h"
#include "runtime/platform/platform_calls.h"
#include "runtime/platform/platform_posix.h"

namespace outfield::platform {

// ---- files ---------------------------------------------------------------------

Handle open_for_append(const char* name) {
  if (name == nullptr || name[0] == '\0') {
    posix::fail(ENOENT, true);
    return kNoHandle;
  }
  const SystemCalls& calls = system_calls();
  const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY;
  const int fd = posix::retry_interrupted([&] { return calls.open(name, flags, 0666); });
  if (fd == -1) {
    posix::fail(errno, true);
    return kNoHandle;
  }
  return fd;
}

bool reopen_standard_error(const char* name) {
  const Handle file = open_for_append(name);
  if (file == kNoHandle) return false;
  constexpr int kErrorDescriptor = 2;
  if (file == kErrorDescriptor)
    return true;  // standard error was closed and the file took its place
  // The descriptor itself is replaced, as reopening the stream replaces it,
  // so every writer of standard error follows. dup2 is not in the call table:
  // nothing a test injects could make it fail in an interesting way.
  const int result =
      posix::retry_interrupted([&] { return ::dup2(static_cast<int>(file), kErrorDescriptor); });
  const int saved = errno;
  system_calls().close(static_cast<int>(file));
  if (result == -1) {
    posix::fail(saved);
    return false;
  }
  return true;
}

// ---- images --------------------------------------------------------------------

namespace {

struct ImageSearch {
  std::uintptr_t address = 0;
  bool found = false;
  std::uintptr_t displacement = 0;
  const char* name = nullptr;
};

int search_image(struct dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<ImageSearch*>(data);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (search->address >= start && search->address - start < segment.p_memsz) {
      search->found = true;
      search->displacement = info->dlpi_addr;
      search->name = info->dlpi_name;
      return 1;
    }
  }
  return 0;
}

}  // namespace

bool image_of_address(std::uintptr_t address, std::uintptr_t* displacement, char* path,
                      std::size_t room) {
  ImageSearch search;
  search.address = address;
  dl_iterate_phdr(&search_image, &search);
  if (!search.found) return false;
  *displacement = search.displacement;
  if (room == 0) return true;
  path[0] = '\0';
  // The executable itself is listed without a name.
  if (search.name == nullptr || search.name[0] == '\0') {
    if (executable_path(path, room) == 0) path[0] = '\0';
    return true;
  }
  const std::size_t length = std::min(std::strlen(search.name), room - 1);
  std::memcpy(path, search.name, length);
  path[length] = '\0';
  return true;
}

std::uintptr_t debug_info_address(std::uintptr_t address) { return address; }

// ---- stack -----------------------------------------------------------------------

namespace {

struct FrameWalk {
  FrameVisitor visit;
  void* data;
  bool skipped_own = false;
  bool stopped = false;
};

_Unwind_Reason_Code on_unwound_frame(_Unwind_Context* context, void* data) {
  auto& walk = *static_cast<FrameWalk*>(data);
  // The first frame the unwinder shows is walk_frames itself.
  if (!walk.skipped_own) {
    walk.skipped_own = true;
    return _URC_NO_REASON;
  }
  int exact = 0;
  StackFrame frame;
  frame.ip = _Unwind_GetIPInfo(context, &exact);
  frame.exact = exact != 0;
  // At this point of the walk the unwinder's frame address is the one of the
  // frame called from here: this frame's stack pointer at the call.
  frame.stack = _Unwind_GetCFA(context);
  if (walk.visit(frame, walk.data)) return _URC_NO_REASON;
  walk.stopped = true;
  return _URC_NORMAL_STOP;
}

}  // namespace

[[gnu::noinline]] WalkEnd walk_frames(FrameVisitor visit, void* data) {
  FrameWalk walk{visit, data};
  const _Unwind_Reason_Code result = _Unwind_Backtrace(&on_unwound_frame, &walk);
  if (walk.stopped) return WalkEnd::Stopped;
  return result == _URC_END_OF_STACK ? WalkEnd::EndOfStack : WalkEnd::Failed;
}

// ---- debugger ------------------------------------------------------------------

void debugger_trap() {
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction previous;
  if (sigaction(SIGTRAP, nullptr, &previous) != 0) return;
  if (previous.sa_handler != SIG_DFL || (previous.sa_flags & SA_SIGINFO) != 0) {
    raise(SIGTRAP);  // the program's own handler takes it
    return;
  }
  // A traced process still stops for a signal it ignores, so a debugger sees
  // the trap; without one the ignored signal is dropped instead of ending the
  // process with a core dump.
  sigaction(SIGTRAP, &ignore, nullptr);
  raise(SIGTRAP);
  sigaction(SIGTRAP, &previous, nullptr);
}

// ---- fault contexts ------------------------------------------------------------

bool read_processor_state(const void* processor_context, ProcessorState* state) {
  *state = ProcessorState{};
  if (processor_context == nullptr) return false;
#if defined(__x86_64__)
  const auto* context = static_cast<const ucontext_t*>(processor_context);
  const greg_t* r = context->uc_mcontext.gregs;
  state->program_counter = static_cast<std::uintptr_t>(r[REG_RIP]);

  // CS, GS, FS and, where the system saved it, SS share one word.
  const auto segments = static_cast<std::uint64_t>(r[REG_CSGSFS]);
  constexpr unsigned long kSavedStackSegment = 0x2;  // UC_SIGCONTEXT_SS
  add_register(state->control, "EFlags", static_cast<std::uint64_t>(r[REG_EFL]), 8);
  add_register(state->control, "CS", segments & 0xFFFF, 8);
  add_register(state->control, "RIP", static_cast<std::uint64_t>(r[REG_RIP]), 16);
  if ((context->uc_flags & kSavedStackSegment) != 0)
    add_register(state->control, "SS", segments >> 48 & 0xFFFF, 8);
  add_register(state->control, "RSP", static_cast<std::uint64_t>(r[REG_RSP]), 16);
  add_register(state->control, "RBP", static_cast<std::uint64_t>(r[REG_RBP]), 16);

  static constexpr struct {
    const char* name;
    int index;
  } kIntegers[] = {{"RAX", REG_RAX}, {"RBX", REG_RBX}, {"RCX", REG_RCX}, {"RDX", REG_RDX},
                   {"RSI", REG_RSI}, {"RDI", REG_RDI}, {"R8", REG_R8},   {"R9", REG_R9},
                   {"R10", REG_R10}, {"R11", REG_R11}, {"R12", REG_R12}, {"R13", REG_R13},
                   {"R14", REG_R14}, {"R15", REG_R15}};
  for (const auto& reg : kIntegers)
    add_register(state->integer, reg.name, static_cast<std::uint64_t>(r[reg.index]), 16);

  add_register(state->segment, "GS", segments >> 16 & 0xFFFF, 8);
  add_register(state->segment, "FS", segments >> 32 & 0xFFFF, 8);

  const auto* fp = context->uc_mcontext.fpregs;
  if (fp != nullptr) {
    add_register(state->floating, "ControlWord", fp->cwd, 8);
    add_register(state->floating, "StatusWord", fp->swd, 8);
    add_register(state->floating, "TagWord", fp->ftw, 8);
    add_register(state->floating, "ErrorOffset", fp->rip, 16);
    add_register(state->floating, "DataOffset", fp->rdp, 16);
    add_register(state->floating, "MxCsr", fp->mxcsr, 8);
    state->has_floating_registers = true;
    for (int i = 0; i < 8; ++i) {
      // Exponent word first, then the significand from its top word down.
      unsigned char* out = state->floating_registers[i];
      const unsigned short exponent = fp->_st[i].exponent;
      out[0] = static_cast<unsigned char>(exponent >> 8);
      out[1] = static_cast<unsigned char>(exponent);
      for (int w = 0; w < 4; ++w) {
        const unsigned short word = fp->_st[i].significand[3 - w];
        out[2 + 2 * w] = static_cast<unsigned char>(word >> 8);
        out[3 + 2 * w] = static_cast<unsigned char>(word);
      }
    }
  }
  return true;
#else
  return false;
#endif
}

}  // namespace outfield::platform
