// The unit table, its locks, the preconnected units and the default I/O sizes.
#include "runtime/units/for_lub_mgt.h"

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "runtime/diagnostics/catalog.h"
#include "runtime/diagnostics/memory.h"
#include "runtime/diagnostics/message.h"
#include "runtime/diagnostics/run_state.h"
#include "runtime/io_api.h"
#include "runtime/platform/busy_flag.h"
#include "runtime/platform/platform.h"

namespace outfield {

namespace {

// ---- process-wide state ------------------------------------------------------

struct UnitSlot {
  UnitLock lock;  // a direct slot's lock is its unit's; a bucket's guards its chain
  LogicalUnitBlock* block = nullptr;  // the unit's block, or the head of the chain
};

// The mode and the in-use mark share a page with the direct slots (units -5
// to 99), so that a statement on one of those units touches one page of the
// table, which an unbuffered record must map again after each system call.
struct alignas(4096) UnitTable {
  std::atomic<std::int32_t> mode{reentrancy::kThreaded};
  std::atomic<bool> units_in_use{false};
  UnitSlot slots[kUnitSlots];
};
static_assert(offsetof(UnitTable, slots) + kDirectSlots * sizeof(UnitSlot) <= 4096);

UnitTable table;
auto& slots = table.slots;
auto& mode = table.mode;
auto& units_in_use = table.units_in_use;

// The seven preconnected units, static so that start-up allocates nothing.
constexpr std::int32_t kPreconnectedUnits[] = {-4, -3, -2, -1, 0, 5, 6};
LogicalUnitBlock preconnected[std::size(kPreconnectedUnits)];
// The static block of each direct slot that has one.
LogicalUnitBlock* static_block_of_slot[kDirectSlots];

// Internal-file blocks of the calling thread, newest first.
thread_local LogicalUnitBlock* internal_blocks = nullptr;

// Hashed blocks the calling thread holds, so that release and free find them
// without walking a chain: one in held_single (nearly always the only one: a
// statement holds one unit), any others in the list.
constexpr int kHeldLimit = 16;
thread_local LogicalUnitBlock* held_single = nullptr;
thread_local LogicalUnitBlock* held_hashed[kHeldLimit];
thread_local int held_hashed_count = 0;

// Asked of the system once per thread; thread identifiers are never 0, so 0
// marks a thread that has not asked yet (a constant start needs no guard on
// each use).
thread_local std::int32_t calling_thread_id = 0;

std::int32_t calling_thread() {
  if (calling_thread_id == 0) {
    calling_thread_id = static_cast<std::int32_t>(platform::current_thread_id());
  }
  return calling_thread_id;
}

std::int32_t load(std::int32_t& field) {
  return std::atomic_ref<std::int32_t>(field).load(std::memory_order_relaxed);
}
void store(std::int32_t& field, std::int32_t value) {
  std::atomic_ref<std::int32_t>(field).store(value, std::memory_order_relaxed);
}
LogicalUnitBlock* load(LogicalUnitBlock*& field) {
  return std::atomic_ref<LogicalUnitBlock*>(field).load(std::memory_order_acquire);
}
void store(LogicalUnitBlock*& field, LogicalUnitBlock* value) {
  std::atomic_ref<LogicalUnitBlock*>(field).store(value, std::memory_order_release);
}

std::mutex* mutex_of(const UnitLock& lock) { return static_cast<std::mutex*>(lock.mutex); }

// A lock's mutex comes from the run-time's heap, as every block of the unit
// table does; nullptr when none can be had.
std::mutex* make_mutex() {
  void* room = nullptr;
  if (get_memory(sizeof(std::mutex), &room) != kSuccess) return nullptr;
  return new (room) std::mutex();
}

void discard_mutex(std::mutex* mutex) {
  if (mutex == nullptr) return;
  mutex->~mutex();
  release_memory(mutex);
}

// A statement that takes two locks reads the thread's id once.
void record_owner(UnitLock& lock, std::int32_t self = calling_thread()) {
  store(lock.owner, self);
  store(lock.held, 1);
}

}  // namespace

// ---- mode, slots and locks -----------------------------------------------------

namespace {
// The bucket of a unit number above the direct slots.
inline int bucket_of_unit(std::int32_t unit) {
  return kDirectSlots + static_cast<int>(static_cast<std::uint32_t>(unit + 5) % kHashBuckets);
}
}  // namespace

int slot_of_unit(std::int32_t unit) {
  if (unit < kInternalUnit || unit > kHighestUnit) return -1;
  if (unit <= kHighestDirectUnit) return unit + 5;
  return bucket_of_unit(unit);
}

std::int32_t reentrancy_mode() { return mode.load(std::memory_order_relaxed); }

std::int32_t set_reentrancy_mode(std::int32_t new_mode) {
  if (new_mode == reentrancy::kQueryMode) return reentrancy_mode();
  return mode.exchange(new_mode);
}

// Below Threaded a held lock is contention at once. When the run is ending
// on another thread, the lock is held by that ending: the caller waits for
// the process to end rather than report contention.
namespace {
StatusCode contention_below_threaded() {
  if (exit_begun_elsewhere()) stand_aside_for_exit();
  return msg::kContention;
}
}  // namespace

bool held_by_calling_thread(UnitLock& lock) {
  return load(lock.held) != 0 && load(lock.owner) == calling_thread();
}

// While a thread holds a lock its busy flag stays set, and the mutex, once
// made, is owned by the holder; it is read and made only under the busy flag.
// So a busy flag taken at the first exchange means nobody holds the lock and,
// as long as no mutex has been made, nobody can be waiting for it: the lock is
// ours without further work. Everything else goes the long way.
namespace {

inline bool take_uncontended(UnitLock& lock, bool* busy_taken, std::int32_t self) {
  *busy_taken = lock.busy.exchange(1, std::memory_order_acquire) == 0;
  if (!*busy_taken || lock.mutex != nullptr) return false;
  record_owner(lock, self);
  return true;
}

// lock_unit_lock after the first exchange: busy_taken tells whether it gave
// us the busy flag.
[[gnu::noinline]] StatusCode lock_contended(UnitLock& lock, bool busy_taken) {
  if (!busy_taken) {
    // Our exchange found the flag set: the holder may be this very thread.
    if (held_by_calling_thread(lock)) return msg::kRecursiveIo;
    if (reentrancy_mode() < reentrancy::kThreaded) return contention_below_threaded();
    if (!take_busy_flag(lock.busy)) return msg::kContention;
  }
  std::mutex* mutex = mutex_of(lock);
  if (reentrancy_mode() < reentrancy::kThreaded) {
    // Below Threaded a held lock is contention at once.
    if (mutex != nullptr && !mutex->try_lock()) {
      lock.busy.store(0, std::memory_order_release);
      return contention_below_threaded();
    }
    record_owner(lock);
    return kSuccess;
  }
  if (mutex == nullptr && !busy_taken) {
    mutex = make_mutex();  // without one the busy flag serves alone
    lock.mutex = mutex;
  }
  if (mutex != nullptr) {
    lock.busy.store(0, std::memory_order_release);
    mutex->lock();
    if (!take_busy_flag(lock.busy)) {
      mutex->unlock();
      return msg::kContention;
    }
  }
  record_owner(lock);
  return kSuccess;
}

// try_unit_lock after the first exchange.
[[gnu::noinline]] StatusCode try_contended(UnitLock& lock, bool busy_taken) {
  if (!busy_taken) {
    return held_by_calling_thread(lock) ? msg::kRecursiveIo : msg::kContention;
  }
  std::mutex* mutex = mutex_of(lock);
  if (mutex != nullptr && !mutex->try_lock()) {
    lock.busy.store(0, std::memory_order_release);
    return msg::kContention;
  }
  record_owner(lock);
  return kSuccess;
}

inline StatusCode lock_quickly(UnitLock& lock, std::int32_t self = calling_thread()) {
  bool busy_taken;
  if (take_uncontended(lock, &busy_taken, self)) return kSuccess;
  return lock_contended(lock, busy_taken);
}

inline StatusCode try_quickly(UnitLock& lock) {
  bool busy_taken;
  if (take_uncontended(lock, &busy_taken, calling_thread())) return kSuccess;
  return try_contended(lock, busy_taken);
}

inline void unlock_quickly(UnitLock& lock) {
  // Read before the busy flag drops: from then on another thread may make it.
  std::mutex* mutex = mutex_of(lock);
  store(lock.held, 0);
  store(lock.owner, -1);
  lock.busy.store(0, std::memory_order_release);
  if (mutex != nullptr) mutex->unlock();
}

}  // namespace

StatusCode lock_unit_lock(UnitLock& lock) { return lock_quickly(lock); }

StatusCode try_unit_lock(UnitLock& lock) { return try_quickly(lock); }

void unlock_unit_lock(UnitLock& lock) { unlock_quickly(lock); }

namespace {

// ---- blocks -------------------------------------------------------------------

// Clears a block to its initial state in place.
void clear_block(LogicalUnitBlock* block) {
  block->~LogicalUnitBlock();
  new (block) LogicalUnitBlock();
}

void reset_static_block(LogicalUnitBlock* block) {
  const std::int32_t unit = block->unit;
  clear_block(block);
  block->unit = unit;
  block->is_static = true;
  block->preconnect = PreconnectState::Console;
}

[[gnu::noinline]] void remember_held_in_list(LogicalUnitBlock* block) {
  if (held_hashed_count < kHeldLimit) held_hashed[held_hashed_count++] = block;
}

void remember_held(LogicalUnitBlock* block) {
  if (held_single == nullptr) [[likely]] {
    held_single = block;
  } else {
    remember_held_in_list(block);
  }
}

[[gnu::noinline]] void forget_held_in_list(LogicalUnitBlock* block) {
  // Units are mostly let go in the reverse order of taking them.
  for (int i = held_hashed_count; i-- > 0;) {
    if (held_hashed[i] == block) {
      held_hashed[i] = held_hashed[--held_hashed_count];
      return;
    }
  }
}

void forget_held(LogicalUnitBlock* block) {
  if (held_single == block) [[likely]] {
    held_single = nullptr;
  } else {
    forget_held_in_list(block);
  }
}

// The hashed block of unit that the calling thread holds.
LogicalUnitBlock* held_hashed_block(std::int32_t unit) {
  if (held_single != nullptr && held_single->unit == unit) return held_single;
  for (int i = 0; i < held_hashed_count; ++i) {
    if (held_hashed[i]->unit == unit) return held_hashed[i];
  }
  return nullptr;
}

// Finds unit in a bucket's chain under its lock, the calling thread holding
// neither. Used only when the thread's own list has overflowed.
LogicalUnitBlock* find_in_chain(UnitSlot& bucket, std::int32_t unit) {
  if (lock_unit_lock(bucket.lock) != kSuccess) return nullptr;
  LogicalUnitBlock* block = bucket.block;
  while (block != nullptr && block->unit < unit) block = block->next;
  if (block != nullptr && block->unit != unit) block = nullptr;
  unlock_unit_lock(bucket.lock);
  return block;
}

// The block of unit that the calling thread holds, or nullptr.
LogicalUnitBlock* block_held_by_caller(std::int32_t unit) {
  const int slot = slot_of_unit(unit);
  if (slot < 0) return nullptr;
  if (slot < kDirectSlots) {
    UnitSlot& direct = slots[slot];
    return held_by_calling_thread(direct.lock) ? direct.block : nullptr;
  }
  LogicalUnitBlock* block = held_hashed_block(unit);
  if (block == nullptr) block = find_in_chain(slots[slot], unit);
  if (block == nullptr || !held_by_calling_thread(block->lock)) return nullptr;
  return block;
}

// The lock that guards a unit's block: its direct slot's, or its own.
UnitLock& lock_of(LogicalUnitBlock* block) {
  const int slot = slot_of_unit(block->unit);
  return slot < kDirectSlots ? slots[slot].lock : block->lock;
}

void unlock_block(LogicalUnitBlock* block) {
  if (slot_of_unit(block->unit) >= kDirectSlots) forget_held(block);
  unlock_unit_lock(lock_of(block));
}

// Puts back the modes a statement changed for itself.
[[gnu::noinline]] void restore_overridden_modes(LogicalUnitBlock* block) {
  const std::uint8_t overrides = block->modes.overrides;
  if (overrides & override_bit::kBlank) block->modes.blank = block->modes.saved_blank;
  if (overrides & override_bit::kDecimal) block->modes.decimal = block->modes.saved_decimal;
  if (overrides & override_bit::kDelim) block->modes.delimiter = block->modes.saved_delimiter;
  if (overrides & override_bit::kPad) block->modes.pad = block->modes.saved_pad;
  if (overrides & override_bit::kRound) block->modes.round = block->modes.saved_round;
  if (overrides & override_bit::kSign) block->modes.sign = block->modes.saved_sign;
  block->modes.overrides = 0;
}

// A statement of the kind takes the block. A statement of any other kind
// than a formatted write may change what a unit ready for list output stands
// for (for_wseq_lis.cpp), so the mark goes with it.
void take_for_statement(LogicalUnitBlock* block, int kind) {
  block->statement_kind = static_cast<std::uint8_t>(kind);
  if (kind != statement_kind::kFormattedWrite) block->list_write_ready = false;
}

// Links the block taken with its statement (which may be null) and clears
// the ties of the statement before.
void link_statement(LogicalUnitBlock* block, std::int32_t unit, int kind, IoStatement* statement) {
  block->statement = statement;
  if (statement != nullptr) {
    statement->unit = block;
    statement->unit_number = unit;
  }
  take_for_statement(block, kind);
  block->handling = 0;
  block->message_variable = nullptr;
  block->message_variable_length = 0;
}

StatusCode internal_check(int line) {
  emit_message(msg::kInternalCheck, 2, "for_lub_mgt.cpp", line);
  return msg::kInternalCheck;
}

// ---- acquire ------------------------------------------------------------------

StatusCode acquire_internal(LogicalUnitBlock** out) {
  LogicalUnitBlock* block = create_unit_block(kInternalUnit);
  if (block == nullptr) return msg::kNoMemory;
  attach_formatted_state(block);
  block->next = internal_blocks;
  internal_blocks = block;
  *out = block;
  return kSuccess;
}

// Out of line, as the per-record path of a hashed unit does not need it.
[[gnu::noinline]] StatusCode acquire_direct(std::int32_t unit, LogicalUnitBlock** out) {
  UnitSlot& slot = slots[unit + 5];
  const StatusCode locked = lock_quickly(slot.lock);
  if (locked != kSuccess) return locked;
  LogicalUnitBlock* block = slot.block;
  if (block != nullptr) {
    block->existing = true;
  } else {
    block = create_unit_block(unit);
    if (block == nullptr) {
      unlock_quickly(slot.lock);
      return msg::kNoMemory;
    }
    store(slot.block, block);
  }
  *out = block;
  return kSuccess;
}

// Takes a hashed block's own lock, the caller holding the block's bucket.
// Every taker of a hashed block's lock holds its bucket (acquire, the walk
// of next_unit, free), so while we do nobody else can be taking it; the one
// change that can come under us is its holder letting it go. A free lock is
// therefore taken with plain stores after an acquiring load, and the
// bucket's exchange stays the only atomic exchange of the acquire: on the
// per-record path each exchange costs a drain of the store buffer.
inline bool take_free_block_lock(UnitLock& lock, std::int32_t self) {
  if (lock.busy.load(std::memory_order_acquire) != 0 || lock.mutex != nullptr) return false;
  lock.busy.store(1, std::memory_order_relaxed);
  record_owner(lock, self);
  return true;
}

inline StatusCode take_block_lock(UnitLock& lock, std::int32_t self) {
  return take_free_block_lock(lock, self) ? kSuccess : try_quickly(lock);
}

// One pass of acquire_hashed: locks the bucket, finds the unit's block in the
// chain (entering a new one in its sorted place) and tries its lock without
// waiting, then lets the bucket go. *block_held tells that the block's lock
// was held by another thread, which the caller may wait for.
[[gnu::always_inline]] inline StatusCode try_hashed(std::int32_t unit, UnitSlot& bucket,
                                                    LogicalUnitBlock** out, bool* block_held) {
  *block_held = false;
  const std::int32_t self = calling_thread();
  const StatusCode bucket_locked = lock_quickly(bucket.lock, self);
  if (bucket_locked != kSuccess) return bucket_locked;
  LogicalUnitBlock** link = &bucket.block;
  while (*link != nullptr && (*link)->unit < unit) link = &(*link)->next;
  LogicalUnitBlock* block = *link;
  bool existing = true;
  if (block == nullptr || block->unit != unit) {
    block = create_unit_block(unit);
    if (block == nullptr) {
      unlock_quickly(bucket.lock);
      return msg::kNoMemory;
    }
    block->next = *link;
    store(*link, block);
    existing = false;
  }
  const StatusCode locked = take_block_lock(block->lock, self);
  unlock_quickly(bucket.lock);
  if (locked != kSuccess) {
    *block_held = locked == msg::kContention;
    return locked;
  }
  block->existing = existing;
  remember_held(block);
  *out = block;
  return kSuccess;
}

// In Threaded mode a held block is waited for with the bucket let go, so that
// the holder can still take the bucket to free its block.
[[gnu::noinline]] StatusCode wait_for_hashed(std::int32_t unit, UnitSlot& bucket,
                                             LogicalUnitBlock** out) {
  for (std::uint32_t failures = 1;; ++failures) {
    if (reentrancy_mode() < reentrancy::kThreaded) return contention_below_threaded();
    if (failures >= kLockAttempts) return msg::kContention;
    back_off_after(failures);
    bool block_held;
    const StatusCode status = try_hashed(unit, bucket, out, &block_held);
    if (!block_held) return status;
  }
}

// Locks a hashed block found under its bucket's lock.
StatusCode acquire_hashed(std::int32_t unit, int slot, LogicalUnitBlock** out) {
  UnitSlot& bucket = slots[slot];
  bool block_held;
  const StatusCode status = try_hashed(unit, bucket, out, &block_held);
  return block_held ? wait_for_hashed(unit, bucket, out) : status;
}

// Whether prepare_unit has anything to do for the block: a record left
// pending on its file by a formatted unit, or a console unit that serves
// both directions. Without either it changes nothing, whatever the kind.
bool needs_preparation(const LogicalUnitBlock& block) {
  return (block.formatted_form && block.shared != nullptr && block.shared->pending) ||
         block.bidirectional_console;
}

// What a statement of this kind does to a record left pending on the file.
enum class PendingAction { Complete, Leave, Invalid };

PendingAction pending_action(int kind, bool pending_on_this_unit) {
  using namespace statement_kind;
  switch (kind) {
    case kUnformattedRead:
    case kFormattedRead:
    case kUnformattedWrite:
    case kOpen:
    case kClose:
    case kPause:
    // The kinds of statements outside this run-time, as the table's rules give them.
    case 3:
    case 10:
    case 11:
    case 12:
    case 16:
    case 25:
    case 26:
    case 27:
    case 30:
    case 31:
    case 36:
    case 37:
    case 38:
    case 39:
    case 40:
    case 41:
    case 43: return PendingAction::Complete;
    case kFormattedWrite:
      return pending_on_this_unit ? PendingAction::Leave : PendingAction::Complete;
    case kInspect:
    case kFree:
    case 14:
    case 29:
    case 32:
    case 33:
    case 35:
    case 42: return PendingAction::Leave;
    default: return PendingAction::Invalid;
  }
}

// The text framing above this layer says how a record left pending is
// ended; it sets this before main (see set_pending_record_end).
std::atomic<PendingRecordEnd> pending_record_end{nullptr};

// Ends the record another statement left unfinished on the pending unit.
void complete_pending_record(SharedFileEntry* entry) {
  LogicalUnitBlock* pending = entry->pending_unit;
  entry->pending = false;
  entry->pending_unit = nullptr;
  if (pending == nullptr || pending->buffer.start == nullptr) return;
  const PendingRecordEnd end = pending_record_end.load(std::memory_order_relaxed);
  if (end != nullptr) end(pending);
}

}  // namespace

void set_pending_record_end(PendingRecordEnd end) {
  pending_record_end.store(end, std::memory_order_relaxed);
}

// ---- the table ------------------------------------------------------------------

// Out of line: a block is made once per unit, and its whole initialisation
// would otherwise sit in the middle of the per-record code.
// The block comes from the run-time's heap, aligned as its type asks (it
// must not straddle a page).
[[gnu::noinline]] LogicalUnitBlock* create_unit_block(std::int32_t unit) {
  void* room = allocate_aligned(sizeof(LogicalUnitBlock), alignof(LogicalUnitBlock));
  if (room == nullptr) return nullptr;
  auto* block = new (room) LogicalUnitBlock();
  block->unit = unit;
  return block;
}

void discard_unit_block(LogicalUnitBlock* block) {
  if (block == nullptr) return;
  discard_mutex(mutex_of(block->lock));
  block->~LogicalUnitBlock();
  release_aligned(block);
}

// A unit made or connected while the run is ending on another thread would
// escape the ending's walk: the caller waits for the end instead.
void mark_units_in_use() {
  if (exit_begun_elsewhere()) stand_aside_for_exit();
  units_in_use.store(true, std::memory_order_relaxed);
}

bool take_units_in_use() { return units_in_use.exchange(false); }

namespace {

// Internal-file statements take a block of their own, outside the table.
[[gnu::noinline]] StatusCode acquire_internal_unit(int recorded_kind, IoStatement* statement,
                                                   LogicalUnitBlock** block) {
  LogicalUnitBlock* found = nullptr;
  const StatusCode status = acquire_internal(&found);
  if (status != kSuccess) return status;
  found->statement = statement;
  take_for_statement(found, recorded_kind);
  if (statement != nullptr) {
    statement->unit = found;
    statement->unit_number = kInternalUnit;
  }
  *block = found;
  return kSuccess;
}

}  // namespace

namespace {

// The general way of acquire_unit: every unit number, every kind, a block
// made on first use, locks waited for, a unit prepared for the statement.
[[gnu::noinline]] StatusCode acquire_unit_generally(std::int32_t unit, int kind,
                                                    IoStatement* statement,
                                                    LogicalUnitBlock** block) {
  *block = nullptr;
  const int slot = slot_of_unit(unit);
  if (slot < 0) return msg::kInvalidUnit;
  if (kind == statement_kind::kOpenAsynchronous && reentrancy_mode() < reentrancy::kThreaded) {
    set_reentrancy_mode(reentrancy::kThreaded);
  }
  const int recorded_kind =
      kind == statement_kind::kOpenAsynchronous ? statement_kind::kOpen : kind;

  if (unit == kInternalUnit) return acquire_internal_unit(recorded_kind, statement, block);
  LogicalUnitBlock* found = nullptr;
  StatusCode status =
      slot < kDirectSlots ? acquire_direct(unit, &found) : acquire_hashed(unit, slot, &found);
  if (status != kSuccess) return status;
  // The mark that units have been used is set when a block enters the table
  // (and by every connection). A block found in the table came with the mark
  // already set, so marking again would change nothing yet cost every record
  // of a table one more page of the unit table.
  if (!found->existing) mark_units_in_use();

  link_statement(found, unit, recorded_kind, statement);
  // Most statements find nothing to prepare: no record left pending on the
  // file and no console that serves both directions. A unit that has is no
  // longer what its list-output mark stands for.
  if (found->existing && needs_preparation(*found)) {
    found->list_write_ready = false;
    status = prepare_unit(found, recorded_kind);
    if (status != kSuccess) {
      release_unit(unit);
      return status;
    }
  }
  *block = found;
  return kSuccess;
}

// Takes a lock that is free and has no mutex (take_uncontended's case);
// false with nothing changed otherwise.
inline bool take_free_lock(UnitLock& lock, std::int32_t self) {
  bool busy_taken;
  if (take_uncontended(lock, &busy_taken, self)) return true;
  // A mutex was made: the lock is not taken this way.
  if (busy_taken) lock.busy.store(0, std::memory_order_release);
  return false;
}

// unlock_quickly for a lock take_free_lock or take_free_block_lock took:
// nobody makes a mutex for a lock without its busy flag, so it still has
// none to give back.
inline void release_free_lock(UnitLock& lock) {
#ifdef OUTFIELD_CHECK_INVARIANTS
  if (lock.mutex != nullptr) std::abort();
#endif
  store(lock.held, 0);
  store(lock.owner, -1);
  lock.busy.store(0, std::memory_order_release);
}

// The common statement: a unit of the table whose block exists, every lock
// free at the first try, nothing to prepare, a thread that has asked for its
// id before. Returns the locked block, or nullptr with nothing changed in
// every other case, which acquire_unit_generally then takes from the start.
// The steps are the general way's for this case; they call nothing, so that
// a record saves no registers for them.
[[gnu::always_inline]] inline LogicalUnitBlock* take_existing_unit(std::int32_t unit, int kind) {
  const std::int32_t self = calling_thread_id;
  if (self == 0 || kind == statement_kind::kOpenAsynchronous || unit <= kInternalUnit ||
      unit > kHighestUnit) {
    return nullptr;
  }
  LogicalUnitBlock* block;
  if (unit <= kHighestDirectUnit) {
    UnitSlot& slot = slots[unit + 5];
    if (!take_free_lock(slot.lock, self)) return nullptr;
    block = slot.block;
    if (block == nullptr || needs_preparation(*block)) {
      release_free_lock(slot.lock);
      return nullptr;
    }
  } else {
    UnitSlot& bucket = slots[bucket_of_unit(unit)];
    if (!take_free_lock(bucket.lock, self)) return nullptr;
    block = bucket.block;
    while (block != nullptr && block->unit < unit) block = block->next;
    // Under the bucket, nobody else can be taking the block's lock.
    if (block == nullptr || block->unit != unit || !take_free_block_lock(block->lock, self)) {
      release_free_lock(bucket.lock);
      return nullptr;
    }
    release_free_lock(bucket.lock);
    if (needs_preparation(*block)) {
      release_free_lock(block->lock);
      return nullptr;
    }
    remember_held(block);
  }
  block->existing = true;
  return block;
}

}  // namespace

// Not hot, unlike the functions every record of a table passes through (the
// list writer, the record framing, the channel; see begin_list_write): in the
// optimised program a record takes its unit through the list writer's
// start_list_write, into which the common acquire is compiled, so this copy
// serves the other statements and stays out of the record's pages.
StatusCode acquire_unit(std::int32_t unit, int kind, IoStatement* statement,
                        LogicalUnitBlock** block) {
  LogicalUnitBlock* found = take_existing_unit(unit, kind);
  if (found == nullptr) [[unlikely]]
    return acquire_unit_generally(unit, kind, statement, block);
  link_statement(found, unit, kind, statement);
  *block = found;
  return kSuccess;
}

namespace {

// Ends the statement on a block the calling thread holds under lock, the
// statement no longer pointing at the block.
inline void let_go_of_block(LogicalUnitBlock* block, UnitLock& lock, bool direct) {
  block->statement = nullptr;
  if (block->modes.overrides != 0) restore_overridden_modes(block);
  if (!direct) forget_held(block);
  unlock_quickly(lock);
}

// The same for a statement that may still point at it.
inline void release_block(LogicalUnitBlock* block, UnitLock& lock, bool direct) {
  if (block->statement != nullptr && block->statement->unit == block) {
    block->statement->unit = nullptr;
  }
  let_go_of_block(block, lock, direct);
}

}  // namespace

// Kept out of release_held_unit, which needs it only for numbers outside the
// table's direct slots and chains.
[[gnu::noinline]] StatusCode release_unit(std::int32_t unit) {
  if (unit == kInternalUnit) {
    LogicalUnitBlock* block = internal_blocks;
    if (block == nullptr) return kSuccess;
    internal_blocks = block->next;
    if (block->statement != nullptr && block->statement->unit == block) {
      block->statement->unit = nullptr;
    }
    discard_unit_block(block);
    return kSuccess;
  }
  if (unit < kInternalUnit || unit > kHighestUnit) return kSuccess;
  if (unit <= kHighestDirectUnit) {
    UnitSlot& slot = slots[unit + 5];
    if (!held_by_calling_thread(slot.lock) || slot.block == nullptr) return kSuccess;
    release_block(slot.block, slot.lock, true);
    return kSuccess;
  }
  LogicalUnitBlock* block = held_hashed_block(unit);
  if (block == nullptr) block = find_in_chain(slots[slot_of_unit(unit)], unit);
  if (block == nullptr || !held_by_calling_thread(block->lock)) return kSuccess;
  release_block(block, block->lock, false);
  return kSuccess;
}

[[gnu::hot]] StatusCode release_held_unit(LogicalUnitBlock* block) {
  const std::int32_t unit = block->unit;
  if (unit <= kInternalUnit || unit > kHighestUnit) return release_unit(unit);
  const bool direct = unit <= kHighestDirectUnit;
  UnitLock& lock = direct ? slots[unit + 5].lock : block->lock;
  // The caller took the block and holds it, and its statement no longer
  // points at it: asked again, either would only cost the record another
  // look at the thread's data or the statement.
#ifdef OUTFIELD_CHECK_INVARIANTS
  if (!held_by_calling_thread(lock)) {
    std::fprintf(stderr, "unit %d is released by a thread that does not hold it\n", unit);
    std::abort();
  }
  if (block->statement != nullptr && block->statement->unit == block) {
    std::fprintf(stderr, "unit %d is released with its statement still linked\n", unit);
    std::abort();
  }
#endif
  let_go_of_block(block, lock, direct);
  return kSuccess;
}

StatusCode free_unit(std::int32_t unit) {
  if (unit == kInternalUnit) return release_unit(unit);
  LogicalUnitBlock* block = nullptr;
  const StatusCode status = acquire_unit(unit, statement_kind::kFree, nullptr, &block);
  if (status == msg::kRecursiveIo) {
    block = block_held_by_caller(unit);
  } else if (status != kSuccess) {
    return status;
  }
  if (block == nullptr) return internal_check(__LINE__);
  if (block->statement != nullptr && block->statement->unit == block) {
    block->statement->unit = nullptr;
  }
  // Asynchronous transfers are not part of this run-time, so no block is
  // ever handed to a transfer still in progress.
  const int slot = slot_of_unit(unit);
  if (slot < kDirectSlots) {
    UnitSlot& direct = slots[slot];
    if (static_block_of_slot[slot] == block) {
      reset_static_block(block);
    } else {
      store(direct.block, nullptr);
      discard_unit_block(block);
    }
    unlock_unit_lock(direct.lock);
    return kSuccess;
  }
  UnitSlot& bucket = slots[slot];
  const StatusCode locked = lock_unit_lock(bucket.lock);
  if (locked != kSuccess) {
    unlock_block(block);
    return locked;
  }
  LogicalUnitBlock** link = &bucket.block;
  while (*link != nullptr && *link != block) link = &(*link)->next;
  if (*link != nullptr) store(*link, block->next);
  unlock_unit_lock(bucket.lock);
  // Nobody can reach the block any more: it left the chain while held.
  forget_held(block);
  discard_unit_block(block);
  return kSuccess;
}

StatusCode next_unit(std::int32_t* cursor, int kind, LogicalUnitBlock** block) {
  *block = nullptr;
  std::int32_t position = *cursor;
  // Direct slots -4 to 99.
  if (position < kDirectSlots) {
    for (int slot = position < 1 ? 1 : position + 1; slot < kDirectSlots; ++slot) {
      UnitSlot& direct = slots[slot];
      if (load(direct.block) == nullptr) continue;
      *cursor = slot;
      const StatusCode locked = lock_unit_lock(direct.lock);
      if (locked != kSuccess) return locked;
      LogicalUnitBlock* found = direct.block;
      if (found == nullptr) {  // freed while we waited
        unlock_unit_lock(direct.lock);
        continue;
      }
      take_for_statement(found, kind);
      const StatusCode prepared = prepare_unit(found, kind);
      if (prepared != kSuccess) {
        unlock_unit_lock(direct.lock);
        return prepared;
      }
      *block = found;
      return kSuccess;
    }
  }
  // The buckets, each chain in ascending order; a cursor of unit + 5 resumes
  // after that unit in its own bucket.
  int bucket_index = kDirectSlots;
  std::int64_t after = INT64_MIN;
  if (position >= kDirectSlots) {
    bucket_index = kDirectSlots + position % kHashBuckets;
    after = static_cast<std::int64_t>(position) - 5;
  }
  for (; bucket_index < kUnitSlots; ++bucket_index, after = INT64_MIN) {
    UnitSlot& bucket = slots[bucket_index];
    if (load(bucket.block) == nullptr) continue;
    for (std::uint32_t failures = 0;;) {
      // A bucket is held only while its chain changes; one that cannot be had
      // belongs to a thread stopped in the middle of that, and is passed over.
      if (lock_unit_lock(bucket.lock) != kSuccess) break;
      LogicalUnitBlock* found = bucket.block;
      while (found != nullptr && found->unit <= after) found = found->next;
      if (found == nullptr) {
        unlock_unit_lock(bucket.lock);
        break;
      }
      *cursor = found->unit + 5;
      const StatusCode locked = try_unit_lock(found->lock);
      unlock_unit_lock(bucket.lock);
      if (locked == kSuccess) {
        remember_held(found);
        take_for_statement(found, kind);
        const StatusCode prepared = prepare_unit(found, kind);
        if (prepared != kSuccess) {
          unlock_block(found);
          return prepared;
        }
        *block = found;
        return kSuccess;
      }
      if (locked != msg::kContention || reentrancy_mode() < reentrancy::kThreaded) return locked;
      if (++failures >= kLockAttempts) return msg::kContention;
      back_off_after(failures);
    }
  }
  *cursor = -1;
  return kSuccess;
}

StatusCode prepare_unit(LogicalUnitBlock* block, int kind) {
  SharedFileEntry* entry = block->shared;
  if (block->formatted_form && entry != nullptr && entry->pending) {
    switch (pending_action(kind, entry->pending_unit == block)) {
      case PendingAction::Complete: complete_pending_record(entry); break;
      case PendingAction::Leave: break;
      case PendingAction::Invalid: return internal_check(__LINE__);
    }
  }
  if (block->bidirectional_console) {
    using namespace statement_kind;
    switch (kind) {
      case kUnformattedRead:
      case kFormattedRead:
      case kInspect:
      case 3:  // a kind of a statement outside this run-time
        block->handle = platform::standard_handle(platform::StdStream::Input);
        block->device_kind = device_kind::kConsoleInput;
        // The reader seeks only where the handle it reads can: the
        // connection's answer was for the standard output.
        block->channel.seekable = platform::file_kind(block->handle) == platform::FileKind::Disk;
        break;
      case kUnformattedWrite:
      case kFormattedWrite:
      case kFree:
      case kPause:
      case 12:
      case 36:
      case 40:  // kinds of statements outside this run-time
        block->handle = platform::standard_handle(platform::StdStream::Output);
        block->device_kind = device_kind::kConsoleOutput;
        block->channel.seekable = platform::file_kind(block->handle) == platform::FileKind::Disk;
        break;
      case kOpen: block->bidirectional_console = false; break;
      case kClose:
      case 14:  // a kind of a statement outside this run-time
        break;
      default: return internal_check(__LINE__);
    }
  }
  return kSuccess;
}

void create_preconnected_units() {
  for (std::size_t i = 0; i < std::size(kPreconnectedUnits); ++i) {
    const std::int32_t unit = kPreconnectedUnits[i];
    LogicalUnitBlock* block = &preconnected[i];
    const int slot = unit + 5;
    if (block->connected) continue;
    LogicalUnitBlock* occupant = slots[slot].block;
    if (occupant != nullptr && occupant != block) {
      if (occupant->connected) continue;
      discard_unit_block(occupant);
    }
    block->unit = unit;
    reset_static_block(block);
    if (unit >= 0) {
      char name[16];
      std::snprintf(name, sizeof name, "FORT%d", unit);
      if (platform::get_env(name) != nullptr) block->preconnect = PreconnectState::Named;
    }
    static_block_of_slot[slot] = block;
    store(slots[slot].block, block);
  }
}

LogicalUnitBlock* preconnected_block(std::int32_t unit) {
  const int slot = slot_of_unit(unit);
  if (slot < 0 || slot >= kDirectSlots) return nullptr;
  return static_block_of_slot[slot];
}

}  // namespace outfield
