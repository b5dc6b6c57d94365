// The bytes of field files and of the program's table and console records,
// for the tests that run the built program.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace outfield::testing {

inline const std::string kPrompt = "Fortran Pause - Enter command<CR> or <CR> to continue.\n";

inline std::string le32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

inline std::string record(const std::string& data) {
  return le32(static_cast<std::uint32_t>(data.size())) + data +
         le32(static_cast<std::uint32_t>(data.size()));
}

inline std::uint32_t bits_of(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

// A field file: the record NX, NY and the record of values (bit patterns in
// storage order).
inline std::string field_file(std::int32_t nx, std::int32_t ny,
                              const std::vector<std::uint32_t>& values) {
  std::string cells;
  for (std::uint32_t v : values) cells += le32(v);
  return record(le32(static_cast<std::uint32_t>(nx)) + le32(static_cast<std::uint32_t>(ny))) +
         record(cells);
}

inline std::string right(const std::string& text, std::size_t width) {
  return std::string(width - text.size(), ' ') + text;
}

// One record of "cxy.dat": two 12-column integers, the value's 15-column
// field, CR LF.
inline std::string cell(int i, int j, const std::string& field) {
  return right(std::to_string(i), 12) + right(std::to_string(j), 12) + field + "\r\n";
}

inline std::string console_cell(int i, int j, const std::string& field) {
  return " i=" + right(std::to_string(i), 12) + " j=" + right(std::to_string(j), 12) +
         " Arr=" + field + "\r\n";
}

inline std::string dimensions(int nx, int ny) {
  return " Dimensions of array:\r\n nx=" + right(std::to_string(nx), 12) +
         " ny=" + right(std::to_string(ny), 12) + "\r\n";
}

}  // namespace outfield::testing
