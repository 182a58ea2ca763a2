// Tool calls that a model wrote into its reply text as markup: invoke blocks with parameter
// tags (also in the fullwidth-bar "DSML" spelling) and tool_call blocks holding JSON.
// Each phase is one forward scan with plain substring searches.
#include "ai/tools.h"

#include "support/json_reader.h"
#include "support/text.h"

#include <algorithm>
#include <charconv>

namespace tolvaskern::ai {

namespace {

constexpr std::string_view kInvokeOpen = "<invoke";
constexpr std::string_view kInvokeClose = "</invoke>";
constexpr std::string_view kParameterOpen = "<parameter";
constexpr std::string_view kParameterClose = "</parameter>";
constexpr std::string_view kToolCallOpen = "<tool_call>";
constexpr std::string_view kToolCallClose = "</tool_call>";

constexpr std::size_t npos = std::string_view::npos;

std::string_view trim(std::string_view text) { return text::trim_unicode_white_space(text); }

// The result is built in a fresh string, so text put in through `to` is not searched again. `from`
// must not be empty: an empty needle matches where the search starts, and the loop would not
// advance.
void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    for (std::size_t hit; (hit = text.find(from, position)) != npos; position = hit + from.size()) {
        out.append(text, position, hit - position);
        out.append(to);
    }
    out.append(text, position);
    text = std::move(out);
}

// The fullwidth-bar spelling some models use: "<｜｜DSML｜｜invoke" and so on.
std::string normalise_dsml(std::string text)
{
    // Without these letters the text comes back untouched, so the `<calls>` wrappers are dropped
    // only from a reply that uses this spelling.
    if (text.find("DSML") == npos) return text;
    // The variants with a trailing space go before the shorter ones. In the other order a closing
    // tag spelled with that space would become "</ invoke>", which the search for kInvokeClose
    // does not match.
    replace_all(text, "</\uFF5C\uFF5CDSML\uFF5C\uFF5C ", "</");
    replace_all(text, "</\uFF5C\uFF5CDSML\uFF5C\uFF5C", "</");
    replace_all(text, "<\uFF5C\uFF5CDSML\uFF5C\uFF5C ", "<");
    replace_all(text, "<\uFF5C\uFF5CDSML\uFF5C\uFF5C", "<");
    replace_all(text, "<calls>", "");
    replace_all(text, "</calls>", "");
    return text;
}

// Decodes the scalar that ends just before `end`; nullopt for ill-formed bytes.
std::optional<char32_t> scalar_before(std::string_view text, std::size_t end)
{
    // Steps back at most four bytes, the longest UTF-8 sequence, and stops at the first byte that
    // is not a continuation byte (10xxxxxx). If no lead byte turns up, the validity check below
    // rejects the slice.
    std::size_t lead = end;
    while (lead > 0 && end - lead < 4) {
        --lead;
        if ((static_cast<unsigned char>(text[lead]) & 0xC0) != 0x80) break;
    }
    std::string_view bytes = text.substr(lead, end - lead);
    if (!text::is_valid_utf8(bytes)) return std::nullopt;
    std::u16string utf16 = text::utf8_to_utf16(bytes);
    if (utf16.size() == 1) return utf16[0];
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (utf16.size() == 2) return 0x10000 + ((utf16[0] - 0xD800) << 10) + (utf16[1] - 0xDC00);
    return std::nullopt;
}

// Length of the Unicode white space scalar at `i`, 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t i)
{
    // A slice that trimming empties is white space, and the shortest such slice wins. Three bytes
    // are enough, because the highest white space scalar, U+3000, is E3 80 80 in UTF-8.
    for (std::size_t width = 1; width <= 3 && i + width <= text.size(); ++width) {
        if (!trim(text.substr(i, width)).empty()) continue;
        return width;
    }
    return 0;
}

// `key` is the canonical name, so aliases such as "start" have already become "offset". A number
// that cannot be read stays the string the model wrote, so nothing is lost or replaced by zero.
json convert_parameter(std::string_view key, std::string_view value)
{
    if (key == "offset" || key == "limit") {
        std::string_view digits = value;
        // std::from_chars accepts a minus sign but no plus sign, so the plus is removed first. The
        // test on `value.front()` below keeps "+-5" a string: its body is then "-5", which is not
        // all digits.
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        bool negative = !digits.empty() && digits.front() == '-' && value.front() != '+';
        std::string_view body = negative ? digits.substr(1) : digits;
        if (!body.empty() && std::all_of(body.begin(), body.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            std::int64_t number = 0;
            // Digits outside the 64-bit range fail here, so 9223372036854775808 falls through and
            // is returned as text.
            auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
            if (error == std::errc() && end == digits.data() + digits.size()) return number;
        }
        return std::string(value);
    }
    if (key == "ids") return split_id_list(value);
    return std::string(value);
}

// Reads parameter tags in order and stops at the first malformed one, keeping the arguments
// gathered before it. A well-formed tag with an unknown name is skipped and the scan goes on. When
// two names share a canonical key, the later tag overwrites the earlier.
json invoke_parameters(std::string_view tool, std::string_view body)
{
    json arguments = json::object();
    std::size_t position = 0;
    while (true) {
        std::size_t open = body.find(kParameterOpen, position);
        if (open == npos) break;
        std::size_t close = body.find('>', open);
        if (close == npos) break;
        auto name = tag_name_attribute(body.substr(open, close - open));
        if (!name) break;
        // The value runs to the closing tag, so it may itself contain '<' or '>'.
        std::size_t end = body.find(kParameterClose, close);
        if (end == npos) break;
        std::string_view value = trim(body.substr(close + 1, end - close - 1));
        if (auto key = canonical_tool_arg(tool, *name)) arguments[std::string(*key)] = convert_parameter(*key, value);
        position = end + kParameterClose.size();
    }
    return arguments;
}

// Returns the text outside the blocks and appends the calls to `calls` in text order.
std::string scan_invoke_blocks(std::string_view text, std::vector<AiToolCall>& calls)
{
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    while (true) {
        std::size_t open = text.find(kInvokeOpen, position);
        if (open == npos) break;
        std::size_t close = text.find('>', open);
        // An opening tag that has no '>' ends the scan; the append after the loop keeps it as
        // ordinary text.
        if (close == npos) break;
        auto name = tag_name_attribute(text.substr(open, close - open));
        std::size_t end = text.find(kInvokeClose, close);
        // With no usable name or no closing tag, the opening tag stays in the text and the search
        // resumes right behind it, so `position` still advances past the tag.
        if (!name || end == npos) {
            out.append(text.substr(position, close + 1 - position));
            position = close + 1;
            continue;
        }
        out.append(text.substr(position, open - position));
        position = end + kInvokeClose.size();
        // The block has already been left out of `out` here, so one naming an unknown tool adds no
        // call and does not show in the returned text either.
        if (is_known_tool(*name))
            calls.push_back({"", *name, invoke_parameters(*name, text.substr(close + 1, end - close - 1))});
    }
    out.append(text.substr(position));
    return out;
}

// Accepts "arguments" as an object or as a string holding the JSON of one. Any other form, or a
// string that does not parse to an object, gives an empty object rather than an error.
json tool_call_arguments(std::string_view tool, const json& call)
{
    json source = json::object();
    if (auto it = call.find("arguments"); it != call.end()) {
        if (it->is_object()) {
            source = *it;
        } else if (it->is_string()) {
            auto parsed = json_reader::parse(it->get<std::string>());
            if (parsed && parsed->is_object()) source = std::move(*parsed);
        }
    }
    std::vector<std::string> keys;
    for (auto it = source.begin(); it != source.end(); ++it) keys.push_back(it.key());
    // Sorting fixes which value wins when several spellings share a canonical key. For
    // read_item_detail, "id" and "path" both mean item_id, and "path" comes later in byte order,
    // so its value stays.
    std::sort(keys.begin(), keys.end());
    json arguments = json::object();
    for (const auto& key : keys)
        if (auto canonical = canonical_tool_arg(tool, key)) arguments[std::string(*canonical)] = source[key];
    return arguments;
}

std::string scan_tool_call_blocks(std::string_view text, std::vector<AiToolCall>& calls)
{
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    while (true) {
        std::size_t open = text.find(kToolCallOpen, position);
        if (open == npos) break;
        std::size_t end = text.find(kToolCallClose, open + kToolCallOpen.size());
        // An unclosed block ends the scan and remains in the text.
        if (end == npos) break;
        out.append(text.substr(position, open - position));
        position = end + kToolCallClose.size();
        std::string_view inner = trim(text.substr(open + kToolCallOpen.size(), end - open - kToolCallOpen.size()));
        auto parsed = json_reader::parse(inner);
        // The block was cut from the text above, so one with bad JSON or an unknown tool vanishes
        // without a call.
        if (!parsed || !parsed->is_object()) continue;
        auto name = parsed->find("name");
        if (name == parsed->end() || !name->is_string() || !is_known_tool(name->get<std::string>())) continue;
        std::string tool = name->get<std::string>();
        calls.push_back({"", tool, tool_call_arguments(tool, *parsed)});
    }
    out.append(text.substr(position));
    return out;
}

// Runs of blank lines become their first line; the whole is trimmed.
std::string tidy(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool previous_blank = false, first = true;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = text.find('\n', position);
        std::string_view line = text.substr(position, end == npos ? npos : end - position);
        position = end == npos ? text.size() : end + 1;
        // Taking the '\r' off turns CRLF line ends into the plain '\n' written below. The last
        // line, if no newline follows it, keeps its '\r' until the final trim.
        if (end != npos && line.ends_with('\r')) line.remove_suffix(1);
        bool blank = trim(line).empty();
        if (blank && previous_blank) continue;
        previous_blank = blank;
        // The break goes before each kept line but the first, so "a", two blank lines and "b" give
        // "a\n\nb".
        if (!first) out.push_back('\n');
        out.append(line);
        first = false;
    }
    return std::string(trim(out));
}

}  // namespace

// Maps the spellings a model may use to the one name the tool takes, ignoring ASCII case and outer
// white space. The same word depends on the tool: "id" is target_id, ids or item_id. The returned
// views point at string literals, so they outlive the local `name`.
std::optional<std::string_view> canonical_tool_arg(std::string_view tool, std::string_view parameter)
{
    std::string name = text::to_lower_ascii(trim(parameter));
    auto in = [&](std::initializer_list<std::string_view> names) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    if (tool == "read_items") {
        if (in({"target_id", "targetid", "id", "dir", "path", "module", "folder", "category"})) return "target_id";
        if (in({"offset", "start"})) return "offset";
        if (in({"limit", "size", "count"})) return "limit";
    } else if (tool == "select_items" || tool == "propose_delete") {
        if (in({"ids", "id", "items", "targets"})) return "ids";
    } else if (tool == "read_item_detail") {
        if (in({"item_id", "itemid", "id", "path", "item", "file"})) return "item_id";
    }
    return std::nullopt;
}

std::optional<std::string> tag_name_attribute(std::string_view tag)
{
    constexpr std::string_view kAttribute = "name=";
    for (std::size_t hit = tag.find(kAttribute); hit != npos; hit = tag.find(kAttribute, hit + 1)) {
        // The attribute must open the slice or follow white space; otherwise the end of
        // `filename=` would be taken for it.
        if (hit != 0) {
            auto before = scalar_before(tag, hit);
            if (!before || !text::is_unicode_white_space(*before)) continue;
        }
        std::size_t i = hit + kAttribute.size();
        while (i < tag.size()) {
            std::size_t width = white_space_at(tag, i);
            if (width == 0) break;
            i += width;
        }
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return std::nullopt;
        // The closing quote must be the same character as the opening one, so name="it's" yields
        // it's. An empty pair of quotes yields an empty string, not nullopt.
        std::size_t end = tag.find(tag[i], i + 1);
        if (end == npos) return std::nullopt;
        return std::string(trim(tag.substr(i + 1, end - i - 1)));
    }
    return std::nullopt;
}

ExtractedReply extract_inline_tool_calls(std::string text, std::vector<AiToolCall> native,
                                         const std::vector<std::string>& offered)
{
    ExtractedReply reply{std::move(text), std::move(native)};
    // Calls delivered natively take precedence: the markup is then not scanned and the content
    // stays as it came.
    if (reply.calls.empty()) {
        std::string working = normalise_dsml(reply.content);
        std::vector<AiToolCall> found;
        std::string after_invoke = scan_invoke_blocks(working, found);
        // This scan works on what the first one left, so calls from invoke blocks come before
        // those from tool_call blocks, wherever they stood in the reply.
        std::string after_tool_calls = scan_tool_call_blocks(after_invoke, found);
        // When nothing was found, the normalised and cut text is discarded and the user sees the
        // reply exactly as written.
        if (!found.empty()) {
            reply.content = tidy(after_tool_calls);
            reply.calls = std::move(found);
        }
    }
    // Applies to native and extracted calls alike. It gets the list alone, so the text of a block
    // removed above does not come back.
    retain_offered_tool_calls(reply.calls, offered);
    return reply;
}

}  // namespace tolvaskern::ai
