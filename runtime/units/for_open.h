// OPEN and CLOSE (open_unit and close_unit are statement entry points, in
// io_api.h), the implicit open of a READ or WRITE on an unconnected unit, and
// the disconnection that CLOSE, re-OPEN and shutdown share, and the exit of
// every failing I/O statement.
#pragma once

#include <cstdint>

#include "runtime/status.h"
#include "runtime/units/unit_block.h"

namespace outfield {

// Connects a unit that a READ or WRITE found unconnected, with the access,
// status and form codes of the OPEN keyword tables that the statement passes
// (sequential unformatted READ: 1, 1, 2; formatted READ: 1, 1, 1; unformatted
// WRITE: 1, 4, 2; formatted WRITE: 1, 4, 1). A preconnected unit connects as
// its number says, whatever the statement passed. The caller holds the unit
// and resolves a failure with ResetUnit. An access code of -1 connects
// nothing and answers 1 when the preconnected unit would connect to a file
// named in the environment, else 0.
StatusCode open_implicitly(LogicalUnitBlock* block, int access, int status, int form);

// Takes a unit's connection down: disposition 0 keeps what OPEN chose,
// otherwise a DISPOSE code replaces it. Writes out held output, closes the
// handle (never a standard one), carries out DELETE, PRINT or SUBMIT, and
// frees the name, buffer and formatted-transfer record. A unit marked
// closing is left not connected for the caller to free; otherwise (re-OPEN)
// the block is cleared in place, a preconnected one back to its console.
// 0; 46 or 48 for a disposition the unit refuses (nothing changed then);
// 28, 38 or 5 when a step failed: the unit is disconnected all the same but
// keeps its name for the message, which release_file_name frees afterwards.
StatusCode disconnect_unit(int disposition, LogicalUnitBlock* block);

// Writes out the output every unit holds, passing over a unit whose
// statement is under way elsewhere; the units stay connected. For an ending
// that has a slow step before the units are closed.
void write_out_held_output();

// Frees the unit's stored name (messages then show "Unknown").
void release_file_name(LogicalUnitBlock* block);

// The ResetUnit cleanup of a connection that never came about: closes a
// handle opened by name, leaves the shared-file table, frees the name,
// buffer and formatted-transfer record, and clears the block to not connected,
// keeping its place in the table and the statement in progress.
void reset_unit(LogicalUnitBlock* block);

// The single exit of a failing I/O statement. Gives back the StatusCode the
// statement yields (status when its error is handled, -1 or -2 for a handled
// end of file or end of record), or reports the message and yields its
// number; a Severe report ends the run. The message module decides; the
// cleanup is carried out here, on the unit, before any report: nothing
// (None), the unit released (ReleaseUnit), its connection reset first
// (ResetUnit), or its connection taken down first (CloseUnit).
StatusCode resolve_io_error(CleanupKind cleanup, StatusCode message, StatusCode status,
                            LogicalUnitBlock* unit);

}  // namespace outfield
