// The built-in catalog: its shape and the texts on the program's road. Every
// name a raiser uses comes from the same list as the table, so each has its
// entry by construction.
#include "runtime/diagnostics/catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>
#include "support/regex.h"

namespace outfield {
namespace {

// Each number must be greater than the one before it, which rules out duplicates as well as
// disorder; a search that relies on the order could otherwise miss an entry.
TEST(Catalog, IsSortedUniqueAndWellFormed) {
  std::uint32_t previous = 0;
  bool first = true;
  for (const CatalogEntry& entry : builtin_catalog()) {
    // The first entry has nothing to be compared with. Its number may be 0, as it is for the
    // success message, and 0 would not be greater than the initial value of previous.
    if (!first) {
      EXPECT_GT(entry.number, previous) << "entry " << entry.number << " out of order";
    }
    first = false;
    previous = entry.number;
    EXPECT_LE(entry.number, 759u);
    EXPECT_LE(static_cast<int>(entry.severity), static_cast<int>(Severity::Severe));
    // This one is an ASSERT because the next line builds a std::string from the pointer, which
    // must not be null.
    ASSERT_NE(entry.text, nullptr) << entry.number;
    EXPECT_GT(std::string(entry.text).size(), 0u) << entry.number;
  }
}

// The numbers include the first entry, gaps between entries, the neighbours 522 and 523, the end
// of the number range at 759 and 760, and the largest 32-bit value. A number without an entry must
// give null, not the nearest entry.
TEST(Catalog, LookupFindsEntriesAndOnlyThem) {
  struct Case {
    std::uint32_t number;
    bool present;
  };
  const Case cases[] = {{0, true},    {5, true},    {29, true},          {1, false},
                        {27, false},  {258, false}, {522, true},         {523, false},
                        {759, false}, {760, false}, {0xFFFFFFFFu, false}};
  for (const Case& c : cases) {
    const CatalogEntry* entry = find_builtin_entry(c.number);
    EXPECT_EQ(entry != nullptr, c.present) << c.number;
    // Only a found entry can be read, and absent numbers are expected among the cases.
    if (entry != nullptr) {
      EXPECT_EQ(entry->number, c.number);
    }
  }
}

// Texts and severities as the program's users see them, byte for byte.
TEST(Catalog, TextsOnTheProgramsRoad) {
  // Each text still holds its placeholders; the insertions are made later, when a message body is
  // built. The order and kind of the placeholders is thus part of what is compared, as the raisers
  // pass their values by position.
  struct Case {
    std::uint32_t number;
    Severity severity;
    const char* text;
  };
  const Case cases[] = {
      {0, Severity::None, "operation completed successfully"},
      {5, Severity::Warning, "requested disposition modified, file not deleted, unit %d, file %s"},
      {8, Severity::Severe, "internal consistency check failure, file %s, line %d"},
      {24, Severity::Severe, "end-of-file during read, unit %d, file %s"},
      {29, Severity::Severe, "file not found, unit %d, file %s"},
      {39, Severity::Severe, "error during read, unit %d, file %s"},
      {41, Severity::Severe, "insufficient virtual memory"},
      {48, Severity::Severe, "invalid argument to FORTRAN Run-Time Library"},
      {59, Severity::Severe, "list-directed I/O syntax error, unit %d, file %s"},
      {63, Severity::Error, "output conversion error, unit %d, file %s"},
      {65, Severity::Error, "floating invalid"},
      {67, Severity::Severe, "input statement requires too much data, unit %d, file %s"},
      {95, Severity::Info, "floating point conversion failed"},
      {96, Severity::Warning, "F_UFMTENDIAN environment variable was ignored:erroneous syntax"},
      {98, Severity::Severe,
       "cannot allocate memory for the file buffer - out of memory, unit %d, file %s"},
      {114, Severity::Severe,
       "A keyword was specified that is not allowed with unformatted I/O; unit %d, file %s"},
      {140, Severity::Error, "floating inexact"},
      {157, Severity::Severe, "Program Exception - access violation"},
      {172, Severity::Severe, "Program Exception - exception code = 0x%lx (%ld)"},
      {179, Severity::Severe, "Cannot allocate array - overflow on array size calculation."},
      {200, Severity::Error, "program aborting due to %s event"},
      {256, Severity::Severe,
       "unformatted I/O to unit open for formatted transfers, unit %d, file %s"},
      {298, Severity::Info, "%d floating overflow traps"},
      {399, Severity::Severe, "Diagnostic message buffer overflow, hex message number was %8.8x"},
      {403, Severity::Error, "%s"},
      {404, Severity::None, "%s"},
      {408, Severity::Severe, "%s"},
      {450, Severity::None, "forrtl: "},
      {454, Severity::None, "forrtl: severe (%i): "},
      {455, Severity::None, "forrtl"},
      {500, Severity::Severe, "Message not found"},
      {502, Severity::Severe,
       "Insufficient memory to allocate Fortran RTL message buffer, message #%d"},
      {504, Severity::Severe, "FormatMessage failed for sysmem message number %i"},
      {513, Severity::Info, "Unknown"},
      {521, Severity::None, "Stop - Program terminated."},
      {522, Severity::None, "Return code"},
  };
  for (const Case& c : cases) {
    const CatalogEntry* entry = find_builtin_entry(c.number);
    // Stops the test at an absent entry, since the comparisons below read through the pointer.
    ASSERT_NE(entry, nullptr) << c.number;
    EXPECT_STREQ(entry->text, c.text) << c.number;
    EXPECT_EQ(entry->severity, c.severity) << c.number;
  }
}

// A terminating null needs one place in each field, so 15 characters are the most that a field of
// 16 can take, and 63 the most for one of 64.
TEST(Catalog, FieldsOfTheReportTextsFitTheirRoom) {
  // The short name goes into a 16-character field and the caption into 64.
  EXPECT_LE(std::string(find_builtin_entry(msg::kShortName)->text).size(), 15u);
  EXPECT_LE(std::string(find_builtin_entry(msg::kCaption)->text).size(), 63u);
  EXPECT_GT(std::string(find_builtin_entry(msg::kContention)->text).size(), 0u);
  EXPECT_EQ(find_builtin_entry(msg::kContention)->severity, Severity::Severe);
}

// Raisers fill the placeholders from a fixed set of insertion kinds; any
// other placeholder would take an insertion nobody passes.
TEST(Catalog, PlaceholdersAreOnesTheRaisersFill) {
  // The set holds whole placeholders with their width, precision and length. Adding a text with,
  // say, "%5d" fails here even though "%d" is known, and so does a literal "%%".
  const std::set<std::string> known = {"%d", "%i", "%s", "%ld", "%lx", "%8.8x", "%.*s"};
  // The parts are flags, width, precision, length and the final letter. From "0x%lx (%ld)" it
  // takes "%lx" and "%ld". A blank counts as a flag, so a bare percent sign before a word is
  // caught too: "100% sure" would give "% s".
  const std::regex placeholder(R"(%[-+ #0]*(\*|\d+)?(\.(\*|\d+))?[hlLzjt]*[a-zA-Z%])");
  for (const CatalogEntry& entry : builtin_catalog()) {
    // The text needs a named string: the iterators and their matches refer into it and would
    // dangle on a temporary.
    const std::string text = entry.text;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder);
         it != std::sregex_iterator(); ++it) {
      EXPECT_TRUE(known.count(it->str()) == 1)
          << "entry " << entry.number << " has placeholder " << it->str();
    }
  }
}

// resolve_io_error inserts the unit number and the file part, after the
// specifier name for 103 and 104; every unit message must take them last.
TEST(Catalog, UnitMessagesEndWithUnitAndFile) {
  // Texts without a unit number are passed over. The others share one tail, so that a raiser can
  // append unit and file without knowing which message it has.
  for (const CatalogEntry& entry : builtin_catalog()) {
    const std::string text = entry.text;
    if (text.find("unit %d") == std::string::npos) continue;
    EXPECT_TRUE(text.ends_with("unit %d, file %s")) << entry.number;
    // The comparison works both ways: 103 and 104 must start with the specifier's placeholder, and
    // no other unit message may, because for the others the first insertion is the unit number and
    // would land in a "%s".
    const bool names_specifier = entry.number == 103 || entry.number == 104;
    EXPECT_EQ(text.starts_with("incorrect %s specifier"), names_specifier) << entry.number;
  }
}

// The messages 110, 256, 257 and 259 all count as status 31 for the program. 258 lies among them
// but is left alone, and so is every other value here, including 0 and the negative -1.
TEST(Catalog, StatusValueOfTheMismatchMessagesIs31) {
  const std::pair<StatusCode, StatusCode> cases[] = {{110, 31},  {256, 31}, {257, 31}, {259, 31},
                                                     {258, 258}, {31, 31},  {29, 29},  {24, 24},
                                                     {0, 0},     {-1, -1},  {408, 408}};
  for (const auto& [message, status] : cases)
    EXPECT_EQ(status_value_of(message), status) << message;
}

}  // namespace
}  // namespace outfield
