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

// The 32-bit images carry no tables the system unwinds with: the walk
// follows the frame pointers. Every routine of the program that calls
// another keeps one (-fno-omit-frame-pointer, CMakeLists.txt), so each
// frame holds its caller's frame pointer with the return address above it,
// and the caller's stack begins above both. (A routine without a frame
// pointer, a library's, does not show its caller.) Only an interrupted
// routine may be a leaf without one, or stand where its frame pointer is not
// yet its own: its caller is found by its unwind table. The chain must climb
// the stack from a committed address, and the stack is committed from its
// top down without a gap, so every read of it is safe.

namespace {

bool is_committed(std::uintptr_t address) {
  MEMORY_BASIC_INFORMATION region;
  return VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) != 0 &&
         region.State == MEM_COMMIT && (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

// Where an interrupted routine's return address is when its frame pointer
// is still, or again, its caller's: at its first instruction (push %ebp), at
// its second (mov %esp,%ebp), at its return, or at an address that holds no
// code (a call through a bad pointer). 0 when the routine has its frame.
std::uintptr_t return_slot(const CONTEXT& context) {
  const std::uintptr_t pc = context.Eip;
  MEMORY_BASIC_INFORMATION region;
  constexpr DWORD kExecutable =
      PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  if (VirtualQuery(reinterpret_cast<const void*>(pc), &region, sizeof region) == 0 ||
      region.State != MEM_COMMIT || (region.Protect & kExecutable) == 0 ||
      (region.Protect & PAGE_GUARD) != 0) {
    return context.Esp;
  }
  const auto first = reinterpret_cast<std::uintptr_t>(region.BaseAddress);
  const std::uintptr_t end = first + region.RegionSize;
  auto byte_at = [&](std::uintptr_t address) {
    return address >= first && address < end ? *reinterpret_cast<const std::uint8_t*>(address) : -1;
  };
  constexpr int kPushFramePointer = 0x55, kReturn = 0xC3, kReturnAndPop = 0xC2;
  constexpr int kMove = 0x89, kStackToFramePointer = 0xE5;  // mov %esp,%ebp
  const int here = byte_at(pc);
  if (here == kPushFramePointer || here == kReturn || here == kReturnAndPop) return context.Esp;
  if (byte_at(pc - 1) == kPushFramePointer && here == kMove &&
      byte_at(pc + 1) == kStackToFramePointer) {
    return context.Esp + sizeof(DWORD);
  }
  return 0;
}

}  // namespace

[[gnu::noinline]] WalkEnd walk_frames(FrameVisitor visit, void* data) {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  std::uintptr_t frame_pointer = 0;
  std::uintptr_t floor = 0;  // the chain's next frame lies at or above it
  if (const CONTEXT* interrupted = interrupted_context(&low, &high); interrupted != nullptr) {
    // From the interrupted frame itself.
    StackFrame frame;
    frame.ip = interrupted->Eip;
    frame.exact = true;
    frame.stack = interrupted->Esp;
    if (!visit(frame, data)) return WalkEnd::Stopped;
    floor = interrupted->Esp;
    const auto readable = [&](std::uintptr_t slot) {
      return slot >= floor && slot + sizeof(DWORD) <= high && is_committed(slot);
    };
    // The routine's caller: by the routine's unwind table where its image
    // has one (the program's), which also knows a leaf routine without a
    // frame pointer; otherwise from the frame pointer, or the top of the
    // stack where the routine's frame pointer is not its own.
    frame_pointer = interrupted->Ebp;
    std::uintptr_t slot = 0;  // of the return address, when not above ebp
    std::uintptr_t caller_stack = 0;
    windows::TableFrame table;
    if (windows::unwind_by_table(interrupted->Eip, interrupted->Esp, interrupted->Ebp, &table)) {
      slot = table.return_slot;
      caller_stack = table.frame;
      if (table.frame_pointer_slot != 0) {
        if (!readable(table.frame_pointer_slot)) return WalkEnd::Failed;
        frame_pointer = *reinterpret_cast<const DWORD*>(table.frame_pointer_slot);
      }
    } else if ((slot = return_slot(*interrupted)) != 0) {
      caller_stack = slot + sizeof(DWORD);
    }
    if (slot != 0) {
      if (!readable(slot)) return WalkEnd::Failed;
      StackFrame caller;
      caller.ip = *reinterpret_cast<const DWORD*>(slot);
      caller.stack = caller_stack;
      if (caller.ip == 0) return WalkEnd::EndOfStack;
      if (!visit(caller, data)) return WalkEnd::Stopped;
      floor = caller_stack;
    }
    if (frame_pointer >= floor && frame_pointer < high && !is_committed(frame_pointer)) {
      return WalkEnd::Failed;
    }
  } else {
    // walk_frames's own frame: the first return address is its caller's.
    frame_pointer = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    floor = frame_pointer;
  }
  for (int depth = 0; depth < 4096; ++depth) {
    // The outermost frame holds no frame pointer of a caller.
    if (frame_pointer == 0) return WalkEnd::EndOfStack;
    if (frame_pointer % sizeof(DWORD) != 0 || frame_pointer < floor || frame_pointer < low ||
        frame_pointer + 2 * sizeof(DWORD) > high) {
      return WalkEnd::Failed;
    }
    const auto* slots = reinterpret_cast<const DWORD*>(frame_pointer);
    StackFrame frame;
    frame.ip = slots[1];
    frame.stack = frame_pointer + 2 * sizeof(DWORD);
    if (frame.ip == 0) return WalkEnd::EndOfStack;
    if (!visit(frame, data)) return WalkEnd::Stopped;
    floor = frame.stack;
    frame_pointer = slots[0];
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
