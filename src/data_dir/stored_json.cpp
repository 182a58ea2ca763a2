/*
 * Thin wrappers that give the subsystem one way to read and write its JSON text. Parsing passes
 * leading byte order marks on, so a caller that tolerates them calls skip_byte_order_marks()
 * first.
 */
#include "data_dir/stored_json.h"

#include "support/json_reader.h"
#include "support/text.h"

namespace tolvaskern::data_dir {

std::string_view skip_byte_order_marks(std::string_view text)
{
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    while (text.starts_with(bom)) text.remove_prefix(bom.size());
    return text;
}

std::expected<json, std::string> parse_stored_json(std::string_view text)
{
    return json_reader::parse(text, json_reader::ByteOrderMarks::Keep);
}

std::string replace_invalid_utf8(std::string_view text) { return text::lossy_utf8(text); }

std::string pretty_json(const json& value) { return dump_pretty(value); }

}  // namespace tolvaskern::data_dir
