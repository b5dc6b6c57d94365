// The data format of unformatted units and the record terminator of
// formatted ones: the grammar of F_UFMTENDIAN and FOR_FMT_TERMINATOR, the
// order in which the five sources override each other, CONVERT= on OPEN and
// re-OPEN, the implicit open of a READ, and warning 96.
// (conversion_settings_posix_test.cpp has the variables only POSIX can
// set: names that differ in case, an empty value.)
#include "runtime/units/conversion_settings.h"

#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/diagnostics/catalog.h"
#include "runtime/input/foreign_formats.h"
#include "runtime/io_api.h"
#include "support/system.h"
#include "units/format_settings.h"
#include "units/open_fixture.h"

namespace outfield {
namespace {

using testing::Format;
using testing::FormatSettings;
using testing::kBig;
using testing::kHandled;
using testing::kIbm;
using testing::kNative;
using testing::kVaxD;
using testing::SourceCase;
using testing::SpecifierList;

// ---- the grammar -------------------------------------------------------------------------

struct Probe {
  std::int32_t unit;
  std::uint8_t mode;
};

struct GrammarCase {
  const char* text;
  bool valid;
  // Also asked after a rejected text, where each unit must get 0. An empty list asks nothing more.
  std::vector<Probe> probes;  // the mode each unit gets
};

// Both grammars fill the same UnitModeSettings, so one check serves either parser.
void check_grammar(bool (*parse)(const char*, UnitModeSettings*),
                   const std::vector<GrammarCase>& cases) {
  for (const GrammarCase& c : cases) {
    UnitModeSettings settings;
    settings.general = 99;  // overwritten whatever the outcome
    EXPECT_EQ(parse(c.text, &settings), c.valid) << c.text;
    // A rejected text must leave nothing of the part read before the error. In "big;x:10" the
    // general mode is fine and the list is not, yet general must end as 0, neither big nor the 99
    // set above.
    if (!c.valid) {
      EXPECT_EQ(settings.general, 0) << c.text;
      EXPECT_EQ(settings.listed, 0) << c.text;
      EXPECT_EQ(settings.range_count, 0) << c.text;
    }
    for (const Probe& p : c.probes) {
      EXPECT_EQ(settings.mode_for(p.unit), p.mode) << c.text << " unit " << p.unit;
    }
  }
}

// n entries "1,2,...,n".
std::string entries(int n) {
  // entries(3) gives "1,2,3". It builds the texts on both sides of the limit of 64 list entries.
  std::string text;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) text += ',';
    text += std::to_string(i);
  }
  return text;
}

TEST(EndianGrammar, ValuesAndTheModeEachUnitGets) {
  constexpr std::uint8_t big = convert_code::kBigEndian, little = convert_code::kLittleEndian;
  // The cases keep only the pointers from c_str(), so these strings must live until check_grammar
  // returns.
  const std::string sixty_four = entries(64), sixty_five = entries(65);
  // A mode of 0 means that the text sets none for that unit. A list without a keyword means big,
  // ranges include both ends, and a listed unit takes the list's mode before the general one:
  // "big;little:1-20" gives little for 18 and big for 21. Keywords are in lower case only, blanks
  // are refused, and a range may not run downwards. Unit numbers end at 2147483647, the largest
  // 32-bit integer. After a semicolon a list must follow, so "big;little" is refused.
  check_grammar(parse_endian_settings,
                {
                    {"", true, {{18, 0}}},
                    {"big", true, {{18, big}, {-1, big}, {100000, big}}},
                    {"little", true, {{18, little}}},
                    {"10,20-30",
                     true,
                     {{10, big}, {11, 0}, {19, 0}, {20, big}, {30, big}, {31, 0}}},
                    {"little;big:18", true, {{18, big}, {17, little}, {19, little}}},
                    {"big;10", true, {{10, big}, {18, big}}},
                    {"big;little:1-20", true, {{18, little}, {21, big}}},
                    {"little:5", true, {{5, little}, {6, 0}}},
                    {"18-18,0", true, {{18, big}, {0, big}, {1, 0}}},
                    {"2147483647", true, {{2147483647, big}}},
                    {sixty_four.c_str(), true, {{64, big}, {65, 0}}},
                    {sixty_five.c_str(), false, {{1, 0}}},
                    {"10-5", false, {{7, 0}}},
                    {"7,", false, {{7, 0}}},
                    {"x", false, {}},
                    {"big;", false, {}},
                    {"Big", false, {}},
                    {"BIG", false, {}},
                    {"big:", false, {}},
                    {"big;little", false, {}},
                    {"big;x:10", false, {}},
                    {"little;big:", false, {}},
                    {"1,,2", false, {}},
                    {"1-", false, {}},
                    {"-1", false, {}},
                    {"1-2-3", false, {}},
                    {" 10", false, {}},
                    {"10 ", false, {}},
                    {"2147483648", false, {}},
                    {"1;2", false, {}},
                });
  UnitModeSettings none;
  // A null text, as for a variable that is not set, is valid and sets nothing; it is not an error
  // like a malformed one.
  EXPECT_TRUE(parse_endian_settings(nullptr, &none));
  EXPECT_EQ(none.mode_for(18), 0);
}

TEST(TerminatorGrammar, ValuesAndTheTerminatorEachUnitGets) {
  constexpr std::uint8_t cr = record_type::kStreamCr, lf = record_type::kStreamLf,
                         crlf = record_type::kStreamCrLf;
  const std::string sixty_four = entries(64), sixty_five = entries(65);
  // The shape is that of the endian grammar, but the keywords are CR, LF and CRLF in capitals, and
  // a list without a keyword means CR. So "LF;7" gives unit 7 CR and the others LF, while
  // "LF:1111" sets unit 1111 alone. The words of the other grammar, such as "big", are refused
  // here.
  check_grammar(parse_terminator_settings, {
                                               {"", true, {{1111, 0}}},
                                               {"CR", true, {{1111, cr}}},
                                               {"LF", true, {{1111, lf}, {-1, lf}}},
                                               {"CRLF", true, {{1111, crlf}}},
                                               {"LF:1111", true, {{1111, lf}, {-1, 0}}},
                                               {"10,20-30", true, {{10, cr}, {25, cr}, {11, 0}}},
                                               {"CRLF;LF:1-3", true, {{2, lf}, {4, crlf}}},
                                               {"LF;7", true, {{7, cr}, {8, lf}}},
                                               {"CR;7", true, {{7, cr}, {8, cr}}},
                                               {sixty_four.c_str(), true, {{64, cr}}},
                                               {sixty_five.c_str(), false, {}},
                                               {"lf", false, {}},
                                               {"CRLF;", false, {}},
                                               {"LF:", false, {}},
                                               {"big", false, {}},
                                               {"big;10", false, {}},
                                               {"10-5", false, {}},
                                               {"7,", false, {}},
                                               {"x", false, {}},
                                               {"CR LF", false, {}},
                                               {"CRCR:5", false, {}},
                                           });
}

// ---- sources and their order -------------------------------------------------------------------

TEST_F(FormatSettings, EachSourceOverridesTheOnesBeforeIt) {
  // Differs from 0x8384FF01, the word without a big-endian request, in bit 16 alone.
  const std::uint32_t kCompiledBig = 0x8385FF01;          // bit 16
  // The shift binds tighter than the or, so the word is 0x83840201: the byte in bits 8-15 is 2,
  // and bit 16 is clear.
  const std::uint32_t kCompiledVaxD = 0x838402 << 8 | 1;  // kind 2 in bits 8-15
  const Format kVaxG{true, false, foreign_kind::kVaxG}, kFdx{true, false, foreign_kind::kFdx},
      kFgx{true, false, foreign_kind::kFgx};
  // From strongest to weakest the rows give FORT_CONVERT with the unit number, FORT_CONVERT.bin,
  // FORT_CONVERT_bin, F_UFMTENDIAN, CONVERT= and the compile-time flags. A source that says
  // nothing about the unit lets the next one decide: F_UFMTENDIAN "19" leaves unit 18 to
  // CONVERT="FDX". Format names match in any case ("vaxg", "Native"), but only as a whole: "VAX"
  // is an error, not a short form of VAXD. An unknown name in a FORT_CONVERT variable fails the
  // OPEN with 46; it does not fall through to a weaker source.
  const SourceCase cases[] = {
      {"nothing set: native", {}, nullptr, kHandled, kSuccess, kNative},
      {"compile-time big-endian", {}, nullptr, kCompiledBig, kSuccess, kBig},
      {"compile-time VAXD", {}, nullptr, kCompiledVaxD, kSuccess, kVaxD},
      {"CONVERT= over the compile-time option",
       {},
       "LITTLE_ENDIAN",
       kCompiledBig,
       kSuccess,
       kNative},
      {"CONVERT=VAXG", {}, "vaxg", kHandled, kSuccess, kVaxG},
      {"CONVERT=IBM is big-endian", {}, "IBM", kHandled, kSuccess, kIbm},
      {"F_UFMTENDIAN big", {{"F_UFMTENDIAN", "big"}}, nullptr, kHandled, kSuccess, kBig},
      {"F_UFMTENDIAN over CONVERT=",
       {{"F_UFMTENDIAN", "little"}},
       "CRAY",
       kHandled,
       kSuccess,
       kNative},
      {"F_UFMTENDIAN lists another unit",
       {{"F_UFMTENDIAN", "19"}},
       "FDX",
       kHandled,
       kSuccess,
       kFdx},
      {"F_UFMTENDIAN lists this unit",
       {{"F_UFMTENDIAN", "little;big:18"}},
       nullptr,
       kHandled,
       kSuccess,
       kBig},
      {"FORT_CONVERT18 over F_UFMTENDIAN",
       {{"F_UFMTENDIAN", "little"}, {"FORT_CONVERT18", "big_endian"}},
       nullptr,
       kHandled,
       kSuccess,
       kBig},
      {"FORT_CONVERT.bin", {{"FORT_CONVERT.bin", "VAXD"}}, nullptr, kHandled, kSuccess, kVaxD},
      {"FORT_CONVERT.bin before FORT_CONVERT_bin",
       {{"FORT_CONVERT.bin", "VAXD"}, {"FORT_CONVERT_bin", "IBM"}},
       nullptr,
       kHandled,
       kSuccess,
       kVaxD},
      {"FORT_CONVERT_bin alone", {{"FORT_CONVERT_bin", "IBM"}}, nullptr, kHandled, kSuccess, kIbm},
      {"FORT_CONVERT18 over the extension",
       {{"FORT_CONVERT.bin", "VAXD"}, {"FORT_CONVERT18", "Native"}},
       nullptr,
       kHandled,
       kSuccess,
       kNative},
      {"the extension over F_UFMTENDIAN",
       {{"F_UFMTENDIAN", "big"}, {"FORT_CONVERT_bin", "fgx"}},
       nullptr,
       kHandled,
       kSuccess,
       kFgx},
      {"unknown name in FORT_CONVERT18",
       {{"FORT_CONVERT18", "nonsense"}},
       nullptr,
       kHandled,
       46,
       kNative},
      {"unknown name in FORT_CONVERT.bin",
       {{"FORT_CONVERT.bin", "VAX"}},
       nullptr,
       kHandled,
       46,
       kNative},
      {"a longer name is not cut to a known one",
       {{"FORT_CONVERT18", "BIG_ENDIANBIG_ENDIANX"}},
       nullptr,
       kHandled,
       46,
       kNative},
  };
  for (const SourceCase& c : cases) expect_source(c);
}

TEST_F(FormatSettings, AnUnknownNameFailsTheOpenWithItsMessage) {
  testing::set_env_var("FORT_CONVERT18", "nonsense");
  make_file("in.bin", "");
  char message[512];
  SpecifierList list;
  list.text(specifier::kFile, path("in.bin"))
      .text(specifier::kForm, "UNFORMATTED")
      .message(message, sizeof message);
  EXPECT_EQ(open_statement(18, list), msg::kInconsistentOpenClose);
  // The message names both the unit and the file, and is compared after trimming since the buffer
  // is much longer than the text.
  EXPECT_EQ(testing::trimmed(message, sizeof message),
            "inconsistent OPEN/CLOSE parameters, unit 18, file " + path("in.bin"));
  LogicalUnitBlock* block = block_of(18);
  // After the failure there may be no block for the unit at all; if there is one, it must not be
  // connected. The null test has to come first.
  EXPECT_TRUE(block == nullptr || !block->connected);
}

TEST_F(FormatSettings, ConvertOnAReopenOfTheSameFileTakesEffect) {
  // Two big-endian records of two integers.
  const std::string record = std::string("\0\0\0\x08\0\0\0\x64\0\0\0\x32\0\0\0\x08", 16);
  // Each record is 16 bytes: the length 8, the values 0x64 (100) and 0x32 (50), and the length 8
  // again. The explicit 16 is needed because the text starts with a zero byte, where a plain C
  // string would end.
  make_file("in.bin", record + record);
  ASSERT_EQ(open_unformatted(18, "in.bin"), kSuccess);
  EXPECT_EQ(format_of(18), kNative);
  // Unit 18 was not closed, so this is a re-OPEN of a connected unit and not a new connection.
  ASSERT_EQ(open_unformatted(18, "in.bin", "BIG_ENDIAN"), kSuccess);
  EXPECT_EQ(format_of(18), kBig);
  std::int32_t nx = 0, ny = 0;
  // Shows that the new format reaches the READ and not just the block: in the machine's order the
  // leading length 8 would be read as 0x08000000.
  ASSERT_EQ(read_two(18, &nx, &ny), kSuccess);
  EXPECT_EQ(nx, 100);
  EXPECT_EQ(ny, 50);

  // A re-OPEN without CONVERT= keeps the format; the environment still
  // overrides a CONVERT= given on a re-OPEN.
  ASSERT_EQ(open_unformatted(18, "in.bin"), kSuccess);
  EXPECT_TRUE(format_of(18).big);
  testing::set_env_var("FORT_CONVERT18", "LITTLE_ENDIAN");
  // FORT_CONVERT18 beats CONVERT= here as on a first OPEN, so the unit goes from big-endian to
  // native although IBM was asked for.
  ASSERT_EQ(open_unformatted(18, "in.bin", "IBM"), kSuccess);
  EXPECT_EQ(format_of(18), kNative);
  testing::set_env_var("FORT_CONVERT18", "junk");
  // CONVERT= is valid here, but the stronger source holds an unknown name and the statement fails.
  // The connection made before must survive that with its format.
  EXPECT_EQ(open_unformatted(18, "in.bin", "BIG_ENDIAN"), msg::kInconsistentOpenClose);
  EXPECT_EQ(format_of(18), kNative);  // unchanged, still connected
  EXPECT_TRUE(block_of(18)->connected);
  testing::set_env_var("FORT_CONVERT18", nullptr);
}

TEST_F(FormatSettings, TheImplicitOpenOfAReadTakesTheReadsCompileTimeFormat) {
  const std::string big_record = std::string("\0\0\0\x08\0\0\0\x64\0\0\0\x32\0\0\0\x08", 16);
  make_file("fort19.dat", big_record);
  // No OPEN names a file for unit 19. The READ connects it by itself, and FORT19 tells it which
  // file to take.
  testing::set_env_var("FORT19", path("fort19.dat").c_str());
  // The unit is entered by hand, since no OPEN statement of this test connects it.
  units_.push_back(19);
  std::int32_t nx = 0, ny = 0;
  ASSERT_EQ(read_two(19, &nx, &ny, 0x8385FF01), kSuccess);  // bit 16: big-endian data
  EXPECT_EQ(nx, 100);
  EXPECT_EQ(ny, 50);
  EXPECT_EQ(format_of(19), kBig);
  // Without this the second READ would find the unit still connected as big-endian, and its own
  // flags would not be used.
  close_statement(19);

  // Without the bit a unit reads the machine's order.
  const std::string little_record = std::string("\x08\0\0\0\x64\0\0\0\x32\0\0\0\x08\0\0\0", 16);
  make_file("fort19.dat", little_record);
  // The values left from the first READ equal those expected next, so they are cleared to show
  // that the second READ stores its own.
  nx = ny = 0;
  ASSERT_EQ(read_two(19, &nx, &ny, 0x8384FF01), kSuccess);
  EXPECT_EQ(nx, 100);
  EXPECT_EQ(ny, 50);
  EXPECT_EQ(format_of(19), kNative);
  testing::set_env_var("FORT19", nullptr);
}

TEST_F(FormatSettings, ABadValueIsReportedOnceAndIgnored) {
  // Set before the first OPEN of the run, because the settings are parsed once and then kept.
  testing::set_env_var("F_UFMTENDIAN", "10-5");
  make_file("a.dat", "");
  make_file("b.dat", "");
  ::testing::internal::CaptureStderr();
  // The statuses are kept and checked only after the capture has ended, so that no check stands
  // between its start and its end.
  StatusCode first = open_unformatted(10, "a.dat");
  StatusCode second = open_unformatted(7, "b.dat");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, kSuccess);
  EXPECT_EQ(second, kSuccess);
  // Compared as a whole, so a second warning from the second OPEN would fail the test.
  EXPECT_EQ(err,
            "forrtl: warning (96): F_UFMTENDIAN environment variable was ignored:erroneous "
            "syntax\r\n");
  // Both units lie within the limits of "10-5". Taking the range backwards, or keeping its first
  // number, would make at least one of them big-endian.
  EXPECT_EQ(format_of(10), kNative);
  EXPECT_EQ(format_of(7), kNative);
}

TEST_F(FormatSettings, SettingsAreParsedOnceWhenManyThreadsAskAtOnce) {
  // The trailing comma makes this text invalid. The next variable holds a text that the endian
  // grammar accepts and the terminator grammar does not, so both parsers have something to report.
  testing::set_env_var("F_UFMTENDIAN", "7,");
  testing::set_env_var("FOR_FMT_TERMINATOR", "little;big:18");
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start, and each thread writes only its own
  // element, so no lock is needed. An element left at 99 would show a thread that stored nothing.
  std::vector<std::uint8_t> modes(16, 99);
  for (std::size_t i = 0; i < modes.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the thread starts.
    // Even threads ask for the endian settings and odd ones for the terminators, eight each, so
    // both first parses are raced for.
    threads.emplace_back([&, i] {
      modes[i] = i % 2 == 0 ? endian_settings().mode_for(7) : terminator_settings().mode_for(18);
    });
  }
  // All threads must have ended before the captured text and the modes are read.
  for (std::thread& t : threads) t.join();
  std::string err = ::testing::internal::GetCapturedStderr();
  const std::string warning =
      "forrtl: warning (96): F_UFMTENDIAN environment variable was ignored:erroneous syntax\r\n";
  // The two warnings have the same text, also the one for FOR_FMT_TERMINATOR, so it does not
  // matter which variable is parsed first.
  EXPECT_EQ(err, warning + warning);  // one for each variable
  // Units 7 and 18 are the ones named in the rejected texts; a list kept in part would show as a
  // mode other than 0.
  for (std::uint8_t mode : modes) EXPECT_EQ(mode, 0);

  // Later changes to the environment are not seen in the same run.
  testing::set_env_var("F_UFMTENDIAN", "big");
  // Had the variable been read again, "big" would give every unit the big-endian mode.
  EXPECT_EQ(endian_settings().mode_for(7), 0);
}

// ---- the terminator of formatted units -------------------------------------------------------

TEST_F(FormatSettings, TheTerminatorChangesTheRecordTypeOfListedFormattedUnits) {
  // CR is the general terminator and unit 20 alone gets LF, so unit 21 shows the general value and
  // unit 20 the listed one.
  testing::set_env_var("FOR_FMT_TERMINATOR", "CR;LF:20");
  ASSERT_EQ(open_file(20, path("lf.txt")), kSuccess);
  ASSERT_EQ(open_file(21, path("cr.txt")), kSuccess);
  SpecifierList given;
  // Unit 22 would get CR from the variable; STREAM_CRLF is given so that an override of
  // RECORDTYPE= would show.
  given.text(specifier::kFile, path("crlf.txt")).text(specifier::kRecordType, "STREAM_CRLF");
  ASSERT_EQ(open_statement(22, given), kSuccess);
  EXPECT_EQ(block_of(20)->record_type, record_type::kStreamLf);
  // Without carriage control nothing but the terminator is added to a record, so "abc" becomes
  // "abc" and a line feed in the file.
  EXPECT_EQ(block_of(20)->carriage_control, carriage_control::kNone);
  EXPECT_EQ(block_of(21)->record_type, record_type::kStreamCr);
  EXPECT_EQ(block_of(22)->record_type, record_type::kStreamCrLf);  // RECORDTYPE= given: untouched
  for (std::int32_t unit : {20, 21, 22}) ASSERT_EQ(write_record(unit, "abc"), kSuccess);
  // The units are closed before the files are read, so that the whole records are there to
  // compare.
  for (std::int32_t unit : {20, 21, 22}) close_statement(unit);
  EXPECT_EQ(testing::read_file(path("lf.txt")), "abc\n");
  EXPECT_EQ(testing::read_file(path("cr.txt")), "abc\r");
  EXPECT_EQ(testing::read_file(path("crlf.txt")), "abc\r\n");
}

}  // namespace
}  // namespace outfield
