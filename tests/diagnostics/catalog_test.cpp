// The built-in catalog: its shape, the texts on the program's road, and that
// every status the run-time raises has an entry.
#include "runtime/diagnostics/catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include "support/regex.h"
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace outfield {
namespace {

TEST(Catalog, IsSortedUniqueAndWellFormed) {
  std::uint32_t previous = 0;
  bool first = true;
  for (const CatalogEntry& entry : builtin_catalog()) {
    if (!first) {
      EXPECT_GT(entry.number, previous) << "entry " << entry.number << " out of order";
    }
    first = false;
    previous = entry.number;
    EXPECT_LE(entry.number, 759u);
    EXPECT_LE(static_cast<int>(entry.severity), static_cast<int>(Severity::Severe));
    ASSERT_NE(entry.text, nullptr) << entry.number;
    EXPECT_GT(std::string(entry.text).size(), 0u) << entry.number;
  }
}

TEST(Catalog, LookupFindsEntriesAndOnlyThem) {
  struct Case {
    std::uint32_t number;
    bool present;
  };
  const Case cases[] = {{0, true},   {5, true},    {29, true},   {1, false},
                        {27, false}, {258, false}, {522, true},  {523, false},
                        {759, false}, {760, false}, {0xFFFFFFFFu, false}};
  for (const Case& c : cases) {
    const CatalogEntry* entry = find_builtin_entry(c.number);
    EXPECT_EQ(entry != nullptr, c.present) << c.number;
    if (entry != nullptr) {
      EXPECT_EQ(entry->number, c.number);
    }
  }
}

// Texts and severities as the program's users see them, byte for byte.
TEST(Catalog, TextsOnTheProgramsRoad) {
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
    ASSERT_NE(entry, nullptr) << c.number;
    EXPECT_STREQ(entry->text, c.text) << c.number;
    EXPECT_EQ(entry->severity, c.severity) << c.number;
  }
}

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
  const std::set<std::string> known = {"%d", "%i", "%s", "%ld", "%lx", "%8.8x", "%.*s"};
  const std::regex placeholder(R"(%[-+ #0]*(\*|\d+)?(\.(\*|\d+))?[hlLzjt]*[a-zA-Z%])");
  for (const CatalogEntry& entry : builtin_catalog()) {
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
  for (const CatalogEntry& entry : builtin_catalog()) {
    const std::string text = entry.text;
    if (text.find("unit %d") == std::string::npos) continue;
    EXPECT_TRUE(text.ends_with("unit %d, file %s")) << entry.number;
    const bool names_specifier = entry.number == 103 || entry.number == 104;
    EXPECT_EQ(text.starts_with("incorrect %s specifier"), names_specifier) << entry.number;
  }
}

TEST(Catalog, StatusValueOfTheMismatchMessagesIs31) {
  const std::pair<StatusCode, StatusCode> cases[] = {
      {110, 31}, {256, 31}, {257, 31}, {259, 31}, {258, 258}, {31, 31},
      {29, 29},  {24, 24},  {0, 0},    {-1, -1},  {408, 408}};
  for (const auto& [message, status] : cases) EXPECT_EQ(status_value_of(message), status) << message;
}

// ---- every raised status has an entry ------------------------------------------

struct Raised {
  long value;
  std::string where;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Result codes of internal routines live in namespaces named *_result; the
// statement turns them into catalog statuses before they leave it.
bool in_result_namespace(const std::string& text, std::size_t offset) {
  const std::size_t opening = text.rfind("namespace ", offset);
  if (opening == std::string::npos) return false;
  const std::size_t name_start = opening + 10;
  const std::size_t name_end = text.find_first_of(" {\n", name_start);
  const std::string name = text.substr(name_start, name_end - name_start);
  if (!name.ends_with("_result")) return false;
  return text.find("}  // namespace " + name, opening) > offset;
}

int line_of(const std::string& text, std::size_t offset) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + offset, '\n'));
}

std::map<std::string, long> constants_in(const std::string& text, const std::regex& pattern) {
  std::map<std::string, long> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    names[(*it)[1]] = std::stol((*it)[2]);
  }
  return names;
}

// Scans the run-time's sources for the statuses they raise: constants of
// type StatusCode (outside *_result namespaces), names from msg::, and the
// numbers (literal or named) given to emit_message, emit_message_with and
// resolve_io_error.
std::vector<Raised> statuses_raised_in_sources() {
  const std::filesystem::path root = std::filesystem::path(OUTFIELD_SOURCE_DIR) / "runtime";
  const std::regex message_constant(R"(inline constexpr StatusCode (k\w+) = (\d+);)");
  const std::map<std::string, long> message_names =
      constants_in(read_file(root / "diagnostics" / "catalog.h"), message_constant);

  const std::regex local_constant(
      R"(constexpr\s+(?:outfield::)?(?:StatusCode|std::u?int32_t|u?int32_t|int|unsigned)\s+(k\w+)\s*=\s*(\d+)\s*;)");
  const std::regex status_constant(R"(constexpr\s+(?:outfield::)?StatusCode\s+(k\w+)\s*=\s*(\d+)\s*;)");
  const std::regex msg_use(R"(\bmsg::(k\w+))");
  const std::regex raise_call(
      R"(\b(?:emit_message|emit_message_with)\s*\(\s*(?:static_cast<[^>]*>\()?\s*((?:msg::)?\w+)|\bresolve_io_error\s*\(\s*[\w:]+\s*,\s*((?:msg::)?\w+))");

  std::vector<Raised> raised;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    const auto extension = item.path().extension();
    if (extension != ".cpp" && extension != ".h") continue;
    const std::string text = read_file(item.path());
    const std::string file = item.path().lexically_relative(root).string();
    const std::map<std::string, long> local = constants_in(text, local_constant);
    auto value_of = [&](std::string name, long* value) {
      if (name.starts_with("msg::")) name = name.substr(5);
      if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) {
        *value = std::stol(name);
        return true;
      }
      if (auto it = local.find(name); it != local.end()) {
        *value = it->second;
        return true;
      }
      if (auto it = message_names.find(name); it != message_names.end()) {
        *value = it->second;
        return true;
      }
      return false;  // an expression: its values come from the constants above
    };
    auto note = [&](long value, std::size_t offset) {
      if (value > 0) raised.push_back({value, file + ":" + std::to_string(line_of(text, offset))});
    };
    for (auto it = std::sregex_iterator(text.begin(), text.end(), status_constant);
         it != std::sregex_iterator(); ++it) {
      if (in_result_namespace(text, static_cast<std::size_t>(it->position()))) continue;
      note(std::stol((*it)[2]), it->position());
    }
    for (auto it = std::sregex_iterator(text.begin(), text.end(), msg_use);
         it != std::sregex_iterator(); ++it) {
      long value = 0;
      if (value_of((*it)[1], &value)) note(value, it->position());
    }
    for (auto it = std::sregex_iterator(text.begin(), text.end(), raise_call);
         it != std::sregex_iterator(); ++it) {
      long value = 0;
      const std::string argument = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
      if (value_of(argument, &value)) note(value, it->position());
    }
  }
  return raised;
}

TEST(Catalog, EveryStatusTheRunTimeRaisesHasAnEntry) {
  const std::vector<Raised> raised = statuses_raised_in_sources();
  // The scan must see the run-time's own raisers, or it proves nothing.
  ASSERT_GT(raised.size(), 20u);
  for (const Raised& r : raised) {
    EXPECT_NE(find_builtin_entry(static_cast<std::uint32_t>(r.value)), nullptr)
        << "status " << r.value << " raised at " << r.where << " has no catalog entry";
  }
}

}  // namespace
}  // namespace outfield
