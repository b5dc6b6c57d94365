// What the fatal report needs of the system on Windows: files written at
// their end, the reopening of standard error, the images of the running
// process, a trap for an attached debugger, and the registers of a fault
// context.
#include <fcntl.h>
#include <io.h>

#include <cstring>

#include "runtime/platform/platform.h"
#include "runtime/platform/platform_windows.h"

namespace outfield::platform {

// ---- files ---------------------------------------------------------------------

Handle open_for_append(const char* name) {
  if (name == nullptr || name[0] == '\0') {
    windows::fail(ERROR_PATH_NOT_FOUND);
    return kNoHandle;
  }
  // Append rights without write rights: the system puts every write at the
  // end of the file, whoever else writes to it.
  HANDLE handle =
      CreateFileA(name, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    windows::fail_with_last_error();
    return kNoHandle;
  }
  return windows::from_native(handle);
}

bool reopen_standard_error(const char* name) {
  const Handle file = open_for_append(name);
  if (file == kNoHandle) return false;
  constexpr int kErrorDescriptor = 2;
  // The C run-time's descriptor and the process's handle both change, as
  // reopening the stream changes them, so every writer of standard error
  // follows.
  const int opened = _open_osfhandle(file, _O_BINARY | _O_APPEND);
  if (opened == -1) {
    CloseHandle(windows::to_native(file));
    windows::fail(ERROR_TOO_MANY_OPEN_FILES);
    return false;
  }
  if (opened != kErrorDescriptor) {
    const bool moved = _dup2(opened, kErrorDescriptor) == 0;
    _close(opened);
    if (!moved) {
      windows::fail(ERROR_INVALID_HANDLE);
      return false;
    }
  }
  SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(kErrorDescriptor)));
  return true;
}

// ---- images --------------------------------------------------------------------

bool image_of_address(std::uintptr_t address, std::uintptr_t* displacement, char* path,
                      std::size_t room) {
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) == 0 ||
      region.AllocationBase == nullptr || region.Type != MEM_IMAGE) {
    return false;
  }
  const auto base = reinterpret_cast<std::uintptr_t>(region.AllocationBase);
  // How far the loader moved the image from the base it was linked for.
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  *displacement = base - static_cast<std::uintptr_t>(nt->OptionalHeader.ImageBase);
  if (room == 0) return true;
  const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(region.AllocationBase), path,
                                          static_cast<DWORD>(room));
  if (length == 0 || length >= room) path[0] = '\0';
  return true;
}

std::uintptr_t debug_info_address(std::uintptr_t address) {
  std::uintptr_t displacement = 0;
  if (!image_of_address(address, &displacement, nullptr, 0)) return address;
  return address - displacement;
}

// ---- stack -----------------------------------------------------------------------

namespace {

// Where a walk starts: the context a fault interrupted when this thread
// reports one (on the faulting thread, or standing in for it), with the
// stack that context runs on; nullptr, with this thread's stack, otherwise.
const CONTEXT* interrupted_context(ULONG_PTR* low, ULONG_PTR* high) {
  if (windows::stand_in.context != nullptr) {
    *low = windows::stand_in.stack_low;
    *high = windows::stand_in.stack_high;
    return windows::stand_in.context;
  }
  GetCurrentThreadStackLimits(low, high);
  return windows::fault_in_hand;
}

}  // namespace

#if defined(__x86_64__)

// The system's own unwinder, from the tables every 64-bit image carries.
[[gnu::noinline]] WalkEnd walk_frames(FrameVisitor visit, void* data) {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  CONTEXT context;
  if (const CONTEXT* interrupted = interrupted_context(&low, &high); interrupted != nullptr) {
    // From the interrupted frame itself.
    context = *interrupted;
    StackFrame frame;
    frame.ip = static_cast<std::uintptr_t>(context.Rip);
    frame.exact = true;
    frame.stack = static_cast<std::uintptr_t>(context.Rsp);
    if (!visit(frame, data)) return WalkEnd::Stopped;
  } else {
    // The context stands in walk_frames itself; the first frame shown is
    // its caller's.
    RtlCaptureContext(&context);
  }
  for (int depth = 0; depth < 4096; ++depth) {
    DWORD64 image_base = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &image_base, nullptr);
    if (function == nullptr) {
      // A leaf routine keeps no table: its return address is on top.
      if (context.Rsp < low || context.Rsp + sizeof(DWORD64) > high) return WalkEnd::Failed;
      context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
      context.Rsp += sizeof(DWORD64);
    } else {
      PVOID handler_data = nullptr;
      DWORD64 establisher = 0;
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context.Rip, function, &context,
                       &handler_data, &establisher, nullptr);
    }
    if (context.Rip == 0) return WalkEnd::EndOfStack;
    if (context.Rsp < low || context.Rsp > high) return WalkEnd::Failed;
    StackFrame frame;
    frame.ip = static_cast<std::uintptr_t>(context.Rip);
    frame.stack = static_cast<std::uintptr_t>(context.Rsp);
    if (!visit(frame, data)) return WalkEnd::Stopped;
  }
  return WalkEnd::Failed;
}

#else

// 32-bit images carry no tables the system unwinds with. The program's own
// do carry GCC's (.eh_frame, registered with GCC's unwinder at start-up),
// which say where each routine's caller stands at any instruction, also in a
// routine without a frame pointer: the walk follows them, and the frame
// pointers where an image has none (the system's libraries). Every routine
// of the program that calls another keeps a frame pointer
// (-fno-omit-frame-pointer, CMakeLists.txt), so each frame also holds its
// caller's frame pointer with the return address above it. Each step must
// climb the stack from a committed address, and the stack is committed from
// its top down without a gap, so every read of it is safe.

namespace {

bool is_committed(std::uintptr_t address) {
  MEMORY_BASIC_INFORMATION region;
  return VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) != 0 &&
         region.State == MEM_COMMIT && (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

// For an interrupted routine of code without a table: where its return
// address is when its frame pointer is still, or again, its caller's: at
// its first instruction (push %ebp), at its second (mov %esp,%ebp), at its
// return, or at an address that holds no code (a call through a bad
// pointer). 0 when the routine has its frame.
std::uintptr_t return_slot(std::uintptr_t pc, std::uintptr_t stack) {
  MEMORY_BASIC_INFORMATION region;
  constexpr DWORD kExecutable =
      PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  if (VirtualQuery(reinterpret_cast<const void*>(pc), &region, sizeof region) == 0 ||
      region.State != MEM_COMMIT || (region.Protect & kExecutable) == 0 ||
      (region.Protect & PAGE_GUARD) != 0) {
    return stack;
  }
  const auto first = reinterpret_cast<std::uintptr_t>(region.BaseAddress);
  const std::uintptr_t end = first + region.RegionSize;
  auto byte_at = [&](std::uintptr_t address) {
    return address >= first && address < end ? *reinterpret_cast<const std::uint8_t*>(address) : -1;
  };
  constexpr int kPushFramePointer = 0x55, kReturn = 0xC3, kReturnAndPop = 0xC2;
  constexpr int kMove = 0x89, kStackToFramePointer = 0xE5;  // mov %esp,%ebp
  const int here = byte_at(pc);
  if (here == kPushFramePointer || here == kReturn || here == kReturnAndPop) return stack;
  if (byte_at(pc - 1) == kPushFramePointer && here == kMove &&
      byte_at(pc + 1) == kStackToFramePointer) {
    return stack + sizeof(DWORD);
  }
  return 0;
}

// A frame of the walk: where its routine stands, and the stack and frame
// pointers there.
struct Place {
  std::uintptr_t pc = 0;
  bool exact = false;  // interrupted there, not returned to
  std::uintptr_t stack = 0;
  std::uintptr_t frame_pointer = 0;
};

// From a frame to its caller's; false at the end of the stack (end) or
// where the walk cannot go on.
bool step(Place& place, ULONG_PTR high, bool* end) {
  *end = false;
  const std::uintptr_t floor = place.stack;
  const auto readable = [&](std::uintptr_t slot) {
    return slot >= floor && slot + sizeof(DWORD) <= high && slot % sizeof(DWORD) == 0 &&
           is_committed(slot);
  };
  std::uintptr_t slot = 0;  // of the return address
  Place caller;
  caller.frame_pointer = place.frame_pointer;
  windows::TableFrame table;
  // A return address follows its call: the call is the byte before.
  const std::uintptr_t code = place.exact ? place.pc : place.pc - 1;
  if (windows::unwind_by_table(code, place.stack, place.frame_pointer, &table)) {
    slot = table.return_slot;
    caller.stack = table.frame;
    if (table.frame_pointer_slot != 0) {
      if (!readable(table.frame_pointer_slot)) return false;
      caller.frame_pointer = *reinterpret_cast<const DWORD*>(table.frame_pointer_slot);
    }
  } else if (place.exact && (slot = return_slot(place.pc, place.stack)) != 0) {
    caller.stack = slot + sizeof(DWORD);
  } else {
    // The outermost frame holds no frame pointer of a caller.
    if (place.frame_pointer == 0) {
      *end = true;
      return false;
    }
    if (!readable(place.frame_pointer)) return false;
    slot = place.frame_pointer + sizeof(DWORD);
    caller.stack = slot + sizeof(DWORD);
    caller.frame_pointer = *reinterpret_cast<const DWORD*>(place.frame_pointer);
  }
  if (!readable(slot) || caller.stack <= place.stack) return false;
  caller.pc = *reinterpret_cast<const DWORD*>(slot);
  if (caller.pc == 0) {
    *end = true;
    return false;
  }
  place = caller;
  return true;
}

}  // namespace

[[gnu::noinline]] WalkEnd walk_frames(FrameVisitor visit, void* data) {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  Place place;
  if (const CONTEXT* interrupted = interrupted_context(&low, &high); interrupted != nullptr) {
    // From the interrupted frame itself.
    place.pc = interrupted->Eip;
    place.exact = true;
    place.stack = interrupted->Esp;
    place.frame_pointer = interrupted->Ebp;
    StackFrame frame;
    frame.ip = place.pc;
    frame.exact = true;
    frame.stack = place.stack;
    if (!visit(frame, data)) return WalkEnd::Stopped;
  } else {
    // walk_frames's own frame: the first frame shown is its caller's.
    const auto own = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    place.pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    place.stack = own + 2 * sizeof(DWORD);
    place.frame_pointer = *reinterpret_cast<const DWORD*>(own);
    StackFrame frame;
    frame.ip = place.pc;
    frame.stack = place.stack;
    if (!visit(frame, data)) return WalkEnd::Stopped;
  }
  if (place.stack < low) return WalkEnd::Failed;
  for (int depth = 0; depth < 4096; ++depth) {
    bool end = false;
    if (!step(place, high, &end)) return end ? WalkEnd::EndOfStack : WalkEnd::Failed;
    StackFrame frame;
    frame.ip = place.pc;
    frame.stack = place.stack;
    if (!visit(frame, data)) return WalkEnd::Stopped;
  }
  return WalkEnd::Failed;
}

#endif

// ---- debugger ------------------------------------------------------------------

void debugger_trap() {
  if (IsDebuggerPresent()) DebugBreak();
}

// ---- fault contexts ------------------------------------------------------------

namespace {

// An x87 register as saved: the significand's 8 bytes, then the sign and
// exponent, least significant byte first; shown most significant first.
void take_x87_register(const unsigned char* saved, unsigned char* out) {
  for (int i = 0; i < 10; ++i) out[i] = saved[9 - i];
}

}  // namespace

bool read_processor_state(const void* processor_context, ProcessorState* state) {
  *state = ProcessorState{};
  if (processor_context == nullptr) return false;
  const auto* context = static_cast<const CONTEXT*>(processor_context);
#if defined(__x86_64__)
  state->program_counter = static_cast<std::uintptr_t>(context->Rip);
  add_register(state->control, "EFlags", context->EFlags, 8);
  add_register(state->control, "CS", context->SegCs, 8);
  add_register(state->control, "RIP", context->Rip, 16);
  add_register(state->control, "SS", context->SegSs, 8);
  add_register(state->control, "RSP", context->Rsp, 16);
  add_register(state->control, "RBP", context->Rbp, 16);
  const struct {
    const char* name;
    DWORD64 value;
  } integers[] = {{"RAX", context->Rax}, {"RBX", context->Rbx}, {"RCX", context->Rcx},
                  {"RDX", context->Rdx}, {"RSI", context->Rsi}, {"RDI", context->Rdi},
                  {"R8", context->R8},   {"R9", context->R9},   {"R10", context->R10},
                  {"R11", context->R11}, {"R12", context->R12}, {"R13", context->R13},
                  {"R14", context->R14}, {"R15", context->R15}};
  for (const auto& reg : integers) add_register(state->integer, reg.name, reg.value, 16);
  add_register(state->segment, "GS", context->SegGs, 8);
  add_register(state->segment, "FS", context->SegFs, 8);
  add_register(state->segment, "ES", context->SegEs, 8);
  add_register(state->segment, "DS", context->SegDs, 8);
  if ((context->ContextFlags & CONTEXT_FLOATING_POINT & ~CONTEXT_AMD64) != 0) {
    const XMM_SAVE_AREA32& fp = context->FltSave;
    add_register(state->floating, "ControlWord", fp.ControlWord, 8);
    add_register(state->floating, "StatusWord", fp.StatusWord, 8);
    add_register(state->floating, "TagWord", fp.TagWord, 8);
    add_register(state->floating, "ErrorOffset", fp.ErrorOffset, 16);
    add_register(state->floating, "DataOffset", fp.DataOffset, 16);
    add_register(state->floating, "MxCsr", fp.MxCsr, 8);
    state->has_floating_registers = true;
    for (int i = 0; i < 8; ++i) {
      take_x87_register(reinterpret_cast<const unsigned char*>(&fp.FloatRegisters[i]),
                        state->floating_registers[i]);
    }
  }
  return true;
#elif defined(__i386__)
  state->program_counter = static_cast<std::uintptr_t>(context->Eip);
  add_register(state->control, "EFlags", context->EFlags, 8);
  add_register(state->control, "CS", context->SegCs, 8);
  add_register(state->control, "EIP", context->Eip, 8);
  add_register(state->control, "SS", context->SegSs, 8);
  add_register(state->control, "ESP", context->Esp, 8);
  add_register(state->control, "EBP", context->Ebp, 8);
  const struct {
    const char* name;
    DWORD value;
  } integers[] = {{"EAX", context->Eax}, {"EBX", context->Ebx}, {"ECX", context->Ecx},
                  {"EDX", context->Edx}, {"ESI", context->Esi}, {"EDI", context->Edi}};
  for (const auto& reg : integers) add_register(state->integer, reg.name, reg.value, 8);
  add_register(state->segment, "GS", context->SegGs, 8);
  add_register(state->segment, "FS", context->SegFs, 8);
  add_register(state->segment, "ES", context->SegEs, 8);
  add_register(state->segment, "DS", context->SegDs, 8);
  if ((context->ContextFlags & CONTEXT_FLOATING_POINT & ~CONTEXT_i386) != 0) {
    const FLOATING_SAVE_AREA& fp = context->FloatSave;
    add_register(state->floating, "ControlWord", fp.ControlWord, 8);
    add_register(state->floating, "StatusWord", fp.StatusWord, 8);
    add_register(state->floating, "TagWord", fp.TagWord, 8);
    add_register(state->floating, "ErrorOffset", fp.ErrorOffset, 8);
    add_register(state->floating, "DataOffset", fp.DataOffset, 8);
    state->has_floating_registers = true;
    for (int i = 0; i < 8; ++i)
      take_x87_register(fp.RegisterArea + 10 * i, state->floating_registers[i]);
  }
  return true;
#else
  return false;
#endif
}

}  // namespace outfield::platform
