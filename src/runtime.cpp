// The pure parts of the mode decision: path comparison text, the manifest, the
// registration value trimming and the web view migration state.
#include "data_dir/stored_json.h"
#include "runtime.h"

#include <limits>

namespace tolvaskern::runtime {

std::string normalize_path_text(std::string_view path)
{
    std::string text = data_dir::replace_invalid_utf8(path);
    for (char& c : text) {
        if (c == '/') c = '\\';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    while (!text.empty() && text.back() == '\\') text.pop_back();
    return text;
}

char drive_letter_from(std::optional<std::string_view> value)
{
    if (!value) return 'C';
    for (char c : *value) {
        if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z') return c;
    }
    return 'C';
}

namespace {

bool is_u32(const json& value)
{
    return value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
}

}  // namespace

ManifestReading read_portable_manifest(std::string_view text)
{
    auto parsed = data_dir::parse_stored_json(data_dir::skip_byte_order_marks(text));
    if (!parsed) return ManifestReading::Unreadable;
    const json* version = nullptr;
    const json* mode = nullptr;
    const json* layout = nullptr;
    if (parsed->is_object()) {
        auto field = [&](const char* key) { return parsed->contains(key) ? &(*parsed)[key] : nullptr; };
        version = field("schema_version");
        mode = field("mode");
        layout = field("data_layout");
    } else if (parsed->is_array() && parsed->size() == 3) {
        // The sequence form of the same record: the three values in field order.
        version = &(*parsed)[0];
        mode = &(*parsed)[1];
        layout = &(*parsed)[2];
    }
    if (!version || !mode || !layout || !is_u32(*version) || !mode->is_string() || !layout->is_string())
        return ManifestReading::Unreadable;
    if (version->get<std::uint64_t>() == 1 && mode->get<std::string>() == "portable"
        && layout->get<std::string>() == "relative")
        return ManifestReading::Portable;
    return ManifestReading::Unsupported;
}

std::string canonical_manifest_text()
{
    json manifest = {{"schema_version", 1}, {"mode", "portable"}, {"data_layout", "relative"}};
    return data_dir::pretty_json(manifest) + "\n";
}

std::string trim_registration_value(std::string_view value)
{
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    while (!value.empty() && value.back() == '\\') value.remove_suffix(1);
    return std::string(value);
}

std::string webview_migration_state_text(std::string_view source_directory)
{
    json state = {{"schema_version", 1},
                  {"completed", true},
                  {"source_directory", data_dir::replace_invalid_utf8(source_directory)}};
    return data_dir::pretty_json(state);
}

bool webview_migration_done(std::string_view state_text)
{
    auto parsed = data_dir::parse_stored_json(data_dir::skip_byte_order_marks(state_text));
    if (!parsed || !parsed->is_object()) return false;
    const json& state = *parsed;
    if (!state.contains("schema_version") || !state.contains("completed") || !state.contains("source_directory"))
        return false;
    if (!is_u32(state["schema_version"]) || !state["completed"].is_boolean() || !state["source_directory"].is_string())
        return false;
    return state["schema_version"].get<std::uint64_t>() == 1 && state["completed"].get<bool>();
}

}  // namespace tolvaskern::runtime
