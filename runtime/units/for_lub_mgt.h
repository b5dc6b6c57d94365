// The unit table: unit numbers to their LogicalUnitBlocks, the unit locks,
// the seven preconnected units and the default I/O sizes from the environment.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/status.h"
#include "runtime/units/unit_block.h"

namespace outfield {

// Unit numbers and the table's shape. Units -5 to 99 live in direct slots
// (slot = unit + 5; slot 0 stays empty because internal-file blocks are never
// entered), units of 100 and above in the hash buckets that follow.
inline constexpr std::int32_t kInternalUnit = -5;
inline constexpr std::int32_t kLowestTableUnit = -4;
inline constexpr std::int32_t kHighestDirectUnit = 99;
inline constexpr std::int32_t kHighestUnit = 2147483642;  // unit + 5 stays positive
inline constexpr int kDirectSlots = 105;
inline constexpr int kHashBuckets = 521;
inline constexpr int kUnitSlots = kDirectSlots + kHashBuckets;

// The slot a unit number lives in (a bucket index for hashed units); -1 for a
// number the table does not hold.
int slot_of_unit(std::int32_t unit);

// ReentrancyMode: how the locks behave. Threaded waits for a lock's owner;
// below it a held lock is contention (152) at once. set_reentrancy_mode
// (io_api.h) with kQueryMode only returns the current mode.
namespace reentrancy {
inline constexpr std::int32_t kNone = 0;
inline constexpr std::int32_t kAsynchronousSignals = 1;
inline constexpr std::int32_t kThreaded = 2;
inline constexpr std::int32_t kQueryMode = 3;
}  // namespace reentrancy
std::int32_t reentrancy_mode();

// ---- locks ------------------------------------------------------------------

// Takes a unit lock for the calling thread: 0, 40 when the calling thread
// already holds it, 152 when it cannot be had (at once below Threaded). In
// Threaded mode it waits for the owner; the mutex is made the first time two
// threads meet at the lock.
StatusCode lock_unit_lock(UnitLock& lock);

// The same without waiting: 0, 40, or 152 when another thread holds it.
StatusCode try_unit_lock(UnitLock& lock);

// Gives the lock up: held and owner cleared, busy dropped, mutex released.
void unlock_unit_lock(UnitLock& lock);

// True when the calling thread holds the lock.
bool held_by_calling_thread(UnitLock& lock);

// ---- the table --------------------------------------------------------------

// Takes the unit for a statement of the given StatementKind: creates its block
// on first use, locks it, links it with the statement (which may be null) and
// prepares it. On success *block is the locked block. 32 for a unit number
// the table cannot hold, 40 when the calling thread already holds the unit,
// 41 when memory runs out, 152 on lock contention, or prepare_unit's status.
// Unit -5 gives a fresh internal-file block each time, private to the thread.
StatusCode acquire_unit(std::int32_t unit, int kind, IoStatement* statement,
                        LogicalUnitBlock** block);

// Ends the statement on the unit: unlinks it, puts back the modes the
// statement overrode, and unlocks. For unit -5 the thread's newest
// internal-file block is discarded. Always 0; a unit the calling thread does
// not hold is left alone.
StatusCode release_unit(std::int32_t unit);

// The same for a block the caller took with acquire_unit and still holds,
// without finding the block again by its number; the caller has already
// cleared its statement's link to the block. Always 0.
StatusCode release_held_unit(LogicalUnitBlock* block);

// Ends the statement and discards the unit's block; a preconnected block is
// reset in place instead (back to the console connection). Accepted when the
// caller already holds the unit; otherwise acquire_unit's failures.
StatusCode free_unit(std::int32_t unit);

// A zeroed block for the unit that is not entered in the table (a failed
// statement uses it to carry its message); nullptr when memory runs out.
// discard_unit_block frees it.
LogicalUnitBlock* create_unit_block(std::int32_t unit);
void discard_unit_block(LogicalUnitBlock* block);

// The next unit in table order after *cursor (-1 starts the walk): direct
// units -4 to 99, then the buckets in index order, each chain in ascending
// unit order. On success the unit is locked and prepared for kind, *block
// set and *cursor = unit + 5. 40 and 152 leave *cursor on the refused unit
// (unit + 5) so the caller may go on past it. At the end *cursor is -1,
// *block null and the result 0.
StatusCode next_unit(std::int32_t* cursor, int kind, LogicalUnitBlock** block);

// Readies an existing block for a statement of the given kind: completes an
// output record another unit left pending on the same file or device, and
// points a bidirectional console unit at the right standard handle. 0, or 8
// for a kind the table does not know.
StatusCode prepare_unit(LogicalUnitBlock* block, int kind);

// How prepare_unit ends a record left pending: only formatted output leaves
// one, and its framing lives above the table, so the framing hands its
// ending down (for_put.cpp does it before main). Called with the pending
// unit, whose record is not empty of a buffer.
using PendingRecordEnd = void (*)(LogicalUnitBlock* pending);
void set_pending_record_end(PendingRecordEnd end);

// Enters the seven preconnected blocks (-4, -3, -2, -1, 0, 5, 6) in their
// slots; 0, 5 and 6 start PreconnectedNamed when FORT0, FORT5, FORT6 exist.
// Start-up calls it once; a block that is connected is left alone.
void create_preconnected_units();

// The preconnected units that can owe the end of a console line, in the
// order a report or a pause visits them to end it.
inline constexpr std::int32_t kConsoleLineUnits[] = {6, -2, 0, -1};

// The static block of a preconnected unit; nullptr for any other unit.
LogicalUnitBlock* preconnected_block(std::int32_t unit);

// Whether units have been used since the last shutdown walk. Acquiring a
// unit sets the mark, and so does connecting one; shutdown takes it.
void mark_units_in_use();
bool take_units_in_use();

}  // namespace outfield
