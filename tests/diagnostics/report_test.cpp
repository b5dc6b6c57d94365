// The fatal report and its traceback: the terse and verbose layouts, the
// lookup of routine, file and line, the walk over the frames of this test
// program, and what a report does to the run (in child processes).
#include "runtime/diagnostics/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "diagnostics/report_child.h"
#include "runtime/arrays.h"
#include "runtime/diagnostics/catalog.h"
#include "runtime/diagnostics/message.h"
#include "runtime/diagnostics/traceback.h"
#include "runtime/frame/startup.h"
#include "runtime/io_api.h"
#include "runtime/platform/platform.h"
#include "runtime/units/for_open.h"
#include "support/fake_heap.h"
#include "support/run_program.h"
#include "units/keyword_list.h"

namespace outfield {
namespace {

using namespace report_tests;

std::string spaces(std::size_t count) { return std::string(count, ' '); }
// The text must not be longer than the width: the subtraction is unsigned, so a longer text would
// wrap round to a huge count instead of giving no padding. left("PC", 10) is "PC" and eight
// blanks.
std::string left(const std::string& text, std::size_t width) {
  return text + spaces(width - text.size());
}
// Pads on the left, under the same limit on the text's size as left(): right("177", 10) is seven
// blanks and "177".
std::string right(const std::string& text, std::size_t width) {
  return spaces(width - text.size()) + text;
}

std::string this_program() {
  char path[4096];
  const std::size_t length = platform::executable_path(path, sizeof path);
  const std::string full(path, length);
  // With no separator in the path, find_last_of gives npos, and npos + 1 wraps to 0, so the whole
  // path is kept as the name.
  return full.substr(full.find_last_of("/\\") + 1);
}

// ---- layouts -----------------------------------------------------------------------

TEST(TerseLayout, HeaderHoldsTheFiveTitlesInTheirColumns) {
  char header[128];
  const std::size_t length = format_terse_header(header, sizeof header);
  // Each title's width is that of its row column plus the two blanks that follow it: 17 + 2 for
  // image and routine, 8 + 2 for the program counter, 10 + 2 for the line. The widths sum to 79,
  // and the newline makes 80.
  const std::string expected = left("Image", 19) + left("PC", 10) + left("Routine", 19) +
                               left("Line", 12) + left("Source", 19) + "\n";
  EXPECT_EQ(std::string(header, length), expected);
  // Later tests rely on this size: they cut the report at 80 characters after its message line and
  // try buffers just around 80.
  EXPECT_EQ(expected.size(), 80u);
}

// Image and routine are padded on the right, the line number on the left, and the program counter
// is filled with zeros to eight hexadecimal digits. The source comes last and has no padding, so
// rows differ in length.
TEST(TerseLayout, RowsKeepTheirColumnsAndCutLongNames) {
  struct Case {
    TerseRow row;
    std::string expected;
  };
  const Case cases[] = {
      {{"outfield", 0x4C81, "MAIN__", "177", "Main_outfield.cpp"},
       left("outfield", 17) + "  00004C81  " + left("MAIN__", 17) + "  " + right("177", 10) +
           "  Main_outfield.cpp\n"},
      {{"libc.so.6", 0x2724A, "Unknown", "Unknown", "Unknown"},
       left("libc.so.6", 17) + "  0002724A  " + left("Unknown", 17) + "  " + right("Unknown", 10) +
           "  Unknown\n"},
      // Image and routine are cut at 17 characters, the line at 10; the
      // source is never cut.
      {{"libvery_long_image_name.so", 0xABCDEF01, "begin_unformatted_read", "12345678901",
        "a_source_file_with_a_long_name.cpp"},
       "libvery_long_imag  ABCDEF01  begin_unformatted  1234567890  "
       "a_source_file_with_a_long_name.cpp\n"},
      // A program counter beyond eight digits keeps all of them.
      {{"x", 0x123456789, "r", "1", "s.cpp"},
       left("x", 17) + "  123456789  " + left("r", 17) + "  " + right("1", 10) + "  s.cpp\n"},
  };
  for (const Case& c : cases) {
    char row[256];
    const std::size_t length = format_terse_row(c.row, row, sizeof row);
    EXPECT_EQ(std::string(row, length), c.expected);
  }
}

// Return type, enclosing scopes, parameters, a trailing const and a clone suffix all go, while the
// template arguments of the routine itself stay. Blanks, colons and parentheses inside brackets
// must not be taken for the end of a name: the last case holds a blank within its angle brackets
// and comes through whole.
TEST(TerseLayout, RoutinesShowTheirOwnName) {
  const std::pair<const char*, const char*> cases[] = {
      {"MAIN__", "MAIN__"},
      {"Unknown", "Unknown"},
      {"outfield::(anonymous namespace)::write_cell(int, int)", "write_cell"},
      {"outfield::begin_unformatted_read(outfield::IoStatement*, int, unsigned int)",
       "begin_unformatted_read"},
      {"outfield::Table::operator()(int) const", "operator()"},
      {"void outfield::copy_items<int>(int*, long)", "copy_items<int>"},
      {"std::vector<int, std::allocator<int> >::push_back(int const&)", "push_back"},
      {"outfield::f()::{lambda(int)#1}::operator()(int) const", "operator()"},
      {"outfield::operator<(outfield::Key const&, outfield::Key const&)", "operator<"},
      {"outfield::find(int) [clone .cold]", "find"},
      // Names from debugging information come without parameters.
      {"operator()", "operator()"},
      {"<lambda()>", "<lambda()>"},
      {"emit_message<char [10]>", "emit_message<char [10]>"},
  };
  for (const auto& [routine, expected] : cases) {
    char out[128];
    short_routine_name(routine, out, sizeof out);
    EXPECT_STREQ(out, expected) << routine;
  }
  // Room for four characters and the terminating null, so the name resolve_io_error is cut to
  // "reso" and still ends properly.
  char cut[5];
  short_routine_name("outfield::resolve_io_error(int)", cut, sizeof cut);
  EXPECT_STREQ(cut, "reso");
}

// ---- lookup -------------------------------------------------------------------------

[[gnu::noinline, gnu::noclone]] std::uintptr_t return_address_here() {
  count_call();
  // Level 0 is the point in the direct caller where execution goes on. This holds only while the
  // function is not inlined; otherwise the address would be that of the caller's own return.
  return reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
}

// Set by call_site_probe() as it runs, so it is valid only after the probe has been called.
int probe_call_line = 0;

[[gnu::noinline, gnu::noclone]] std::uintptr_t call_site_probe() {
  // This line must stay directly above the call. Anything put between them, even a comment, makes
  // the recorded number wrong.
  probe_call_line = __LINE__ + 1;  // the call on the next line
  const std::uintptr_t address = return_address_here();
  // Work left after the probed call keeps it from becoming a tail call, whose return address would
  // lie in this function's caller instead of here.
  count_call();
  return address;
}

TEST(LookupPc, GivesRoutineSourceAndLineOfACall) {
  // The probe runs before the checks because it also fills in probe_call_line, which they compare
  // with.
  const std::uintptr_t return_address = call_site_probe();
  // The call is the byte before the address it returns to.
  const PcLocation location = lookup_pc(return_address - 1);
  EXPECT_EQ(std::string(location.routine), "outfield::(anonymous namespace)::call_site_probe()");
  EXPECT_EQ(std::string(location.source), OUTFIELD_SOURCE_DIR "/tests/diagnostics/report_test.cpp");
  EXPECT_EQ(std::string(location.line), std::to_string(probe_call_line));
}

TEST(LookupPc, SaysUnknownForCodeThatNoImageHolds) {
  // Reserved pages give an address that is not null and yet belongs to no loaded program or
  // library.
  void* pages = platform::reserve_pages(platform::page_size());
  ASSERT_NE(pages, nullptr);
  for (const std::uintptr_t address :
       {std::uintptr_t{0}, reinterpret_cast<std::uintptr_t>(pages)}) {
    const PcLocation location = lookup_pc(address);
    EXPECT_STREQ(location.routine, "Unknown");
    EXPECT_STREQ(location.source, "Unknown");
    EXPECT_STREQ(location.line, "Unknown");
    std::uintptr_t displacement = 0;
    char path[256];
    EXPECT_FALSE(platform::image_of_address(address, &displacement, path, sizeof path));
  }
  // The pages stay reserved until both addresses have been looked up, so that nothing can be
  // loaded at that place in the meantime.
  platform::release_pages(pages, platform::page_size());
}

// ---- the walk -------------------------------------------------------------------------

int walk_call_line = 0;
int inner_call_line = 0;
// The address in outer_probe() at which inner_probe() returns. The second frame's program counter
// is checked against it, so it is read only after a walk.
std::uintptr_t return_into_outer = 0;

// Runs one walk into a buffer of exactly the given room and returns what was written. It must stay
// a function of its own, since the tests expect it as the first frame.
[[gnu::noinline, gnu::noclone]] std::string inner_probe(unsigned room, bool verbose) {
  std::string table(room, '\0');
  return_into_outer = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  // As in call_site_probe(), nothing may come between this line and the call.
  walk_call_line = __LINE__ + 1;  // the call on the next line
  const std::size_t length = walk_stack(nullptr, table.data(), room, verbose);
  // Drops the zero bytes behind the text, so that callers can compare the table's size and last
  // character.
  table.resize(length);
  count_call();
  return table;
}

[[gnu::noinline, gnu::noclone]] std::string outer_probe(unsigned room, bool verbose) {
  // This too must stay directly above its call, or the line expected for the second frame is
  // wrong.
  inner_call_line = __LINE__ + 1;  // the call on the next line
  std::string table = inner_probe(room, verbose);
  // Keeps outer_probe() on the stack during the walk: as a tail call, inner_probe() could take
  // over its frame and the second row would be missing.
  count_call();
  return table;
}

TEST(WalkStack, TerseTableStartsWithTheCallerAndNamesEachFrame) {
  const std::string table = outer_probe(16384, false);
  const std::vector<std::string> lines = lines_of(table);
  // The header, the two probes and at least one frame of the code that called them.
  ASSERT_GE(lines.size(), 4u) << table;
  char header[128];
  EXPECT_EQ(lines[0] + "\n", std::string(header, format_terse_header(header, sizeof header)));

  const Row inner = split_row(lines[1]);
  EXPECT_EQ(inner.image, this_program().substr(0, 17)) << "the image's name, cut at 17";
  EXPECT_EQ(inner.routine, "inner_probe");
  EXPECT_EQ(inner.line, std::to_string(walk_call_line));
  EXPECT_EQ(inner.source, "report_test.cpp");

  const Row outer = split_row(lines[2]);
  EXPECT_EQ(outer.routine, "outer_probe");
  EXPECT_EQ(outer.line, std::to_string(inner_call_line));
  EXPECT_EQ(outer.source, "report_test.cpp");
  // The program counter is the return address, as an offset in the image.
  std::uintptr_t displacement = 0;
  char path[4096];
  ASSERT_TRUE(platform::image_of_address(return_into_outer, &displacement, path, sizeof path));
  // The terse table shows the address less the image's displacement: a return address of
  // 0x555555558C81 in an image displaced by 0x555555554000 is shown as 00004C81.
  EXPECT_EQ(std::stoull(outer.pc, nullptr, 16), return_into_outer - displacement);

  for (std::size_t i = 3; i < lines.size(); ++i) split_row(lines[i]);
  EXPECT_EQ(table.back(), '\n');
  EXPECT_EQ(table.find("terminated abnormally"), std::string::npos) << table;
}

TEST(WalkStack, VerboseTableHasABlockPerFrame) {
  const std::string table = outer_probe(16384, true);
  const std::string first_block =
      "\n\nTraceback symbolic or hex stack dump follows:\n\n"
      "--------- Frame # 0 ---------------------------------------\n"
      "Image:          " +
      this_program() + "\n";
  ASSERT_EQ(table.substr(0, first_block.size()), first_block) << table;
  // Unlike a terse row, the block keeps the routine's namespace and parameters and the full path
  // of the source.
  EXPECT_NE(table.find("Routine name:   outfield::(anonymous namespace)::inner_probe(unsigned int, "
                       "bool)\nSource file:    " OUTFIELD_SOURCE_DIR
                       "/tests/diagnostics/report_test.cpp\nLine number:    " +
                       std::to_string(walk_call_line) + "\nInfo from StackFrame is:\n"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("--------- Frame # 1 ---------------------------------------\n"),
            std::string::npos);
  EXPECT_NE(table.find("Routine name:   outfield::(anonymous namespace)::outer_probe("),
            std::string::npos);

  // Frame 0 returns to where frame 1 goes on.
  auto value_after = [&](const std::string& label, std::size_t from) {
    const std::size_t at = table.find(label, from);
    EXPECT_NE(at, std::string::npos) << label;
    return at == std::string::npos ? std::string() : table.substr(at + label.size(), 16);
  };
  // Searching from the second block's title skips the program counter of frame 0, which carries
  // the same label.
  const std::size_t frame1 = table.find("Frame # 1");
  EXPECT_EQ(value_after("Return address:     ", 0), value_after("Program counter:    ", frame1));
  // The verbose layout gives the address as it is in memory, with no displacement taken off, so it
  // equals the saved return address directly.
  EXPECT_EQ(std::stoull(value_after("Program counter:    ", frame1), nullptr, 16),
            return_into_outer);
}

TEST(WalkStack, IsCutAtTheEndOfItsRoom) {
  const std::string full = outer_probe(16384, false);
  ASSERT_GT(full.size(), 200u);
  // The sizes lie around the 80 characters of the header; 150 ends inside the first row, ten
  // characters into its source name. They must stay within the header and the two probe rows: the
  // third row is for this test's body, which calls outer_probe() from different lines, so it would
  // differ between the two tables.
  for (const std::size_t room : {0u, 1u, 79u, 80u, 81u, 150u}) {
    EXPECT_EQ(outer_probe(room, false), full.substr(0, room)) << room;
  }
  const std::string verbose = outer_probe(16384, true);
  EXPECT_EQ(outer_probe(300, true), verbose.substr(0, 300));
}

// ---- reports in a child process ---------------------------------------------------------

const std::string kWarning96 =
    "forrtl: warning (96): F_UFMTENDIAN environment variable was ignored:erroneous syntax\r\n";

// Kept out of line so that the traceback has a row with this name. The call after the message
// keeps the frame in place while the report is made.
[[gnu::noinline, gnu::noclone]] void raise_error_200() {
  emit_message(msg::kAbortingEvent, 1, "control-C");
  count_call();
}

TEST(Report, WarningHasNoTracebackAndTheRunGoesOn) {
  const ChildResult result = in_child({}, [] {
    runtime_startup();
    emit_message(msg::kEndianSyntax, 0);
    went_on();
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, kWarning96 + "the run went on\n");
}

TEST(Report, ErrorHasATracebackFromItsCallerAndTheRunGoesOn) {
  const ChildResult result = in_child({}, [] {
    runtime_startup();
    raise_error_200();
    went_on();
  });
  EXPECT_EQ(result.status, 0);
  // The slicing below takes the message line and the table's start for granted, so a mismatch here
  // ends the test.
  ASSERT_EQ(result.err.substr(0, kError200.size() + 80), kError200 + terse_header()) << result.err;
  const std::string tail = "the run went on\n";
  ASSERT_EQ(result.err.substr(result.err.size() - tail.size()), tail);
  const std::string table =
      result.err.substr(kError200.size(), result.err.size() - kError200.size() - tail.size());
  const std::vector<Row> rows = rows_of(table);
  ASSERT_GE(rows.size(), 2u);
  // The report's own frames are left out: the table starts with the call
  // into the report (inlined here) in the routine that raised it.
  EXPECT_EQ(rows[0].routine, "emit_message<char");
  // The template is defined in the header, hence this source. Its routine name, emit_message<char
  // [10]>, has the ten characters of "control-C" with its null as argument type and is cut at 17,
  // just after "char".
  EXPECT_EQ(rows[0].source, "message.h");
  EXPECT_EQ(rows[1].routine, "raise_error_200");
  EXPECT_EQ(rows[1].source, "report_test.cpp");
}

TEST(Report, TracebackFollowsTheSettingsOfItsVariables) {
  struct Case {
    std::map<std::string, std::string> env;
    // An empty string stands for no traceback at all.
    const char* starts;  // after the message line
  };
  const Case cases[] = {
      {{{"FOR_DISABLE_STACK_TRACE", "yes"}}, ""},
      {{{"FOR_DISABLE_STACK_TRACE", "0"}}, "Image  "},
      {{{"TBK_ENABLE_VERBOSE_STACK_TRACE", "1"}},
       "\n\nTraceback symbolic or hex stack dump follows:\n\n"},
      {{{"FOR_ENABLE_VERBOSE_STACK_TRACE", "T"}},
       "\n\nTraceback symbolic or hex stack dump follows:\n\n"},
      {{{"FOR_ENABLE_VERBOSE_STACK_TRACE", "false"}}, "Image  "},
  };
  for (const Case& c : cases) {
    const ChildResult result = in_child(c.env, [] {
      runtime_startup();
      emit_message(msg::kAbortingEvent, 1, "control-C");
    });
    EXPECT_EQ(result.status, 0);
    const std::string expected = kError200 + c.starts;
    EXPECT_EQ(result.err.substr(0, expected.size()), expected) << result.err;
    // Every output starts with an empty string, so the prefix check alone would not notice an
    // unwanted traceback; here the whole output is compared.
    if (c.starts[0] == '\0') {
      EXPECT_EQ(result.err, kError200);
    }
  }
}

TEST(Report, NoTracebackOnceTheExceptionContextIsGone) {
  // After the exit handler has released it, as for a unit that fails to
  // close at the end of the run.
  const ChildResult result = in_child({}, [] {
    runtime_startup();
    for_exit_handler();
    emit_message(msg::kAbortingEvent, 1, "control-C");
  });
  EXPECT_EQ(result.err, kError200);
}

TEST(Report, NoTracebackFromAReportBufferOfTheLinesSizeOnly) {
  const ChildResult result = in_child({}, [] {
    runtime_startup();
    // Created after the startup, so that only requests made from here on can be failed.
    testing::FakeHeap heap;
    heap.fail(testing::FakeHeap::kEveryRequest, 0, ReportBuffer::kCapacity);
    emit_message(msg::kAbortingEvent, 1, "control-C");
  });
  EXPECT_EQ(result.err, kError200);
}

TEST(Report, SubscriptBelowTheLowerBoundEndsWithATracebackAndStatus255) {
  const ChildResult result = in_child({}, [] {
    runtime_startup();
    const ArrayDimension dimension{2, 4, 1};
    // The value 0, the subscript's number 1 and the name come back in the expected message; the
    // lower bound comes from the dimension.
    check_subscript(0, dimension, 1, "ARRAY");
    went_on();
  });
  // 408 does not fit in the eight bits of a POSIX exit status, so the expected value is taken from
  // the platform layer.
  EXPECT_EQ(result.status, platform::exit_status_of(408));
  const std::string line =
      "forrtl: severe (408): fort: (3): Subscript #1 of the array ARRAY has value 0 which is less "
      "than the lower bound of 1\n\r\n";
  ASSERT_EQ(result.err.substr(0, line.size() + 80), line + terse_header()) << result.err;
  EXPECT_EQ(result.err.find("the run went on"), std::string::npos);
  // The check's report, then the test's own code that made the access.
  const std::vector<Row> rows = rows_of(result.err.substr(line.size()));
  auto row_of = [&](const char* routine) {
    return std::find_if(rows.begin(), rows.end(),
                        [&](const Row& row) { return row.routine == routine; });
  };
  // The name is cut at 17 characters, as in every terse row. Searching for it leaves open how many
  // rows come before it.
  const auto report = row_of("report_subscript_");
  ASSERT_NE(report, rows.end()) << result.err;
  EXPECT_EQ(report->source, "compiled_checks.cpp");
  // Makes sure that the two rows after the report exist before they are indexed.
  ASSERT_LT(report + 2, rows.end());
  EXPECT_EQ(report[1].routine, "check_subscript");  // inlined where the access is
  EXPECT_EQ(report[2].source, "report_test.cpp") << result.err;
}

TEST(Report, SevereClosesEveryUnitThenEndsWithTheMessageNumber) {
  testing::TempDir dir;
  const std::string path = dir.file("kept.txt");
  const ChildResult result = in_child({}, [&] {
    runtime_startup();
    write_buffered_record(40, path, "written before the report");
    // Shows that the record reaches the file only through the closing of the unit. If it were
    // there already, status 92 would fail the check for 67 below; _Exit leaves without running
    // exit handlers.
    if (testing::read_file(path) != "") std::_Exit(92);  // still in the buffer
    emit_message(msg::kTooMuchData, 2, 18, "/d/f");
    went_on();
  });
  EXPECT_EQ(result.status, 67);
  EXPECT_FALSE(result.signaled);
  EXPECT_EQ(result.err.find("the run went on"), std::string::npos);
  // The leading blank and the CR LF belong to the stored record and are not in the text passed in.
  EXPECT_EQ(testing::read_file(path), " written before the report\r\n");
}

TEST(Report, DebuggerVariablesWithoutADebuggerChangeNothing) {
  for (const char* variable : {"FOR__IS_DEBUGGER_PRESENT", "FOR_DEBUGGER_IS_PRESENT"}) {
    const ChildResult error = in_child({{variable, "Y"}}, [] {
      runtime_startup();
      emit_message(msg::kAbortingEvent, 1, "control-C");
      went_on();
    });
    // A breakpoint hit with no debugger attached would end a POSIX process by a signal.
    EXPECT_FALSE(error.signaled) << variable;
    EXPECT_EQ(error.status, 0);
    // (A death test's child that runs the test again skips the children
    // before its own: their results are empty there.)
    const std::string tail = "the run went on\n";
    // The larger of the two sizes keeps the subtraction from wrapping: for an empty output it is
    // 16 - 16, so substr starts at 0 and the comparison fails cleanly instead of throwing.
    EXPECT_EQ(error.err.substr(std::max(error.err.size(), tail.size()) - tail.size()), tail);

    const ChildResult severe = in_child({{variable, "Y"}}, [] {
      runtime_startup();
      emit_message(msg::kTooMuchData, 2, 18, "/d/f");
    });
    EXPECT_FALSE(severe.signaled) << variable;
    EXPECT_EQ(severe.status, 67);
  }
}

}  // namespace
}  // namespace outfield
