// The built-in message catalog: number, severity and text of every message
// the run-time can raise, and the names of those numbers.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/diagnostics/status.h"

namespace outfield {

// One message: its number, its severity and its text, a printf-style format
// whose insertions the raiser supplies in placeholder order.
struct CatalogEntry {
  std::uint32_t number;
  Severity severity;
  const char* text;
};

// The whole built-in table, sorted by number, with gaps.
std::span<const CatalogEntry> builtin_catalog();

// The built-in entry of a number, searched from the start of the table;
// nullptr when the number has none.
const CatalogEntry* find_builtin_entry(std::uint32_t number);

// The status value a statement with a status variable receives for a message:
// the message number itself, except 31 for the four access-mismatch messages.
StatusCode status_value_of(StatusCode message);

// Message numbers by name. Raise messages through these names so that the
// catalog test sees every number the run-time can raise.
namespace msg {
inline constexpr StatusCode kSuccess = 0;
inline constexpr StatusCode kDispositionModified = 5;
inline constexpr StatusCode kInternalCheck = 8;  // insertions: source file, line
inline constexpr StatusCode kPermissionDenied = 9;
inline constexpr StatusCode kCannotOverwrite = 10;
inline constexpr StatusCode kDuplicateFileSpec = 21;
inline constexpr StatusCode kInputRecordTooLong = 22;
inline constexpr StatusCode kEndOfFile = 24;
inline constexpr StatusCode kCloseError = 28;
inline constexpr StatusCode kFileNotFound = 29;
inline constexpr StatusCode kOpenFailure = 30;
inline constexpr StatusCode kMixedAccessModes = 31;
inline constexpr StatusCode kInvalidUnit = 32;
inline constexpr StatusCode kSegmentedRecordError = 35;
inline constexpr StatusCode kInconsistentRecordLength = 37;
inline constexpr StatusCode kWriteError = 38;
inline constexpr StatusCode kReadError = 39;
inline constexpr StatusCode kRecursiveIo = 40;
inline constexpr StatusCode kNoMemory = 41;
inline constexpr StatusCode kNoSuchDevice = 42;
inline constexpr StatusCode kFileNameError = 43;
inline constexpr StatusCode kInconsistentRecordType = 44;
inline constexpr StatusCode kOpenKeywordValue = 45;
inline constexpr StatusCode kInconsistentOpenClose = 46;
inline constexpr StatusCode kWriteToReadOnly = 47;
inline constexpr StatusCode kInvalidArgument = 48;
inline constexpr StatusCode kInconsistentOrganization = 51;
inline constexpr StatusCode kListSyntaxError = 59;
inline constexpr StatusCode kFormatTypeMismatch = 61;
inline constexpr StatusCode kOutputConversion = 63;
inline constexpr StatusCode kInputConversion = 64;
inline constexpr StatusCode kFloatingInvalid = 65;
inline constexpr StatusCode kRecordOverflow = 66;
inline constexpr StatusCode kTooMuchData = 67;
inline constexpr StatusCode kIntegerOverflow = 70;
inline constexpr StatusCode kIntegerDivideByZero = 71;
inline constexpr StatusCode kFloatingOverflow = 72;
inline constexpr StatusCode kFloatingDivideByZero = 73;
inline constexpr StatusCode kFloatingUnderflow = 74;
inline constexpr StatusCode kConversionFailed = 95;
inline constexpr StatusCode kEndianSyntax = 96;
inline constexpr StatusCode kWriteExceedsRecordLength = 97;
inline constexpr StatusCode kBufferNoMemory = 98;
inline constexpr StatusCode kFmtReclSyntax = 99;
inline constexpr StatusCode kUfmtReclSyntax = 100;
inline constexpr StatusCode kIncorrectSpecifier = 103;       // specifier name first
inline constexpr StatusCode kIncorrectSpecifierValue = 104;  // specifier name first
inline constexpr StatusCode kBlocksizeSyntax = 106;
inline constexpr StatusCode kBuffercountSyntax = 107;
inline constexpr StatusCode kStreamNotAllowed = 110;
inline constexpr StatusCode kReclWithStream = 112;
inline constexpr StatusCode kUnformattedKeyword = 114;
inline constexpr StatusCode kCloseKeywordValue = 115;
inline constexpr StatusCode kNeedsSeek = 120;
inline constexpr StatusCode kFloatingInexact = 140;
inline constexpr StatusCode kDecimalOverflow = 141;
inline constexpr StatusCode kDecimalDivideByZero = 142;
inline constexpr StatusCode kDecimalInvalid = 143;
inline constexpr StatusCode kReservedOperand = 144;
inline constexpr StatusCode kAssertionError = 145;
inline constexpr StatusCode kNullPointerError = 146;
inline constexpr StatusCode kStackOverflowTrap = 147;
inline constexpr StatusCode kStringLengthError = 148;
inline constexpr StatusCode kSubstringError = 149;
inline constexpr StatusCode kRangeError = 150;
inline constexpr StatusCode kAlreadyAllocated = 151;
inline constexpr StatusCode kContention = 152;
inline constexpr StatusCode kNotAllocated = 153;
inline constexpr StatusCode kIndexOutOfBounds = 154;
inline constexpr StatusCode kIndexOutOfBoundsFor = 155;  // insertion: index
inline constexpr StatusCode kGentrap = 156;              // insertions: code, code
inline constexpr StatusCode kAccessViolation = 157;
inline constexpr StatusCode kDatatypeMisalignment = 158;
inline constexpr StatusCode kBreakpoint = 159;
inline constexpr StatusCode kSingleStep = 160;
inline constexpr StatusCode kArrayBoundsExceeded = 161;
inline constexpr StatusCode kDenormalOperand = 162;
inline constexpr StatusCode kFloatingStackCheck = 163;
inline constexpr StatusCode kIntegerDivideByZeroException = 164;
inline constexpr StatusCode kIntegerOverflowException = 165;
inline constexpr StatusCode kPrivilegedInstruction = 166;
inline constexpr StatusCode kInPageError = 167;
inline constexpr StatusCode kIllegalInstruction = 168;
inline constexpr StatusCode kNoncontinuableException = 169;
inline constexpr StatusCode kStackOverflow = 170;
inline constexpr StatusCode kInvalidDisposition = 171;
inline constexpr StatusCode kExceptionCode = 172;  // insertions: code, code
inline constexpr StatusCode kCannotDeallocate = 173;
inline constexpr StatusCode kArraySizeOverflow = 179;
inline constexpr StatusCode kAbortingEvent = 200;  // insertion: event name
inline constexpr StatusCode kUnformattedOnFormatted = 256;
inline constexpr StatusCode kFormattedOnUnformatted = 257;
inline constexpr StatusCode kSequentialOnDirect = 259;
inline constexpr StatusCode kInexactTraps = 296;
inline constexpr StatusCode kInvalidTraps = 297;
inline constexpr StatusCode kOverflowTraps = 298;
inline constexpr StatusCode kDivideByZeroTraps = 299;
inline constexpr StatusCode kUnderflowTraps = 300;
inline constexpr StatusCode kDiagnosticOverflow = 399;  // insertion: code
// Preformatted diagnostics of compiled checks, one per severity class; the
// text is their one insertion.
inline constexpr StatusCode kDiagnosticClass0 = 400;
inline constexpr StatusCode kDiagnosticClass1 = 401;
inline constexpr StatusCode kDiagnosticClass2 = 402;
inline constexpr StatusCode kDiagnosticClass3 = 403;
inline constexpr StatusCode kDiagnosticClass5 = 404;
inline constexpr StatusCode kDiagnosticClass6 = 405;
inline constexpr StatusCode kDiagnosticClass7 = 406;
inline constexpr StatusCode kDiagnosticClass8 = 407;
inline constexpr StatusCode kDiagnosticSevere = 408;
inline constexpr StatusCode kPrefixNone = 450;  // prefixes 450 + severity
inline constexpr StatusCode kPrefixInfo = 451;
inline constexpr StatusCode kPrefixWarning = 452;
inline constexpr StatusCode kPrefixError = 453;
inline constexpr StatusCode kPrefixSevere = 454;
inline constexpr StatusCode kShortName = 455;
inline constexpr StatusCode kMessageNotFound = 500;
inline constexpr StatusCode kNoMessageBuffer = 502;  // insertion: message number
inline constexpr StatusCode kSystemTextFailed = 504; // insertion: system code
inline constexpr StatusCode kCaption = 505;
inline constexpr StatusCode kUnknownName = 513;
inline constexpr StatusCode kStopTerminated = 521;
inline constexpr StatusCode kReturnCode = 522;
}  // namespace msg

}  // namespace outfield
