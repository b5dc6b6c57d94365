// ALLOCATE and DEALLOCATE of allocatable arrays and pointer targets, and the
// overflow-checked size product that precedes an ALLOCATE.
#include "runtime/arrays.h"

#include <cstdarg>

#include "runtime/diagnostics/catalog.h"
#include "runtime/diagnostics/memory.h"
#include "runtime/diagnostics/message.h"
#include "runtime/io_api.h"

namespace outfield {

namespace {

// A failure goes back to a statement with a status variable; otherwise it is
// reported, and as every one of them is Severe the run ends there.
StatusCode fail(StatusCode status, std::uint32_t flags) {
  if ((flags & allocation_flag::kStatusVariable) == 0) emit_message(status, 0);
  return status;
}

std::size_t alignment_of(std::uint32_t flags) {
  unsigned exponent = (flags & allocation_flag::kAlignmentMask) >> allocation_flag::kAlignmentShift;
  return exponent < 3 ? 8 : std::size_t{1} << exponent;
}

// The alternative pool of bit 6 is served by the same storage as the
// ordinary one, so ALLOCATE and DEALLOCATE stay paired whatever the bit says.
StatusCode allocate(std::size_t size, void** base, std::uint32_t flags, bool test_allocated) {
  if (test_allocated && *base != nullptr) return fail(msg::kAlreadyAllocated, flags);
  if ((flags & allocation_flag::kSizeOverflow) != 0) return fail(msg::kArraySizeOverflow, flags);
  if (size == 0) {
    *base = kZeroSizeMarker;
    return kSuccess;
  }
  void* block = allocate_aligned(size, alignment_of(flags));
  if (block == nullptr) return fail(msg::kNoMemory, flags);
  *base = block;
  return kSuccess;
}

StatusCode deallocate(void* base, std::uint32_t flags, bool test_allocated) {
  if ((flags & allocation_flag::kNotReleasable) != 0) return fail(msg::kCannotDeallocate, flags);
  if (test_allocated && base == nullptr) return fail(msg::kNotAllocated, flags);
  if (base == kZeroSizeMarker) return kSuccess;
  release_aligned(base);
  return kSuccess;
}

}  // namespace

int check_size_product(std::uint32_t* size, int count, ...) {
  va_list factors;
  va_start(factors, count);
  std::uint64_t product = count > 0 ? 1 : 0;
  bool overflow = false;
  for (int i = 0; i < count && !overflow; ++i) {
    product *= va_arg(factors, std::uint32_t);
    overflow = product > UINT32_MAX;
  }
  va_end(factors);
  if (overflow) return 1;
  *size = static_cast<std::uint32_t>(product);
  return 0;
}

int check_size_product_64(std::uint64_t* size, int count, ...) {
  va_list factors;
  va_start(factors, count);
  std::uint64_t product = count > 0 ? 1 : 0;
  bool overflow = false;
  for (int i = 0; i < count && !overflow; ++i) {
    overflow = __builtin_mul_overflow(product, va_arg(factors, std::uint64_t), &product);
  }
  va_end(factors);
  if (overflow) return 1;
  *size = product;
  return 0;
}

StatusCode allocate_array(std::size_t size, void** base, std::uint32_t flags) {
  return allocate(size, base, flags, true);
}

StatusCode allocate_target(std::size_t size, void** base, std::uint32_t flags) {
  return allocate(size, base, flags, false);
}

StatusCode deallocate_array(void* base, std::uint32_t flags) {
  return deallocate(base, flags, true);
}

StatusCode deallocate_target(void* base, std::uint32_t flags) {
  return deallocate(base, flags, false);
}

}  // namespace outfield
