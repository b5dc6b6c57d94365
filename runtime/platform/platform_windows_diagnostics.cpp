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

#if defined(__x86_64__)

// The system's own unwinder, from the tables every 64-bit image carries.
[[gnu::noinline]] WalkEnd walk_frames(FrameVisitor visit, void* data) {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  CONTEXT context;
  if (windows::stand_in.context != nullptr) {
    // Standing in for a faulting thread: its stack, from the interrupted
    // frame itself.
    low = windows::stand_in.stack_low;
    high = windows::stand_in.stack_high;
    context = *windows::stand_in.context;
    StackFrame frame;
    frame.ip = static_cast<std::uintptr_t>(context.Rip);
    frame.exact = true;
    frame.stack = static_cast<std::uintptr_t>(context.Rsp);
    if (!visit(frame, data)) return WalkEnd::Stopped;
  } else {
    GetCurrentThreadStackLimits(&low, &high);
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

// The 32-bit system keeps no unwind tables: its walk follows the frame
// pointers, and tells return addresses only, not where each frame's stack
// stands, so no frame can be told apart as the caller's own by its stack.
[[gnu::noinline]] WalkEnd walk_frames(FrameVisitor visit, void* data) {
  void* addresses[62];
  const USHORT count = RtlCaptureStackBackTrace(1, 62, addresses, nullptr);
  for (USHORT i = 0; i < count; ++i) {
    StackFrame frame;
    frame.ip = reinterpret_cast<std::uintptr_t>(addresses[i]);
    frame.stack = ~std::uintptr_t{0};
    if (!visit(frame, data)) return WalkEnd::Stopped;
  }
  return count < 62 ? WalkEnd::EndOfStack : WalkEnd::Failed;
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
