// Binary record files for the reader's tests, and unit 18 opened on one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "runtime/io_api.h"
#include "runtime/units/open_options.h"
#include "support/opened_unit.h"
#include "units/keyword_list.h"

namespace outfield::record_files {

// ---- file bytes ----------------------------------------------------------------

inline std::string word(std::int32_t value, bool big_endian = false) {
  std::uint32_t bits = static_cast<std::uint32_t>(value);
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) {
    int shift = big_endian ? 24 - 8 * i : 8 * i;
    out[i] = static_cast<char>((bits >> shift) & 0xFF);
  }
  return out;
}

inline std::string ints(std::initializer_list<std::int32_t> values, bool big_endian = false) {
  std::string out;
  for (std::int32_t v : values) out += word(v, big_endian);
  return out;
}

// n reals: element k holds k + 0.5.
inline std::string reals(std::size_t n) {
  std::string out(n * 4, '\0');
  for (std::size_t k = 0; k < n; ++k) {
    float value = static_cast<float>(k) + 0.5f;
    std::memcpy(&out[k * 4], &value, 4);
  }
  return out;
}

// One subrecord with the given leading length (its magnitude counts data).
inline std::string subrecord(std::int32_t length, const std::string& data,
                             bool big_endian = false) {
  return word(length, big_endian) + data + word(length, big_endian);
}

inline std::string record(const std::string& data, bool big_endian = false) {
  return subrecord(static_cast<std::int32_t>(data.size()), data, big_endian);
}

// The data cut in subrecords of at most piece bytes, all but the last continued.
inline std::string continued_record(const std::string& data, std::size_t piece) {
  std::string out;
  std::size_t at = 0;
  do {
    std::size_t n = std::min(piece, data.size() - at);
    bool last = at + n == data.size();
    std::int32_t length = static_cast<std::int32_t>(n);
    out += subrecord(last ? length : -length, data.substr(at, n));
    at += n;
  } while (at < data.size());
  return out;
}

// ---- unit 18 opened on a file, read below the statement layer ---------------------

// OPEN (18, FILE=path, STATUS='OLD', FORM='UNFORMATTED') as the program's own;
// the tests then read on its block with the reader's own steps.
inline testing::SpecifierList& field_file_specifiers(testing::SpecifierList& list,
                                                     const std::string& path,
                                                     int form = form_code::kUnformatted) {
  return list.text(specifier::kFile, path)
      .integer(specifier::kStatus, status_code::kOld)
      .integer(specifier::kForm, form);
}

class FileUnit {
 public:
  explicit FileUnit(const std::string& path)
      : opened_(18, field_file_specifiers(specifiers_, path)), block(opened_.connected_block()) {}

 private:
  testing::SpecifierList specifiers_;
  testing::OpenedUnit opened_;

 public:
  LogicalUnitBlock& block;
};

}  // namespace outfield::record_files
