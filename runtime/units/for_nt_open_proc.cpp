// The system level of a connection: naming, device names, the open with its
// fall-backs, and the settings a connected unit gets.
#include "runtime/units/for_nt_open_proc.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "runtime/diagnostics/catalog.h"
#include "runtime/diagnostics/memory.h"
#include "runtime/units/channel.h"
#include "runtime/units/conversion_settings.h"
#include "runtime/units/for_lub_mgt.h"
#include "runtime/units/open_options.h"
#include "runtime/units/shared_files.h"

namespace outfield {

namespace {

constexpr char kConsoleOut[] = "CONOUT$";
constexpr char kConsoleIn[] = "CONIN$";

void set_text(FileName* out, const char* text, std::size_t length) {
  if (length > kFileNameRoom) length = kFileNameRoom;
  std::memcpy(out->text, text, length);
  out->text[length] = '\0';
  out->length = length;
}

// A device reached through a standard handle, opened by nothing.
void use_standard_handle(FileName* out, const char* name, platform::StdStream stream, int kind) {
  set_text(out, name, std::strlen(name));
  out->needs_open = false;
  out->handle = platform::standard_handle(stream);
  out->device_kind = kind;
}

// The console a preconnected unit reaches when no variable names a file.
void use_unit_console(std::int32_t unit, FileName* out) {
  switch (unit) {
    case -4:
    case -3:
    case 5:
      use_standard_handle(out, kConsoleIn, platform::StdStream::Input, device_kind::kConsoleInput);
      break;
    case 0:
      use_standard_handle(out, kConsoleOut, platform::StdStream::Error,
                          device_kind::kConsoleOutput);
      break;
    default:
      use_standard_handle(out, kConsoleOut, platform::StdStream::Output,
                          device_kind::kConsoleOutput);
      break;
  }
}

// Leading blanks skipped; trailing blanks and zero bytes dropped.
void trim(const char** text, std::size_t* length) {
  while (*length > 0 && **text == ' ') {
    ++*text;
    --*length;
  }
  while (*length > 0 && ((*text)[*length - 1] == ' ' || (*text)[*length - 1] == '\0')) --*length;
}

// The directory of a scratch file: the default path, else FORT_TMPDIR, else
// the system's (nullptr).
const char* scratch_directory(TextValue default_path, char* room, std::size_t size) {
  if (default_path.given()) {
    const char* text = default_path.address;
    std::size_t length = static_cast<std::size_t>(default_path.length);
    trim(&text, &length);
    if (length > 0 && length < size) {
      std::memcpy(room, text, length);
      room[length] = '\0';
      return room;
    }
  }
  const char* variable = platform::get_env("FORT_TMPDIR");
  return variable != nullptr && variable[0] != '\0' ? variable : nullptr;
}

// A scratch file made atomically under a unique name with the prefix "FOR";
// it has no directory entry once made, so it goes with its handle.
StatusCode make_scratch_file(LogicalUnitBlock* unit, TextValue default_path, FileName* out) {
  char directory[kFileNameRoom + 1];
  const char* dir = scratch_directory(default_path, directory, sizeof directory);
  char made[kFileNameRoom + 1];
  platform::Handle handle = platform::create_temp_file(dir, "FOR", true, made, sizeof made);
  if (handle == platform::kNoHandle) {
    const char* shown = dir != nullptr ? dir : "FOR";
    set_text(out, shown, std::strlen(shown));
    return status_of_open_failure(platform::last_error(), unit);
  }
  std::size_t length = platform::full_path(made, out->text, sizeof out->text);
  if (length == 0) {
    set_text(out, made, std::strlen(made));
  } else {
    out->length = length;
  }
  out->needs_open = false;
  out->handle = handle;
  out->device_kind = device_kind::kDisk;
  return kSuccess;
}

}  // namespace

StatusCode status_of_open_failure(platform::SystemError error, LogicalUnitBlock* unit) {
  using platform::ErrorMeaning;
  unit->os_error = platform::SystemError{};
  switch (error.meaning) {
    case ErrorMeaning::FileNotFound:
    case ErrorMeaning::PathNotFound: return msg::kFileNotFound;
    case ErrorMeaning::TooManyOpenFiles: return msg::kOpenFailure;
    case ErrorMeaning::AccessDenied:
    case ErrorMeaning::WriteProtect: return msg::kPermissionDenied;
    case ErrorMeaning::InvalidDrive:
    case ErrorMeaning::BadUnit: return msg::kNoSuchDevice;
    case ErrorMeaning::FileExists:
    case ErrorMeaning::AlreadyExists: return msg::kCannotOverwrite;
    case ErrorMeaning::InvalidName:
    case ErrorMeaning::BadPathname:
    case ErrorMeaning::FilenameTooLong: return msg::kFileNameError;
    default:
      // No message of its own: the report adds the system's text.
      unit->os_error = error;
      return msg::kOpenFailure;
  }
}

StatusCode build_file_name(LogicalUnitBlock* unit, int status, TextValue file,
                           TextValue default_path, FileName* out) {
  *out = FileName{};
  if (status == status_code::kScratch && !unit->connected) {
    return make_scratch_file(unit, default_path, out);
  }

  static constexpr const char* kConsoleVariables[] = {"FOR_READ", "FOR_ACCEPT", "FOR_TYPE",
                                                      "FOR_PRINT"};
  char own_name[32];
  const char* text = nullptr;
  std::size_t length = 0;
  if (unit->unit >= -4 && unit->unit <= -1) {
    text = platform::get_env(kConsoleVariables[unit->unit + 4]);
    if (text == nullptr) {
      use_unit_console(unit->unit, out);
      return kSuccess;
    }
    length = std::strlen(text);
  } else if (file.given()) {
    text = file.address;
    length = file.length > 0 ? static_cast<std::size_t>(file.length) : 0;
  } else {
    std::snprintf(own_name, sizeof own_name, "FORT%d", unit->unit);
    text = platform::get_env(own_name);
    if (text != nullptr) {
      length = std::strlen(text);
    } else if (unit->unit == 0 || unit->unit == 5 || unit->unit == 6) {
      use_unit_console(unit->unit, out);
      return kSuccess;
    } else if (unit->connected && unit->file_name != nullptr) {
      text = unit->file_name;
      length = static_cast<std::size_t>(unit->file_name_length);
    } else {
      length =
          static_cast<std::size_t>(std::snprintf(own_name, sizeof own_name, "fort.%d", unit->unit));
      text = own_name;
    }
  }

  trim(&text, &length);
  set_text(out, text, length);
  // The whole name or none: a name cut short, or cut at a zero byte inside it,
  // could open another file than the one named.
  if (length > kFileNameRoom || length >= platform::max_path_length() ||
      std::memchr(text, '\0', length) != nullptr) {
    return msg::kFileNameError;
  }

  const char* device = nullptr;
  int kind = classify_device_name(out->text, out->length, &device);
  if (device != nullptr) {
    switch (kind) {
      case device_kind::kConsoleInput:
        use_standard_handle(out, device, platform::StdStream::Input, kind);
        break;
      case device_kind::kErrorOutput:
        use_standard_handle(out, device, platform::StdStream::Error, kind);
        break;
      case device_kind::kNull:
      case device_kind::kPrinterFile:
      case device_kind::kSerial:
        // Opened by the system's own name, without the extension.
        set_text(out, device, std::strlen(device));
        out->device_kind = kind;
        out->system_name = device_open_name(kind, device);
        break;
      default:  // console output; a window unit has no window here and writes there too
        use_standard_handle(out, device, platform::StdStream::Output, device_kind::kConsoleOutput);
        out->bidirectional = std::strcmp(device, "CON") == 0;
        break;
    }
    return kSuccess;
  }

  if (default_path.given()) {
    const char* path = default_path.address;
    std::size_t path_length =
        static_cast<std::size_t>(default_path.length > 0 ? default_path.length : 0);
    trim(&path, &path_length);
    if (path_length > 0) {
      bool slash = platform::is_path_separator(path[path_length - 1]);
      std::size_t total = path_length + (slash ? 0 : 1) + length;
      if (total > kFileNameRoom || total >= platform::max_path_length()) return msg::kFileNameError;
      char joined[kFileNameRoom + 1];
      std::memcpy(joined, path, path_length);
      if (!slash) joined[path_length] = platform::path_separator();
      std::memcpy(joined + total - length, text, length);
      set_text(out, joined, total);
      return kSuccess;
    }
  }
  char full[kFileNameRoom + 1];
  std::size_t full_length = platform::full_path(out->text, full, sizeof full);
  if (full_length > 0) set_text(out, full, full_length);
  return kSuccess;
}

bool store_file_name(LogicalUnitBlock* unit, const char* name, std::size_t length) {
  void* room = nullptr;
  if (get_memory(length + 1, &room) != kSuccess) return false;
  auto* copy = static_cast<char*>(room);
  std::memcpy(copy, name, length);
  copy[length] = '\0';
  release_memory(unit->file_name);
  unit->file_name = copy;
  unit->file_name_length = static_cast<std::int16_t>(length > 32767 ? 32767 : length);
  return true;
}

namespace {

bool is_stream_type(std::uint8_t type) {
  return type == record_type::kStream || type == record_type::kStreamLf ||
         type == record_type::kStreamCr || type == record_type::kStreamCrLf;
}

// The parts of a connection that follow from the specifiers alone: rights,
// access, disposition, forms, record type, carriage control, organization,
// sharing and the formatted modes. 0 or 46.
struct Plan {
  unsigned rights = platform::kReadWrite;
  platform::Disposition disposition = platform::Disposition::OpenAlways;
  bool replace = false;
  bool sharing_fallback = false;  // a sharing refusal may be retried for reading
};

StatusCode plan_connection(const OpenSpecifiers& specifiers, LogicalUnitBlock* unit, Plan* plan) {
  constexpr StatusCode kInconsistent = msg::kInconsistentOpenClose;
  // Rights: READONLY, then ACTION and MODE refine them.
  unit->read_only = specifiers.read_only != 0;
  unit->write_only = false;
  plan->rights = unit->read_only ? platform::kRead : platform::kReadWrite;
  for (std::int32_t action : {specifiers.action, specifiers.mode}) {
    switch (action) {
      case action_code::kRead:
        plan->rights = platform::kRead;
        unit->read_only = true;
        break;
      case action_code::kReadWrite:
        if (unit->read_only) return kInconsistent;
        plan->rights = platform::kReadWrite;
        break;
      case action_code::kWrite:
        if (unit->read_only) return kInconsistent;
        plan->rights = platform::kWrite;
        unit->write_only = true;
        break;
      default: break;
    }
  }
  unit->rights_defaulted = specifiers.action == 0 && specifiers.mode == 0;

  // Access.
  int access = specifiers.access == 0 ? access_code::kSequential : specifiers.access;
  unit->append = access == access_code::kAppend;
  if (unit->append) {
    if (unit->read_only) return kInconsistent;
    access = access_code::kSequential;
  }
  unit->access = static_cast<std::uint8_t>(access);
  bool direct = access == access_code::kDirect;
  bool keyed = access == access_code::kKeyed;
  bool stream = access == access_code::kStream;

  // STATUS gives the disposition of the open.
  unit->scratch = false;
  bool restricted = unit->read_only || unit->append;
  switch (specifiers.status) {
    case status_code::kOld: plan->disposition = platform::Disposition::OpenExisting; break;
    case status_code::kNew:
      if (restricted) return kInconsistent;
      plan->disposition = platform::Disposition::CreateNew;
      break;
    case status_code::kScratch:
      if (restricted) return kInconsistent;
      plan->disposition = platform::Disposition::CreateAlways;
      unit->scratch = true;
      break;
    case status_code::kReplace:
      if (restricted) return kInconsistent;
      plan->disposition = platform::Disposition::OpenAlways;
      plan->replace = true;
      break;
    default:
      plan->disposition =
          unit->read_only ? platform::Disposition::OpenExisting : platform::Disposition::OpenAlways;
      break;
  }

  // DISPOSE, carried out at close.
  switch (specifiers.dispose) {
    case 0: break;
    case dispose_code::kDelete:
      if (unit->read_only) return kInconsistent;
      break;
    default:
      if (unit->scratch) return kInconsistent;
      break;
  }
  unit->disposition = static_cast<std::uint8_t>(specifiers.dispose);

  // FORM.
  int form = specifiers.form;
  if (form == 0) form = direct || keyed || stream ? form_code::kUnformatted : form_code::kFormatted;
  unit->form = static_cast<std::uint8_t>(form);
  unit->formatted_form = form == form_code::kFormatted;
  unit->unformatted_form = !unit->formatted_form;
  bool formatted = unit->formatted_form;

  // RECORDTYPE and CARRIAGECONTROL as given.
  std::uint8_t type = 0;
  if (specifiers.record_type != 0) {
    type = specifiers.record_type == record_type_code::kVariable
               ? record_type::kVariable
               : static_cast<std::uint8_t>(specifiers.record_type);
    if (type == record_type::kFixed && stream) return kInconsistent;
    if (type == record_type::kSegmented && (direct || keyed || stream || formatted))
      return kInconsistent;
  }
  auto carriage = static_cast<std::uint8_t>(specifiers.carriage_control);
  if (carriage != 0) {
    if (carriage != carriage_control::kNone && stream) return kInconsistent;
    if (carriage == carriage_control::kList && formatted && is_stream_type(type)) {
      carriage = carriage_control::kNone;
    }
  } else if (type == record_type::kFixed || type == record_type::kVariable || !formatted ||
             is_stream_type(type)) {
    carriage = carriage_control::kNone;
  }

  // ORGANIZATION.
  int organization = specifiers.organization;
  switch (organization) {
    case 0:
      organization = keyed ? organization_code::kIndexed : organization_code::kSequential;
      break;
    case organization_code::kSequential:
      if (keyed || (direct && type != 0 && type != record_type::kFixed)) return kInconsistent;
      break;
    case organization_code::kRelative:
      if (keyed) return kInconsistent;
      break;
    default:  // indexed
      if (direct || unit->append || stream) return kInconsistent;
      break;
  }
  unit->organization = static_cast<std::uint8_t>(organization);

  // The record type that was not given.
  if (type == 0) {
    if (direct || keyed || organization != organization_code::kSequential) {
      type = record_type::kFixed;
    } else if (form == form_code::kBinary || (stream && !formatted)) {
      type = record_type::kStream;
    } else if (!formatted) {
      type = record_type::kVariable;
    } else {
      type = carriage == carriage_control::kNone ? record_type::kStream : record_type::kStreamCrLf;
    }
  }
  if ((direct || keyed) && type != record_type::kFixed) return kInconsistent;
  if (type == record_type::kVariable && carriage != carriage_control::kNone) return kInconsistent;
  unit->record_type = type;
  unit->carriage_control = carriage;  // 0: settled once the handle's kind is known

  // Share modes hold among the run's own opens (platform::open_file).
  unsigned share = platform::kShareRead;
  if (specifiers.shared != 0) share |= platform::kShareWrite;
  switch (specifiers.share) {
    case 0:
      if (specifiers.no_shared != 0) share = platform::kShareNone;
      break;
    case share_code::kCompat:
    case share_code::kDenyNone: share = platform::kShareRead | platform::kShareWrite; break;
    case share_code::kDenyRead: share = platform::kShareWrite; break;
    case share_code::kDenyReadWrite: share = platform::kShareNone; break;
    default: share = platform::kShareRead; break;
  }
  unit->share = share;
  plan->sharing_fallback = specifiers.shared == 0 && specifiers.share == 0 &&
                           (unit->rights_defaulted || unit->read_only);

  // The modes of formatted transfers.
  unit->modes.blank = unit->modes.saved_blank =
      specifiers.blank == blank_code::kZero ? blank_code::kZero : blank_code::kNull;
  if ((specifiers.delim != 0 || specifiers.pad != 0) && !formatted) return kInconsistent;
  char delimiter = specifiers.delim == delim_code::kApostrophe ? '\''
                   : specifiers.delim == delim_code::kQuote    ? '"'
                                                               : '\0';
  unit->modes.delimiter = unit->modes.saved_delimiter = delimiter;
  unit->blank_padding =
      specifiers.pad != yes_no_code::kNo && (unit->options & open_option::kPaddingAllowed) != 0;
  unit->modes.pad = unit->modes.saved_pad =
      unit->blank_padding ? yes_no_code::kYes : yes_no_code::kNo;
  if (specifiers.position != 0 && (direct || keyed)) return kInconsistent;
  if ((specifiers.round | specifiers.decimal | specifiers.sign | specifiers.encoding) != 0 &&
      !formatted)
    return kInconsistent;
  unit->modes.round = unit->modes.saved_round = static_cast<std::uint8_t>(specifiers.round);
  unit->modes.decimal = unit->modes.saved_decimal = static_cast<std::uint8_t>(specifiers.decimal);
  unit->modes.sign = unit->modes.saved_sign = static_cast<std::uint8_t>(specifiers.sign);
  unit->modes.encoding = static_cast<std::uint8_t>(specifiers.encoding);
  return kSuccess;
}

// The open by name, falling back to read access when writing is refused and
// the statement left the rights to the run-time, or when the file is in use
// in a way that forbids writing (another unit writes it without sharing it,
// or it is a running program's image) and the statement asked for no
// sharing. 0, or the status the system's refusal maps to.
StatusCode open_by_name(const char* name, const Plan& plan, LogicalUnitBlock* unit) {
  // Rights left to the run-time: a pipe takes the direction of its first
  // transfer (take_pipe_direction) and needs no other until then.
  unsigned rights = plan.rights;
  if (unit->rights_defaulted && plan.rights == platform::kReadWrite)
    rights |= platform::kNarrowedLater;
  platform::Handle handle = platform::open_file(name, rights, unit->share, plan.disposition);
  if (handle == platform::kNoHandle) {
    platform::SystemError error = platform::last_error();
    bool denied = error.meaning == platform::ErrorMeaning::AccessDenied ||
                  error.meaning == platform::ErrorMeaning::WriteProtect;
    bool may_read_only = unit->rights_defaulted && !unit->read_only && !unit->write_only &&
                         (unit->options & open_option::kNoReadOnlyFallback) == 0;
    bool in_use =
        error.meaning == platform::ErrorMeaning::SharingViolation && plan.sharing_fallback;
    if ((denied && may_read_only) || in_use) {
      unsigned share = in_use ? unit->share | platform::kShareWrite : unit->share;
      handle = platform::open_file(name, platform::kRead, share, plan.disposition);
      if (handle != platform::kNoHandle) {
        unit->read_only = true;
        unit->share = share;
      } else {
        error = platform::last_error();
      }
    }
    if (handle == platform::kNoHandle) return status_of_open_failure(error, unit);
  }
  unit->handle = handle;
  return kSuccess;
}

std::int32_t structure_of(const LogicalUnitBlock& unit) {
  switch (unit.access) {
    case access_code::kDirect: return file_structure::kDirect;
    case access_code::kKeyed: return file_structure::kKeyed;
    case access_code::kStream: return file_structure::kStream;
    default:
      if (!unit.formatted_form) return file_structure::kSequentialUnformatted;
      return unit.device_kind == device_kind::kDisk ? file_structure::kSequentialFormatted
                                                    : file_structure::kTerminal;
  }
}

// Where the file stands after the open: emptied for REPLACE, at its end for
// POSITION="APPEND" (or ACCESS="APPEND"), else at its initial point.
StatusCode position_file(const OpenSpecifiers& specifiers, const Plan& plan,
                         LogicalUnitBlock* unit) {
  if (plan.replace && unit->channel.seekable) {
    if (seek_to(unit->handle, 0) == kSeekFailed || !platform::truncate_here(unit->handle)) {
      unit->os_error = platform::last_error();
      return msg::kWriteError;
    }
  }
  int position = unit->append ? position_code::kAppend : specifiers.position;
  switch (position) {
    case position_code::kAppend: {
      if (!unit->channel.seekable) return msg::kNeedsSeek;
      std::int64_t end = platform::seek(unit->handle, 0, platform::SeekFrom::End);
      if (end < 0) {
        unit->os_error = platform::last_error();
        return msg::kNeedsSeek;
      }
      unit->record_number = kUnknownRecordNumber;
      unit->channel.physical_position = unit->channel.logical_position =
          static_cast<std::uint64_t>(end);
      break;
    }
    case position_code::kRewind: unit->record_number = 1; break;
    default: unit->at_initial_point = true; break;
  }
  return kSuccess;
}

}  // namespace

StatusCode connect_unit(const OpenSpecifiers& specifiers, LogicalUnitBlock* unit) {
  // The name is stored before anything is opened, so that every failure can
  // name the file.
  FileName name;
  StatusCode status = kSuccess;
  if (specifiers.descriptor_given != 0) {
    name.needs_open = false;
    name.handle = specifiers.descriptor;
  } else {
    status =
        build_file_name(unit, specifiers.status, specifiers.file, specifiers.default_path, &name);
  }
  if (!name.needs_open) unit->handle = name.handle;  // closed by the cleanup if what follows fails
  if (specifiers.descriptor_given == 0 && !store_file_name(unit, name.text, name.length)) {
    return msg::kNoMemory;
  }
  if (status != kSuccess) return status;
  unit->channel.physical_position = unit->channel.logical_position = 0;
  if (unit->record_number == 0) unit->record_number = 1;

  Plan plan;
  status = plan_connection(specifiers, unit, &plan);
  if (status != kSuccess) return status;

  if (specifiers.user_open != nullptr) return msg::kInvalidArgument;  // no user open routines here
  if (name.needs_open) {
    const char* system_name = name.system_name != nullptr ? name.system_name : name.text;
    status = open_by_name(system_name, plan, unit);
    if (status != kSuccess) return status;
  }

  // The handle's kind decides seeking and the carriage control of a
  // formatted connection that did not name one.
  platform::FileKind kind = platform::file_kind(unit->handle);
  unit->channel.seekable = kind == platform::FileKind::Disk;
  unit->device_kind = name.device_kind;
  if (unit->formatted_form && unit->carriage_control == 0) {
    int chosen = (unit->option_byte >> open_option::kConsoleCarriageShift) & 3;
    bool console_unit = unit->unit == -2 || unit->unit == -1 || unit->unit == 6;
    if (console_unit && chosen != 0) {
      unit->carriage_control = static_cast<std::uint8_t>(chosen);
    } else if (kind == platform::FileKind::Character &&
               (unit->options & open_option::kNoReadOnlyFallback) != 0) {
      unit->carriage_control = carriage_control::kFortran;
    } else {
      unit->carriage_control = carriage_control::kList;
    }
  }

  if (unit->formatted_form) {
    status = add_to_shared_file_table(unit);
    if (status != kSuccess) return status;
    // A record another unit left unfinished on the same file or console is
    // ended before this unit uses it.
    status = prepare_unit(unit, statement_kind::kOpen);
    if (status != kSuccess) return status;
  }
  unit->bidirectional_console = name.bidirectional;
  if (unit->access == access_code::kDirect && !unit->channel.seekable)
    return msg::kInconsistentOrganization;
  status = position_file(specifiers, plan, unit);
  if (status != kSuccess) return status;

  // An old file loses its old contents after the first record written, not
  // at the open; a standard handle belongs to whoever started the program
  // and is never cut.
  bool sequential = unit->access != access_code::kDirect && unit->access != access_code::kKeyed;
  unit->channel.pipe_both_ways = name.needs_open && kind == platform::FileKind::Pipe &&
                                 unit->rights_defaulted && plan.rights == platform::kReadWrite;
  unit->channel.truncate_pending =
      (unit->channel.seekable && sequential &&
       (unit->formatted_form || unit->access != access_code::kStream) &&
       !platform::is_standard_handle(unit->handle)) ||
      unit->channel.pipe_both_ways;

  status = settle_sizes(specifiers, io_size_settings(), unit);
  if (status != kSuccess) return status;
  settle_buffered_output(specifiers, unit);

  if (unit->formatted_form) {
    attach_formatted_state(unit);
    if (specifiers.record_type == 0) settle_unit_terminator(unit);
  } else {
    status = settle_unit_format(unit, specifiers);
    if (status != kSuccess) return status;
  }

  if (!allocate_record_buffer(unit)) return msg::kNoMemory;
  unit->file_structure = structure_of(*unit);
  unit->connected = true;
  mark_units_in_use();
  return kSuccess;
}

}  // namespace outfield
