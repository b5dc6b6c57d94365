// The traceback of the fatal report: the frames of the running process, each
// with its image, program counter, routine, line and source file, in the
// terse or the verbose layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/platform/platform.h"

namespace outfield {

class ReportBuffer;

// Routine, source file (full path) and line of a code address, from the
// program's debugging information; each "Unknown" when it does not say.
struct PcLocation {
  char routine[512];  // in full, as far as it fits
  char name[128];     // the routine's own name (short_routine_name)
  char source[1024];
  char line[16];
};

// The code's own routine and line. For code inlined into another routine
// that is the inlined routine.
PcLocation lookup_pc(std::uintptr_t address);

// Every level of the code at an address, innermost first: the routine the
// code belongs to, then, when it was inlined, each routine it was inlined
// into at the line of that call, out to the routine that owns the frame
// (named in full from the symbol table when the image has one). The sink
// returns false to stop. Always at least one level, "Unknown" when nothing
// is known.
using PcLevelSink = bool (*)(const PcLocation& level, void* data);
void lookup_pc_levels(std::uintptr_t address, PcLevelSink sink, void* data);

// The routine's own name, as the terse layout shows it: namespaces, class,
// parameter list and qualifiers dropped, so that
// "outfield::(anonymous namespace)::write_cell(int, int)" gives "write_cell".
// A name without those ("MAIN__", "Unknown", "operator()") stays as it is.
void short_routine_name(const char* routine, char* out, std::size_t room);

// The header line of the terse layout and one of its rows. Each writes at
// most room - 1 characters and a NUL, and returns the length written.
struct TerseRow {
  const char* image;  // file name of the executable or shared library
  std::uint64_t pc;   // offset in a position-independent image
  const char* routine;
  const char* line;
  const char* source;  // file name, no directory
};
std::size_t format_terse_header(char* out, std::size_t room);
std::size_t format_terse_row(const TerseRow& row, char* out, std::size_t room);

// Writes the table of the active frames, innermost first, into buffer: at
// most room characters, no NUL; returns the count written. A text that
// would not fit is cut at the end of the room and the walk stops there. A
// walk that cannot go on ends the table with "Stack trace terminated
// abnormally.".
//
// Which frame comes first: with a processor context (a fault being
// handled), the frame that was interrupted; otherwise the caller of the
// frame that holds origin, a stack address (the report's own frames inside
// it are left out). Without origin the table starts with walk_stack's caller.
std::size_t walk_stack(const void* processor_context, char* buffer, std::size_t room, bool verbose,
                       const void* origin = nullptr);

// Makes the traceback ready before it is needed in a fault handler, where
// making the debugging-information library's state is not safe.
void prepare_traceback();

// Appends the traceback to the report after its text: in the verbose layout
// when TBK_ENABLE_VERBOSE_STACK_TRACE or FOR_ENABLE_VERBOSE_STACK_TRACE is
// set, with the dump of the exception's processor context first when there
// is one; the terse layout otherwise. A report raised while a traceback is
// being built gets none.
void add_traceback(const platform::ExceptionPointers* pointers, ReportBuffer& report);

}  // namespace outfield
