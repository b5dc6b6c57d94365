// Text record framing: where records start and end in the buffer, the bytes
// that end them for each record type and carriage control, the hand-over to
// the channel, the cut of an old file and the record count.
// (put_posix_test.cpp has the hand-overs the system refuses.)
#include "runtime/output/for_put.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/text_unit.h"

namespace outfield {
namespace {

using testing_support::ScratchTextUnit;
using testing_support::TextUnitShape;

// Bit 27 of the unit's options. On fixed records it takes two bytes off the record limit, so a
// length of 134 leaves 132 for data.
constexpr std::uint32_t kCompatibility = 1u << 27;

// Sets just the three fields that decide framing and leaves the rest of TextUnitShape at its
// defaults. Tests that need buffering, a small capacity or an explicit record length change those
// fields afterwards.
TextUnitShape shape(std::uint8_t type, std::uint8_t carriage, std::uint32_t length = 134) {
  TextUnitShape s;
  s.type = type;
  s.carriage = carriage;
  s.record_buffer_length = length;
  return s;
}

// ---- framing by record type and carriage control -----------------------------

struct FramingCase {
  // Becomes part of the generated test's name, so it has to be unique within the suite and hold
  // only letters, digits or underscores.
  const char* name;
  std::uint8_t type;
  std::uint8_t carriage;
  // For fixed records this is the padded size of the data; for the stream types here it leaves no
  // trace in the expected bytes.
  std::uint32_t length;
  // Decides the byte order of the length words around a variable record; the other rows leave it
  // false.
  bool big_endian;
  std::string expected;  // the file after the record "abc"
};

class Framing : public ::testing::TestWithParam<FramingCase> {};

// One pass of the normal order of calls: start sets up the buffer, place adds the text, put frames
// it and hands it over. The comparison covers the whole file, so a stray byte before or after the
// record also fails.
TEST_P(Framing, RecordAbcEndsAsItsTypeAndCarriageControlSay) {
  const FramingCase& c = GetParam();
  ScratchTextUnit scratch(shape(c.type, c.carriage, c.length));
  scratch.unit.big_endian = c.big_endian;
  ASSERT_EQ(start_text_record(&scratch.unit), kSuccess);
  scratch.place("abc");
  ASSERT_EQ(put_text_record(&scratch.unit), kSuccess);
  EXPECT_EQ(scratch.bytes(), c.expected);
}

using std::string_literals::operator""s;
// Carriage control changes the ending of some types only: CR LF and LF records end alike under
// list and none, CR gains a line feed under list, and plain stream has no ending without it. Fixed
// pads "abc" with five blanks to 8, and list adds its line feed as a ninth byte. Variable puts a
// 4-byte count before and after the data, here 3, which leaves out the count words themselves. The
// s suffix keeps the embedded zero bytes, and the big-endian literal is split because \x03 would
// otherwise swallow "abc" as hex digits.
INSTANTIATE_TEST_SUITE_P(
    TypesAndCarriage, Framing,
    ::testing::Values(
        FramingCase{"CrLfList", record_type::kStreamCrLf, carriage_control::kList, 134, false,
                    "abc\r\n"},
        FramingCase{"CrLfNone", record_type::kStreamCrLf, carriage_control::kNone, 134, false,
                    "abc\r\n"},
        FramingCase{"LfList", record_type::kStreamLf, carriage_control::kList, 134, false, "abc\n"},
        FramingCase{"LfNone", record_type::kStreamLf, carriage_control::kNone, 134, false, "abc\n"},
        FramingCase{"CrList", record_type::kStreamCr, carriage_control::kList, 134, false,
                    "abc\r\n"},
        FramingCase{"CrNone", record_type::kStreamCr, carriage_control::kNone, 134, false, "abc\r"},
        FramingCase{"StreamList", record_type::kStream, carriage_control::kList, 134, false,
                    "abc\n"},
        FramingCase{"StreamNone", record_type::kStream, carriage_control::kNone, 134, false, "abc"},
        FramingCase{"FixedNone", record_type::kFixed, carriage_control::kNone, 8, false,
                    "abc     "},
        FramingCase{"FixedList", record_type::kFixed, carriage_control::kList, 8, false,
                    "abc     \n"},
        FramingCase{"VariableLittleEndian", record_type::kVariable, carriage_control::kNone, 40,
                    false, "\x03\0\0\0abc\x03\0\0\0"s},
        FramingCase{"VariableBigEndian", record_type::kVariable, carriage_control::kNone, 40, true,
                    "\0\0\0\x03"
                    "abc\0\0\0\x03"s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Framing, CompatibilityDirectFixedRecordEndsInCrLfInsideItsLength) {
  ScratchTextUnit scratch(shape(record_type::kFixed, carriage_control::kNone, 8));
  scratch.unit.options = kCompatibility;
  scratch.unit.access = 2;
  ASSERT_EQ(start_text_record(&scratch.unit), kSuccess);
  // Two of the 8 bytes are held back for CR LF, so data and padding share 6: "abc", three blanks,
  // then the ending, 8 bytes in all.
  EXPECT_EQ(scratch.unit.buffer.record_limit - scratch.unit.buffer.start, 6);
  scratch.place("abc");
  ASSERT_EQ(put_text_record(&scratch.unit), kSuccess);
  EXPECT_EQ(scratch.bytes(), "abc   \r\n");
}

// Nothing is placed between start and put, yet each put still writes a full line end, so two empty
// records give four bytes.
TEST(Framing, EmptyRecordIsItsTerminatorAlone) {
  ScratchTextUnit scratch(shape(record_type::kStreamCrLf, carriage_control::kList));
  ASSERT_EQ(start_text_record(&scratch.unit), kSuccess);
  ASSERT_EQ(put_text_record(&scratch.unit), kSuccess);
  ASSERT_EQ(start_text_record(&scratch.unit), kSuccess);
  ASSERT_EQ(put_text_record(&scratch.unit), kSuccess);
  EXPECT_EQ(scratch.bytes(), "\r\n\r\n");
}

// ---- where a record begins ------------------------------------------------------

struct StartCase {
  const char* name;
  std::uint8_t type;
  std::uint8_t carriage;
  std::uint32_t options;
  // Nonzero when start leaves room in front of the data, as for the leading count of a variable
  // record.
  long position;  // current position - record start
  // Measured from the same origin as position, so the room for data is limit minus position.
  long limit;     // record limit - record start
};

class Start : public ::testing::TestWithParam<StartCase> {};

// Checks the state right after start, before any text is placed. At that moment
// text_record_data_start must agree with the current position, since the record is still empty.
TEST_P(Start, PositionAndLimitFollowTypeAndCarriageControl) {
  const StartCase& c = GetParam();
  ScratchTextUnit scratch(shape(c.type, c.carriage, 134));
  scratch.unit.options = c.options;
  ASSERT_EQ(start_text_record(&scratch.unit), kSuccess);
  EXPECT_EQ(scratch.unit.buffer.current - scratch.unit.buffer.start, c.position);
  EXPECT_EQ(scratch.unit.buffer.record_limit - scratch.unit.buffer.start, c.limit);
  EXPECT_EQ(text_record_data_start(scratch.unit) - scratch.unit.buffer.start, c.position);
}

// List and Fortran control, and the CR LF and LF types, give up one byte of the 134, leaving 133,
// even where the ending is two bytes long. Plain stream and fixed records without control keep all
// 134. A variable record loses four bytes at each end to its count words: data starts at 4 and
// stops at 130. Fortran control starts the data at 5, for fixed records too.
INSTANTIATE_TEST_SUITE_P(
    TypesAndCarriage, Start,
    ::testing::Values(
        StartCase{"CrLfList", record_type::kStreamCrLf, carriage_control::kList, 0, 0, 133},
        StartCase{"LfNone", record_type::kStreamLf, carriage_control::kNone, 0, 0, 133},
        StartCase{"CrLfFortran", record_type::kStreamCrLf, carriage_control::kFortran, 0, 5, 133},
        StartCase{"StreamNone", record_type::kStream, carriage_control::kNone, 0, 0, 134},
        StartCase{"StreamList", record_type::kStream, carriage_control::kList, 0, 0, 133},
        StartCase{"FixedNone", record_type::kFixed, carriage_control::kNone, 0, 0, 134},
        StartCase{"FixedList", record_type::kFixed, carriage_control::kList, 0, 0, 133},
        StartCase{"FixedFortran", record_type::kFixed, carriage_control::kFortran, 0, 5, 133},
        StartCase{"FixedCompatibility", record_type::kFixed, carriage_control::kNone,
                  kCompatibility, 0, 132},
        StartCase{"VariableNone", record_type::kVariable, carriage_control::kNone, 0, 4, 130}),
    [](const auto& info) { return std::string(info.param.name); });

// Both calls must refuse such a type with the same code: 44 for segmented, 8 for a type that is
// not known. Text is placed before start so that a moved position or a wrongly written record
// would show.
TEST(Start, SegmentedAndUnknownRecordTypesAreRefusedWithoutChange) {
  for (std::uint8_t type :
       {record_type::kSegmented, std::uint8_t{0}, std::uint8_t{2}, std::uint8_t{9}}) {
    ScratchTextUnit scratch(shape(type, carriage_control::kNone));
    scratch.place("xyz");
    char* before = scratch.unit.buffer.current;
    StatusCode expected = type == record_type::kSegmented ? 44 : 8;
    EXPECT_EQ(start_text_record(&scratch.unit), expected) << int(type);
    EXPECT_EQ(scratch.unit.buffer.current, before);
    EXPECT_EQ(put_text_record(&scratch.unit), expected) << int(type);
    EXPECT_EQ(scratch.bytes(), "");
  }
}

// Counting happens in start, and only when a put has ended a record since the last one. Starting
// twice in a row therefore counts nothing extra, which the doubled calls check both before the
// first record and after each later one.
TEST(Start, RecordCountGrowsOncePerRecordEnded) {
  ScratchTextUnit scratch(shape(record_type::kStreamCrLf, carriage_control::kList));
  ASSERT_EQ(start_text_record(&scratch.unit), kSuccess);
  ASSERT_EQ(start_text_record(&scratch.unit), kSuccess);
  EXPECT_EQ(scratch.unit.record_count, 0u) << "nothing was ended yet";
  for (int i = 1; i <= 3; ++i) {
    scratch.place("r");
    ASSERT_EQ(put_text_record(&scratch.unit), kSuccess);
    ASSERT_EQ(start_text_record(&scratch.unit), kSuccess);
    ASSERT_EQ(start_text_record(&scratch.unit), kSuccess);
    EXPECT_EQ(scratch.unit.record_count, static_cast<std::uint64_t>(i));
  }
  EXPECT_EQ(scratch.bytes(), "r\r\nr\r\nr\r\n");
}

// ---- first-column control ---------------------------------------------------------

TEST(FirstColumn, ControlCharactersBecomeLineMovementsAndTheLineEndIsOwed) {
  // One record in a sequence in which each result depends on the line end left owed by the record
  // before, so the steps cannot be reordered freely.
  struct Step {
    std::string record;  // control character and text
    std::string adds;    // what the file gains
    bool owed;           // a line end is owed afterwards
  };
  // A blank pays the owed line end and then owes its own; the first record has none to pay. "0"
  // pays it and adds another, "1" pays it and adds a form feed, and "+" replaces it with a bare
  // carriage return. "$" pays but leaves nothing owed, so " answer" continues on the prompt's
  // line. A zero byte neither pays nor owes; its string needs the explicit length 4 because it
  // begins with that byte. An empty record and an unlisted character such as "x" act like a blank.
  const std::vector<Step> steps = {
      {" first", "first", true},
      {"0second", "\r\n\r\nsecond", true},
      {"1third", "\r\n\fthird", true},
      {"+over", "\rover", true},
      {"$prompt", "\r\nprompt", false},
      {" answer", "answer", true},
      {std::string("\0raw", 4), "raw", false},
      {"", "", true},
      {"xend", "\r\nend", true},
  };
  // One unit serves all the steps, because the owed line end has to carry over from record to
  // record.
  ScratchTextUnit scratch(shape(record_type::kStreamCrLf, carriage_control::kFortran, 140));
  std::string expected;
  for (const Step& step : steps) {
    ASSERT_EQ(start_text_record(&scratch.unit), kSuccess);
    scratch.place(step.record);
    ASSERT_EQ(put_text_record(&scratch.unit), kSuccess) << step.record;
    expected += step.adds;
    EXPECT_EQ(scratch.bytes(), expected) << "after " << step.record;
    // The debt is kept in scratch.entry rather than in the unit, next to a pointer to the unit
    // that last wrote a line.
    EXPECT_EQ(scratch.entry.line_open, step.owed) << step.record;
    EXPECT_EQ(scratch.entry.last_line_unit, &scratch.unit);
  }
}

// The owed line end is a bare line feed here. " a" writes "a", "0b" writes two line feeds and "b",
// and " c" writes one and "c"; the last line stays open, so the file has no final line feed.
TEST(FirstColumn, LineEndFollowsTheRecordType) {
  ScratchTextUnit scratch(shape(record_type::kStreamLf, carriage_control::kFortran, 140));
  for (const char* record : {" a", "0b", " c"}) {
    ASSERT_EQ(start_text_record(&scratch.unit), kSuccess);
    scratch.place(record);
    ASSERT_EQ(put_text_record(&scratch.unit), kSuccess);
  }
  EXPECT_EQ(scratch.bytes(), "a\n\nb\nc");
}

// The "1" produces no form feed: it stays as the first of the 8 bytes and counts toward the padded
// length, leaving five blanks.
TEST(FirstColumn, FixedRecordsKeepTheControlCharacterAsData) {
  ScratchTextUnit scratch(shape(record_type::kFixed, carriage_control::kFortran, 8));
  ASSERT_EQ(start_text_record(&scratch.unit), kSuccess);
  scratch.place("1ab");
  ASSERT_EQ(put_text_record(&scratch.unit), kSuccess);
  EXPECT_EQ(scratch.bytes(), "1ab     ");
}

// ---- the hand-over to the channel ----------------------------------------------

TEST(HandOver, OldLongerFileIsCutRightAfterTheFirstRecordOnly) {
  ScratchTextUnit scratch(shape(record_type::kStreamCrLf, carriage_control::kList),
                          std::string(100, 'x'));
  // The flag, not the old length, asks for the cut. The first put writes 7 bytes, cuts the file
  // there and clears the flag; the second must then only append its 8 bytes.
  scratch.unit.channel.truncate_pending = true;
  ASSERT_EQ(start_text_record(&scratch.unit), kSuccess);
  EXPECT_EQ(scratch.bytes(), std::string(100, 'x')) << "nothing is cut before a record is written";
  scratch.place("first");
  ASSERT_EQ(put_text_record(&scratch.unit), kSuccess);
  EXPECT_EQ(scratch.bytes(), "first\r\n");
  EXPECT_FALSE(scratch.unit.channel.truncate_pending);
  ASSERT_EQ(start_text_record(&scratch.unit), kSuccess);
  scratch.place("second");
  ASSERT_EQ(put_text_record(&scratch.unit), kSuccess);
  EXPECT_EQ(scratch.bytes(), "first\r\nsecond\r\n");
}

// While records are held, start must continue after them instead of returning to the buffer's
// beginning: each record takes 6 bytes, so the starts fall at 0, 6 and 12. The pending cut does
// not wait for the flush; the first put already empties the file.
TEST(HandOver, BufferedUnitBuildsEachRecordAfterTheHeldOnesAndCutsAtTheFirst) {
  TextUnitShape s = shape(record_type::kStreamCrLf, carriage_control::kList);
  s.buffered = true;
  ScratchTextUnit scratch(s, std::string(50, 'x'));
  scratch.unit.channel.truncate_pending = true;
  std::string expected;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(start_text_record(&scratch.unit), kSuccess);
    EXPECT_EQ(scratch.unit.buffer.current, scratch.unit.buffer.start + expected.size());
    scratch.place("rec" + std::to_string(i));
    ASSERT_EQ(put_text_record(&scratch.unit), kSuccess);
    expected += "rec" + std::to_string(i) + "\r\n";
    EXPECT_EQ(scratch.bytes(), "")
        << "held in the buffer; the old contents are cut at the first record";
  }
  // A flush that sends held bytes reports kBytesWritten, not kSuccess.
  ASSERT_EQ(flush_output(&scratch.unit), kBytesWritten);
  EXPECT_EQ(scratch.bytes(), expected);
}

// ---- a record that outgrows the buffer -----------------------------------------

TEST(Growth, BufferGrowsForTheTerminatorWhenTheRecordLengthWasDefaulted) {
  // The 30 characters exceed the record length of 20 but fit the 32-byte buffer. With CR LF they
  // come to exactly 32, yet a capacity of at least 34 is expected, so an exact fit is not enough
  // and put must grow the buffer without losing the text already placed.
  TextUnitShape s = shape(record_type::kStreamCrLf, carriage_control::kList, 20);
  s.capacity = 32;
  ScratchTextUnit scratch(s);
  ASSERT_EQ(start_text_record(&scratch.unit), kSuccess);
  const std::string text(30, 'g');
  scratch.place(text);
  ASSERT_EQ(put_text_record(&scratch.unit), kSuccess);
  EXPECT_GE(scratch.unit.buffer.capacity, 34u);
  EXPECT_EQ(scratch.bytes(), text + "\r\n");
}

TEST(Growth, RecordThatCannotGrowGives66AndWritesNothing) {
  TextUnitShape s = shape(record_type::kStreamCrLf, carriage_control::kList, 20);
  s.capacity = 32;
  // The one setting that differs from the growing case: a record length that was not defaulted
  // forbids growth, so put gives 66, keeps the capacity at 32 and leaves the file empty instead of
  // writing a shortened record.
  s.defaulted = false;
  ScratchTextUnit scratch(s);
  ASSERT_EQ(start_text_record(&scratch.unit), kSuccess);
  scratch.place(std::string(30, 'g'));
  EXPECT_EQ(put_text_record(&scratch.unit), 66);
  EXPECT_EQ(scratch.unit.buffer.capacity, 32u);
  EXPECT_EQ(scratch.bytes(), "");
}

}  // namespace
}  // namespace outfield
