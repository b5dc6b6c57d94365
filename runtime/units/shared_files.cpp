// The shared-file table: entries by file name in 521 sorted chains.
#include "runtime/units/shared_files.h"

#include <cstring>
#include <new>

#include "runtime/diagnostics/catalog.h"
#include "runtime/diagnostics/memory.h"
#include "runtime/platform/platform.h"
#include "runtime/units/for_lub_mgt.h"

namespace outfield {

namespace {

// Keeps one counted entry per file name, so that units connected under the same name share its
// state. A name is hashed to a bucket and looked for in that bucket's chain, kept in ascending
// byte order so that a search stops at the first name not below it. Adding finds or links the
// entry and stores it in the block; removal follows that pointer back and frees the entry with its
// last unit. A bucket's lock is held while its chain is walked or changed.
struct SharedFileBucket {
  UnitLock lock;
  SharedFileEntry* head = nullptr;
};

SharedFileBucket buckets[kSharedFileBuckets];

bool same_name_ignoring_case(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  // Equal only when both names ended together: "CON" against "CONIN$" leaves the loop with no
  // mismatch but fails here.
  return *a == *b;
}

// Byte order of the names, as unsigned bytes.
int compare_names(const char* a, const char* b) { return std::strcmp(a, b); }

}  // namespace

int shared_file_bucket(const char* name) {
  // 32-bit FNV-1a over the name's bytes.
  std::uint32_t hash = 2166136261u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    // Bytes are read unsigned so that one above 127 is not sign-extended into the high bits; the
    // product wraps modulo 2^32.
    hash = (hash ^ *p) * 16777619u;
  }
  return static_cast<int>(hash % kSharedFileBuckets);
}

const char* shared_file_name(const LogicalUnitBlock& block) {
  const char* name = block.file_name != nullptr ? block.file_name : "";
  if (same_name_ignoring_case(name, "CON")) return "CONOUT$";
  if (same_name_ignoring_case(name, "CONIN$") &&
      platform::file_kind(block.handle) == platform::FileKind::Character) {
    return "CONOUT$";
  }
  return name;
}

StatusCode add_to_shared_file_table(LogicalUnitBlock* block) {
  const char* name = shared_file_name(*block);
  const int index = shared_file_bucket(name);
  SharedFileBucket& bucket = buckets[index];
  const StatusCode locked = lock_unit_lock(bucket.lock);
  if (locked != kSuccess) return locked;

  SharedFileEntry* previous = nullptr;
  SharedFileEntry* entry = bucket.head;
  int order = 1;
  // Stops at the match or at the insertion point: "B" in a chain of "A" and "C" stops at "C" with
  // previous at "A". At the chain's end order is no guide, so a null entry is tested as well.
  while (entry != nullptr && (order = compare_names(entry->name, name)) < 0) {
    previous = entry;
    entry = entry->next;
  }
  if (entry == nullptr || order != 0) {
    const std::size_t length = std::strlen(name);
    void* entry_room = nullptr;
    void* name_room = nullptr;
    // Both blocks are taken before the chain is touched, so a failure leaves the table as it was.
    if (get_memory(sizeof(SharedFileEntry), &entry_room) != kSuccess ||
        get_memory(length + 1, &name_room) != kSuccess) {
      release_memory(entry_room);
      unlock_unit_lock(bucket.lock);
      return msg::kNoMemory;
    }
    auto* created = new (entry_room) SharedFileEntry();
    char* copy = static_cast<char*>(name_room);
    std::memcpy(copy, name, length + 1);
    created->name = copy;
    created->bucket = index;
    created->previous = previous;
    created->next = entry;
    if (entry != nullptr) entry->previous = created;
    if (previous != nullptr) {
      previous->next = created;
    } else {
      bucket.head = created;
    }
    entry = created;
  }
  ++entry->references;
  block->shared = entry;
  unlock_unit_lock(bucket.lock);
  return kSuccess;
}

StatusCode remove_from_shared_file_table(LogicalUnitBlock* block) {
  SharedFileEntry* entry = block->shared;
  if (entry == nullptr) return kSuccess;
  // The entry carries its bucket index, so the unit's name is not hashed again.
  SharedFileBucket& bucket = buckets[entry->bucket];
  const StatusCode locked = lock_unit_lock(bucket.lock);
  if (locked != kSuccess) return locked;
  // The unit's unfinished record goes with the unit.
  if (entry->pending_unit == block) {
    // Other units may keep the entry alive, so it must not go on pointing at this block.
    entry->pending_unit = nullptr;
    entry->pending = false;
  }
  if (entry->last_line_unit == block) entry->last_line_unit = nullptr;
  if (--entry->references <= 0) {
    if (entry->previous != nullptr) {
      entry->previous->next = entry->next;
    } else {
      bucket.head = entry->next;
    }
    if (entry->next != nullptr) entry->next->previous = entry->previous;
    // The name is a block of its own and is reached through the entry, so it goes first.
    release_memory(entry->name);
    entry->~SharedFileEntry();
    release_memory(entry);
  }
  block->shared = nullptr;
  unlock_unit_lock(bucket.lock);
  return kSuccess;
}

SharedFileEntry* find_shared_file(const char* name) {
  SharedFileBucket& bucket = buckets[shared_file_bucket(name)];
  if (lock_unit_lock(bucket.lock) != kSuccess) return nullptr;
  SharedFileEntry* entry = bucket.head;
  while (entry != nullptr && compare_names(entry->name, name) < 0) entry = entry->next;
  if (entry != nullptr && compare_names(entry->name, name) != 0) entry = nullptr;
  unlock_unit_lock(bucket.lock);
  return entry;
}

}  // namespace outfield
