// Safe search kept on for an account under child protection: requests to the big search
// engines and the video site carry the safe mode that each documents for networks and schools,
// and a request that tries to switch it off is rewritten, not blocked.
//
// One table (SafeSearch.cpp) says, engine by engine, which hosts and paths and what to set: a
// query parameter (its value replacing any the request gave) or a request header field (the
// same). Adding an engine is adding a row. Pure text work: the engine applies the change to the
// request object (RequestVerdict.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gx {

struct SafeSearchChange {
    const char* engine;     // the row's name, for the tests and the log
    std::string target;     // the request target to send (the same when only a field is set)
    const char* fieldName;  // a header field to set, or nullptr
    const char* fieldValue;
};

// The change for a request to `host` (a Host value: any case, port and trailing dot allowed)
// with this target (origin form "/path?query" or absolute "http://host/path?query"); nullopt
// when no row applies, or when the request already says what the row would make it say.
std::optional<SafeSearchChange> SafeSearchChangeFor(std::string_view host, std::string_view target,
                                                    std::string_view headerBlock);

// The target with every `name=...` parameter of its query removed and `name=value` appended.
std::string WithQueryParameter(std::string_view target, std::string_view name,
                               std::string_view value);

// The header block ("Name: value\r\n" lines, with or without the empty line that ends them)
// with every field of that name (any case) removed and "name: value" added at the end.
std::string WithHeaderField(std::string_view headerBlock, std::string_view name,
                            std::string_view value);

}  // namespace gx
