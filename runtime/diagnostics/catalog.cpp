// The built-in message table. Numbers the run-time never raises are left out;
// a number that is not here has no entry.
#include "runtime/diagnostics/catalog.h"

#include <iterator>

namespace outfield {
namespace {

using enum Severity;

// Kept sorted by number: the lookup and the catalog test rely on it.
constexpr CatalogEntry kCatalog[] = {
    {0, None, "operation completed successfully"},
    {5, Warning, "requested disposition modified, file not deleted, unit %d, file %s"},
    {8, Severe, "internal consistency check failure, file %s, line %d"},
    {9, Severe, "permission to access file denied, unit %d, file %s"},
    {10, Severe, "cannot overwrite existing file, unit %d, file %s"},
    {21, Severe, "duplicate file specifications, unit %d, file %s"},
    {22, Severe, "input record too long, unit %d, file %s"},
    {24, Severe, "end-of-file during read, unit %d, file %s"},
    {28, Severe, "CLOSE error, unit %d, file %s"},
    {29, Severe, "file not found, unit %d, file %s"},
    {30, Severe, "open failure, unit %d, file %s"},
    {31, Severe, "mixed file access modes, unit %d, file %s"},
    {32, Severe, "invalid logical unit number, unit %d, file %s"},
    {35, Severe, "segmented record format error, unit %d, file %s"},
    {37, Severe, "inconsistent record length, unit %d, file %s"},
    {38, Severe, "error during write, unit %d, file %s"},
    {39, Severe, "error during read, unit %d, file %s"},
    {40, Severe, "recursive I/O operation, unit %d, file %s"},
    {41, Severe, "insufficient virtual memory"},
    {42, Severe, "no such device, unit %d, file %s"},
    {43, Severe, "file name specification error, unit %d, file %s"},
    {44, Severe, "inconsistent record type, unit %d, file %s"},
    {45, Severe, "keyword value error in OPEN statement, unit %d, file %s"},
    {46, Severe, "inconsistent OPEN/CLOSE parameters, unit %d, file %s"},
    {47, Severe, "write to READONLY file, unit %d, file %s"},
    {48, Severe, "invalid argument to FORTRAN Run-Time Library"},
    {51, Severe, "inconsistent file organization, unit %d, file %s"},
    {59, Severe, "list-directed I/O syntax error, unit %d, file %s"},
    {61, Severe, "format/variable-type mismatch, unit %d, file %s"},
    {63, Error, "output conversion error, unit %d, file %s"},
    {64, Severe, "input conversion error, unit %d, file %s"},
    {65, Error, "floating invalid"},
    {66, Severe, "output statement overflows record, unit %d, file %s"},
    {67, Severe, "input statement requires too much data, unit %d, file %s"},
    {70, Severe, "integer overflow"},
    {71, Severe, "integer divide by zero"},
    {72, Error, "floating overflow"},
    {73, Error, "floating divide by zero"},
    {74, Error, "floating underflow"},
    {95, Info, "floating point conversion failed"},
    {96, Warning, "F_UFMTENDIAN environment variable was ignored:erroneous syntax"},
    {97, Severe, "write exceeds the record length of the file, unit %d, file %s"},
    {98, Severe, "cannot allocate memory for the file buffer - out of memory, unit %d, file %s"},
    {99, Severe, "FORT_FMT_RECL environment variable has erroneous syntax"},
    {100, Severe, "FORT_UFMT_RECL environment variable has erroneous syntax"},
    {103, Severe, "incorrect %s specifier for connected file, unit %d, file %s"},
    {104, Severe, "incorrect %s specifier value for connected file, unit %d, file %s"},
    {106, Severe, "FORT_BLOCKSIZE environment variable has erroneous syntax"},
    {107, Severe, "FORT_BUFFERCOUNT environment variable has erroneous syntax"},
    {110, Severe, "stream data transfer statement is not allowed to this unit, unit %d, file %s"},
    {112, Severe, "RECL= specifier may not be applied to stream access file, unit %d, file %s"},
    {114, Severe, "A keyword was specified that is not allowed with unformatted I/O; unit %d, file %s"},
    {115, Severe, "keyword value error in a CLOSE statement, unit %d, file %s"},
    {120, Severe, "operation requires seek ability, unit %d, file %s"},
    {140, Error, "floating inexact"},
    {141, Severe, "decimal overflow"},
    {142, Severe, "decimal divide by zero"},
    {143, Severe, "decimal invalid"},
    {144, Severe, "reserved operand"},
    {145, Severe, "assertion error"},
    {146, Severe, "null pointer error"},
    {147, Severe, "stack overflow"},
    {148, Severe, "string length error"},
    {149, Severe, "substring error"},
    {150, Severe, "range error"},
    {151, Severe, "allocatable array is already allocated"},
    {152, Severe, "unresolved contention for a run-time lock"},
    {153, Severe, "allocatable array or pointer is not allocated"},
    {154, Severe, "array index out of bounds"},
    {155, Severe, "array index out of bounds for index %d"},
    {156, Severe, "GENTRAP code = 0x%lx (%ld)"},
    {157, Severe, "Program Exception - access violation"},
    {158, Severe, "Program Exception - datatype misalignment"},
    {159, Severe, "Program Exception - breakpoint"},
    {160, Severe, "Program Exception - single step"},
    {161, Severe, "Program Exception - array bounds exceeded"},
    {162, Severe, "Program Exception - denormal floating-point operand"},
    {163, Severe, "Program Exception - floating stack check"},
    {164, Severe, "Program Exception - integer divide by zero"},
    {165, Severe, "Program Exception - integer overflow"},
    {166, Severe, "Program Exception - privileged instruction"},
    {167, Severe, "Program Exception - in page error"},
    {168, Severe, "Program Exception - illegal instruction"},
    {169, Severe, "Program Exception - noncontinuable exception"},
    {170, Severe, "Program Exception - stack overflow"},
    {171, Severe, "Program Exception - invalid disposition"},
    {172, Severe, "Program Exception - exception code = 0x%lx (%ld)"},
    {173, Severe, "A pointer passed to DEALLOCATE points to an array that cannot be deallocated"},
    {179, Severe, "Cannot allocate array - overflow on array size calculation."},
    {200, Error, "program aborting due to %s event"},
    {256, Severe, "unformatted I/O to unit open for formatted transfers, unit %d, file %s"},
    {257, Severe, "formatted I/O to unit open for unformatted transfers, unit %d, file %s"},
    {259, Severe, "sequential-access I/O to unit open for direct access, unit %d, file %s"},
    {296, Info, "%d floating inexact traps"},
    {297, Info, "%d floating invalid traps"},
    {298, Info, "%d floating overflow traps"},
    {299, Info, "%d floating divide-by-zero traps"},
    {300, Info, "%d floating underflow traps"},
    {399, Severe, "Diagnostic message buffer overflow, hex message number was %8.8x"},
    {400, None, "%s"},
    {401, Info, "%s"},
    {402, Warning, "%s"},
    {403, Error, "%s"},
    {404, None, "%s"},
    {405, Info, "%s"},
    {406, Warning, "%s"},
    {407, Error, "%s"},
    {408, Severe, "%s"},
    {450, None, "forrtl: "},
    {451, None, "forrtl: info (%i): "},
    {452, None, "forrtl: warning (%i): "},
    {453, None, "forrtl: error (%i): "},
    {454, None, "forrtl: severe (%i): "},
    {455, None, "forrtl"},
    {500, Severe, "Message not found"},
    {502, Severe, "Insufficient memory to allocate Fortran RTL message buffer, message #%d"},
    {504, Severe, "FormatMessage failed for sysmem message number %i"},
    {505, None, "Fortran run-time error"},
    {513, Info, "Unknown"},
    {521, None, "Stop - Program terminated."},
    {522, None, "Return code"},
};

}  // namespace

std::span<const CatalogEntry> builtin_catalog() { return kCatalog; }

const CatalogEntry* find_builtin_entry(std::uint32_t number) {
  // Linear from the start, stopping once past the number: the table is small
  // and messages are rare.
  for (const CatalogEntry& entry : kCatalog) {
    if (entry.number == number) return &entry;
    if (entry.number > number) break;
  }
  return nullptr;
}

StatusCode status_value_of(StatusCode message) {
  switch (message) {
    case msg::kStreamNotAllowed:
    case msg::kUnformattedOnFormatted:
    case msg::kFormattedOnUnformatted:
    case msg::kSequentialOnDirect:
      return msg::kMixedAccessModes;
    default:
      return message;
  }
}

}  // namespace outfield
