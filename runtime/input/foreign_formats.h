// Numbers of an unformatted unit whose data is not in the machine's own
// little-endian IEEE form: byte reversal, and the conversion of VAX, IBM and
// Cray floating-point values into the IEEE value of the same size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/input/for_get.h"
#include "runtime/status.h"
#include "runtime/units/unit_block.h"

namespace outfield {

// Reverses the bytes of each of count elements of size bytes (2, 4, 8 or 16)
// in place.
void reverse_elements(char* data, std::size_t count, std::size_t size);

// Converts count stored values in place into the native IEEE value of the
// same size, the stored bytes first reversed when `reversed`. Values the
// target cannot hold exactly are rounded to nearest, ties to even; beyond its
// range they become infinities, below it subnormals or zero. False when some
// value is not convertible (a VAX reserved operand, which then reads as a
// quiet NaN); the others are converted all the same.
using RealConversion = bool (*)(char* data, std::size_t count, bool reversed);

bool vax_f_to_ieee_single(char* data, std::size_t count, bool reversed);
bool vax_d_to_ieee_double(char* data, std::size_t count, bool reversed);
bool vax_g_to_ieee_double(char* data, std::size_t count, bool reversed);
bool vax_h_to_ieee_quad(char* data, std::size_t count, bool reversed);
bool ibm_short_to_ieee_single(char* data, std::size_t count, bool reversed);
bool ibm_long_to_ieee_double(char* data, std::size_t count, bool reversed);
bool cray_to_ieee_double(char* data, std::size_t count, bool reversed);

// The conversion of a real of size bytes (4, 8 or 16) under a foreign kind;
// nullptr when that size is only byte-reversed (or left as it is).
RealConversion real_conversion(std::size_t size, std::uint8_t kind);

// Brings an item just taken from a record into the machine's form, as the
// unit's byte order and foreign kind say: integers and logicals reversed when
// the data is big-endian, reals reversed or converted (a complex element as
// two reals), character and one-byte items never changed. 0, or 95 when a
// value could not be converted.
StatusCode convert_item_in(const InputItem& item, const LogicalUnitBlock* unit);

}  // namespace outfield
