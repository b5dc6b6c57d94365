// The command-line argument fetch and the free-form read of a file name from
// it through the internal unit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/input/for_rint_lis.h"
#include "runtime/io_api.h"
#include "runtime/platform/platform.h"
#include "support/fake_heap.h"

namespace outfield {
namespace {

using ::testing::ExitedWithCode;
using ::testing::StartsWith;

// Both ARG and FNAME have this length. The 1500-character arguments in the tests are longer on
// purpose, to show the cut.
constexpr std::int32_t kField = 1024;
constexpr std::uint32_t kDriverOptions = list_read_option::kUndelimitedValues;
// With the status bit a failure comes back as the return value. With kDriverOptions alone the same
// failure ends the process, which is what the death tests at the end rely on.
constexpr std::uint32_t kWithStatus = kDriverOptions | list_read_option::kStatusReturn;

constexpr std::uint8_t kLastCharacter[4] = {item_type::kCharacter, item_form::kCharacter,
                                            item_end::kLast, 0};
// For an item that others follow. read_items passes it for all but the final item, so the
// statement stays open for rint_lis_item.
constexpr std::uint8_t kMoreCharacter[4] = {item_type::kCharacter, item_form::kCharacter,
                                            item_end::kMore, 0};

// Sets the process's argument vector for one test and puts the old one back.
class Arguments {
 public:
  // The order matters: words_ takes its strings first and is not changed afterwards, because
  // pointers_ holds addresses inside them. Growing or editing words_ later could leave those
  // addresses dangling.
  explicit Arguments(std::vector<std::string> words) : words_(std::move(words)) {
    saved_count_ = platform::argument_count();
    for (int i = 0; i < saved_count_; ++i)
      saved_.push_back(const_cast<char*>(platform::argument(i)));
    for (std::string& word : words_) pointers_.push_back(word.data());
    // The vector ends in a null pointer, as argv does in C. The count passed on leaves it out.
    pointers_.push_back(nullptr);
    platform::set_arguments(static_cast<int>(words_.size()), pointers_.data());
  }
  ~Arguments() {
    saved_.push_back(nullptr);
    platform::set_arguments(saved_count_, saved_.data());
  }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
  // Borrowed pointers to the earlier arguments; the text itself is not copied.
  std::vector<char*> saved_;
  int saved_count_ = 0;
};

std::string blanks(std::size_t n) { return std::string(n, ' '); }
// The text must not be longer than n. The subtraction is unsigned, so a longer text would wrap to
// a huge count instead of giving no blanks. For "data.bin" and 1024 it adds 1016 blanks.
std::string padded(const std::string& text, std::size_t n = kField) {
  return text + blanks(n - text.size());
}

// fname carries the whole field, not a trimmed name, so a field filled with blanks can be told
// from one left as zero bytes: '' gives 1024 blanks, while 3* leaves the zeros.
struct ReadResult {
  StatusCode status;
  std::string fname;
};

// What the driver does: argument 1 into ARG, then FNAME read free-form from
// ARG. FNAME starts as the zero bytes of a field never set.
ReadResult read_file_name(const std::vector<std::string>& arguments,
                          std::uint32_t options = kWithStatus) {
  // The program name takes index 0, so the caller's first string becomes argument 1.
  std::vector<std::string> words = {"outfield"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  Arguments scope(words);
  // The question marks would show up in the read if the fetch left part of ARG unwritten. With no
  // argument 1 the fetch still blanks the field, and the read then meets the end of the record.
  std::string arg(kField, '?');
  const std::int32_t index = 1;
  fetch_argument(&index, arg.data(), nullptr, kField);

  std::string fname(kField, '\0');
  IoStatement statement;
  // The record is all 1024 characters, trailing blanks included.
  CharacterArg internal{kField, arg.data()};
  CharacterArg item{kField, fname.data()};
  StatusCode status = for_rint_lis(&statement, options, kLastCharacter, &internal, &item);
  return {status, fname};
}

// Reads `count` character items of `length` characters from one record.
struct ItemsResult {
  StatusCode status;
  std::vector<std::string> items;
};
// The record is passed at its exact size, without padding, so tests can put a value or delimiter
// at its very last character. Items start as dots, and an item that still holds dots was a null
// value or was never reached.
ItemsResult read_items(const std::string& record, int count, std::int32_t length = 8,
                       std::uint32_t options = kWithStatus) {
  std::vector<std::string> items(count, std::string(length, '.'));
  IoStatement statement;
  CharacterArg internal{static_cast<std::int32_t>(record.size()), record.data()};
  StatusCode status = 0;
  // Stops at the first nonzero status, so rint_lis_item is not called on a statement that has
  // failed.
  for (int k = 0; k < count && status == 0; ++k) {
    CharacterArg item{length, items[k].data()};
    const std::uint8_t* descriptor = k + 1 == count ? kLastCharacter : kMoreCharacter;
    // Only the first call takes the options and the record; later items continue from the same
    // IoStatement.
    status = k == 0 ? for_rint_lis(&statement, options, descriptor, &internal, &item)
                    : rint_lis_item(&statement, descriptor, &item);
  }
  return {status, items};
}

// ---- argument fetch ---------------------------------------------------------------

TEST(FetchArgument, CopiesCutsPadsAndReportsTheFullLength) {
  // Valid indexes here are 0 to 3. An empty argument gives status 0, while the absent indexes 4
  // and -1 give -1; the field is blank in both cases. The status is the argument's length, not the
  // amount copied: "data.bin" cut to four characters still reports 8.
  Arguments scope({"prog", "data.bin", std::string(1500, 'x'), ""});
  struct Case {
    std::int32_t index;
    std::int32_t length;
    std::string field;
    std::int32_t status;
  } cases[] = {
      {0, 6, "prog  ", 4},  {1, 12, "data.bin    ", 8},
      {1, 4, "data", 8},    {2, kField, std::string(kField, 'x'), 1500},
      {3, 3, "   ", 0},     {4, 5, "     ", -1},
      {-1, 5, "     ", -1},
  };
  for (const Case& c : cases) {
    std::string field(c.length, '?');
    // A starting value that no case expects, so a status left unwritten fails the comparison.
    std::int32_t status = 12345;
    fetch_argument(&c.index, field.data(), &status, c.length);
    EXPECT_EQ(field, c.field) << "argument " << c.index;
    EXPECT_EQ(status, c.status) << "argument " << c.index;

    std::string field2(c.length, '?');
    std::int16_t index2 = static_cast<std::int16_t>(c.index), status2 = 123;
    fetch_argument_2(&index2, field2.data(), &status2, c.length);
    EXPECT_EQ(field2, c.field) << "argument " << c.index;
    EXPECT_EQ(status2, c.status) << "argument " << c.index;
  }
}

TEST(FetchArgument, NoStatusAndAStatusTooNarrowForTheLength) {
  Arguments scope({"prog", std::string(40000, 'y')});
  std::string field(10, '?');
  const std::int32_t index = 1;
  fetch_argument(&index, field.data(), nullptr, 10);
  EXPECT_EQ(field, std::string(10, 'y'));
  const std::int16_t index2 = 1;
  std::int16_t status2 = 0;
  fetch_argument_2(&index2, field.data(), &status2, 10);
  // 40000 does not fit in 16 bits and is held at the largest value. Plain narrowing would give
  // 40000 - 65536 = -25536, a negative number like the status of an absent argument.
  EXPECT_EQ(status2, 32767);
}

// ---- the driver's read of FNAME -----------------------------------------------------

TEST(FileNameRead, FirstFreeFormValueOfTheArgument) {
  // A null value leaves the field alone, so its zero bytes remain. Leading commas, a slash and a
  // bare repeat count all give one. A slash also ends an undelimited value, so data/in.bin yields
  // only "data", whereas a backslash is ordinary text.
  const std::string unchanged(kField, '\0');
  struct Case {
    std::string argument;
    std::string fname;  // the whole field
  } cases[] = {
      {"data.bin", padded("data.bin")},
      {"data.bin,extra", padded("data.bin")},
      {"data.bin/", padded("data.bin")},
      {"data.bin extra", padded("data.bin")},
      {"   data.bin", padded("data.bin")},
      {"\tdata.bin\t", padded("data.bin")},
      {"'my file.bin'", padded("my file.bin")},
      {"'it''s.bin'", padded("it's.bin")},
      {"\"my file.bin\"", padded("my file.bin")},
      {"\"say \"\"hi\"\".bin\"", padded("say \"hi\".bin")},
      {"\"it's.bin\"", padded("it's.bin")},
      {"'a, b/c.bin' rest", padded("a, b/c.bin")},
      {"''", padded("")},
      {"data/in.bin", padded("data")},
      {"data\\in.bin", padded("data\\in.bin")},
      {"a'b\"c", padded("a'b\"c")},
      {"12abc", padded("12abc")},
      {"3*run.bin", padded("run.bin")},
      {"2*'x y'", padded("x y")},
      {"3*", unchanged},
      {"3*,name", unchanged},
      {",data.bin", unchanged},
      {"  ,data.bin", unchanged},
      {"/", unchanged},
      {"/data.bin", unchanged},
      {std::string(1500, 'z'), std::string(kField, 'z')},
  };
  for (const Case& c : cases) {
    ReadResult result = read_file_name({c.argument});
    EXPECT_EQ(result.status, 0) << c.argument;
    EXPECT_EQ(result.fname, c.fname) << c.argument;
  }
}

// ARG is padded to 1024, so an unclosed value runs through the blanks to the end of the record
// before it fails. FNAME stays untouched even when part of a value was read.
TEST(FileNameRead, FailuresWithAStatusVariable) {
  struct Case {
    std::vector<std::string> arguments;
    StatusCode status;
  } cases[] = {
      {{}, -1},        // no argument: end of the internal file
      {{"   "}, -1},   // blanks only
      {{"'abc"}, 59},  // no closing apostrophe
      {{"\"abc"}, 59},
      {{"'abc''"}, 59},         // a doubled delimiter does not close
      {{"0*x"}, 59},            // a zero repeat count is malformed
      {{"99999999999*x"}, 59},  // so is one beyond 32 bits
  };
  for (const Case& c : cases) {
    ReadResult result = read_file_name(c.arguments);
    EXPECT_EQ(result.status, c.status) << (c.arguments.empty() ? "(none)" : c.arguments[0]);
    EXPECT_EQ(result.fname, std::string(kField, '\0'));
  }
}

// Without the bit even 12 is refused, while a value in apostrophes is still accepted.
TEST(FileNameRead, UndelimitedValuesNeedTheirOptionBit) {
  EXPECT_EQ(read_file_name({"data.bin"}, list_read_option::kStatusReturn).status, 59);
  EXPECT_EQ(read_file_name({"12"}, list_read_option::kStatusReturn).status, 59);
  ReadResult quoted = read_file_name({"'data.bin'"}, list_read_option::kStatusReturn);
  EXPECT_EQ(quoted.status, 0);
  EXPECT_EQ(quoted.fname, padded("data.bin"));
}

TEST(FileNameRead, FailedScratchStorageGives41) {
  // Declared outside the block so that the checks, and the second read, run after the fake heap is
  // gone.
  ReadResult result;
  {
    // Nothing at all: not the internal unit, nor a block to carry the
    // message; the status variable still takes the failure.
    testing::FakeHeap heap;
    heap.fail();
    result = read_file_name({"data.bin"});
  }
  EXPECT_EQ(result.status, 41);
  EXPECT_EQ(result.fname, std::string(kField, '\0'));
  // The statement gave its unit back: the next read works.
  EXPECT_EQ(read_file_name({"next.bin"}).fname, padded("next.bin"));
}

// ---- several items, repeat counts, null values -----------------------------------

TEST(ListRead, ItemsFromOneRecord) {
  // Blanks or tabs around a comma belong to that one separator, but two commas enclose a null
  // value. In 2*,,r the count covers two nulls, the second comma makes the third, and r is never
  // read. In 'x'\n,y the line feed and the comma count separately, so item two is null.
  const std::string kept = "........";
  struct Case {
    std::string record;
    std::vector<std::string> items;
  } cases[] = {
      {"a,,b", {"a       ", kept, "b       "}},
      {"a , , b", {"a       ", kept, "b       "}},
      {"a,\t,b", {"a       ", kept, "b       "}},
      {",a,b", {kept, "a       ", "b       "}},
      {"3*x", {"x       ", "x       ", "x       "}},
      {"2*'p q' r", {"p q     ", "p q     ", "r       "}},
      {"2* r", {kept, kept, "r       "}},
      {"2* ,r", {kept, kept, "r       "}},
      {"2*,r", {kept, kept, "r       "}},
      {"2*,,r", {kept, kept, kept}},
      {"a/ b c", {"a       ", kept, kept}},
      {"a 2*/ c", {"a       ", kept, kept}},
      {"'x'\n,y", {"x       ", kept, "y       "}},
      {"abcdefghijk 'l' /", {"abcdefgh", "l       ", kept}},
  };
  for (const Case& c : cases) {
    ItemsResult result = read_items(c.record, 3);
    EXPECT_EQ(result.status, 0) << c.record;
    EXPECT_EQ(result.items, c.items) << c.record;
  }
}

TEST(ListRead, EndOfTheRecordBeforeTheLastItem) {
  // Running out of values gives -1 but keeps the items already read. A slash, by contrast, ends
  // the list with status 0.
  ItemsResult result = read_items("a b", 3);
  EXPECT_EQ(result.status, -1);
  EXPECT_EQ(result.items[0], "a       ");
  EXPECT_EQ(result.items[1], "b       ");
}

TEST(ListRead, LineFeedEndsTheRecordOfADelimitedValue) {
  EXPECT_EQ(read_items("'ab\ncd'", 1).status, 59);
  // The length is given because the literal holds a zero byte, where a plain conversion would
  // stop. That byte ends the record just as the line feed does.
  EXPECT_EQ(read_items(std::string("'ab\0cd'", 7), 1).status, 59);
}

TEST(ListRead, DelimiterAtTheVeryEndOfTheRecordClosesTheValue) {
  // No character follows the closing apostrophe, so the check for a doubled one must accept the
  // end of the record.
  ItemsResult result = read_items("'ab'", 1);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.items[0], "ab      ");
}

TEST(ListRead, ValuesUpTo2049Characters) {
  ItemsResult longest = read_items(std::string(2049, 'v'), 1, 3000);
  EXPECT_EQ(longest.status, 0);
  EXPECT_EQ(longest.items[0], std::string(2049, 'v') + blanks(951));
  EXPECT_EQ(read_items(std::string(2050, 'v'), 1, 3000).status, 59);
  // Less its two apostrophes this leaves 2050 characters, one past the limit.
  std::string quoted(2052, 'v');
  quoted.front() = quoted.back() = '\'';
  EXPECT_EQ(read_items(quoted, 1, 3000).status, 59);
}

TEST(ListRead, EachStatementStartsAfresh) {
  // A repeat count left pending and the unread rest of the record are dropped.
  ItemsResult first = read_items("3*x", 1);
  ASSERT_EQ(first.status, 0);
  // A leftover copy of x would land in this item; the leading comma must make it null instead.
  ItemsResult second = read_items(",y", 1);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.items[0], "........");
}

TEST(ListRead, OnlyCharacterItemsAreRead) {
  const std::string record = "12 data.bin";
  std::int32_t number = 5;
  const std::uint8_t integer_item[4] = {item_type::kInteger4, item_form::kAddress, item_end::kLast,
                                        0};
  IoStatement statement;
  CharacterArg internal{static_cast<std::int32_t>(record.size()), record.data()};
  // The record starts with a valid integer, so the refusal comes from the item's type and not from
  // the text.
  EXPECT_EQ(for_rint_lis(&statement, kWithStatus, integer_item, &internal, &number), 48);
  EXPECT_EQ(number, 5);
  EXPECT_EQ(read_items(record, 2).items[0], "12      ");
}

// ---- fatal outcomes without a status variable ----------------------------------

TEST(FileNameReadDeathTest, NoArgumentEndsTheRunWith24) {
  // The exit happens in a child process, so the test run goes on. The end of the file, status -1
  // when returned, becomes exit code 24 here.
  EXPECT_EXIT(read_file_name({}, kDriverOptions), ExitedWithCode(24),
              StartsWith("forrtl: severe (24): end-of-file during read, unit -5, file Internal "
                         "List-Directed Read\r\n"));
}

TEST(FileNameReadDeathTest, UnclosedValueEndsTheRunWith59) {
  EXPECT_EXIT(read_file_name({"'abc"}, kDriverOptions), ExitedWithCode(59),
              StartsWith("forrtl: severe (59): list-directed I/O syntax error, unit -5, file "
                         "Internal List-Directed Read\r\n"));
}

}  // namespace
}  // namespace outfield
