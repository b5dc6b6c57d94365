// The 32-bit walk's reading of a frame from the unwind table the compiler
// writes for every routine (.eh_frame, registered with GCC's unwinder at
// start-up): where the routine's caller stands at any instruction, also in a
// routine that keeps no frame pointer (a leaf, a library's).
#if defined(__i386__)

#include <cstdint>
#include <cstring>

#include "runtime/platform/platform_windows.h"

// GCC's unwinder finds the table entry of a code address among the
// registered tables (unwind-dw2-fde.h).
struct UnwindTableBases {
  void* text;
  void* data;
  void* function;
};
extern "C" const void* _Unwind_Find_FDE(void* pc, UnwindTableBases* bases);

namespace outfield::platform::windows {

namespace {

// Register numbers of the table on i386.
constexpr unsigned kStackPointer = 4, kFramePointer = 5, kReturnAddress = 8;

class Reader {
 public:
  Reader(const std::uint8_t* at, const std::uint8_t* end) : at_(at), end_(end) {}
  bool more() const { return ok_ && at_ < end_; }
  bool ok() const { return ok_; }
  const std::uint8_t* at() const { return at_; }

  std::uint32_t fixed(int bytes) {
    if (end_ - at_ < bytes) return fail();
    std::uint32_t value = 0;
    std::memcpy(&value, at_, static_cast<std::size_t>(bytes));
    at_ += bytes;
    return value;
  }
  std::uint32_t unsigned_number() {
    std::uint32_t value = 0;
    for (int shift = 0; more(); shift += 7) {
      const std::uint8_t byte = *at_++;
      if (shift < 32) value |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return fail();
  }
  std::int32_t signed_number() {
    std::uint32_t value = 0;
    for (int shift = 0; more(); shift += 7) {
      const std::uint8_t byte = *at_++;
      if (shift < 32) value |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) {
        if (shift + 7 < 32 && (byte & 0x40) != 0) value |= ~std::uint32_t{0} << (shift + 7);
        return static_cast<std::int32_t>(value);
      }
    }
    return static_cast<std::int32_t>(fail());
  }
  // A pointer in the table's encoding, skipped; false for an encoding of
  // unknown size.
  bool skip_encoded(std::uint8_t encoding) {
    switch (encoding & 0x0F) {
      case 0x00:
      case 0x03:
      case 0x0B: fixed(4); break;  // absptr, udata4, sdata4
      case 0x02:
      case 0x0A: fixed(2); break;  // udata2, sdata2
      case 0x04:
      case 0x0C: fixed(4), fixed(4); break;  // udata8, sdata8
      case 0x01: unsigned_number(); break;
      case 0x09: signed_number(); break;
      default: fail(); return false;
    }
    return ok_;
  }
  void skip(std::uint32_t bytes) {
    if (static_cast<std::uint32_t>(end_ - at_) < bytes) {
      fail();
      return;
    }
    at_ += bytes;
  }
  std::uint32_t fail() {
    ok_ = false;
    at_ = end_;
    return 0;
  }

 private:
  const std::uint8_t* at_;
  const std::uint8_t* end_;
  bool ok_ = true;
};

// The rules that place the caller: its stack pointer (the frame's address)
// as a register plus an offset, and where the return address and the
// caller's frame pointer are kept (an offset from the frame's address; the
// frame pointer unsaved keeps its value).
struct Rules {
  unsigned frame_register = kStackPointer;
  std::int32_t frame_offset = 4;
  bool return_saved = false;
  std::int32_t return_offset = 0;
  bool frame_pointer_saved = false;
  std::int32_t frame_pointer_offset = 0;
};

struct Program {
  std::uint32_t code_align = 1;
  std::int32_t data_align = -4;
  Rules initial;  // after the common entry's instructions, for DW_CFA_restore
};

// Runs instructions up to the one at pc; false for one it cannot follow.
bool run(Reader code, const Program& program, std::uintptr_t location, std::uintptr_t pc,
         Rules& rules) {
  Rules remembered[8];
  int depth = 0;
  auto set_offset = [&](unsigned reg, std::int32_t offset) {
    if (reg == kReturnAddress) rules.return_saved = true, rules.return_offset = offset;
    if (reg == kFramePointer) rules.frame_pointer_saved = true, rules.frame_pointer_offset = offset;
  };
  auto restore = [&](unsigned reg) {
    if (reg == kReturnAddress) {
      rules.return_saved = program.initial.return_saved;
      rules.return_offset = program.initial.return_offset;
    }
    if (reg == kFramePointer) {
      rules.frame_pointer_saved = program.initial.frame_pointer_saved;
      rules.frame_pointer_offset = program.initial.frame_pointer_offset;
    }
  };
  // A rule this reading does not follow, for a register it needs.
  auto needed = [](unsigned reg) { return reg == kReturnAddress || reg == kFramePointer; };
  auto advance = [&](std::uint32_t delta) {
    location += delta * program.code_align;
    return location <= pc;
  };
  while (code.more()) {
    const std::uint8_t op = code.fixed(1);
    const unsigned low = op & 0x3F;
    switch (op >> 6) {
      case 1:  // advance_loc
        if (!advance(low)) return true;
        continue;
      case 2:  // offset
        set_offset(low, static_cast<std::int32_t>(code.unsigned_number()) * program.data_align);
        continue;
      case 3:  // restore
        restore(low);
        continue;
      default: break;
    }
    switch (op) {
      case 0x00: break;  // nop
      case 0x02:
        if (!advance(code.fixed(1))) return true;
        break;
      case 0x03:
        if (!advance(code.fixed(2))) return true;
        break;
      case 0x04:
        if (!advance(code.fixed(4))) return true;
        break;
      case 0x05: {  // offset_extended
        const unsigned reg = code.unsigned_number();
        set_offset(reg, static_cast<std::int32_t>(code.unsigned_number()) * program.data_align);
        break;
      }
      case 0x06: restore(code.unsigned_number()); break;  // restore_extended
      case 0x07:                                          // undefined
      case 0x08: {                                        // same_value
        const unsigned reg = code.unsigned_number();
        if (reg == kReturnAddress) return false;
        if (reg == kFramePointer) rules.frame_pointer_saved = false;
        break;
      }
      case 0x09: {  // register
        const unsigned reg = code.unsigned_number();
        code.unsigned_number();
        if (needed(reg)) return false;
        break;
      }
      case 0x0A:  // remember_state
        if (depth == 8) return false;
        remembered[depth++] = rules;
        break;
      case 0x0B:  // restore_state: the frame's address too, as GCC's unwinder reads it
        if (depth == 0) return false;
        rules = remembered[--depth];
        break;
      case 0x0C:  // def_cfa
        rules.frame_register = code.unsigned_number();
        rules.frame_offset = static_cast<std::int32_t>(code.unsigned_number());
        break;
      case 0x0D: rules.frame_register = code.unsigned_number(); break;  // def_cfa_register
      case 0x0E:                                                        // def_cfa_offset
        rules.frame_offset = static_cast<std::int32_t>(code.unsigned_number());
        break;
      case 0x10:    // expression
      case 0x16: {  // val_expression
        const unsigned reg = code.unsigned_number();
        code.skip(code.unsigned_number());
        if (needed(reg)) return false;
        break;
      }
      case 0x11: {  // offset_extended_sf
        const unsigned reg = code.unsigned_number();
        set_offset(reg, code.signed_number() * program.data_align);
        break;
      }
      case 0x12:  // def_cfa_sf
        rules.frame_register = code.unsigned_number();
        rules.frame_offset = code.signed_number() * program.data_align;
        break;
      case 0x13: rules.frame_offset = code.signed_number() * program.data_align; break;
      case 0x14:    // val_offset
      case 0x15: {  // val_offset_sf
        const unsigned reg = code.unsigned_number();
        if (op == 0x14) {
          code.unsigned_number();
        } else {
          code.signed_number();
        }
        if (needed(reg)) return false;
        break;
      }
      case 0x2E: code.unsigned_number(); break;  // GNU_args_size
      default: return false;                     // set_loc, def_cfa_expression and the rest
    }
  }
  return code.ok();
}

}  // namespace

bool unwind_by_table(std::uintptr_t pc, std::uintptr_t stack_pointer, std::uintptr_t frame_pointer,
                     TableFrame* caller) {
  UnwindTableBases bases{};
  const auto* entry =
      static_cast<const std::uint8_t*>(_Unwind_Find_FDE(reinterpret_cast<void*>(pc), &bases));
  if (entry == nullptr) return false;

  // The routine's entry: its length, the distance back to the common entry
  // it shares with others, its code's address and size, its instructions.
  Reader fde(entry, entry + 8);
  const std::uint32_t length = fde.fixed(4);
  if (length == 0 || length == 0xFFFFFFFF) return false;
  const std::uint32_t back = fde.fixed(4);
  const std::uint8_t* fde_end = entry + 4 + length;
  const std::uint8_t* cie = entry + 4 - back;

  Reader common(cie, cie + 4);
  const std::uint32_t common_length = common.fixed(4);
  if (common_length == 0 || common_length == 0xFFFFFFFF) return false;
  Reader c(cie + 8, cie + 4 + common_length);
  const std::uint8_t version = c.fixed(1);
  const char* augmentation = reinterpret_cast<const char*>(c.at());
  const std::size_t augmentation_length = strnlen(augmentation, 16);
  c.skip(static_cast<std::uint32_t>(augmentation_length + 1));
  if (augmentation_length == 16 || std::strstr(augmentation, "eh") != nullptr) return false;
  Program program;
  program.code_align = c.unsigned_number();
  program.data_align = c.signed_number();
  const std::uint32_t return_column = version == 1 ? c.fixed(1) : c.unsigned_number();
  if (return_column != kReturnAddress) return false;
  std::uint8_t pointer_encoding = 0;
  const bool sized = augmentation[0] == 'z';
  if (sized) {
    const std::uint32_t size = c.unsigned_number();
    Reader data(c.at(), c.at() + size);
    for (const char* a = augmentation + 1; *a != '\0'; ++a) {
      switch (*a) {
        case 'R': pointer_encoding = data.fixed(1); break;
        case 'P': data.skip_encoded(data.fixed(1)); break;
        case 'L': data.fixed(1); break;
        case 'S': break;
        default: return false;
      }
    }
    if (!data.ok()) return false;
    c.skip(size);
  }
  if (!c.ok()) return false;

  Reader f(entry + 8, fde_end);
  f.skip_encoded(pointer_encoding);
  f.skip_encoded(pointer_encoding & 0x0F);
  if (sized) f.skip(f.unsigned_number());
  if (!f.ok()) return false;

  const auto start = reinterpret_cast<std::uintptr_t>(bases.function);
  Rules rules;
  if (!run(c, program, start, ~std::uintptr_t{0}, rules)) return false;
  program.initial = rules;
  if (!run(f, program, start, pc, rules) || !rules.return_saved) return false;

  std::uintptr_t base = 0;
  if (rules.frame_register == kStackPointer) {
    base = stack_pointer;
  } else if (rules.frame_register == kFramePointer) {
    base = frame_pointer;
  } else {
    return false;
  }
  caller->frame = base + static_cast<std::uintptr_t>(rules.frame_offset);
  caller->return_slot = caller->frame + static_cast<std::uintptr_t>(rules.return_offset);
  caller->frame_pointer_slot =
      rules.frame_pointer_saved
          ? caller->frame + static_cast<std::uintptr_t>(rules.frame_pointer_offset)
          : 0;
  return true;
}

}  // namespace outfield::platform::windows

#endif  // __i386__
