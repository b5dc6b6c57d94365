// The conversion driver: reads the binary field file named by the first
// command-line argument and writes it as the text table "cxy.dat", one
// free-form record per grid cell. Every step is one run-time statement; the
// driver itself does no input or output.
#include <cstdint>

#include "runtime/arrays.h"
#include "runtime/io_api.h"

namespace {

using namespace outfield;

// Flag word of every statement, and of the OPEN that carries IOS.
constexpr std::uint32_t kStatementFlags = 0x8384FF00;
constexpr std::uint32_t kStatementFlagsWithStatus = 0x8384FF01;
constexpr std::uint32_t kExtensionWord = 0x20;
constexpr std::uint32_t kReadOptionWord = 0x20;
constexpr std::int32_t kThreaded = 2;

// Item descriptors: type code, passing form, terminator, 0.
constexpr std::uint8_t kCharacterMore[] = {item_type::kCharacter, item_form::kCharacter,
                                           item_end::kMore, 0};
constexpr std::uint8_t kCharacterLast[] = {item_type::kCharacter, item_form::kCharacter,
                                           item_end::kLast, 0};
constexpr std::uint8_t kIntegerMore[] = {item_type::kInteger4, item_form::kValue, item_end::kMore,
                                         0};
constexpr std::uint8_t kIntegerLast[] = {item_type::kInteger4, item_form::kValue, item_end::kLast,
                                         0};
constexpr std::uint8_t kRealLast[] = {item_type::kReal4, item_form::kValue, item_end::kLast, 0};
constexpr std::uint8_t kIntegerAddressMore[] = {item_type::kInteger4, item_form::kAddress,
                                                item_end::kMore, 0};
constexpr std::uint8_t kIntegerAddressLast[] = {item_type::kInteger4, item_form::kAddress,
                                                item_end::kLast, 0};
constexpr std::uint8_t kRealBlockLast[] = {item_type::kReal4, item_form::kBlock, item_end::kLast,
                                           0};

// OPEN specifier lists: value type, passing form, specifier code, 0.
constexpr std::uint8_t kCharacterValue = 56, kIntegerValue = 9, kListEnd = 1;
constexpr std::uint8_t kFileCode = 13, kStatusCode = 26, kFormCode = 15;
constexpr std::uint8_t kOpenInputSpecifiers[] = {kCharacterValue, 4, kFileCode,   0,
                                                 kCharacterValue, 4, kStatusCode, 0,
                                                 kCharacterValue, 4, kFormCode,   0,
                                                 kListEnd,        0, 0,           0};
constexpr std::uint8_t kOpenTableSpecifiers[] = {kCharacterValue, 4, kFileCode,   0,
                                                 kIntegerValue,   1, kStatusCode, 0,
                                                 kListEnd,        0, 0,           0};
constexpr std::intptr_t kStatusUnknown = 4;
constexpr std::uint8_t kNoSpecifiers[] = {kListEnd, 0, 0, 0};
constexpr std::uint8_t kOptionByte = 0x20;

constexpr std::int32_t kInputUnit = 18;
constexpr std::int32_t kTableUnit = 1111;
constexpr std::int32_t kConsoleUnit = -1;
constexpr std::int32_t kFieldLength = 1024;

constexpr char kOld[] = "OLD";
constexpr char kUnformatted[] = "UNFORMATTED";
constexpr char kTableName[] = "cxy.dat";
constexpr CharacterArg kDimensionsText{20, "Dimensions of array:"};
constexpr CharacterArg kNxText{3, "nx="};
constexpr CharacterArg kNyText{3, "ny="};
constexpr CharacterArg kIText{2, "i="};
constexpr CharacterArg kJText{2, "j="};
constexpr CharacterArg kArrText{4, "Arr="};
constexpr CharacterArg kErrorText{33, "Error from Write_Read_Ens_Analys:"};
constexpr CharacterArg kProblemText{35, " problem in  opening analysis file="};

// 1.0E10, exactly representable as a 4-byte real.
constexpr float kThreshold = 1.0e10f;

char ARG[kFieldLength];
char FNAME[kFieldLength];
std::int32_t IOS;
std::int32_t NX;
std::int32_t NY;
ArrayDescriptor ARRAY;

// The element's value after both subscripts passed their checks, the second
// one first, as compiled code checks them.
inline float element(const ArrayDescriptor& array, std::int32_t i, std::int32_t j) {
  check_subscript(j, array.dimension[1], 2, "ARRAY");
  check_subscript(i, array.dimension[0], 1, "ARRAY");
  return *static_cast<const float*>(element_address(array, i, j));
}

inline float element(std::int32_t i, std::int32_t j) { return element(ARRAY, i, j); }

void allocate_field(std::int32_t nx, std::int32_t ny) {
  const std::intptr_t extent1 = nx > 0 ? nx : 0;
  const std::intptr_t extent2 = ny > 0 ? ny : 0;
  ARRAY.element_length = 4;
  ARRAY.rank = 2;
  ARRAY.dimension[0] = {extent1, 4, 1};
  ARRAY.dimension[1] = {extent2, 4 * extent1, 1};
  std::uint32_t size = 0;
  const int overflow = check_size_product(&size, 3, static_cast<std::uint32_t>(extent1),
                                          static_cast<std::uint32_t>(extent2), std::uint32_t{4});
  allocate_array(size, &ARRAY.base,
                 allocation_flag::kDefault | (overflow ? allocation_flag::kSizeOverflow : 0));
  ARRAY.flags = descriptor_flag::kAfterAllocate;
  ARRAY.offset = -(ARRAY.dimension[0].lower_bound * ARRAY.dimension[0].stride +
                   ARRAY.dimension[1].lower_bound * ARRAY.dimension[1].stride);
}

void release_field() {
  std::uint32_t flags = allocation_flag::kDefault;
  if (ARRAY.flags & descriptor_flag::kAllocated) flags |= allocation_flag::kDescriptorAllocated;
  if (ARRAY.flags & descriptor_flag::kNotReleasable) flags |= allocation_flag::kNotReleasable;
  deallocate_array(ARRAY.base, flags);
  ARRAY.base = nullptr;
  ARRAY.offset = 0;
  ARRAY.flags &= ~descriptor_flag::kAllocated;
}

// Reports a cell above the threshold on the console and waits for the
// operator.
void report_large_value(std::int32_t i, std::int32_t j) {
  IoStatement statement{};
  begin_list_write(&statement, kConsoleUnit, kStatementFlags, kCharacterMore, &kIText,
                   kExtensionWord);
  list_write_item(&statement, kIntegerMore, &i);
  list_write_item(&statement, kCharacterMore, &kJText);
  list_write_item(&statement, kIntegerMore, &j);
  list_write_item(&statement, kCharacterMore, &kArrText);
  const float value = element(i, j);
  list_write_item(&statement, kRealLast, &value);
  for_pause(nullptr, 0);
}

// The cell's value is the one its test read: nothing between them can change
// the array or its descriptor, and its subscripts have passed their checks.
void write_cell(std::int32_t i, std::int32_t j, float value) {
  IoStatement statement{};
  begin_list_write(&statement, kTableUnit, kStatementFlags, kIntegerMore, &i, kExtensionWord);
  list_write_item(&statement, kIntegerMore, &j);
  list_write_item(&statement, kRealLast, &value);
}

// The cell loop. Hot: it runs once per record, and the run-time's
// per-record code is gathered in the hot section after it. Starting on a page
// of its own, the loop and that code take two pages, which every record of
// an unbuffered table must map again after its system call.
[[gnu::hot, gnu::noinline, gnu::aligned(4096)]] void write_cells() {
  // The threshold is taken once into the loop's own frame: otherwise every
  // comparison reads it from the constant pool, one more page per record.
  // The empty asm looks redundant and is for speed: it hides the value from
  // the optimiser, which would otherwise fold it back into a constant load.
  // It holds the value in an SSE register ("x"), where the comparison takes
  // it, or, for a 32-bit target whose floating point is the x87's, on top of
  // that stack ("t"). Without optimisation GCC will not choose between the
  // two register classes, so an unoptimised build keeps the value in memory,
  // which hides it just as well.
  float threshold = kThreshold;
#ifdef __OPTIMIZE__
  asm("" : "+xt"(threshold));
#else
  asm("" : "+m"(threshold));
#endif
  // Nothing in the loop changes the array's descriptor, so the loop reads it
  // from its frame too, as it does the trip counts.
  const ArrayDescriptor field = ARRAY;
  // Fortran DO loops: the trip count is fixed when the loop starts, so the
  // counters are wide enough never to overflow at the end.
  const std::int64_t nx = NX;
  for (std::int64_t i = 1; i <= nx; ++i) {
    const std::int64_t ny = NY;
    for (std::int64_t j = 1; j <= ny; ++j) {
      const auto I = static_cast<std::int32_t>(i);
      const auto J = static_cast<std::int32_t>(j);
      const float value = element(field, I, J);
      if (value > threshold) report_large_value(I, J);
      write_cell(I, J, value);
    }
  }
}

int report_open_failure() {
  IoStatement first{};
  begin_list_write(&first, kConsoleUnit, kStatementFlags, kCharacterLast, &kErrorText,
                   kExtensionWord);
  IoStatement second{};
  const CharacterArg name{kFieldLength, FNAME};
  begin_list_write(&second, kConsoleUnit, kStatementFlags, kCharacterMore, &kProblemText,
                   kExtensionWord);
  list_write_item(&second, kCharacterLast, &name);
  for_pause(nullptr, 0);
  return 1;
}

}  // namespace

extern "C" int MAIN__() {
  set_reentrancy_mode(kThreaded);

  const std::int32_t first_argument = 1;
  fetch_argument(&first_argument, ARG, nullptr, kFieldLength);
  {
    IoStatement statement{};
    const CharacterArg record{kFieldLength, ARG};
    const CharacterArg target{kFieldLength, FNAME};
    for_rint_lis(&statement, kStatementFlags, kCharacterLast, &record, &target);
  }

  {
    IoStatement statement{};
    const std::intptr_t values[] = {kFieldLength,
                                    reinterpret_cast<std::intptr_t>(FNAME),
                                    sizeof kOld - 1,
                                    reinterpret_cast<std::intptr_t>(kOld),
                                    sizeof kUnformatted - 1,
                                    reinterpret_cast<std::intptr_t>(kUnformatted)};
    IOS = open_unit(&statement, kInputUnit, kStatementFlagsWithStatus, kOpenInputSpecifiers, values,
                    kOptionByte);
  }
  if (IOS > 0) return report_open_failure();

  {
    IoStatement statement{};
    begin_unformatted_read(&statement, kInputUnit, kStatementFlags, kIntegerAddressMore, &NX,
                           kReadOptionWord);
    read_unformatted_item(&statement, kIntegerAddressLast, &NY);
  }

  allocate_field(NX, NY);

  {
    IoStatement statement{};
    const BlockArg block{static_cast<std::uint32_t>(ARRAY.dimension[0].extent *
                                                    ARRAY.dimension[1].extent * 4),
                         ARRAY.base};
    begin_unformatted_read(&statement, kInputUnit, kStatementFlags, kRealBlockLast, &block,
                           kReadOptionWord);
  }

  {
    IoStatement statement{};
    close_unit(&statement, kInputUnit, kStatementFlags, kNoSpecifiers, nullptr);
  }

  {
    IoStatement statement{};
    begin_list_write(&statement, kConsoleUnit, kStatementFlags, kCharacterLast, &kDimensionsText,
                     kExtensionWord);
  }
  {
    IoStatement statement{};
    begin_list_write(&statement, kConsoleUnit, kStatementFlags, kCharacterMore, &kNxText,
                     kExtensionWord);
    list_write_item(&statement, kIntegerMore, &NX);
    list_write_item(&statement, kCharacterMore, &kNyText);
    list_write_item(&statement, kIntegerLast, &NY);
  }

  {
    IoStatement statement{};
    const std::intptr_t values[] = {sizeof kTableName - 1,
                                    reinterpret_cast<std::intptr_t>(kTableName), kStatusUnknown};
    open_unit(&statement, kTableUnit, kStatementFlags, kOpenTableSpecifiers, values, kOptionByte);
  }

  write_cells();

  release_field();

  {
    IoStatement statement{};
    close_unit(&statement, kTableUnit, kStatementFlags, kNoSpecifiers, nullptr);
  }

  for_stop(nullptr, 0, 0, 0, false);
  return 0;
}
