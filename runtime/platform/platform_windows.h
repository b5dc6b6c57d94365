// Helpers shared by the Windows files of the platform layer; nothing else
// includes this.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "runtime/platform/platform.h"

namespace outfield::platform::windows {

inline HANDLE to_native(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
inline Handle from_native(HANDLE handle) { return reinterpret_cast<Handle>(handle); }

// A thread that reports a fault for the thread it happened on (a stack
// overflow leaves that one no room to report on): which thread it stands
// for, that thread's stack, and the context the fault interrupted. The walk
// of the stack is then the faulting thread's, from that context.
struct StandIn {
  std::uint32_t thread = 0;
  ULONG_PTR stack_low = 0;
  ULONG_PTR stack_high = 0;
  const CONTEXT* context = nullptr;
};
extern thread_local StandIn stand_in;
// The context a fault interrupted while the exception handler reports it on
// the faulting thread itself: that thread's walk starts there, not in the
// system's dispatch of the exception.
extern thread_local const CONTEXT* fault_in_hand;

#if defined(__i386__)
// Where the caller of the routine at pc stands, by the unwind table of the
// routine's image, given the stack and frame pointers at pc: false where no
// table covers pc or its rules there are beyond those the walk follows.
struct TableFrame {
  std::uintptr_t frame = 0;               // the caller's stack pointer after the return
  std::uintptr_t return_slot = 0;         // where the return address is kept
  std::uintptr_t frame_pointer_slot = 0;  // where the caller's frame pointer is kept; 0: in ebp
};
bool unwind_by_table(std::uintptr_t pc, std::uintptr_t stack_pointer, std::uintptr_t frame_pointer,
                     TableFrame* caller);
#endif

// Records a system error code as the last error.
void fail(DWORD native);
// Records GetLastError() as the last error and returns it.
DWORD fail_with_last_error();

// Copies text into out[0, room) cut to fit, NUL terminated; the length kept.
std::size_t copy_cut(const char* text, std::size_t length, char* out, std::size_t room);

}  // namespace outfield::platform::windows
