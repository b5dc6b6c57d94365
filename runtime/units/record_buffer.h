// A unit's record buffer and the only code that moves its addresses: the
// storage (taken, moved and given back from the run-time's heap, memory.h,
// so that tests can make it fail and every address follows a move), and the
// steps of output (begin a record, room, hold, written out) and of input
// (receive, compact, frame a record's data, give back). The framing code
// writes and reads the bytes; where a record starts, ends and is held is
// decided here.
//
// Output: [start, held_end) is held output (finished records of a buffered
// unit, not yet written), then the record being built up to `current`, with
// room up to record_limit.
// Input: [start, input_end) holds bytes read from the file; the last
// read_ahead of them are unread. The record data served to the items is
// [record_data_start, record_data_end), with `current` as the item cursor.
//
// A build with OUTFIELD_CHECK_INVARIANTS (the sanitizer build) checks the
// addresses after every step and aborts on the first that breaks them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace outfield {

struct RecordBuffer {
  char* start = nullptr;         // null when there is no buffer
  char* current = nullptr;       // next byte of the record being built or read
  char* held_end = nullptr;      // end of held output; null when none held
  char* record_limit = nullptr;  // end of room for the current record (begin_record)
  // The furthest byte written in the record, when the writer moved back
  // inside it; null or at most `current` otherwise.
  char* high_water = nullptr;
  char* input_end = nullptr;  // end of the valid input bytes
  char* record_data_start = nullptr;
  char* record_data_end = nullptr;
  std::uint32_t capacity = 0;
  std::uint32_t record_room = 0;  // the room of one record
  std::uint32_t read_ahead = 0;   // unread bytes before input_end

  char* end() const { return start + capacity; }

  // ---- output ----
  bool holds_output() const { return held_end != nullptr; }
  // The record under construction starts after the held output.
  char* record_start() const { return held_end != nullptr ? held_end : start; }
  // Bytes from the current position to the end of the storage.
  std::ptrdiff_t room_to_end() const { return end() - current; }
  // Begins a record after the held output: its data from `data_from`
  // bytes into it (what frames it goes before), its room up to `room_to`.
  void begin_record(std::ptrdiff_t data_from, std::ptrdiff_t room_to) {
    char* record = record_start();
    current = record + data_from;
    record_limit = record + room_to;
    check();
  }
  // The finished records up to `until` stay in the buffer, unwritten.
  void hold(char* until) {
    held_end = until;
    check();
  }
  // Everything held or built has gone to the file: the buffer is empty.
  // The record limit stays: it means something only from begin_record to
  // the record's end, and the next record's begin sets it.
  void written_out() {
    held_end = nullptr;
    check();
  }

  // ---- input ----
  bool holds_read_ahead() const { return read_ahead != 0; }
  char* next_unread() const { return input_end - read_ahead; }
  void set_next_unread(char* next) {
    read_ahead = static_cast<std::uint32_t>(input_end - next);
    check();
  }
  // Room for a read behind the bytes already there.
  std::size_t input_room() const { return static_cast<std::size_t>(end() - input_end); }
  // A read put `count` more bytes at input_end.
  void received(std::size_t count) {
    input_end += count;
    read_ahead += static_cast<std::uint32_t>(count);
    check();
  }
  // The unread bytes move to the start; record addresses are stale after it
  // and point at the start. Returns how many bytes were dropped in front.
  std::size_t compact();
  // Nothing is kept: no input, no record data.
  void empty_input() {
    input_end = start;
    read_ahead = 0;
    current = record_data_start = record_data_end = start;
    check();
  }
  // The record data the items take next.
  void serve(char* data, std::size_t length) {
    record_data_start = current = data;
    record_data_end = data + length;
    check();
  }
  // The unread input is given back to the file (the caller moved the file's
  // pointer): the buffer is empty for either direction.
  void give_back() {
    read_ahead = 0;
    current = record_limit = input_end = start;
    check();
  }

#ifdef OUTFIELD_CHECK_INVARIANTS
  void check() const;
#else
  void check() const {}
#endif
};

// The bytes a record buffer keeps past a record's room for what ends the
// record (a variable record's trailing length, or CR LF), so that a record
// that fills its room can still be ended without moving the buffer.
inline constexpr std::uint32_t kRecordFramingRoom = 4;

// Takes buffer.capacity bytes and sets the positions for an empty buffer,
// with room for one record of buffer.record_room bytes. false when memory
// runs out (the buffer stays without storage).
bool allocate_buffer_storage(RecordBuffer& buffer);

// Moves the storage to `capacity` bytes (at least the current capacity),
// keeping its bytes; every address into it follows. false when memory runs
// out (nothing changes then).
bool grow_buffer_storage(RecordBuffer& buffer, std::uint32_t capacity);

// Widens the current record's room by `growth` bytes, moving the storage to
// a larger block when the capacity falls short (every address follows); a
// text record's new room is blank. false when memory runs out or the
// capacity would pass 4 GiB (nothing changes then).
bool widen_record(RecordBuffer& buffer, std::uint32_t growth, bool text);

// Gives the storage back and clears every address into it; the sizes stay.
void release_buffer_storage(RecordBuffer& buffer);

}  // namespace outfield
