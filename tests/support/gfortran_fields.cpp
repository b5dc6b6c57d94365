/*
 * Reads the list of field files into records and builds the path of a named one from a directory
 * fixed at compile time.
 */
#include "support/gfortran_fields.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/system.h"

namespace outfield::testing {

bool GfortranField::big_endian() const {
  return std::find(flags.begin(), flags.end(), "-fconvert=big-endian") != flags.end();
}

std::vector<GfortranField> gfortran_fields() {
  // A list that cannot be opened gives an empty vector, not an error.
  std::ifstream list(host_path(OUTFIELD_SOURCE_DIR "/tests/input/fortran/fields.txt"));
  std::vector<GfortranField> fields;
  for (std::string line; std::getline(list, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    GfortranField field;
    words >> field.name >> field.nx >> field.ny;
    // Words after the third are flags: "a 3 2 -fconvert=big-endian" gives nx 3, ny 2 and one flag.
    for (std::string flag; words >> flag;) field.flags.push_back(flag);
    fields.push_back(field);
  }
  return fields;
}

std::string gfortran_field_path(const std::string& name) {
  const std::string dir = OUTFIELD_GFORTRAN_FIELDS;
  if (dir.empty()) return "";
  return (std::filesystem::path(host_path(dir)) / (name + ".bin")).string();
}

}  // namespace outfield::testing
