// JSON for the whole back end: ordered output (field order is part of every record's contract).
#pragma once
#include <nlohmann/json.hpp>

#include <string>

namespace tolvaskern {
using json = nlohmann::ordered_json;

//! Pretty text with two-space indentation, non-ASCII kept as UTF-8; ill-formed UTF-8 in a
//! string is replaced with U+FFFD instead of throwing.
inline std::string dump_pretty(const json& value)
{
    return value.dump(2, ' ', false, json::error_handler_t::replace);
}

//! Compact text (answers, events, line-delimited files), with the same replacement.
inline std::string dump_compact(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}
}  // namespace tolvaskern
