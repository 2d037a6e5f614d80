// JSON texts built by hand and JSON values printed the way the server tools' listings show them.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantry {

// The text as a JSON string literal, quotes included: quotation mark, backslash and control
// characters get the standard escapes; every other byte is kept as it is.
std::string JsonQuote(std::string_view text);

// A decoded JSON value in the default text form of the "%s" or "%v" verb (verb 's' or 'v'):
// texts as they are, numbers as 64-bit floats, arrays as "[a b]", objects as "map[k:v]" with
// sorted keys, null as "%!s(<nil>)" or "<nil>". With 's', numbers and booleans are shown as
// "%!s(float64=1)" and "%!s(bool=true)".
std::string GoText(const nlohmann::json& value, char verb = 's');

// The member's text, or the text of a missing value when the object does not have it.
std::string GoMemberText(const nlohmann::json& object, const std::string& member, char verb = 's');

// The member a struct field named `name` takes its value from when matched in any letter case:
// the last member, in document order, whose name matches and whose value has the given type
// (members of another type leave the field as it was). Null when there is none.
const nlohmann::ordered_json* FindMemberAnyCase(const nlohmann::ordered_json& object, std::string_view name,
                                                nlohmann::json::value_t type);

// A 64-bit float the way "%v" prints it: the shortest form that reads back the same, with an
// exponent when it is below -4 or at least 6 (1e+06, 123456, 1.5e-05).
std::string GoFloat(double value);

}  // namespace vantry
