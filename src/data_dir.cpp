/*
 * Converts the data directory setting between JSON text and DataDirConfig, and compares two
 * directory paths. The reader and the writer use the same two keys, so a null mode that is written
 * can be read back. json_kind words the type that was found for the reader's error texts. The path
 * comparison works on the text alone and touches no file.
 */
#include "data_dir.h"

#include "data_dir/stored_json.h"
#include "runtime.h"
#include "support/json.h"

#include <fmt/format.h>

namespace tolvaskern::data_dir {

namespace {

std::string json_kind(const json& value)
{
    switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case json::value_t::string: return fmt::format("string {}", value.dump());
    case json::value_t::array: return "sequence";
    default: return "map";
    }
}

}  // namespace

std::expected<DataDirConfig, std::string> parse_data_dir_config(std::string_view text)
{
    auto parsed = parse_stored_json(skip_byte_order_marks(text));
    if (!parsed) return std::unexpected(parsed.error());
    // Has to come before the lookups by key, which would throw on an array or a bare value.
    if (!parsed->is_object())
        return std::unexpected(fmt::format("invalid type: {}, expected struct DataDirConfig", json_kind(*parsed)));
    DataDirConfig config;
    if (!parsed->contains("data_dir")) return std::unexpected("missing field `data_dir`");
    const json& dir = (*parsed)["data_dir"];
    if (!dir.is_string())
        return std::unexpected(fmt::format("invalid type: {}, expected a string", json_kind(dir)));
    config.data_dir = dir.get<std::string>();
    if (parsed->contains("data_dir_mode")) {
        const json& mode = (*parsed)["data_dir_mode"];
        // A missing or null mode keeps the struct's default; any other non-string, such as 5, is
        // an error.
        if (mode.is_string()) config.data_dir_mode = mode.get<std::string>();
        else if (!mode.is_null())
            return std::unexpected(fmt::format("invalid type: {}, expected a string", json_kind(mode)));
    }
    return config;
}

std::string data_dir_config_text(std::string_view dir, bool portable_default)
{
    json config = json::object();
    if (portable_default) {
        // This form doesn't use `dir` at all.
        config["data_dir"] = "data";
        config["data_dir_mode"] = "relative";
    } else {
        // Bad bytes are replaced first, since the JSON library by default throws when it writes
        // invalid UTF-8.
        config["data_dir"] = replace_invalid_utf8(dir);
        config["data_dir_mode"] = nullptr;
    }
    return pretty_json(config);
}

bool is_same_parent_or_child(std::string_view current, std::string_view candidate)
{
    if (current == candidate) return true;
    auto contains = [](std::string_view outer, std::string_view inner) {
        // The separator test keeps siblings apart: "C:\data" contains "C:\data\x" but not
        // "C:\database". The size test comes first so that the index stays in range. Case and
        // separators must match exactly.
        return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '\\';
    };
    return contains(candidate, current) || contains(current, candidate);
}

}  // namespace tolvaskern::data_dir
