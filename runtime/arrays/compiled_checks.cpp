// Diagnostics raised by checks compiled into the program: the preformatted
// text goes out as the catalog message of the code's severity class.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/arrays.h"
#include "runtime/diagnostics/catalog.h"
#include "runtime/diagnostics/memory.h"
#include "runtime/diagnostics/message.h"
#include "runtime/diagnostics/report.h"
#include "runtime/io_api.h"

namespace outfield {

namespace {

constexpr std::size_t kTextRoom = 8192;
// A few zero bytes past the room, so the text stays terminated when it fills
// the room exactly.
constexpr std::size_t kBufferBytes = kTextRoom + 4;

// Catalog message of each severity class (the code's top 6 bits).
constexpr StatusCode kClassMessage[] = {msg::kDiagnosticClass0, msg::kDiagnosticClass1,
                                        msg::kDiagnosticClass2, msg::kDiagnosticClass3,
                                        msg::kDiagnosticSevere, msg::kDiagnosticClass5,
                                        msg::kDiagnosticClass6, msg::kDiagnosticClass7,
                                        msg::kDiagnosticClass8};

StatusCode class_message(std::uint32_t code) { return kClassMessage[code >> 26]; }

// A Severe diagnostic must end the run even when its text is lost: going on
// would carry out the access the check was made to prevent.
[[noreturn]] void end_run_as_severe_diagnostic() {
  emit_message(msg::kDiagnosticSevere, 1, "");
  end_run_after_report(msg::kDiagnosticSevere);
}

}  // namespace

void emit_diagnostic(std::uint32_t code, const char* format, int count, ...) {
  void* storage = nullptr;
  if (get_memory(kBufferBytes, &storage) != kSuccess) {
    if (code < diagnostic_code::kFirstSilent && class_message(code) == msg::kDiagnosticSevere) {
      end_run_as_severe_diagnostic();
    }
    return;
  }
  char* text = static_cast<char*>(storage);
  std::memset(text, 0, kBufferBytes);

  va_list insertions;
  va_start(insertions, count);
  int length = std::vsnprintf(text, kBufferBytes, format, insertions);
  va_end(insertions);

  if (length > static_cast<int>(kTextRoom)) {
    release_memory(storage);
    emit_message(msg::kDiagnosticOverflow, 1, code);
    return;
  }
  if (code < diagnostic_code::kFirstSilent) emit_message(class_message(code), 1, text);
  release_memory(storage);
}

void report_subscript_out_of_range(std::intptr_t value, const ArrayDimension& dimension,
                                   int position, const char* array_name) {
  if (value < dimension.lower_bound) {
    emit_diagnostic(diagnostic_code::kSubscriptBelowLower,
                    "fort: (%d): Subscript #%d of the array %s has value %ld which is less than "
                    "the lower bound of %ld\n",
                    5, 3, position, array_name, static_cast<long>(value),
                    static_cast<long>(dimension.lower_bound));
  } else {
    emit_diagnostic(diagnostic_code::kSubscriptAboveUpper,
                    "fort: (%d): Subscript #%d of the array %s has value %ld which is greater "
                    "than the upper bound of %ld\n",
                    5, 2, position, array_name, static_cast<long>(value),
                    static_cast<long>(dimension.lower_bound + dimension.extent - 1));
  }
  // The report ends the run; should it ever come back, the access must
  // still not happen.
  end_run_after_report(msg::kDiagnosticSevere);
}

}  // namespace outfield
