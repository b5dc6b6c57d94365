// The list-directed WRITE statement through its entry points: the records of
// the program's statements byte for byte, line wrapping and splitting,
// separators, delimiters, the refusals and the failures that end the run.
// (wseq_lis_posix_test.cpp has the failures of the system's writes.)
#include "runtime/output/for_wseq_lis.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output/list_writes.h"
#include "runtime/diagnostics/message.h"
#include "runtime/io_api.h"
#include "runtime/output/for_put.h"
#include "runtime/platform/platform.h"
#include "runtime/units/channel.h"
#include "runtime/units/for_lub_mgt.h"
#include "runtime/units/for_open.h"
#include "support/fake_heap.h"
#include "support/text_unit.h"

namespace outfield {
namespace {

using namespace list_writes;
using testing::read_file;
using testing_support::ScratchFile;

// ---- the program's records, byte for byte ----------------------------------------

struct RecordCase {
  // Becomes the suffix of the generated test's name, so it must be unique within the suite and
  // hold letters and digits without blanks.
  const char* name;
  std::vector<ListItem> items;
  // The whole file, line ends and trailing blanks included.
  std::string expected;
};

class ProgramRecords : public ::testing::TestWithParam<RecordCase> {};

TEST_P(ProgramRecords, StatementWritesExactlyTheseBytes) {
  const RecordCase& c = GetParam();
  // At 80 columns the short cases fit one record; the long file name is the case that has to
  // split.
  TableTextUnit unit(1111, width(80));
  EXPECT_EQ(last_result(1111, c.items), kSuccess);
  EXPECT_EQ(unit.bytes(), c.expected);
}

// 35 characters that begin with a blank of their own. The writer adds its leading blank as well,
// so the record starts with two.
const std::string kProblem = " problem in  opening analysis file=";

// A 1024-character file name field: a name and its trailing blanks.
std::string name_field() {
  // 16 characters here, 40 letters and a 4-character ending make a name of 60, which leaves 964
  // blanks to fill the field. The trailing blanks are written like other characters.
  std::string name = "/data/run/field_";
  for (int i = 0; i < 40; ++i) name += static_cast<char>('a' + i % 26);
  name += ".bin";
  return name + blanks(1024 - name.size());
}

// The console lines of the failed open: the literal alone, then the name in
// twelve records of a blank and 79 characters and one of a blank and 76.
std::string problem_records() {
  const std::string name = name_field();
  // The 1024 characters cannot fit one line, so the writer closes the literal's record first and
  // splits the name from a fresh line, leaving the rest of the first line unused.
  std::string out = " " + kProblem + kCrLf;
  for (std::size_t i = 0; i < 13; ++i) {
    // Twelve pieces of 79 cover 948 characters, and the thirteenth starts at offset 948 with the
    // remaining 76.
    out.append(" ").append(name, 79 * i, i < 12 ? 79 : 76).append(kCrLf);
  }
  return out;
}

// The blanks follow from fixed field widths. An int4 is right-justified in 12 columns: 100 gets 9
// blanks, -2147483648 gets one. A real4 takes 15 columns in both forms: 3 + 8 + 4 for 1.500000, 2
// + 13 for 1.0000000E+10, and NaN and -Infinity are padded to the same 15. A character item has no
// field. It gets a blank at the start of a record or after a number, but touches a character item
// before it, as in abcd.
INSTANTIATE_TEST_SUITE_P(
    Examples, ProgramRecords,
    ::testing::Values(
        RecordCase{"Dimensions", {chars("Dimensions of array:")}, " Dimensions of array:\r\n"},
        RecordCase{"NxNy",
                   {chars("nx="), int4(100), chars("ny="), int4(50)},
                   " nx=" + blanks(9) + "100 ny=" + blanks(10) + "50" + kCrLf},
        RecordCase{"CellFixedForm",
                   {int4(1), int4(2), real4(1.5f)},
                   blanks(11) + "1" + blanks(11) + "2" + blanks(3) + "1.500000" + blanks(4) +
                       kCrLf},
        RecordCase{"CellExponentForm",
                   {int4(1), int4(2), real4(1.0e10f)},
                   blanks(11) + "1" + blanks(11) + "2" + blanks(2) + "1.0000000E+10" + kCrLf},
        RecordCase{"LargeValueReport",
                   {chars("i="), int4(3), chars("j="), int4(7), chars("Arr="),
                    real4(34359738368.0f)},
                   " i=" + blanks(11) + "3 j=" + blanks(11) + "7 Arr=" + blanks(2) +
                       "3.4359738E+10" + kCrLf},
        RecordCase{"ErrorLine",
                   {chars("Error from Write_Read_Ens_Analys:")},
                   " Error from Write_Read_Ens_Analys:\r\n"},
        RecordCase{"ProblemAndNameSplitOverFourteenRecords",
                   {chars(kProblem), chars(name_field())},
                   problem_records()},
        RecordCase{"WorkedExampleNegativeValue",
                   {int4(2), int4(2), real4(-7.0f)},
                   blanks(11) + "2" + blanks(11) + "2" + blanks(2) + "-7.000000" + blanks(4) +
                       kCrLf},
        RecordCase{"TwoCharacterItemsTouch", {chars("ab"), chars("cd ")}, " abcd \r\n"},
        RecordCase{"IntegerExtremes",
                   {int4(-2147483647 - 1), int4(2147483647), int4(0)},
                   " -2147483648  2147483647" + blanks(11) + "0" + kCrLf},
        RecordCase{"NaNAndInfinities",
                   {real4_bits(0x7FC00000), real4_bits(0xFF800000)},
                   " NaN" + blanks(11) + " -Infinity" + blanks(5) + kCrLf}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramRecords, WorkedExampleFileHasFourRecordsOf41Bytes) {
  // The unit stays connected over the four statements, so each must add its record after the
  // earlier ones.
  TableTextUnit unit(1111, width(80));
  const float values[2][2] = {{0.5f, 3.0e10f}, {1.25f, -7.0f}};  // [i][j]
  for (int i = 1; i <= 2; ++i) {
    for (int j = 1; j <= 2; ++j)
      ASSERT_EQ(last_result(1111, {int4(i), int4(j), real4(values[i - 1][j - 1])}), 0);
  }
  // The first 23 columns of a record with i = 1, up to the place of j's digit.
  const std::string cell = blanks(11) + "1" + blanks(11);
  EXPECT_EQ(unit.bytes(), cell + "1" + blanks(2) + "0.5000000" + blanks(4) + kCrLf +  //
                              cell + "2" + blanks(2) + "3.0000001E+10" + kCrLf + blanks(11) + "2" +
                              blanks(11) + "1" + blanks(3) + "1.250000" + blanks(4) + kCrLf +
                              blanks(11) + "2" + blanks(11) + "2" + blanks(2) + "-7.000000" +
                              blanks(4) + kCrLf);
  // 12 + 12 + 15 columns and the two characters of the line end make 41 bytes, whichever form the
  // real takes.
  EXPECT_EQ(unit.bytes().size(), 4u * 41);
  EXPECT_EQ(unit.unit().record_count, 4u);
}

// ---- wrapping at the line width ----------------------------------------------------

struct WrapCase {
  const char* name;
  // The last column an item may fill when it is added to a record that already holds something;
  // ending exactly on it still fits.
  std::uint16_t line_width;
  // Set apart from the line width so that a record can run past the line: at 134 a number wider
  // than its line still has room. The two FORT_FMT_RECL cases use the same value for both.
  std::uint32_t record_buffer_length;
  std::vector<ListItem> items;
  std::string expected;
};

class Wrapping : public ::testing::TestWithParam<WrapCase> {};

TEST_P(Wrapping, RecordsBreakWhereTheNextItemWouldPassTheLineWidth) {
  const WrapCase& c = GetParam();
  TableTextUnit unit(1111, width(c.line_width, c.record_buffer_length));
  EXPECT_EQ(last_result(1111, c.items), kSuccess);
  EXPECT_EQ(unit.bytes(), c.expected);
}

// The repeating digits show where a split fell: with the leading blank the text needs 81 columns,
// so 79 characters go in the first record and the last 9 in the second.
const std::string kEighty = [] {
  std::string s;
  for (int i = 0; i < 80; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}();

// Six fields of 12 columns, 72 in all.
const std::string kSixInts = [] {
  std::string s;
  for (int i = 1; i <= 6; ++i) s += blanks(11) + std::to_string(i);
  return s;
}();

// The column sums behind the breaks: the blank, a and six numbers fill 74, and a separator with
// hello!! would reach 82, so the text moves on while its separator stays behind. Two texts give 11
// + 11 = 22 over 20; nx= and two numbers give 4 + 24 = 28 over 25. A number of 12 on a line of 10
// fits nowhere: the empty record goes out, then the field is written past the width. 24 + 15 = 39
// fits 41 but not 31, and 1 + 3 + 9 = 13 fills 13 exactly.
INSTANTIATE_TEST_SUITE_P(
    Cases, Wrapping,
    ::testing::Values(
        WrapCase{"EightyCharactersAtTheStart",
                 80,
                 134,
                 {chars(kEighty)},
                 " " + kEighty.substr(0, 79) + kCrLf + " " + kEighty.substr(79) + kCrLf},
        WrapCase{"CharacterAfterNumberKeepsSeparatorAtEndOfRecord",
                 80,
                 134,
                 {chars("a"), int4(1), int4(2), int4(3), int4(4), int4(5), int4(6),
                  chars("hello!!")},
                 " a" + kSixInts + " " + kCrLf + " hello!!" + kCrLf},
        WrapCase{"CharacterMovesWholeWhenItFitsAnEmptyLine",
                 20,
                 134,
                 {chars("0123456789"), chars("abcdefghijk")},
                 " 0123456789" + kCrLf + " abcdefghijk" + kCrLf},
        WrapCase{"NumberNeverSplit",
                 25,
                 134,
                 {chars("nx="), int4(1), int4(2)},
                 " nx=" + blanks(11) + "1" + kCrLf + blanks(11) + "2" + kCrLf},
        WrapCase{"NumberOnFullEmptyLineWritesEmptyRecordFirst",
                 10,
                 134,
                 {int4(7)},
                 kCrLf + blanks(11) + "7" + kCrLf},
        // FORT_FMT_RECL 40 gives the program's units the line width 41.
        WrapCase{"CellFitsLineWidth41",
                 41,
                 41,
                 {int4(1), int4(2), real4(1.5f)},
                 blanks(11) + "1" + blanks(11) + "2" + blanks(3) + "1.500000" + blanks(4) + kCrLf},
        // FORT_FMT_RECL 30: width 31, the value's field starts a second record.
        WrapCase{"CellValueMovesToSecondRecordAtWidth31",
                 31,
                 31,
                 {int4(1), int4(2), real4(1.5f)},
                 blanks(11) + "1" + blanks(11) + "2" + kCrLf + blanks(3) + "1.500000" + blanks(4) +
                     kCrLf},
        WrapCase{"ItemEndingExactlyAtTheLineWidthStaysInItsRecord",
                 13,
                 134,
                 {chars("abc"), chars("123456789")},
                 " abc123456789" + kCrLf},
        WrapCase{"LastCharacterOfAFullLineGoesOnAfterItsOwnBlank",
                 6,
                 134,
                 {chars("abcdef")},
                 " abcde" + kCrLf + " f" + kCrLf}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Wrapping, SeparatorBlankFollowsUnitOptionsNotItemOrder) {
  struct Case {
    std::uint32_t options;
    std::string expected;
  };
  // The blank between a number and the text after it needs kSeparatorBlank set and kNoSeparator
  // clear; when both are set, kNoSeparator wins. The blank at the start of the record does not
  // depend on either.
  const std::vector<Case> cases = {
      {list_option::kSeparatorBlank, " nx=" + blanks(11) + "1 ny=" + kCrLf},
      {list_option::kSeparatorBlank | list_option::kNoSeparator,
       " nx=" + blanks(11) + "1ny=" + kCrLf},
      {0, " nx=" + blanks(11) + "1ny=" + kCrLf},
  };
  for (const Case& c : cases) {
    TableTextUnit unit(1111, width(80));
    // Replaces the whole option word the unit was connected with, so no other option can influence
    // the case.
    unit.unit().options = c.options;
    EXPECT_EQ(last_result(1111, {chars("nx="), int4(1), chars("ny=")}), kSuccess);
    EXPECT_EQ(unit.bytes(), c.expected) << c.options;
  }
}

TEST(Wrapping, EveryListFieldHasItsWidth) {
  // Wide enough for the 38 columns of the five fields, so wrapping cannot hide a wrong width.
  TableTextUnit unit(1111, width(200));
  unit.unit().options = list_option::kSeparatorBlank;
  EXPECT_EQ(last_result(1111, {of_type(5, -5), of_type(7, 300), of_type(11, -9000000000LL),
                               of_type(13, 1), of_type(17, 0)}),
            kSuccess);
  // The widths by type are 5, 7 and 22 columns for the integers and 2 for each logical. The long
  // value does not fit in 32 bits, so it also shows that the full 8 bytes are read.
  EXPECT_EQ(unit.bytes(),
            blanks(3) + "-5" + blanks(4) + "300" + blanks(11) + "-9000000000" + " T F" + kCrLf);
}

// A statement whose unit shows the plus sign is not plain: its numbers take
// the general path, and a plain statement after it is plain again.
TEST(Wrapping, APlusSignModeTakesTheGeneralPathForEveryNumber) {
  TableTextUnit unit(1111, width(80));
  // The sign takes one of the leading blanks and the field keeps its width: +1 still ends in
  // column 12, and +1.500000 has 2 blanks before it instead of 3.
  unit.unit().modes.sign = static_cast<std::uint8_t>(SignMode::Plus);
  ASSERT_EQ(last_result(1111, {int4(1), real4(1.5f)}), kSuccess);
  unit.unit().modes.sign = 0;
  ASSERT_EQ(last_result(1111, {int4(1), real4(1.5f)}), kSuccess);
  EXPECT_EQ(unit.bytes(), blanks(10) + "+1" + blanks(2) + "+1.500000" + blanks(4) + kCrLf +
                              blanks(11) + "1" + blanks(3) + "1.500000" + blanks(4) + kCrLf);
}

TEST(Wrapping, AlternateFieldTableWidensSmallIntegers) {
  TableTextUnit unit(1111, width(200));
  // With this option the fields of 5 and 7 columns become 12 wide, the width of a 4-byte integer.
  unit.unit().options = list_option::kAlternateFields;
  EXPECT_EQ(last_result(1111, {of_type(5, 1), of_type(7, 2)}), kSuccess);
  EXPECT_EQ(unit.bytes(), blanks(11) + "1" + blanks(11) + "2" + kCrLf);
}

TEST(Wrapping, EachStatementBeginsAFreshRecordAndCountsIt) {
  TableTextUnit unit(1111, width(80));
  ASSERT_EQ(last_result(1111, {chars("one")}), kSuccess);
  ASSERT_EQ(last_result(1111, {int4(2)}), kSuccess);
  // This statement makes three records: the 80 characters do not fit after the first text, nor on
  // a line of their own.
  ASSERT_EQ(last_result(1111, {chars("three"), chars(kEighty)}), kSuccess);
  EXPECT_EQ(unit.bytes(), " one" + kCrLf + blanks(11) + "2" + kCrLf + " three" + kCrLf + " " +
                              kEighty.substr(0, 79) + kCrLf + " " + kEighty.substr(79) + kCrLf);
  // Records are counted, not statements: 1 + 1 + 3.
  EXPECT_EQ(unit.unit().record_count, 5u);
}

TEST(Wrapping, BufferedUnitGathersRecordsUntilFlushed) {
  TextUnitShape shape = width(80);
  // A buffered unit keeps finished records in its buffer instead of writing at the end of the
  // statement.
  shape.buffered = true;
  TableTextUnit unit(1111, shape);
  std::string expected;
  for (int i = 1; i <= 20; ++i) {
    ASSERT_EQ(last_result(1111, {int4(i), int4(i), real4(0.5f)}), kSuccess);
    // The padding shrinks with the digits, 11 blanks for 9 and 10 for 10, so the records stay 41
    // bytes long.
    expected += blanks(12 - std::to_string(i).size()) + std::to_string(i) +
                blanks(12 - std::to_string(i).size()) + std::to_string(i) + blanks(2) +
                "0.5000000" + blanks(4) + kCrLf;
  }
  // Twenty records come to 820 bytes, which the buffer holds, so the file is still empty.
  EXPECT_EQ(unit.bytes(), "");
  // With records held, a good flush answers kBytesWritten and not kSuccess.
  ASSERT_EQ(flush_output(&unit.unit()), kBytesWritten);
  EXPECT_EQ(unit.bytes(), expected);
}

// ---- delimited character items ----------------------------------------------------

TEST(Delimited, DelimitersSurroundItemsAndDoubleInside) {
  struct Case {
    char delimiter;
    std::vector<ListItem> items;
    std::string expected;
  };
  // Unlike plain character items, delimited ones are set apart by a blank. A delimiter inside the
  // text is doubled: the 8 characters of the second case hold two quotes, so they grow to 10, and
  // to 12 with the quotes around them. An empty item is still shown, as two delimiters.
  const std::vector<Case> cases = {
      {'\'', {chars("it's"), chars("x")}, " 'it''s' 'x'" + kCrLf},
      {'"',
       {chars("say \"hi\""), int4(3), chars("")},
       " \"say \"\"hi\"\"\"" + blanks(11) + "3 \"\"" + kCrLf},
      {'\'', {int4(1), chars("a")}, blanks(11) + "1 'a'" + kCrLf},
  };
  for (const Case& c : cases) {
    TableTextUnit unit(1111, width(80));
    unit.unit().modes.delimiter = c.delimiter;
    EXPECT_EQ(last_result(1111, c.items), kSuccess);
    EXPECT_EQ(unit.bytes(), c.expected);
  }
}

TEST(Delimited, CopyReachingTheRecordBufferLengthGives97) {
  TableTextUnit unit(1111, width(20, 20));
  unit.unit().modes.delimiter = '\'';
  // The delimited copy must stay shorter than the record buffer length of 20: 18 characters and 2
  // delimiters reach it. The error branch flag has the status returned; without it the run would
  // end here.
  EXPECT_EQ(last_result(1111, {chars(std::string(18, 'q'))}, kErrorBranch), 97);
  // The doubled characters count too: 16 quotes become 32, and 34 with the delimiters.
  EXPECT_EQ(last_result(1111, {chars(std::string(16, '\''))}, kErrorBranch), 97);
  EXPECT_EQ(unit.bytes(), "");
  // 17 + 2 = 19 is the longest copy accepted. With the leading blank it fills the line of 20.
  EXPECT_EQ(last_result(1111, {chars(std::string(17, 'q'))}, kErrorBranch), kSuccess);
  EXPECT_EQ(unit.bytes(), " '" + std::string(17, 'q') + "'" + kCrLf);
}

TEST(Delimited, CopyWithoutStorageGives41AndWritesNothing) {
  TableTextUnit unit(1111, width(80));
  unit.unit().modes.delimiter = '\'';
  {
    // The failing heap lives in this block alone, so the statement after it can get storage again.
    testing::FakeHeap heap;
    heap.fail();
    EXPECT_EQ(last_result(1111, {chars("it's")}, kErrorBranch), 41);
    EXPECT_GT(heap.requests(), 0) << "the copy comes from the run-time heap";
  }
  EXPECT_EQ(unit.bytes(), "");
  // A second heap that does not fail, there to count what the good statement leaves allocated.
  testing::FakeHeap heap;
  EXPECT_EQ(last_result(1111, {chars("it's")}, kErrorBranch), kSuccess);
  EXPECT_EQ(heap.outstanding(), 0u) << "the copy is given back";
  EXPECT_EQ(unit.bytes(), " 'it''s'" + kCrLf);
}

// ---- refusals and failures -----------------------------------------------------------

TEST(Refusals, UnitsTheWriterCannotServeAreRefusedInOrder) {
  struct Case {
    const char* name;
    // A plain function pointer, which the lambdas below convert to because they capture nothing.
    void (*arrange)(LogicalUnitBlock&);
    StatusCode expected;
  };
  // Several cases break two rules at once to fix the order of the checks: the read-only unit also
  // has access 4, yet gives 47 and not 31. The other refusals share status 31 when an error branch
  // takes them; their separate message numbers show when the run ends instead.
  const std::vector<Case> cases = {
      {"read-only",
       [](LogicalUnitBlock& u) {
         u.read_only = true;
         u.access = 4;
       },
       47},
      {"keyed",
       [](LogicalUnitBlock& u) {
         u.access = 4;
         u.formatted_form = false;
       },
       31},
      {"indexed", [](LogicalUnitBlock& u) { u.organization = 3; }, 31},
      {"unformatted",
       [](LogicalUnitBlock& u) {
         u.formatted_form = false;
         u.unformatted_form = true;
         u.access = 2;
       },
       31},
      {"direct", [](LogicalUnitBlock& u) { u.access = 2; }, 31},
  };
  for (const Case& c : cases) {
    TableTextUnit unit(1111, width(80));
    c.arrange(unit.unit());
    // A record begun or a character placed before the refusal would move this pointer.
    char* before = unit.unit().buffer.current;
    EXPECT_EQ(last_result(1111, {chars("x")}, kErrorBranch), c.expected) << c.name;
    EXPECT_EQ(unit.unit().buffer.current, before) << c.name << ": the unit's buffer is not touched";
    EXPECT_EQ(unit.bytes(), "") << c.name;
    // The unit was released: the next statement can take it.
    LogicalUnitBlock* block = nullptr;
    // If the refused statement still held the unit, this would fail as recursive use.
    EXPECT_EQ(acquire_unit(1111, statement_kind::kInspect, nullptr, &block), kSuccess) << c.name;
    // Gives the unit back before the block connected in this round goes out of scope.
    release_unit(1111);
  }
}

TEST(Refusals, DirectAccessIsServedUnderTheCompatibilityOption) {
  TableTextUnit unit(1111, width(80));
  unit.unit().access = 2;
  // With this option access 2, refused in the cases above, is written as an ordinary sequential
  // record.
  unit.unit().options = list_option::kCompatibility;
  EXPECT_EQ(last_result(1111, {chars("x")}, kErrorBranch), kSuccess);
  EXPECT_EQ(unit.bytes(), " x" + kCrLf);
}

TEST(Refusals, MalformedDescriptorsAndKindsWithoutAFieldGive48) {
  TableTextUnit unit(1111, width(80));
  IoStatement statement{};
  const std::int32_t value = 1;
  // The bytes are the item's type, its form, its place in the list and a zero. The third is 1 for
  // the last item and 2 when more follow, so 3 is neither.
  const std::uint8_t more_than_last[4] = {9, 1, 3, 0};
  EXPECT_EQ(begin_list_write(&statement, 1111, kErrorBranch, more_than_last, &value,
                             kProgramExtension),
            48);
  // The first item is good and already stands in the buffer when the second is refused; it must be
  // dropped with the statement, or it would turn up in a later record.
  EXPECT_EQ(last_result(1111, {int4(1), of_type(28, 0)}, kErrorBranch), 48)
      << "an 8-byte real has no field here";
  // The by-value form that the integers use is not accepted for a character item.
  const std::uint8_t character_by_value[4] = {56, 1, 1, 0};
  IoStatement second{};
  EXPECT_EQ(begin_list_write(&second, 1111, kErrorBranch, character_by_value, &value,
                             kProgramExtension),
            48);
  EXPECT_EQ(unit.bytes(), "");
  EXPECT_EQ(last_result(1111, {int4(5)}, kErrorBranch), kSuccess)
      << "the unit holds no unfinished record";
  EXPECT_EQ(unit.bytes(), blanks(11) + "5" + kCrLf);
}

TEST(Refusals, AnItemOfNoBegunStatementOrAStatementWithSpecifiersGives48) {
  TableTextUnit unit(1111, width(80));
  const std::int32_t one = 1;
  const std::uint8_t last[4] = {9, 1, 1, 0};
  IoStatement never_begun{};
  // Set by hand because no begin call has stored the flags, and the item call takes its error
  // handling from the statement.
  never_begun.flags = kErrorBranch;
  EXPECT_EQ(list_write_item(&never_begun, last, &one), 48);
  // This entry point has no place for a list of statement specifiers.
  IoStatement with_specifiers{};
  // The unit is named in this call, so the refusal also has to leave it free for the next
  // statement.
  EXPECT_EQ(begin_list_write(&with_specifiers, 1111, kErrorBranch | list_option::kExtensionWord,
                             last, &one, list_option::kSpecifierList),
            48);
  EXPECT_EQ(unit.bytes(), "");
  EXPECT_EQ(last_result(1111, {int4(5)}, kErrorBranch), kSuccess) << "the unit was given back";
  EXPECT_EQ(unit.bytes(), blanks(11) + "5" + kCrLf);
  // The flags stay zero, so there is no error branch and the same mistake ends the run. No unit
  // was taken, and the message names none.
  IoStatement unhandled{};
  EXPECT_EXIT(list_write_item(&unhandled, last, &one), ::testing::ExitedWithCode(48),
              "^forrtl: severe \\(48\\): invalid argument to FORTRAN Run-Time Library\r?\n");
}

TEST(Refusals, TinyRecordBufferOverflowGives66) {
  // The leading blank fills the single position, so the first letter overflows the record.
  TableTextUnit unit(1111, width(1, 1));
  EXPECT_EQ(last_result(1111, {chars("ab")}, kErrorBranch), 66);
  EXPECT_EQ(unit.bytes(), "");
  EXPECT_EQ(last_result(1111, {chars("")}, kErrorBranch), kSuccess) << "an empty item still fits";
  // The empty item puts nothing in this record, not even the leading blank, and the line end alone
  // goes out.
  EXPECT_EQ(unit.bytes(), kCrLf);
}

TEST(Refusals, FieldWiderThanTheBufferGrowsItOrGives66) {
  TextUnitShape small = width(10, 10);
  // Less than the 22 columns of the field written below, so the buffer itself has to grow, not
  // just the line.
  small.capacity = 16;
  {
    TableTextUnit unit(1111, small);
    EXPECT_EQ(last_result(1111, {of_type(11, 42)}, kErrorBranch), kSuccess);
    EXPECT_EQ(unit.bytes(), kCrLf + blanks(20) + "42" + kCrLf);
  }
  // Now the record length counts as given and not defaulted, so the writer may not grow the buffer
  // for the field.
  small.defaulted = false;
  TableTextUnit fixed_length(1111, small);
  EXPECT_EQ(last_result(1111, {of_type(11, 42)}, kErrorBranch), 66);
  EXPECT_EQ(fixed_length.bytes(), kCrLf) << "only the empty record before the field went out";
}

TEST(Refusals, UnitThatCannotBeTakenGivesItsStatusWithAnErrorBranch) {
  // No unit can have this number, so there is nothing to set up first.
  EXPECT_EQ(last_result(-6, {chars("x")}, kErrorBranch), 32);
  TableTextUnit unit(1111, width(80));
  IoStatement outer{};
  const std::uint8_t more[4] = {9, 1, 2, 0};
  const std::uint8_t last[4] = {9, 1, 1, 0};
  const std::int32_t one = 1;
  // The first item says that more follow, so the statement stays open and keeps hold of the unit.
  ASSERT_EQ(begin_list_write(&outer, 1111, kProgramFlags, more, &one, kProgramExtension), kSuccess);
  // The inner statement must fail without touching the record the outer one is building.
  EXPECT_EQ(last_result(1111, {chars("inner")}, kErrorBranch), 40) << "recursive use of the unit";
  ASSERT_EQ(list_write_item(&outer, last, &one), kSuccess) << "the first statement still finishes";
  // Both numbers stand in one record with nothing of the inner text between them.
  EXPECT_EQ(unit.bytes(), blanks(11) + "1" + blanks(11) + "1" + kCrLf);
}

// ---- unfinished records ----------------------------------------------------------------

TEST(Unfinished, RecordAnotherUnitLeftOnTheSameFileIsCompletedFirst) {
  // The two units have scratch files of their own, so the bytes show which unit wrote what,
  // although they are made to share an entry below.
  TableTextUnit prompt(7, width(80));
  TableTextUnit writer(8, width(80));
  LogicalUnitBlock& pending = prompt.unit();
  // Must come before the copy: it readies the buffer, so that `current` points to where the
  // record's characters go.
  ASSERT_EQ(start_text_record(&pending), kSuccess);
  std::memcpy(pending.buffer.current, "Answer?", 7);
  pending.buffer.current += 7;
  // Both units now look like connections to one file. The entry's count, its flag and the unit it
  // names have to agree, as the writer finds the unfinished record through them.
  writer.unit().shared = &prompt.entry();
  prompt.entry().references = 2;
  prompt.entry().pending = true;
  prompt.entry().pending_unit = &pending;

  EXPECT_EQ(last_result(8, {chars("later")}), kSuccess);
  // The prompt is ended as a record of its own by its own unit before the new text is written.
  EXPECT_EQ(prompt.bytes(), "Answer?\r\n");
  EXPECT_EQ(writer.bytes(), " later\r\n");
  EXPECT_FALSE(prompt.entry().pending);
  // Undoes the sharing, so that each unit is taken down with its own entry and a count of one.
  writer.unit().shared = &writer.entry();
  prompt.entry().references = 1;
}

TEST(Unfinished, UnitsOwnUnfinishedRecordIsContinued) {
  TableTextUnit unit(1111, width(80));
  LogicalUnitBlock& block = unit.unit();
  ASSERT_EQ(start_text_record(&block), kSuccess);
  std::memcpy(block.buffer.current, "Name:", 5);
  block.buffer.current += 5;
  unit.entry().pending = true;
  // The entry names the writing unit itself, so the record is gone on with and not closed as in
  // the case above.
  unit.entry().pending_unit = &block;

  EXPECT_EQ(last_result(1111, {chars("done")}), kSuccess);
  // The blank is the one put before the item; no line end comes between the two parts.
  EXPECT_EQ(unit.bytes(), "Name: done\r\n");
  EXPECT_FALSE(unit.entry().pending);
}

// ---- a unit ready for list output ---------------------------------------------------
//
// After a statement that ends well, a plain unit is marked ready and its next
// statement goes straight to its items. Whatever may change what the mark
// stands for between two statements takes it away, and the next statement
// writes what it would have written on an unmarked unit.

std::string cell(std::int32_t i, std::int32_t j, const char* real) {
  const std::string a = std::to_string(i), b = std::to_string(j);
  return blanks(12 - a.size()) + a + blanks(12 - b.size()) + b + real + kCrLf;
}

TEST(ReadyUnit, AStatementThatEndsWellMarksThePlainUnit) {
  TableTextUnit unit(1111, width(80));
  // Connecting does not mark a unit; a finished statement has to do it.
  EXPECT_FALSE(unit.unit().list_write_ready);
  ASSERT_EQ(last_result(1111, {int4(1), int4(2), real4(0.5f)}), kSuccess);
  EXPECT_TRUE(unit.unit().list_write_ready);
  // The first statement on the marked unit: its record must look as if the unit had been prepared
  // in full.
  ASSERT_EQ(last_result(1111, {int4(3), int4(4), real4(2.5e9f)}), kSuccess);
  EXPECT_EQ(unit.bytes(), cell(1, 2, "  0.5000000    ") + cell(3, 4, "  2.5000000E+09"));
  EXPECT_EQ(unit.unit().record_count, 2u);

  // A statement the writer refuses takes the mark away; the next one marks
  // the unit again.
  const std::uint8_t no_field[] = {item_type::kCharacter + 40, item_form::kValue, item_end::kLast,
                                   0};
  IoStatement refused{};
  const std::int32_t one = 1;
  EXPECT_EQ(begin_list_write(&refused, 1111, kErrorBranch, no_field, &one, kProgramExtension),
            msg::kInvalidArgument);
  // The refusal came in the begin call, and the mark has to be gone as soon as that returns.
  EXPECT_FALSE(unit.unit().list_write_ready);
  ASSERT_EQ(last_result(1111, {int4(5), int4(6), real4(1.0f)}), kSuccess);
  EXPECT_TRUE(unit.unit().list_write_ready);
}

// A statement of another kind may change any mode, read ahead or move the
// buffer: here it shows the plus sign, which the next WRITE must follow.
TEST(ReadyUnit, AStatementOfAnotherKindTakesTheMarkAway) {
  for (const int kind :
       {statement_kind::kOpen, statement_kind::kClose, statement_kind::kFormattedRead,
        statement_kind::kUnformattedRead, statement_kind::kUnformattedWrite,
        statement_kind::kInspect, statement_kind::kPause}) {
    SCOPED_TRACE(kind);
    TableTextUnit unit(1111, width(80));
    ASSERT_EQ(last_result(1111, {int4(1), int4(2), real4(0.5f)}), kSuccess);
    LogicalUnitBlock* block = nullptr;
    // A direct call stands in for the other statement: taking the unit with this kind is the step
    // that clears the mark.
    ASSERT_EQ(acquire_unit(1111, kind, nullptr, &block), kSuccess);
    // Looked at before the mode changes, so it is the taking of the unit that cleared the mark and
    // not the plus sign.
    EXPECT_FALSE(block->list_write_ready);
    block->modes.sign = static_cast<std::uint8_t>(SignMode::Plus);
    ASSERT_EQ(release_unit(1111), kSuccess);
    ASSERT_EQ(last_result(1111, {int4(3), int4(4), real4(0.5f)}), kSuccess);
    // Had the mark survived, the shortcut could have left the signs out. The widths stay 12, 12
    // and 15.
    EXPECT_EQ(unit.bytes(), cell(1, 2, "  0.5000000    ") + blanks(10) + "+3" + blanks(10) + "+4" +
                                blanks(1) + "+0.5000000" + blanks(4) + kCrLf);
    EXPECT_FALSE(unit.unit().list_write_ready) << "a plus sign leaves the unit unmarked";
  }
}

// A flush between statements (a PAUSE, an INQUIRE, the end of the run) empties
// a buffered unit's buffer, where the marked unit's next record was begun.
TEST(ReadyUnit, AFlushBetweenStatementsKeepsTheRecordsInOrder) {
  TextUnitShape shape = width(80);
  shape.buffered = true;
  TableTextUnit unit(1111, shape);
  ASSERT_EQ(last_result(1111, {int4(1), int4(2), real4(0.5f)}), kSuccess);
  ASSERT_EQ(last_result(1111, {int4(3), int4(4), real4(0.5f)}), kSuccess);
  ASSERT_TRUE(unit.unit().list_write_ready);
  // Empties the buffer without taking the unit through a statement, so the mark is not cleared the
  // way another kind of statement clears it.
  write_out_held_output();
  EXPECT_EQ(unit.bytes(), cell(1, 2, "  0.5000000    ") + cell(3, 4, "  0.5000000    "));
  // This record must start in the emptied buffer: the earlier two may not be written again, nor
  // this one lost.
  ASSERT_EQ(last_result(1111, {int4(5), int4(6), real4(0.5f)}), kSuccess);
  ASSERT_EQ(flush_output(&unit.unit()), kBytesWritten);
  EXPECT_EQ(unit.bytes(), cell(1, 2, "  0.5000000    ") + cell(3, 4, "  0.5000000    ") +
                              cell(5, 6, "  0.5000000    "));
}

// A marked buffered unit keeps its records in the buffer while two record
// buffers of room remain, then hands them over with the next one: in order,
// each ended by its record type, every one counted and placed.
TEST(ReadyUnit, ABufferedUnitKeepsItsRecordsUntilItsBufferIsFull) {
  // The two types end a record with different bytes and so give records of 41 and 40 bytes.
  for (const std::uint8_t type : {record_type::kStreamCrLf, record_type::kStreamLf}) {
    SCOPED_TRACE(static_cast<int>(type));
    TextUnitShape shape = width(80);
    shape.type = type;
    shape.buffered = true;
    // The 29 records come to 1189 or 1160 bytes, more than twice this capacity, so the buffer has
    // to be handed over along the way.
    shape.capacity = 512;
    TableTextUnit unit(1111, shape);
    const std::string end = type == record_type::kStreamCrLf ? kCrLf : "\n";
    std::string expected;
    // 29 records: a full buffer of 512 bytes takes 6 or 7 of them at a time.
    for (int i = 1; i <= 29; ++i) {
      ASSERT_EQ(last_result(1111, {int4(i), int4(30 - i), real4(0.5f)}), kSuccess);
      const std::string record = cell(i, 30 - i, "  0.5000000    ");
      // cell() ends its text with both line end characters; they are cut off and replaced by the
      // end of this record type.
      expected += record.substr(0, record.size() - kCrLf.size()) + end;
      // Handing over a full buffer does not cost the unit its mark.
      ASSERT_TRUE(unit.unit().list_write_ready);
    }
    const std::string written = unit.bytes();
    EXPECT_FALSE(written.empty()) << "a full buffer hands its records over";
    EXPECT_LT(written.size(), expected.size()) << "the last records are still kept";
    // What has been written must be an exact beginning of the whole, so no record is missing,
    // doubled or out of place.
    EXPECT_EQ(written, expected.substr(0, written.size()));
    EXPECT_EQ(unit.unit().record_count, 29u);
    // The logical position counts the records still held in the buffer as well as those in the
    // file.
    EXPECT_EQ(unit.unit().channel.logical_position, expected.size());
    ASSERT_EQ(flush_output(&unit.unit()), kBytesWritten);
    EXPECT_EQ(unit.bytes(), expected);
  }
}

// A record of its own left pending on the file is continued, marked or not.
TEST(ReadyUnit, ARecordOfItsOwnLeftPendingIsContinued) {
  TableTextUnit unit(1111, width(80));
  ASSERT_EQ(last_result(1111, {int4(1), int4(2), real4(0.5f)}), kSuccess);
  LogicalUnitBlock& block = unit.unit();
  ASSERT_TRUE(block.list_write_ready);
  // No start_text_record here: the marked unit has its next record begun already, so characters
  // can go straight to `current`.
  std::memcpy(block.buffer.current, "Name:", 5);
  block.buffer.current += 5;
  unit.entry().pending = true;
  unit.entry().pending_unit = &block;
  EXPECT_EQ(last_result(1111, {chars("done")}), kSuccess);
  // The first record is complete, and the item joins the pending text after it.
  EXPECT_EQ(unit.bytes(), cell(1, 2, "  0.5000000    ") + "Name: done\r\n");
  EXPECT_FALSE(unit.entry().pending);
}

#ifdef OUTFIELD_CHECK_INVARIANTS
// The checking build holds every marked statement to the decision: a unit
// marked that is not ready (here one under first-column control) stops the
// run at its next statement.
TEST(ReadyUnit, TheCheckingBuildStopsAtAMarkThatDoesNotHold) {
  // Assigning the field directly in the body below does not take the unit through a statement, so
  // the mark set by the first WRITE stays although the unit no longer qualifies.
  DeathTestTableUnit table(1111, width(80));
  EXPECT_DEATH(
      {
        LogicalUnitBlock& block = table.unit();
        ASSERT_EQ(last_result(1111, {int4(1)}), kSuccess);
        block.carriage_control = carriage_control::kFortran;
        last_result(1111, {int4(2)});
      },
      "marked ready for list output but is not");
}
#endif

// ---- failures without an error branch end the run ------------------------------------

TEST(FatalFailures, ReadOnlyUnitEndsTheRunWithMessage47) {
  DeathTestTableUnit table(1111, width(80));
  // Without an error branch the failure ends the process, so the body runs in a child. The exit
  // status is the message number itself.
  EXPECT_EXIT(
      {
        table.unit().read_only = true;
        write_statement(1111, {chars("x")});
      },
      ::testing::ExitedWithCode(47),
      "forrtl: severe \\(47\\): write to READONLY file, unit 1111, file");
}

TEST(FatalFailures, RefusalsReportTheirOwnMessagesWithExitStatusTheMessageNumber) {
  struct Case {
    void (*arrange)(LogicalUnitBlock&);
    int message;
    const char* text;
  };
  // The run's message is more exact than the status an error branch gets: an unformatted or direct
  // unit reports 257 or 259 here, where the statement would return 31.
  const std::vector<Case> cases = {
      {[](LogicalUnitBlock& u) { u.access = 4; }, 31, "mixed file access modes"},
      {[](LogicalUnitBlock& u) {
         u.formatted_form = false;
         u.unformatted_form = true;
       },
       257, "formatted I/O to unit open for unformatted transfers"},
      {[](LogicalUnitBlock& u) { u.access = 2; }, 259,
       "sequential-access I/O to unit open for direct access"},
  };
  for (const Case& c : cases) {
    DeathTestTableUnit table(1111, width(80));
    EXPECT_EXIT(
        {
          c.arrange(table.unit());
          write_statement(1111, {chars("x")});
        },
        // On POSIX exit statuses hold 8 bits: larger message numbers end
        // with 255.
        ::testing::ExitedWithCode(platform::exit_status_of(c.message)),
        "forrtl: severe \\(" + std::to_string(c.message) + "\\): " + c.text + ", unit 1111");
  }
}

TEST(FatalFailures, UnitNumberBelowTheTableEndsTheRunNamingFileUnknown) {
  // The number has no block and no connection, which is why the message has no file name to give.
  EXPECT_EXIT(write_statement(-6, {chars("x")}), ::testing::ExitedWithCode(32),
              "forrtl: severe \\(32\\): invalid logical unit number, unit -6, file unknown");
}

// ---- implicit connection, in a child process with a fresh run-time -------------------

TEST(ImplicitConnection, ConsoleUnitWritesTheFileNamedByForPrint) {
  ScratchFile console;
  // The first statement connects the unit and the other three go on in the same file: three single
  // records, then the fourteen of the long name.
  const std::vector<std::vector<ListItem>> statements = {
      {chars("Dimensions of array:")},
      {chars("nx="), int4(2), chars("ny="), int4(2)},
      {chars("Error from Write_Read_Ens_Analys:")},
      {chars(kProblem), chars(name_field())},
  };
  ASSERT_EQ(in_fresh_run({{"FOR_PRINT", console.path()}},
                         [&] { return all_succeed(-1, statements); }),
            0);
  EXPECT_EQ(console.bytes(), " Dimensions of array:\r\n nx=" + blanks(11) + "2 ny=" + blanks(11) +
                                 "2" + kCrLf + " Error from Write_Read_Ens_Analys:\r\n" +
                                 problem_records());
}

TEST(ImplicitConnection, AConnectionThatFailsLeavesTheUnitUnconnected) {
  ScratchFile table;
  // The name leads into a directory that does not exist, so the open fails with 29.
  ASSERT_EQ(in_fresh_run({{"FORT31", table.path() + ".missing/t.txt"}},
                         [&] {
                           // A false result makes the child's answer nonzero, which the outer
                           // check reports.
                           if (last_result(31, {chars("lost")}, kErrorBranch) != 29) return false;
                           // A later WRITE connects afresh, to the file named now.
                           testing::set_env_var("FORT31", table.path().c_str());
                           // This works only if the failed connection left nothing behind: a
                           // half-connected unit would still point to the missing file.
                           return last_result(31, {chars("kept")}, kErrorBranch) == kSuccess;
                         }),
            0);
  EXPECT_EQ(table.bytes(), " kept\r\n");
}

TEST(ImplicitConnection, FileUnitCutsItsOldContentsAfterTheFirstRecord) {
  // 502 old bytes, far longer than the one record to be written, so leftovers would show.
  ScratchFile table(std::string(500, '#') + "\r\n");
  ASSERT_EQ(in_fresh_run({{"FORT1111", table.path()}},
                         [&] {
                           if (!all_succeed(1111, {{int4(1), int4(1), real4(0.5f)}})) return false;
                           // Looked at inside the child while the unit is still connected, so the
                           // cut belongs to the WRITE and does not wait for the unit to be closed.
                           return read_file(table.path()).size() ==
                                  41;  // cut right after the first record
                         }),
            0);
  EXPECT_EQ(table.bytes(),
            blanks(11) + "1" + blanks(11) + "1" + blanks(2) + "0.5000000" + blanks(4) + kCrLf);
}

TEST(ImplicitConnection, FormattedRecordLengthFromTheEnvironmentSetsTheLineWidth) {
  struct Case {
    const char* recl;
    std::string expected;
  };
  // 24 columns for the two numbers and 15 for the value: the lengths 40 and 30 lie on either side
  // of the sum of 39.
  const std::string i_and_j = blanks(11) + "1" + blanks(11) + "2";
  const std::string value = blanks(3) + "1.500000" + blanks(4);
  const std::vector<Case> cases = {
      {"40", i_and_j + value + kCrLf},          // line width 41: the 39 columns fit
      {"30", i_and_j + kCrLf + value + kCrLf},  // line width 31: the value starts a second record
  };
  for (const Case& c : cases) {
    // A new file for each case, so the second starts empty.
    ScratchFile table;
    EXPECT_EQ(in_fresh_run({{"FORT1111", table.path()}, {"FORT_FMT_RECL", c.recl}},
                           [&] {
                             return all_succeed(1111, {{int4(1), int4(2), real4(1.5f)}});
                           }),
              0)
        << c.recl;
    EXPECT_EQ(table.bytes(), c.expected) << c.recl;
  }
}

TEST(ImplicitConnection, UnitOptionsComeFromTheFlagWordOfTheConnectingStatement) {
  ScratchFile table;
  // The usual flags of the program's statements with the option that suppresses the blank between
  // a number and a text.
  const std::uint32_t no_separator = kProgramFlags | list_option::kNoSeparator;
  ASSERT_EQ(in_fresh_run({{"FORT1111", table.path()}},
                         [&] {
                           // The first statement connects the unit without a separator; the
                           // second one's flag word changes nothing.
                           return last_result(1111, {int4(1), chars("a")}, no_separator) ==
                                      kSuccess &&
                                  last_result(1111, {int4(2), chars("b")}) == kSuccess;
                         }),
            0);
  // The 2b shows that the second statement wrote under the options stored in the unit; its own
  // flag word would have put a blank before the b.
  EXPECT_EQ(table.bytes(), blanks(11) + "1a" + kCrLf + blanks(11) + "2b" + kCrLf);
}

}  // namespace
}  // namespace outfield
