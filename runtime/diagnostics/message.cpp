// Message texts, message lines and the decision between handing a failing
// statement's status back and reporting it.
#include "runtime/diagnostics/message.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "runtime/diagnostics/catalog.h"
#include "runtime/diagnostics/report.h"
#include "runtime/platform/platform.h"

namespace outfield {

namespace {

// ---- formatting --------------------------------------------------------------

// Output cut at room - 1 characters, always NUL terminated.
class TextOut {
 public:
  // A room of 0 leaves out untouched, so a null pointer may go with it. Otherwise the NUL goes in
  // at once, and the text is terminated even if nothing is ever put.
  TextOut(char* out, std::size_t room) : out_(out), room_(room) {
    if (room_ > 0) out_[0] = '\0';
  }
  // Between calls length_ stays at or below room_ - 1, so the subtraction cannot wrap. With room 8
  // and length 5, a put of 4 characters takes 2 and drops the rest.
  void put(const char* text, std::size_t count) {
    if (room_ == 0) return;
    const std::size_t free = room_ - 1 - length_;
    const std::size_t taken = count < free ? count : free;
    std::memcpy(out_ + length_, text, taken);
    length_ += taken;
    out_[length_] = '\0';
  }
  // Room for snprintf at the end of the text.
  char* end() { return out_ + length_; }
  // The size to hand to snprintf together with end(): it counts the NUL's place, unlike the free
  // count in put. It is 0 for a room of 0, which makes snprintf write nothing.
  std::size_t free_with_nul() const { return room_ == 0 ? 0 : room_ - length_; }
  // Takes snprintf's return value, which is the length the full text would have had, not what was
  // stored. It is therefore limited to the space that was free; a negative value, a failed
  // conversion, adds nothing.
  void grew(int count) {
    if (count <= 0 || room_ == 0) return;
    const std::size_t limit = room_ - 1 - length_;
    length_ += static_cast<std::size_t>(count) < limit ? static_cast<std::size_t>(count) : limit;
  }
  std::size_t length() const { return length_; }

 private:
  char* out_;
  std::size_t room_;
  std::size_t length_ = 0;
};

// One parsed placeholder.
struct Placeholder {
  // Seven flags and the NUL that the zero fill provides, so this can be used as a C string.
  char flags[8] = {};
  int width = -1;  // -1 none
  int precision = -1;
  bool width_from_insertion = false;
  bool precision_from_insertion = false;
  char conversion = 0;
  // Set on a successful parse; after a failed one it is still nullptr and must not be used.
  const char* end = nullptr;  // first character after it
};

bool is_flag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// Parses the placeholder that starts at format[0] == '%'; false when it is
// not one this formatter knows.
bool parse_placeholder(const char* format, Placeholder* out) {
  const char* p = format + 1;
  std::size_t flag_count = 0;
  // Flags beyond the seventh are stepped over but not kept, so parsing still reaches the width.
  while (is_flag(*p)) {
    if (flag_count + 1 < sizeof out->flags) out->flags[flag_count++] = *p;
    ++p;
  }
  if (*p == '*') {
    out->width_from_insertion = true;
    ++p;
  } else if (*p >= '0' && *p <= '9') {
    out->width = 0;
    while (*p >= '0' && *p <= '9') {
      // Digits stop counting once the value reaches 100000, so it ends at 999999 at most and
      // cannot overflow an int. The remaining digits are still consumed as part of the
      // placeholder.
      if (out->width < 100000) out->width = out->width * 10 + (*p - '0');
      ++p;
    }
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      out->precision_from_insertion = true;
      ++p;
    } else {
      // A point with no digits after it means precision 0, as in printf, which differs from the -1
      // of no precision at all.
      out->precision = 0;
      while (*p >= '0' && *p <= '9') {
        if (out->precision < 100000) out->precision = out->precision * 10 + (*p - '0');
        ++p;
      }
    }
  }
  // Length modifiers change nothing here: each insertion carries its width.
  while (*p == 'h' || *p == 'l' || *p == 'L' || *p == 'z' || *p == 'j' || *p == 't' || *p == 'q') {
    ++p;
  }
  // A format that ends inside a placeholder arrives here with the NUL and takes the default
  // branch, so the scan does not run past the end of the text.
  switch (*p) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o':
    case 'c':
    case 's':
      out->conversion = *p;
      out->end = p + 1;
      return true;
    default: return false;
  }
}

// The printf conversion of a placeholder with its length modifier
// replaced by the one the value is passed with.
void build_format(const Placeholder& ph, const char* length, char conversion, char* format,
                  std::size_t room) {
  // The longest result is 24 characters: the percent sign, 7 flags, 6 width digits, a point and 6
  // precision digits, "ll" and the conversion. The callers' 48 bytes hold it, which keeps room -
  // used from wrapping. Raising the limits on width or flags means checking this sum again.
  int used = std::snprintf(format, room, "%%%s", ph.flags);
  if (ph.width >= 0) used += std::snprintf(format + used, room - used, "%d", ph.width);
  if (ph.precision >= 0) used += std::snprintf(format + used, room - used, ".%d", ph.precision);
  std::snprintf(format + used, room - used, "%s%c", length, conversion);
}

// Prints a number by its own width, not by the placeholder's length modifier. The value was
// widened to 64 bits with its sign, so a 32-bit value is first narrowed again: a 32-bit -1 under
// %x gives ffffffff, while a 64-bit -1 gives sixteen f digits.
void put_integer(TextOut& out, const Placeholder& ph, const Insertion& value) {
  char format[48];
  const char conversion = ph.conversion == 'i' ? 'd' : ph.conversion;
  const bool is_signed = conversion == 'd';
  int count = 0;
  if (conversion == 'c') {
    build_format(ph, "", 'c', format, sizeof format);
    count = std::snprintf(out.end(), out.free_with_nul(), format, static_cast<int>(value.integer));
  } else if (is_signed) {
    build_format(ph, "ll", 'd', format, sizeof format);
    // Narrowing through int32_t makes an unsigned 32-bit 4294967295 print as -1 under %d, as
    // printf shows it on the usual platforms.
    const long long v = value.wide
                            ? static_cast<long long>(value.integer)
                            : static_cast<long long>(static_cast<std::int32_t>(value.integer));
    count = std::snprintf(out.end(), out.free_with_nul(), format, v);
  } else {
    build_format(ph, "ll", conversion, format, sizeof format);
    const unsigned long long v =
        value.wide ? static_cast<unsigned long long>(value.integer)
                   : static_cast<unsigned long long>(static_cast<std::uint32_t>(value.integer));
    count = std::snprintf(out.end(), out.free_with_nul(), format, v);
  }
  out.grew(count);
}

// Width, flags and precision apply to the text as in printf's %s; a null text prints as an empty
// one, still padded to the width.
void put_text(TextOut& out, const Placeholder& ph, const char* text) {
  char format[48];
  build_format(ph, "", 's', format, sizeof format);
  out.grew(std::snprintf(out.end(), out.free_with_nul(), format, text != nullptr ? text : ""));
}

}  // namespace

// Walks the format once, copying the literal stretches and replacing each placeholder with the
// next insertions. next counts the insertions used so far and moves on only when a placeholder is
// really substituted.
std::size_t format_insertions(const char* format, std::span<const Insertion> insertions, char* out,
                              std::size_t room) {
  TextOut text(out, room);
  std::size_t next = 0;
  const char* p = format;
  while (*p != '\0') {
    const char* percent = std::strchr(p, '%');
    if (percent == nullptr) {
      text.put(p, std::strlen(p));
      break;
    }
    text.put(p, static_cast<std::size_t>(percent - p));
    if (percent[1] == '%') {
      text.put("%", 1);
      p = percent + 2;
      continue;
    }
    Placeholder ph;
    const bool known = parse_placeholder(percent, &ph);
    // A star takes an insertion of its own ahead of the value, so "%*.*d" needs three.
    const std::size_t needed =
        1 + (ph.width_from_insertion ? 1 : 0) + (ph.precision_from_insertion ? 1 : 0);
    if (!known || next + needed > insertions.size()) {
      // Unknown, or nothing left to insert: the placeholder stays as written.
      const char* end = known ? ph.end : percent + 1;
      // An unknown placeholder loses just its percent sign here, and what follows is scanned as
      // ordinary text. A known one that lacks insertions is copied whole and uses none: with one
      // insertion, "%*d %d" keeps "%*d" and substitutes the second placeholder.
      text.put(percent, static_cast<std::size_t>(end - percent));
      p = end;
      continue;
    }
    if (ph.width_from_insertion) {
      const std::int64_t w = insertions[next++].integer;
      // As in printf, a negative width means left-justified in its absolute value: -12 becomes the
      // flag '-' and width 12.
      if (w < 0 && std::strchr(ph.flags, '-') == nullptr) {
        const std::size_t n = std::strlen(ph.flags);
        if (n + 1 < sizeof ph.flags) ph.flags[n] = '-';
      }
      ph.width = static_cast<int>(w < 0 ? (-w > 100000 ? 100000 : -w) : (w > 100000 ? 100000 : w));
    }
    if (ph.precision_from_insertion) {
      const std::int64_t v = insertions[next++].integer;
      // A negative precision counts as none given, again as in printf.
      ph.precision = v < 0 ? -1 : static_cast<int>(v > 100000 ? 100000 : v);
    }
    const Insertion& value = insertions[next++];
    if (ph.conversion == 's') {
      if (value.kind == Insertion::Kind::Text) {
        put_text(text, ph, value.text);
      } else {
        // Room for any 64-bit decimal: at most 20 characters with the sign, and the NUL.
        char digits[24];
        std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value.integer));
        put_text(text, ph, digits);
      }
    } else if (value.kind == Insertion::Kind::Integer) {
      put_integer(text, ph, value);
    } else {
      // A text given to a numeric placeholder is printed as text. Its precision was meant as a
      // digit count and would cut the text under %s, so "%.4d" with "abcdef" still shows all six
      // letters; the width is kept.
      ph.precision = -1;
      put_text(text, ph, value.text);
    }
    p = ph.end;
  }
  return text.length();
}

// ---- catalog texts -------------------------------------------------------------

namespace {

constexpr std::uint32_t kExternalIdBase = 0x80000000u;
constexpr std::uint32_t kUsEnglish = 1033;
constexpr std::size_t kTextRoom = 1024;

// Texts taken from the external catalog when one is in use; the built-in
// entries otherwise.
struct CatalogState {
  // Kept as a pointer, not copied, so an installed catalog must stay alive until another one or
  // nullptr replaces it.
  const ExternalCatalog* external = nullptr;
  // Indexed by the numeric value of a severity, 0 to 4; each text is cut to 127 characters.
  char prefixes[5][128] = {};
  char short_name[16] = {};
  char caption[64] = {};
};

CatalogState catalog_state;
std::once_flag catalog_opened;
std::mutex catalog_mutex;

// room must be at least 1, since room - 1 would wrap at 0, and text must not be null.
void copy_cut(char* out, std::size_t room, const char* text) {
  const std::size_t length = std::min(std::strlen(text), room - 1);
  std::memcpy(out, text, length);
  out[length] = '\0';
}

// The lookup itself, for callers that have opened the catalog already.
bool lookup_text(std::uint32_t number, Severity* severity, char* out, std::size_t room) {
  if (room == 0) return false;
  out[0] = '\0';
  // The built-in table decides whether a number exists and how severe it is. An external catalog
  // can replace the text of a known number but cannot add a number or change a severity.
  const CatalogEntry* entry = find_builtin_entry(number);
  if (entry == nullptr) return false;
  *severity = entry->severity;
  const ExternalCatalog* external = catalog_state.external;
  if (external != nullptr && external->text != nullptr) {
    // The identifier asked for is the message number with the base added: 41 is looked up as
    // 0x80000029. A returned length of 0 leads on to the built-in text.
    const std::size_t length = external->text(kExternalIdBase + number, kUsEnglish, out, room);
    if (length > 0) {
      // Guards the two writes below against a returned length that counts more than the buffer
      // holds.
      const std::size_t kept = std::min(length, room - 1);
      out[kept] = '\0';
      // Drops one line end from the end of the text, because the message line adds its own.
      // "Hello" with CR LF has length 7, and the NUL goes to index 5.
      if (kept > 1 && out[kept - 2] == '\r' && out[kept - 1] == '\n') out[kept - 2] = '\0';
      return true;
    }
  }
  copy_cut(out, room, entry->text);
  return true;
}

// Takes the texts the report needs from the catalog in use.
void load_report_texts() {
  char text[kTextRoom];
  Severity severity;
  for (int i = 0; i < 5; ++i) {
    // The five prefix messages have consecutive numbers in severity order, so entry i serves
    // severity i. This must call lookup_text and not fetch_message_text: on the first load it runs
    // inside call_once, and entering that again on the same flag would deadlock.
    lookup_text(static_cast<std::uint32_t>(msg::kPrefixNone + i), &severity, text, sizeof text);
    copy_cut(catalog_state.prefixes[i], sizeof catalog_state.prefixes[i], text);
  }
  lookup_text(msg::kShortName, &severity, text, sizeof text);
  copy_cut(catalog_state.short_name, sizeof catalog_state.short_name, text);
  lookup_text(msg::kCaption, &severity, text, sizeof text);
  copy_cut(catalog_state.caption, sizeof catalog_state.caption, text);
}

// Runs once per run, before the first lookup. No message-resource module
// is looked for, on any system, so the external catalog stays empty and the
// built-in texts serve.
void open_message_catalog() {
  std::call_once(catalog_opened, [] {
    // The same lock install_external_catalog holds while it rewrites these texts.
    std::lock_guard lock(catalog_mutex);
    load_report_texts();
  });
}

}  // namespace

void install_external_catalog(const ExternalCatalog* catalog) {
  // Must come before the lock is taken. The first opening locks catalog_mutex itself, and a
  // std::mutex cannot be locked twice by one thread.
  open_message_catalog();
  std::lock_guard lock(catalog_mutex);
  // Set before the reload, which reads its texts through this pointer; with nullptr the reload
  // brings the built-in texts back.
  catalog_state.external = catalog;
  load_report_texts();
}

void close_message_catalog() { install_external_catalog(nullptr); }

// When this returns false, *severity is left as the caller set it, so a caller that uses it must
// give it a value first.
bool fetch_message_text(std::uint32_t number, Severity* severity, char* out, std::size_t room) {
  open_message_catalog();
  return lookup_text(number, severity, out, room);
}

// Points into the shared catalog state; installing or closing an external catalog overwrites the
// characters behind it.
const char* message_short_name() {
  open_message_catalog();
  return catalog_state.short_name;
}

const char* message_caption() {
  open_message_catalog();
  return catalog_state.caption;
}

// ---- message lines ----------------------------------------------------------------

MessageBody build_message_body(std::uint32_t number, std::span<const Insertion> insertions) {
  MessageBody body;
  char text[kTextRoom];
  Severity severity = Severity::Severe;
  // A text the body could not hold fails the check, as an unknown number does.
  if (!fetch_message_text(number, &severity, text, sizeof text) ||
      std::strlen(text) > kMaxMessageBody) {
    // The replacement text is cut to 391 characters, so that the line feed at index 391 at most
    // and the NUL at 392 fit the 393 bytes of body.text.
    fetch_message_text(msg::kMessageNotFound, &severity, text, sizeof text);
    const std::size_t length = std::min(std::strlen(text), kMaxMessageBody - 1);
    std::memcpy(body.text, text, length);
    body.text[length] = '\n';
    body.text[length + 1] = '\0';
    body.length = length + 1;
    body.severity = severity;
    return body;
  }
  body.severity = severity;
  // Without insertions the text is copied and not formatted, so placeholders stay visible and "%%"
  // remains two characters. Calling the formatter here would turn it into one.
  if (insertions.empty()) {
    copy_cut(body.text, sizeof body.text, text);
    body.length = std::strlen(body.text);
  } else {
    body.length = format_insertions(text, insertions, body.text, sizeof body.text);
  }
  return body;
}

namespace {

const char* prefix_format(Severity severity) {
  open_message_catalog();
  const int index = static_cast<int>(severity);
  // A severity outside 0 to 4 gets the last prefix instead of reading past the array.
  return catalog_state.prefixes[index >= 0 && index <= 4 ? index : 4];
}

}  // namespace

std::size_t build_message_line(std::uint32_t number, const MessageBody& body, char* out,
                               std::size_t room) {
  char prefix[160];
  const Insertion number_insertion[] = {Insertion(number)};
  const std::size_t prefix_length =
      format_insertions(prefix_format(body.severity), number_insertion, prefix, sizeof prefix);
  TextOut line(out, room);
  // The pieces go in by order of importance: when room is short, CR LF is lost first, then the end
  // of the body.
  line.put(prefix, prefix_length);
  line.put(body.text, body.length);
  line.put("\r\n", 2);
  return line.length();
}

// The variable is filled to its full length without a NUL: a body "abc" in a variable of length 10
// is followed by seven blanks. A missing address or a length of 0 or less means no variable.
void fill_message_variable(MessageTarget target, const MessageBody& body) {
  if (target.address == nullptr || target.length <= 0) return;
  const std::size_t room = static_cast<std::size_t>(target.length);
  const std::size_t copied = std::min(body.length, room);
  std::memcpy(target.address, body.text, copied);
  std::memset(target.address + copied, ' ', room - copied);
}

// Kept out of line: its frame marks where the report begins, and the
// traceback starts with the frame that called it.
[[gnu::noinline]] void emit_message_with(std::uint32_t number,
                                         std::span<const Insertion> insertions,
                                         MessageTarget target) {
  // Just the low 16 bits identify the message, so 0x10029 is reported as 41.
  number &= 0xFFFFu;
  const MessageBody body = build_message_body(number, insertions);
  // Done ahead of the report, because a Severe message does not return from it.
  fill_message_variable(target, body);

  ReportBuffer report;
  report.set_origin(__builtin_frame_address(0));
  if (!report.allocate(ReportBuffer::kCapacity)) {
    // A buffer just large enough for the line; the report then goes without
    // a traceback.
    const std::size_t fallback = std::strlen(prefix_format(body.severity)) + body.length + 21;
    if (!report.allocate(fallback)) {
      // With no buffer at all, the notice is built on the stack and written directly. It carries
      // the number of the message that could not be reported, whose own text is lost here.
      char text[kTextRoom];
      Severity severity;
      fetch_message_text(msg::kNoMessageBuffer, &severity, text, sizeof text);
      char line[kTextRoom + 2];
      const Insertion number_insertion[] = {Insertion(number)};
      // One byte is held back so that the line feed always has a place; the length passed on makes
      // a closing NUL unnecessary.
      std::size_t length = format_insertions(text, number_insertion, line, sizeof line - 1);
      line[length++] = '\n';
      write_diagnostic(line, length);
      // Decided by the severity of the original message, not by that of the no-buffer notice.
      if (body.severity == Severity::Severe) end_run_after_report(number);
      return;
    }
  }
  // Large enough that nothing is cut: at most 159 characters of prefix, 392 of body and 2 for CR
  // LF make 553.
  char line[kMaxMessageBody + 200];
  const std::size_t length = build_message_line(number, body, line, sizeof line);
  report.append(line, length);
  deliver_report(report, number, body.severity);
}

void raise_internal_check(const char* source_file, int line) {
  emit_message(msg::kInternalCheck, 2, platform::base_name(source_file), line);
  // Message 8 is Severe and does not come back; should a report ever return,
  // the run still must not go on past a broken invariant.
  end_run_after_report(msg::kInternalCheck);
}

// ---- the last failing statement -------------------------------------------------

namespace {

// Written by every failing statement, read by error-inquiry services; the
// lock keeps a reader from seeing half a record.
LastIoError last_error_record;
std::atomic_flag last_error_busy = ATOMIC_FLAG_INIT;

// Holds the flag for the lifetime of the object. Waiting threads spin, so the guarded section
// should stay as short as the plain record copy it covers now.
class LastErrorLock {
 public:
  LastErrorLock() {
    while (last_error_busy.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~LastErrorLock() { last_error_busy.clear(std::memory_order_release); }
};

void record_last_io_error(StatusCode status, platform::SystemError os_error, std::int32_t unit,
                          const char* file_part) {
  // Built completely before the lock is taken, which leaves a single assignment inside it.
  LastIoError record;
  record.status = status;
  record.os_error = os_error;
  record.unit = unit;
  copy_cut(record.file_part, sizeof record.file_part, file_part);
  LastErrorLock lock;
  last_error_record = record;
}

}  // namespace

LastIoError last_io_error() {
  LastErrorLock lock;
  // The returned copy is made before the lock's destructor runs, so the caller gets a whole
  // record.
  return last_error_record;
}

// ---- resolving a failed statement ----------------------------------------------

namespace {

// Messages that are end conditions rather than errors: end of file (24, and
// 27 and 613 of other statement families) and end of record (268, 758).
constexpr std::int32_t kEndOfFileMessages[] = {msg::kEndOfFile, 27, 613};
constexpr std::int32_t kEndOfRecordMessages[] = {268, 758};
// Message 27 is in the end-of-file list but not in this one. With the error bit set it is
// therefore handled as an error and yields the status; with just the end-of-file bit it yields the
// end-of-file value.
constexpr std::int32_t kNotErrorMessages[] = {msg::kEndOfFile, 268, 613, 758};

template <std::size_t N>
bool is_one_of(StatusCode message, const std::int32_t (&list)[N]) {
  return std::find(list, list + N, message) != list + N;
}

// The file part of a statement's messages: its unit's stored name, or the
// catalog's "Unknown" in double quotes when it has none.
void build_file_part(const char* file_name, char* out, std::size_t room) {
  if (file_name != nullptr && file_name[0] != '\0') {
    copy_cut(out, room, file_name);
    return;
  }
  char text[kTextRoom];
  Severity severity;
  fetch_message_text(msg::kUnknownName, &severity, text, sizeof text);
  TextOut part(out, room);
  part.put("\"", 1);
  part.put(text, std::strlen(text));
  part.put("\"", 1);
}

// The insertions of a statement's message: the keyword for 103 and 104,
// then the unit and the file part.
std::span<const Insertion> io_error_insertions(const IoErrorOutcome& outcome,
                                               Insertion (&storage)[3]) {
  // The span returned points into the caller's storage, and the text insertions point into
  // outcome, so both must outlive its use.
  storage[0] = Insertion(outcome.specifier);
  storage[1] = Insertion(outcome.unit);
  storage[2] = Insertion(outcome.file_part);
  const bool names_specifier = outcome.message == msg::kIncorrectSpecifier ||
                               outcome.message == msg::kIncorrectSpecifierValue;
  // The keyword stands first so that it can be dropped by skipping one element: 103 gets keyword,
  // unit and file part, other messages get unit and file part.
  return names_specifier ? std::span<const Insertion>(storage)
                         : std::span<const Insertion>(storage).subspan(1);
}

}  // namespace

void write_system_error_text(std::int32_t native) {
  char text[kTextRoom + 1];
  std::size_t length = platform::error_text(native, text, sizeof text);
  // No text from the system: the catalog's message with the code substituted takes its place in
  // the same line.
  if (length == 0) {
    char format[kTextRoom];
    Severity severity;
    fetch_message_text(msg::kSystemTextFailed, &severity, format, sizeof format);
    const Insertion code[] = {Insertion(native)};
    format_insertions(format, code, text, sizeof text);
  }
  char line[kTextRoom + 64];
  const Insertion parts[] = {Insertion(message_short_name()), Insertion(text)};
  // The last two bytes are kept from the formatter for the CR LF, which is added without a NUL
  // since the length is passed along.
  std::size_t line_length = format_insertions("%s: %s", parts, line, sizeof line - 2);
  line[line_length++] = '\r';
  line[line_length++] = '\n';
  write_diagnostic(line, line_length);
}

// Copies the facts, records the failure, then chooses what the statement returns. It prints
// nothing itself; report_io_error does that later from the outcome, once the caller has cleaned
// up.
IoErrorOutcome decide_io_error(const FailedStatement& failed) {
  IoErrorOutcome outcome;
  outcome.message = failed.message;
  outcome.unit = failed.unit;
  outcome.target = failed.target;
  build_file_part(failed.file_name, outcome.file_part, sizeof outcome.file_part);
  if (failed.specifier != nullptr) {
    copy_cut(outcome.specifier, sizeof outcome.specifier, failed.specifier);
  }
  // Recorded whether the failure is handled or reported, and after the file part is built because
  // the record copies it.
  record_last_io_error(failed.status, failed.os_error, failed.unit, outcome.file_part);

  const std::uint8_t flags = failed.handling & handling::kMask;
  const StatusCode message = failed.message;
  outcome.yields = message;
  // End conditions are kept out of the error branch, so the error bit alone does not catch them:
  // message 24 with just that bit set is reported and yields 24, while with the end-of-file bit it
  // yields -1.
  if ((flags & handling::kError) != 0 && !is_one_of(message, kNotErrorMessages)) {
    outcome.yields = failed.status;
  } else if ((flags & handling::kEndOfFile) != 0 && is_one_of(message, kEndOfFileMessages)) {
    outcome.yields = kEndOfFileHandled;
  } else if ((flags & handling::kEndOfRecord) != 0 && is_one_of(message, kEndOfRecordMessages)) {
    outcome.yields = kEndOfRecordHandled;
  } else {
    outcome.reported = true;
  }
  // Handled failures alone are filled in here. For a reported one emit_message_with fills the same
  // variable from outcome.target.
  if (!outcome.reported && outcome.target.address != nullptr) {
    // Insertion has no default constructor, so the array needs placeholder values, which
    // io_error_insertions overwrites.
    Insertion storage[3] = {Insertion(0), Insertion(0), Insertion(0)};
    fill_message_variable(outcome.target,
                          build_message_body(message, io_error_insertions(outcome, storage)));
  }
  return outcome;
}

void report_io_error(const IoErrorOutcome& outcome) {
  // Lets a caller pass every outcome along without testing it first.
  if (!outcome.reported) return;
  Insertion storage[3] = {Insertion(0), Insertion(0), Insertion(0)};
  emit_message_with(static_cast<std::uint32_t>(outcome.message),
                    io_error_insertions(outcome, storage), outcome.target);
}

}  // namespace outfield
