// The statement entry points a compiled program calls: one function per
// statement or statement step. Everything else in runtime/ is internal: a
// caller sees a unit only through the IoStatement it zeroes (io_items.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/io_items.h"
#include "runtime/status.h"

namespace outfield {

// ---- start, mode, end ------------------------------------------------------
void runtime_startup();
int runtime_finish();
std::int32_t set_reentrancy_mode(std::int32_t mode);
[[noreturn]] void exit_with_status(int status);

// ---- command-line argument and internal free-form read ----------------------
// Copies argument `*index` into field (blank padded, cut at length).
void fetch_argument(const std::int32_t* index, char* field, std::int32_t* status,
                    std::int32_t length);
void fetch_argument_2(const std::int16_t* index, char* field, std::int16_t* status,
                      std::int32_t length);
// Free-form read from an internal file; the first call names the internal
// record and the first item.
StatusCode for_rint_lis(IoStatement* statement, std::uint32_t flags, const std::uint8_t* descriptor,
                        const CharacterArg* internal_file, const void* item);
StatusCode rint_lis_item(IoStatement* statement, const std::uint8_t* descriptor, const void* item);

// ---- OPEN and CLOSE ---------------------------------------------------------
// descriptors: 4-byte descriptors (value type, passing form, specifier code, 0),
// ended by one whose type is 1. values: one entry per integer value, two
// (length, then address) per character value.
StatusCode open_unit(IoStatement* statement, std::int32_t unit, std::uint32_t flags,
                     const std::uint8_t* descriptors, const std::intptr_t* values,
                     std::uint8_t option_byte);
StatusCode close_unit(IoStatement* statement, std::int32_t unit, std::uint32_t flags,
                      const std::uint8_t* descriptors, const std::intptr_t* values);

// ---- unformatted sequential READ -------------------------------------------
StatusCode begin_unformatted_read(IoStatement* statement, std::int32_t unit, std::uint32_t flags,
                                  const std::uint8_t* descriptor, const void* argument,
                                  std::uint32_t option_word);
StatusCode read_unformatted_item(IoStatement* statement, const std::uint8_t* descriptor,
                                 const void* argument);

// ---- list-directed WRITE ---------------------------------------------------
StatusCode begin_list_write(IoStatement* statement, std::int32_t unit, std::uint32_t flags,
                            const std::uint8_t* descriptor, const void* item,
                            std::uint32_t extension);
StatusCode list_write_item(IoStatement* statement, const std::uint8_t* descriptor,
                           const void* item);

// ---- dynamic arrays and compiled checks --------------------------------------
// The product of `count` factors, each passed as std::uint32_t: 0 with *size
// set, or 1 (size untouched) when a partial product needs more than 32 bits.
// A count of 0 gives size 0.
int check_size_product(std::uint32_t* size, int count, ...);
// The same with factors passed as std::uint64_t and a 64-bit limit.
int check_size_product_64(std::uint64_t* size, int count, ...);
// ALLOCATE and DEALLOCATE of an allocatable array; `base` is the descriptor's
// base-address field, `flags` the allocation_flag word. Without
// kStatusVariable a failure is reported and ends the run.
StatusCode allocate_array(std::size_t size, void** base, std::uint32_t flags);
StatusCode deallocate_array(void* base, std::uint32_t flags);
// The same for pointer targets, without the allocated / not-allocated tests.
StatusCode allocate_target(std::size_t size, void** base, std::uint32_t flags);
StatusCode deallocate_target(void* base, std::uint32_t flags);
// Formats a diagnostic of compiled code (printf rules, `count` insertions)
// and raises it as the catalog message of the code's severity class.
void emit_diagnostic(std::uint32_t code, const char* format, int count, ...)
    __attribute__((format(printf, 2, 4)));

// ---- PAUSE and STOP ----------------------------------------------------------
void for_pause(const char* code, std::int32_t length);
// Ends the run; returns only when the unit for its message record cannot be
// taken and the option word asks for errors back (bit 0).
StatusCode for_stop(const char* code, std::int32_t length, std::uint32_t options,
                    std::int32_t numeric_value, bool has_numeric_value);

}  // namespace outfield
