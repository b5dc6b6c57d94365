// The shared-file table: one entry per file or device that formatted units
// are connected to, so that a record one unit leaves unfinished on it can be
// completed before another unit uses the same file or console.
#pragma once

#include <cstdint>

#include "runtime/status.h"
#include "runtime/units/unit_block.h"

namespace outfield {

inline constexpr int kSharedFileBuckets = 521;

// Its entries (SharedFileEntry) are part of the units' data model, in
// unit_block.h.

// The bucket of a name (filed names, after the console aliases are applied).
int shared_file_bucket(const char* name);

// The name a unit's entry is filed under: "CON" and "CONIN$" on a character
// device share the entry of "CONOUT$".
const char* shared_file_name(const LogicalUnitBlock& block);

// Enters a formatted unit that has just been connected: finds or creates the
// entry of its file name and counts the unit in it. The caller holds the unit.
// 0, 41 when memory runs out, 152 on lock contention.
StatusCode add_to_shared_file_table(LogicalUnitBlock* block);

// Takes the unit out of its entry; the entry goes when no unit is left in it.
// The caller holds the unit. 0, or 152 on lock contention (nothing changes).
StatusCode remove_from_shared_file_table(LogicalUnitBlock* block);

// The entry filed under a name, or nullptr; for inspection only (the entry may
// go as soon as its last unit leaves).
SharedFileEntry* find_shared_file(const char* name);

}  // namespace outfield
