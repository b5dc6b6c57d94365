// OPEN specifiers: keyword parsing, and the sizes and buffering a connection
// gets from its specifiers and the environment's size settings.
#include "runtime/units/open_options.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/system.h"
#include "units/keyword_list.h"

namespace outfield {
namespace {

using testing::SpecifierList;

// ---- keyword values ------------------------------------------------------------

TEST(OpenSpecifiers, KeywordValuesAreComparedInUpperCaseWithoutTrailingBlanks) {
  // One row gives a specifier code, the keyword text passed for it, and the two results to expect:
  // the status parse_open_specifiers returns and the value left in the field that belongs to the
  // code.
  struct Case {
    int code;
    const char* text;
    StatusCode status;
    int stored;  // the code found in the OpenSpecifiers
  };
  // A refused keyword expects 45 and a stored 0, so the field must stay unset and not hold a near
  // match. OL and OLDE show that neither a shortened nor a lengthened keyword is taken, and "O LD"
  // and "PRINT / DELETE" that inner blanks count. Two spellings may share a code: SAVE and KEEP
  // both store kKeep.
  const Case cases[] = {
      {specifier::kStatus, "OLD", 0, status_code::kOld},
      {specifier::kStatus, "old", 0, status_code::kOld},
      {specifier::kStatus, "Unknown     ", 0, status_code::kUnknown},
      {specifier::kStatus, "rePlace", 0, status_code::kReplace},
      {specifier::kStatus, " OLD", 45, 0},  // leading blanks are part of the value
      {specifier::kStatus, "OLDE", 45, 0},
      {specifier::kStatus, "OL", 45, 0},
      {specifier::kStatus, "", 45, 0},
      {specifier::kStatus, "    ", 45, 0},  // one blank is kept, and matches nothing
      {specifier::kStatus, "O LD", 45, 0},
      {specifier::kForm, "unformatted", 0, form_code::kUnformatted},
      {specifier::kForm, "binary", 0, form_code::kBinary},
      {specifier::kAccess, "append", 0, access_code::kAppend},
      {specifier::kAccess, "stream", 0, access_code::kStream},
      {specifier::kDispose, "save", 0, dispose_code::kKeep},
      {specifier::kDispose, "KEEP", 0, dispose_code::kKeep},
      {specifier::kDispose, "print/delete", 0, dispose_code::kPrintDelete},
      {specifier::kDispose, "submit/delete ", 0, dispose_code::kSubmitDelete},
      {specifier::kDispose, "PRINT / DELETE", 45, 0},
      {specifier::kRecordType, "stream_crlf", 0, record_type_code::kStreamCrLf},
      {specifier::kRecordType, "variable", 0, record_type_code::kVariable},
      {specifier::kCarriageControl, "list", 0, carriage_code::kList},
      {specifier::kConvert, "big_endian", 0, convert_code::kBigEndian},
      {specifier::kConvert, "Native", 0, convert_code::kNative},
      {specifier::kMode, "readwrite", 0, action_code::kReadWrite},
      {specifier::kAction, "write", 0, action_code::kWrite},
      {specifier::kShare, "denywr", 0, share_code::kDenyWrite},
      {specifier::kPosition, "asis", 0, position_code::kAsIs},
      {specifier::kPad, "no", 0, yes_no_code::kNo},
      {specifier::kBuffered, "yes", 0, yes_no_code::kYes},
      {specifier::kAsynchronous, "YES", 0, yes_no_code::kYes},
      {specifier::kRound, "processor_defined", 0, 6},
      {specifier::kSign, "processor_defined", 0, 1},
      {specifier::kEncoding, "utf-8", 0, 2},
      {specifier::kDelim, "quote", 0, delim_code::kQuote},
      {specifier::kBlank, "zero", 0, blank_code::kZero},
      {specifier::kOrganization, "indexed", 0, organization_code::kIndexed},
      {specifier::kDecimal, "comma", 0, 2},
  };
  // The list and the specifiers are built anew for each row, so a value stored by one row cannot
  // satisfy the check of another.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " for code " + std::to_string(c.code));
    SpecifierList list;
    list.text(c.code, c.text);
    OpenSpecifiers specifiers;
    // EXPECT lets the test go on after a wrong status, so the stored field is still compared and
    // the remaining rows still run.
    EXPECT_EQ(parse_open_specifiers(list.specifiers(), list.values(), &specifiers), c.status);
    // Picks the field that belongs to the row's code. A code without a branch here gives -1, so a
    // row added for another specifier needs its own branch, or its comparison fails even when the
    // parser is right.
    int stored = c.code == specifier::kStatus            ? specifiers.status
                 : c.code == specifier::kForm            ? specifiers.form
                 : c.code == specifier::kAccess          ? specifiers.access
                 : c.code == specifier::kDispose         ? specifiers.dispose
                 : c.code == specifier::kRecordType      ? specifiers.record_type
                 : c.code == specifier::kCarriageControl ? specifiers.carriage_control
                 : c.code == specifier::kConvert         ? specifiers.convert
                 : c.code == specifier::kMode            ? specifiers.mode
                 : c.code == specifier::kAction          ? specifiers.action
                 : c.code == specifier::kShare           ? specifiers.share
                 : c.code == specifier::kPosition        ? specifiers.position
                 : c.code == specifier::kPad             ? specifiers.pad
                 : c.code == specifier::kBuffered        ? specifiers.buffered
                 : c.code == specifier::kAsynchronous    ? specifiers.asynchronous
                 : c.code == specifier::kRound           ? specifiers.round
                 : c.code == specifier::kSign            ? specifiers.sign
                 : c.code == specifier::kEncoding        ? specifiers.encoding
                 : c.code == specifier::kDelim           ? specifiers.delim
                 : c.code == specifier::kBlank           ? specifiers.blank
                 : c.code == specifier::kOrganization    ? specifiers.organization
                 : c.code == specifier::kDecimal         ? specifiers.decimal
                                                         : -1;
    EXPECT_EQ(stored, c.stored);
  }
}

// Passes the keyword as a number instead of text. The number is checked against the codes the
// specifier knows, and a bad one gives 48, where an unknown keyword text gives 45.
TEST(OpenSpecifiers, KeywordsMayArriveAsTheirCodes) {
  struct Case {
    int code;
    std::intptr_t value;
    StatusCode status;
  };
  // The rows sit on the edges of each table: STATUS takes 5 but not 6, 0 or -1, and DISPOSE takes
  // 6 but not 7. FORM refuses 3 yet takes 4, so comparing with the highest code alone would not be
  // enough; RECORDTYPE 4 is refused as well.
  const Case cases[] = {
      {specifier::kStatus, 4, 0},  // the OPEN of "cxy.dat" passes UNKNOWN this way
      {specifier::kStatus, 5, 0},  {specifier::kStatus, 6, 48},  // out of range
      {specifier::kStatus, 0, 48}, {specifier::kStatus, -1, 48},
      {specifier::kForm, 3, 48},  // a gap in the table
      {specifier::kForm, 4, 0},    {specifier::kRecordType, 4, 48},
      {specifier::kDispose, 6, 0}, {specifier::kDispose, 7, 48},
      {specifier::kConvert, 9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + "=" + std::to_string(c.value));
    SpecifierList list;
    list.integer(c.code, c.value);
    OpenSpecifiers specifiers;
    EXPECT_EQ(parse_open_specifiers(list.specifiers(), list.values(), &specifiers), c.status);
  }
  // Zero is refused for STATUS above but accepted for CONVERT, where it is turned into kNative. A
  // common check that refuses zero for all keywords would break this.
  SpecifierList list;
  list.integer(specifier::kConvert, 0);
  OpenSpecifiers specifiers;
  ASSERT_EQ(parse_open_specifiers(list.specifiers(), list.values(), &specifiers), 0);
  EXPECT_EQ(specifiers.convert, convert_code::kNative) << "CONVERT given as 0 is NATIVE";
}

// Covers two kinds of refusal that share status 48: a code that OPEN does not know, and a known
// code whose value comes in the wrong form.
TEST(OpenSpecifiers, CodesOpenDoesNotTakeAreInvalidArguments) {
  // The value is 1 for each of these codes, so only the code differs from one pass to the next.
  for (int code : {0, 1, 3, 7, 9, 11, 14, 86, 200, 255}) {
    SCOPED_TRACE(code);
    SpecifierList list;
    list.integer(code, 1);
    OpenSpecifiers specifiers;
    EXPECT_EQ(parse_open_specifiers(list.specifiers(), list.values(), &specifiers), 48);
  }
  // A number where a name belongs, or a name where a number belongs.
  SpecifierList file_as_number;
  // FILE needs an address and a length, so the bare number 12 must be refused and not taken as an
  // address.
  file_as_number.integer(specifier::kFile, 12);
  OpenSpecifiers specifiers;
  EXPECT_EQ(parse_open_specifiers(file_as_number.specifiers(), file_as_number.values(),
                                  &specifiers),
            48);
  // The text "100" is not converted to a number, even though its digits would make a valid record
  // length.
  SpecifierList recl_as_text;
  recl_as_text.text(specifier::kRecl, "100");
  EXPECT_EQ(parse_open_specifiers(recl_as_text.specifiers(), recl_as_text.values(), &specifiers),
            48);
}

// Values are matched to specifiers by their position. If one specifier took too much or too little
// from the value list, those after it would read the wrong values, which is why texts and numbers
// are mixed here and the numbers 200, 40 and 1000 differ.
TEST(OpenSpecifiers, ValuesAreTakenInOrderFromTheValueList) {
  // The size of this array is the 40 expected for io_message_length below; change both together.
  char message[40];
  SpecifierList list;
  list.text(specifier::kFile, "cxy.dat    ")
      .integer(specifier::kStatus, status_code::kUnknown)
      .integer(specifier::kRecl, 200)
      .text(specifier::kForm, "FORMATTED")
      .integer(specifier::kReadOnly, 1)
      .text(specifier::kDefaultPath, "/data/", -1)  // a zero-terminated text
      .message(message, sizeof message)
      .integer(specifier::kBlockSize, 1000);
  OpenSpecifiers specifiers;
  ASSERT_EQ(parse_open_specifiers(list.specifiers(), list.values(), &specifiers), 0);
  // A file name keeps its trailing blanks at this stage, 11 characters in all, whereas a keyword
  // is compared without them.
  EXPECT_EQ(std::string(specifiers.file.address, specifiers.file.length), "cxy.dat    ");
  EXPECT_EQ(specifiers.status, status_code::kUnknown);
  EXPECT_EQ(specifiers.record_length, 200);
  EXPECT_EQ(specifiers.form, form_code::kFormatted);
  EXPECT_EQ(specifiers.read_only, 1);
  // The list was given a length of -1, so the parser must have stored the measured length, 6. A
  // stored -1 would become a huge size here and std::string would throw.
  EXPECT_EQ(std::string(specifiers.default_path.address, specifiers.default_path.length), "/data/");
  // Compares addresses, not text: the parser has to keep the caller's own buffer, since a message
  // put into a copy would not reach the program.
  EXPECT_EQ(specifiers.io_message, message);
  EXPECT_EQ(specifiers.io_message_length, 40);
  EXPECT_EQ(specifiers.block_size, 1000);
  EXPECT_EQ(specifiers.access, 0) << "not given";

  // Parses into the same specifiers object on purpose. It still holds RECL 200 and the rest of the
  // first list, so the check for 0 below shows that the old values are cleared.
  SpecifierList name;
  name.text(specifier::kName, "other");
  ASSERT_EQ(parse_open_specifiers(name.specifiers(), name.values(), &specifiers), 0);
  EXPECT_EQ(std::string(specifiers.file.address, specifiers.file.length), "other")
      << "NAME is FILE";
  EXPECT_EQ(specifiers.record_length, 0) << "each parse starts from zeroed specifiers";
}

TEST(OpenSpecifiers, MessageVariableIsFoundAfterAFailingSpecifier) {
  char message[80];
  SpecifierList list;
  // STATUS=ANCIENT fails first with 45. The entries after it include a good file name and a FORM
  // code, and neither may change the returned status; the parser still has to step over them
  // correctly to reach the message variable at the end.
  list.text(specifier::kStatus, "ANCIENT")
      .text(specifier::kFile, "x.dat")
      .integer(specifier::kForm, 9)
      .message(message, sizeof message);
  OpenSpecifiers specifiers;
  EXPECT_EQ(parse_open_specifiers(list.specifiers(), list.values(), &specifiers), 45);
  // Without this address a failed OPEN would have no place to put its message text.
  EXPECT_EQ(specifiers.io_message, message);
  EXPECT_FALSE(specifiers.file.given()) << "nothing after the failure is taken but IOMSG";
}

TEST(OpenSpecifiers, EmptyListLeavesEverythingUnset) {
  SpecifierList list;
  OpenSpecifiers specifiers;
  // A value set beforehand makes the clearing visible; with a fresh object the check for 0 could
  // pass without any work by the parser.
  specifiers.status = 3;
  EXPECT_EQ(parse_open_specifiers(list.specifiers(), list.values(), &specifiers), 0);
  EXPECT_EQ(specifiers.status, 0);
  // Null pointers for both lists are accepted and count as an empty list.
  EXPECT_EQ(parse_open_specifiers(nullptr, nullptr, &specifiers), 0);
}

// ---- sizes ---------------------------------------------------------------------

struct SizeCase {
  // Shown in the trace when a row fails. The members down to settings are input, those from status
  // to block_size are expected results, and the last three are input again.
  const char* name;
  std::uint8_t access;
  std::uint8_t form;
  std::uint8_t record_type;
  std::uint8_t carriage;
  std::int32_t recl;  // RECL= (0: not given)
  // In the order the rows use: block size, buffer count, formatted record length, unformatted
  // record length. A -1 means not set and -2 a value that could not be read as a number.
  IoSizeSettings settings;
  // When this is not 0 the loop skips the size checks, so the sizes written in such a row, even
  // the 132 and 134 of the 106 and 107 rows, are not compared.
  StatusCode status;
  // Counted in words of four bytes for the unformatted variable and segmented rows, and in bytes
  // for the formatted ones.
  std::int32_t record_length;
  // Room for one record with its framing. Variable unformatted records need 510 * 4 + 8 = 2048
  // bytes. A defaulted formatted length of 132 gives 134 with CRLF and list control, 133 for a
  // stream without control and 139 with first-column control. A given length of 100 gives 101,
  // while a fixed record of 80 stays 80.
  std::uint32_t record_buffer_length;
  // Normally 80 when the record length is defaulted, but 85 with first-column control and 79 in
  // compatibility mode. In the formatted, variable and segmented rows with a set length it equals
  // the record room, such as 101 or 408.
  std::uint16_t line_width;
  // The sizing unit times the buffer count: 3 * 8192 = 24576, or 2 * 1024 = 2048 once a block size
  // of 1024 is set. A record that does not fit raises it, as when a room of 10001 gives 10005 and
  // one of 16388 gives 16396.
  std::uint32_t capacity;
  // Stays at 131072 when only a buffer count is set, although the buffers are then sized in units
  // of 8192. A block size from the specifier or the environment replaces both numbers.
  std::uint32_t block_size;
  // The last three members have defaults so that most rows can leave them out. They have to stay
  // at the end, because the rows are filled in by position.
  std::uint32_t options = 0x8384FF00;
  std::int32_t block_size_given = 0;
  std::int32_t buffer_count_given = 0;
};

constexpr std::uint8_t kSeq = access_code::kSequential;
constexpr std::uint8_t kFmt = form_code::kFormatted;
constexpr std::uint8_t kUnf = form_code::kUnformatted;
// No environment size is set, so rows that use this show the built-in defaults or the effect of
// the specifiers alone.
constexpr IoSizeSettings kUnset{};

TEST(ConnectionSizes, FollowTheRulesForEachKindOfConnection) {
  // Errors follow the kind of connection: a bad formatted length gives 99 and a bad unformatted
  // one 100, but only for a unit of that form. A bad buffer count in the environment gives 107,
  // yet is ignored when BUFFERCOUNT is given. A word count of 1 << 30 is refused with 37 because
  // four times that is 2^32, one more than 32 bits can hold.
  const SizeCase cases[] = {
      {"text table and console", kSeq, kFmt, record_type::kStreamCrLf, carriage_control::kList, 0,
       kUnset, 0, 132, 134, 80, 8192, 131072},
      {"binary input", kSeq, kUnf, record_type::kVariable, carriage_control::kNone, 0, kUnset, 0,
       510, 2048, 80, 8192, 131072},
      {"FORT_FMT_RECL=100",
       kSeq,
       kFmt,
       record_type::kStreamCrLf,
       carriage_control::kList,
       0,
       {-1, -1, 100, -1},
       0,
       100,
       101,
       101,
       8192,
       131072},
      {"FORT_FMT_RECL=100 without carriage control",
       kSeq,
       kFmt,
       record_type::kStreamCrLf,
       carriage_control::kNone,
       0,
       {-1, -1, 100, -1},
       0,
       100,
       101,
       101,
       8192,
       131072},
      {"FORT_FMT_RECL=0 is unset",
       kSeq,
       kFmt,
       record_type::kStreamCrLf,
       carriage_control::kList,
       0,
       {-1, -1, 0, -1},
       0,
       132,
       134,
       80,
       8192,
       131072},
      {"FORT_FMT_RECL=abc",
       kSeq,
       kFmt,
       record_type::kStreamCrLf,
       carriage_control::kList,
       0,
       {-1, -1, -2, -1},
       99,
       0,
       0,
       0,
       0,
       0},
      {"FORT_UFMT_RECL=abc leaves formatted units alone",
       kSeq,
       kFmt,
       record_type::kStreamCrLf,
       carriage_control::kList,
       0,
       {-1, -1, -1, -2},
       0,
       132,
       134,
       80,
       8192,
       131072},
      {"FORT_UFMT_RECL=abc",
       kSeq,
       kUnf,
       record_type::kVariable,
       carriage_control::kNone,
       0,
       {-1, -1, -1, -2},
       100,
       0,
       0,
       0,
       0,
       0},
      {"FORT_UFMT_RECL=100 counts words",
       kSeq,
       kUnf,
       record_type::kVariable,
       carriage_control::kNone,
       0,
       {-1, -1, -1, 100},
       0,
       100,
       408,
       408,
       8192,
       131072},
      {"RECL given wins over the environment",
       kSeq,
       kFmt,
       record_type::kStreamCrLf,
       carriage_control::kList,
       50,
       {-1, -1, 100, -1},
       0,
       50,
       51,
       51,
       8192,
       131072},
      {"FORT_BUFFERCOUNT=3",
       kSeq,
       kFmt,
       record_type::kStreamCrLf,
       carriage_control::kList,
       0,
       {-1, 3, -1, -1},
       0,
       132,
       134,
       80,
       24576,
       131072},
      {"FORT_BUFFERCOUNT=3 unformatted",
       kSeq,
       kUnf,
       record_type::kVariable,
       carriage_control::kNone,
       0,
       {-1, 3, -1, -1},
       0,
       510,
       2048,
       80,
       24576,
       131072},
      {"FORT_BUFFERCOUNT erroneous",
       kSeq,
       kFmt,
       record_type::kStreamCrLf,
       carriage_control::kList,
       0,
       {-1, -2, -1, -1},
       107,
       132,
       134,
       80,
       0,
       0},
      {"FORT_BLOCKSIZE erroneous",
       kSeq,
       kFmt,
       record_type::kStreamCrLf,
       carriage_control::kList,
       0,
       {-2, -1, -1, -1},
       106,
       132,
       134,
       80,
       0,
       0},
      {"FORT_BLOCKSIZE=1024 is also the sizing unit",
       kSeq,
       kFmt,
       record_type::kStreamCrLf,
       carriage_control::kList,
       0,
       {1024, 2, -1, -1},
       0,
       132,
       134,
       80,
       2048,
       1024},
      {"BLOCKSIZE=1000 rounds up to 1024", kSeq, kFmt, record_type::kStreamCrLf,
       carriage_control::kList, 0, kUnset, 0, 132, 134, 80, 1024, 1024, 0x8384FF00, 1000},
      {"BUFFERCOUNT given wins over the environment",
       kSeq,
       kFmt,
       record_type::kStreamCrLf,
       carriage_control::kList,
       0,
       {-1, -2, -1, -1},
       0,
       132,
       134,
       80,
       16384,
       131072,
       0x8384FF00,
       0,
       2},
      {"record bigger than the buffers", kSeq, kFmt, record_type::kStreamCrLf,
       carriage_control::kList, 10000, kUnset, 0, 10000, 10001, 10001, 10005, 131072},
      {"RECL with stream access", access_code::kStream, kUnf, record_type::kStream,
       carriage_control::kNone, 10, kUnset, 112, 0, 0, 0, 0, 0},
      {"RECL below 1", kSeq, kFmt, record_type::kStreamCrLf, carriage_control::kList, -5, kUnset,
       37, 0, 0, 0, 0, 0},
      {"direct access needs RECL", access_code::kDirect, kUnf, record_type::kFixed,
       carriage_control::kNone, 0, kUnset, 37, 0, 0, 0, 0, 0},
      {"fixed records need RECL", kSeq, kFmt, record_type::kFixed, carriage_control::kList, 0,
       kUnset, 37, 0, 0, 0, 0, 0},
      {"fixed records take no framing", kSeq, kFmt, record_type::kFixed, carriage_control::kList,
       80, kUnset, 0, 80, 80, 80, 8192, 131072},
      {"a word count too large for the buffer fields", kSeq, kUnf, record_type::kVariable,
       carriage_control::kNone, 1 << 30, kUnset, 37, 0, 0, 0, 0, 0},
      {"first-column control", kSeq, kFmt, record_type::kStreamCrLf, carriage_control::kFortran, 0,
       kUnset, 0, 132, 139, 85, 8192, 131072},
      {"no carriage control", kSeq, kFmt, record_type::kStream, carriage_control::kNone, 0, kUnset,
       0, 132, 133, 80, 8192, 131072},
      {"binary form", kSeq, form_code::kBinary, record_type::kStream, carriage_control::kNone, 0,
       kUnset, 0, 65536, 1024, 80, 8192, 131072},
      {"binary form with RECL", kSeq, form_code::kBinary, record_type::kStream,
       carriage_control::kNone, 100, kUnset, 0, 65536, 1024, 80, 8192, 131072},
      {"unformatted stream", access_code::kStream, kUnf, record_type::kStream,
       carriage_control::kNone, 0, kUnset, 0, 65536, 1024, 80, 8192, 131072},
      {"formatted stream", access_code::kStream, kFmt, record_type::kStream,
       carriage_control::kNone, 0, kUnset, 0, 1024, 1025, 80, 8192, 131072},
      {"segmented", kSeq, kUnf, record_type::kSegmented, carriage_control::kNone, 4096, kUnset, 0,
       4096, 16388, 16388, 16396, 131072},
      {"compatibility mode", kSeq, kFmt, record_type::kStreamCrLf, carriage_control::kList, 0,
       kUnset, 0, 1024, 1025, 79, 8192, 1024, 0x8384FF00 | (1u << 27)},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new block for each row, so no size or flag settled for the previous connection is carried
    // over.
    LogicalUnitBlock unit;
    unit.access = c.access;
    unit.form = c.form;
    // The two flags are opposites, and binary form counts as unformatted. They must agree with
    // form, since the block carries the same fact in both places.
    unit.formatted_form = c.form == kFmt;
    unit.unformatted_form = c.form != kFmt;
    unit.record_type = c.record_type;
    unit.carriage_control = c.carriage;
    unit.options = c.options;
    OpenSpecifiers specifiers;
    specifiers.record_length = c.recl;
    specifiers.block_size = c.block_size_given;
    specifiers.buffer_count = c.buffer_count_given;
    // ASSERT ends the whole test on a wrong status, since the sizes mean nothing then; the rows
    // after it are not run.
    ASSERT_EQ(settle_sizes(specifiers, c.settings, &unit), c.status);
    if (c.status != 0) continue;
    EXPECT_EQ(unit.record_length, c.record_length);
    EXPECT_EQ(unit.buffer.record_room, c.record_buffer_length);
    EXPECT_EQ(unit.line_width, c.line_width);
    EXPECT_EQ(unit.buffer.capacity, c.capacity);
    EXPECT_EQ(unit.block_size, c.block_size);
  }
}

TEST(ConnectionSizes, DefaultedLengthsAreMarkedSoRecordsMayGrow) {
  // The same block goes through settle_sizes twice. The second call must therefore clear the flags
  // that the first one set, not merely leave them alone.
  LogicalUnitBlock unit;
  unit.access = kSeq;
  unit.form = kUnf;
  unit.record_type = record_type::kVariable;
  unit.carriage_control = carriage_control::kNone;
  OpenSpecifiers specifiers;
  ASSERT_EQ(settle_sizes(specifiers, kUnset, &unit), 0);
  EXPECT_TRUE(unit.record_length_defaulted);
  EXPECT_TRUE(unit.record_length_in_words);
  // With a given length, counted in bytes, both flags have to turn false: the length is no longer
  // a default and no longer in words.
  specifiers.record_length = 100;
  specifiers.record_length_in_bytes = 1;
  ASSERT_EQ(settle_sizes(specifiers, kUnset, &unit), 0);
  EXPECT_FALSE(unit.record_length_defaulted);
  EXPECT_FALSE(unit.record_length_in_words);
  // 100 bytes plus 8 of framing make 108; counted in words, the same RECL would give 100 * 4 + 8 =
  // 408.
  EXPECT_EQ(unit.buffer.record_room, 108u) << "RECL counted in bytes is not multiplied";
}

// ---- buffered output ---------------------------------------------------------------

class BufferedOutput : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so the variable is removed here to keep it from
  // reaching tests that run later.
  void TearDown() override { testing::set_env_var("FORT_BUFFERED", nullptr); }
  // Settles buffering for a new block and returns the result. A null environment removes the
  // variable, and 0 for given means that BUFFERED was not specified. The variable is set or
  // removed on each call, so no call depends on the one before it.
  bool buffered(const char* environment, int given, int device, std::uint8_t option_byte = 0x20) {
    testing::set_env_var("FORT_BUFFERED", environment);
    LogicalUnitBlock unit;
    unit.device_kind = device;
    unit.option_byte = option_byte;
    OpenSpecifiers specifiers;
    specifiers.buffered = given;
    settle_buffered_output(specifiers, &unit);
    return unit.buffered;
  }
};

TEST_F(BufferedOutput, EnvironmentTurnsItOnForOrdinaryFilesOnly) {
  // Words count in either case and by a single letter too. The text 0010 is on, so a leading zero
  // does not make a number count as zero.
  for (const char* yes : {"true", "Y", "1", "yes", "T", "t", "0010"}) {
    EXPECT_TRUE(buffered(yes, 0, device_kind::kDisk)) << yes;
    EXPECT_FALSE(buffered(yes, 0, device_kind::kConsoleOutput)) << yes << " on the console";
  }
  // A number must be nonzero and fill the whole text: 000 is off, and so are 1x and a 1 after a
  // blank. An empty value or an unknown word is off as well, without an error.
  for (const char* no : {"0", "no", "x", "", "000", "1x", "false", " 1"}) {
    EXPECT_FALSE(buffered(no, 0, device_kind::kDisk)) << no;
  }
  EXPECT_FALSE(buffered(nullptr, 0, device_kind::kDisk));
}

TEST_F(BufferedOutput, SpecifierAndOptionByteDecideBeforeTheEnvironment) {
  EXPECT_TRUE(buffered(nullptr, yes_no_code::kYes, device_kind::kDisk));
  // An explicit NO wins over an environment that says yes.
  EXPECT_FALSE(buffered("yes", yes_no_code::kNo, device_kind::kDisk));
  // The device has the last word: even an explicit YES does not buffer the console or the null
  // device.
  EXPECT_FALSE(buffered(nullptr, yes_no_code::kYes, device_kind::kConsoleOutput));
  EXPECT_FALSE(buffered(nullptr, yes_no_code::kYes, device_kind::kNull));
  // 0x22 differs from 0x20 only in bit 1, and that bit turns buffering on when neither the
  // specifier nor the environment says anything.
  EXPECT_TRUE(buffered(nullptr, 0, device_kind::kDisk, 0x22));
  EXPECT_FALSE(buffered(nullptr, 0, device_kind::kDisk, 0x20)) << "the program's option byte";
}

}  // namespace
}  // namespace outfield
