// Decoded JSON values printed the way operators of the original tool saw them: every number as
// a double in its shortest form, null as "<nil>", arrays and objects in brackets. And JSON texts
// built by hand, and members matched the way a struct field matches them.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantry {

// The shortest text that reads back as the same double, in exponent form when the decimal
// exponent is below -4 or 6 and above: 999999, 1e+06, 1.234567e+06, 0.5, 1e-05.
std::string FormatDouble(double value);

// Strings as they are, true and false, null as "<nil>", numbers through FormatDouble, arrays as
// "[a b]" and objects as "map[k:v]" with their keys in ascending order.
std::string FormatJsonValue(const nlohmann::json& value);

// The same as a "%s" verb prints it: texts, arrays and objects alike, but numbers, booleans and
// null as "%!s(float64=1)", "%!s(bool=true)" and "%!s(<nil>)".
std::string FormatJsonStringVerb(const nlohmann::json& value);
// The member in that form; a missing member prints as null does.
std::string FormatJsonMemberStringVerb(const nlohmann::json& object, const std::string& member);

// The text as a JSON string literal, quotes included: quotation mark, backslash and control
// characters get the standard escapes; every other byte is kept as it is.
std::string JsonQuote(std::string_view text);

// The member a struct field named `name` takes its value from when matched in any letter case:
// the last member, in document order, whose name matches and whose value has the given type
// (members of another type leave the field as it was). Null when there is none.
const nlohmann::ordered_json* FindMemberAnyCase(const nlohmann::ordered_json& object, std::string_view name,
                                                nlohmann::json::value_t type);

}  // namespace vantry
