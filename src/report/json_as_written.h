#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A JSON text's values as they were written, for where a parser's reading
// would change them: it rounds an integer beyond 64 bits to the nearest
// double (18446744073709551616 and ...617 become one number) and refuses
// one beyond the double's range (1e400), though both are JSON.

// Where a member's value stands in the object text.
struct WrittenMember {
    std::string name;  // decoded
    std::size_t begin = 0, end = 0;
};

// The members of the object `text` holds, in their order, repeated names
// included. Nullopt when `text` is not one object (the values of the
// members are walked, not decoded: whether their strings are JSON is left
// to the parser or to compactAsWritten).
std::optional<std::vector<WrittenMember>> objectMembers(std::string_view text);

// The one JSON value `text` holds, written without spaces: strings and
// names as JsonOut writes them, numbers exactly as written, members in
// their order. Nullopt when `text` is not one JSON value or nests deeper
// than 64 levels.
std::optional<std::string> compactAsWritten(std::string_view text);
