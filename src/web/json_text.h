// Decoded JSON values printed the way operators of the original tool saw them: every number as
// a double in its shortest form, null as "<nil>", arrays and objects in brackets.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vantry {

// The shortest text that reads back as the same double, in exponent form when the decimal
// exponent is below -4 or 6 and above: 999999, 1e+06, 1.234567e+06, 0.5, 1e-05.
std::string FormatDouble(double value);

// Strings as they are, true and false, null as "<nil>", numbers through FormatDouble, arrays as
// "[a b]" and objects as "map[k:v]" with their keys in ascending order.
std::string FormatJsonValue(const nlohmann::json& value);

}  // namespace vantry
