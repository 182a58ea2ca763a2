#include "data_dir/stored_json.h"

#include <cstdint>
#include <set>
#include <vector>

namespace tolvaskern::data_dir {

std::string_view skip_byte_order_marks(std::string_view text)
{
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    while (text.starts_with(bom)) text.remove_prefix(bom.size());
    return text;
}

std::expected<json, std::string> parse_stored_json(std::string_view text)
{
    // The JSON library would pass over a byte-order mark silently; callers that allow one skip it first.
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("expected value at line 1 column 1");
    std::vector<std::set<std::string>> open_objects;
    std::string duplicate;
    auto watch = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start: open_objects.emplace_back(); break;
        case json::parse_event_t::object_end:
            if (!open_objects.empty()) open_objects.pop_back();
            break;
        case json::parse_event_t::key:
            if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second
                && duplicate.empty())
                duplicate = parsed.get<std::string>();
            break;
        default: break;
        }
        return true;
    };
    try {
        json value = json::parse(text.begin(), text.end(), watch);
        if (!duplicate.empty()) return std::unexpected("duplicate field `" + duplicate + "`");
        return value;
    } catch (const json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::string replace_invalid_utf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (valid && length > 1) {
            // Reject overlong forms, surrogates and code points above U+10FFFF.
            std::uint32_t cp = byte & (0xFF >> (length + 1));
            for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            constexpr std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = cp >= minimum[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (valid) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

std::string pretty_json(const json& value)
{
    return value.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace tolvaskern::data_dir
