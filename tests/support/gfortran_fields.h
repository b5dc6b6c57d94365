// Field files written by GNU Fortran, made when the tests are built
// (tests/CMakeLists.txt, from the list tests/input/fortran/fields.txt).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace outfield::testing {

// One line of the list: the file's name, NX and NY, and the flags the writer
// was compiled with.
struct GfortranField {
  std::string name;
  std::int32_t nx = 0, ny = 0;
  std::vector<std::string> flags;
  bool big_endian() const;
};

// Every file of the list, in its order.
std::vector<GfortranField> gfortran_fields();

// Where the named file is; "" when gfortran was not there to write the
// files (the tests that read them are skipped then).
std::string gfortran_field_path(const std::string& name);

}  // namespace outfield::testing
