// The descriptor of an allocatable array, the flag words of ALLOCATE and
// DEALLOCATE, and the subscript check compiled code runs before each access.
#pragma once

#include <cstdint>

namespace outfield {

inline constexpr int kMaxArrayRank = 7;

struct ArrayDimension {
  std::intptr_t extent = 0;  // 0 or more
  std::intptr_t stride = 0;  // in bytes
  std::intptr_t lower_bound = 0;
};

// One per allocatable array, zeroed until the first ALLOCATE. Element
// (i, j, ...) lies at base + offset + i * stride 1 + j * stride 2 + ...
struct ArrayDescriptor {
  void* base = nullptr;  // kZeroSizeMarker for an array without elements
  std::intptr_t element_length = 0;
  std::intptr_t offset = 0;  // -(sum of lower bound * stride)
  std::uint32_t flags = 0;   // descriptor_flag
  std::int32_t rank = 0;
  std::intptr_t reserved = 0;
  ArrayDimension dimension[kMaxArrayRank] = {};
};

namespace descriptor_flag {
inline constexpr std::uint32_t kAllocated = 0x1;
inline constexpr std::uint32_t kNotReleasable = 0x2;  // DEALLOCATE gives 173
// What compiled code stores after a successful ALLOCATE.
inline constexpr std::uint32_t kAfterAllocate = 0x5;
}  // namespace descriptor_flag

// The flag word passed to the allocation services.
namespace allocation_flag {
inline constexpr std::uint32_t kStatusVariable = 0x1;       // failures returned, not reported
inline constexpr std::uint32_t kDescriptorAllocated = 0x2;  // DEALLOCATE: descriptor bit 0
inline constexpr std::uint32_t kNotReleasable = 0x4;        // DEALLOCATE: descriptor bit 1
inline constexpr std::uint32_t kSizeOverflow = 0x10;
inline constexpr std::uint32_t kAlternativePool = 0x40;
inline constexpr int kAlignmentShift = 16;  // bits 16 to 19: log2 of the alignment
inline constexpr std::uint32_t kAlignmentMask = 0xF0000;
// 8-byte alignment, what compiled code passes for ALLOCATE and DEALLOCATE.
inline constexpr std::uint32_t kDefault = 0x30000;
}  // namespace allocation_flag

// The storage of an array without elements; never handed to the heap.
inline void* const kZeroSizeMarker = reinterpret_cast<void*>(std::uintptr_t{256});

// Codes of compiled checks: the top 6 bits select the severity class.
namespace diagnostic_code {
inline constexpr std::uint32_t kSubscriptAboveUpper = 0x10100002;
inline constexpr std::uint32_t kSubscriptBelowLower = 0x10100003;
// Codes from here on are not shown.
inline constexpr std::uint32_t kFirstSilent = 0x24000000;
}  // namespace diagnostic_code

// Address of element (i, j) of a rank-2 array. Computed on integers, so the
// zero-size marker's negative offset does not form an invalid pointer.
inline void* element_address(const ArrayDescriptor& array, std::intptr_t i, std::intptr_t j) {
  return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(array.base) +
                                 static_cast<std::uintptr_t>(array.offset) +
                                 static_cast<std::uintptr_t>(i * array.dimension[0].stride) +
                                 static_cast<std::uintptr_t>(j * array.dimension[1].stride));
}

// Reports a subscript outside lower bound .. lower bound + extent - 1 as
// the Severe preformatted diagnostic and ends the run.
[[noreturn, gnu::cold, gnu::noinline]] void report_subscript_out_of_range(
    std::intptr_t value, const ArrayDimension& dimension, int position, const char* array_name);

// The check before an element access. `position` is the subscript's place
// (1 for the first). A passing check is one compare and one branch: the
// distance from the lower bound, taken unsigned, is below the extent.
inline void check_subscript(std::intptr_t value, const ArrayDimension& dimension, int position,
                            const char* array_name) {
  if (static_cast<std::uintptr_t>(value) - static_cast<std::uintptr_t>(dimension.lower_bound) >=
      static_cast<std::uintptr_t>(dimension.extent)) [[unlikely]] {
    report_subscript_out_of_range(value, dimension, position, array_name);
  }
}

}  // namespace outfield
