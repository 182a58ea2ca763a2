/*
 * Turns .reg text into sections and back, and moves either form to or from a registry store.
 * Reading goes from bytes through decode_reg_bytes to parse_reg_text, which joins continued lines
 * and passes each value to parse_value_line; import_reg_sections then applies the result inside
 * one transaction. Writing meets in format_reg_value, used both for parsed sections and for the
 * recursive export of a live key. The hazard search shares split_reg_line with the parser, so
 * their line numbers agree.
 */
#include "platform/reg_file.h"

#include "support/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace tolvaskern::platform {
namespace {

constexpr std::size_t kWrapColumn = 77;  // regedit keeps hex lines within this many characters

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Strips CR as well as blanks and tabs, but not LF. Callers trim only around quoted text, so
// spaces inside a name or string survive.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (is_space(s.front()) || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (is_space(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// One line of .reg text as Windows' reg.exe reads it: a line ends at CR LF, at LF, and also at a
// CR alone.
struct SplitLine {
    std::string_view line;
    std::string_view rest;
    bool lone_cr = false;  //!< ended by a CR not followed by LF
};

// "a\r\nb" and "a\rb" both give line "a" and rest "b", but only the second sets lone_cr. Text
// ending in a line break leaves an empty rest, so no extra empty line follows it.
SplitLine split_reg_line(std::string_view text)
{
    auto end = text.find_first_of("\r\n");
    if (end == std::string_view::npos) return {text, {}, false};
    if (text[end] == '\n') return {text.substr(0, end), text.substr(end + 1), false};
    if (end + 1 < text.size() && text[end + 1] == '\n') return {text.substr(0, end), text.substr(end + 2), false};
    return {text.substr(0, end), text.substr(end + 1), true};
}

// Escapes just the backslash and the quote, the inverse of read_quoted: C:\a becomes "C:\\a".
std::string quote(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// A string value regedit writes in quotes: exactly one terminating NUL, no other NUL, and no
// line break (which would split the line). Anything else is written as hex(1) so its bytes survive.
bool quotable_string(const std::vector<std::uint8_t>& data)
{
    // An empty string still holds its two-byte NUL and passes; a value with no bytes at all, or an
    // odd count, goes to hex.
    if (data.size() < 2 || data.size() % 2 != 0) return false;
    std::size_t units = data.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint16_t u = static_cast<std::uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        bool last = i + 1 == units;
        // One test for both rules: it fails for a NUL before the last unit and for a last unit
        // that is not NUL.
        if ((u == 0) != last) return false;
        if (u == '\r' || u == '\n') return false;
        if (u >= 0xD800 && u <= 0xDFFF) return false;  // would not survive UTF-8
    }
    return true;
}

// The prefix, such as "name"=hex:, counts towards the width of the first line. Empty data yields
// the prefix alone, which parses back to an empty value.
std::string hex_lines(std::string prefix, const std::vector<std::uint8_t>& data)
{
    std::string out;
    std::string line = std::move(prefix);
    std::size_t fresh = line.size();
    for (std::size_t i = 0; i < data.size(); ++i) {
        bool last = i + 1 == data.size();
        // Each byte takes three characters with its comma, so a continuation line holds 25 bytes:
        // 2 + 25 * 3 = 77, the closing backslash not counted. The test against fresh keeps at
        // least one byte on every line, even after a prefix already wider than the limit.
        if (line.size() > fresh && line.size() + 3 > kWrapColumn) {
            out += line + "\\\r\n";
            line = "  ";
            fresh = line.size();
        }
        line += fmt::format("{:02x}", data[i]);
        if (!last) line += ',';
    }
    return out + line;
}

std::optional<std::uint8_t> hex_byte(std::string_view piece)
{
    piece = trim(piece);
    // Exactly two digits are required, so the result always fits a byte; "5" and "005" are both
    // refused.
    if (piece.size() != 2) return std::nullopt;
    unsigned value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + 2, value, 16);
    if (error != std::errc{} || end != piece.data() + 2) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

std::expected<std::vector<std::uint8_t>, std::string> parse_hex_bytes(std::string_view text)
{
    std::vector<std::uint8_t> out;
    text = trim(text);
    // No data is valid and means a value of length zero.
    if (text.empty()) return out;
    while (true) {
        auto comma = text.find(',');
        auto byte = hex_byte(text.substr(0, comma));
        if (!byte) return std::unexpected("bad hex data");
        out.push_back(*byte);
        if (comma == std::string_view::npos) break;
        text = text.substr(comma + 1);
        // "01,02," gives two bytes, while "01,,02" fails because the empty piece between the
        // commas is not a byte.
        if (trim(text).empty()) break;  // a trailing comma
    }
    return out;
}

// Reads a quoted text at the start of `s`: the unescaped text and the rest after the closing quote.
std::optional<std::pair<std::string, std::string_view>> read_quoted(std::string_view s)
{
    if (s.empty() || s.front() != '"') return std::nullopt;
    std::string text;
    for (std::size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            // Takes whatever follows the backslash literally, so an escaped quote does not end the
            // text and \n yields the letter n, not a line break.
            text += s[++i];
        } else if (c == '"') {
            return std::pair{std::move(text), s.substr(i + 1)};
        } else {
            text += c;
        }
    }
    // The text ran out before a closing quote; callers turn this into their own error.
    return std::nullopt;
}

// Expects a whole logical line, already trimmed and with its continuations joined. The form after
// '=' decides the type: -, a quoted string, dword:, hex: or hex(n):.
std::expected<RegFileValue, std::string> parse_value_line(std::string_view line)
{
    RegFileValue value;
    std::string_view rest;
    // The unquoted @ leaves the name empty, which stands for the default value. A value really
    // named "@" comes quoted and takes the other branch.
    if (line.starts_with("@")) {
        rest = trim(line.substr(1));
    } else {
        auto name = read_quoted(line);
        if (!name) return std::unexpected("value name without its closing quote");
        value.name = std::move(name->first);
        rest = trim(name->second);
    }
    if (rest.empty() || rest.front() != '=') return std::unexpected("value without '='");
    auto data = trim(rest.substr(1));
    // Only a bare - removes; "-" in quotes is a string holding a hyphen. The type stays None and
    // the data empty.
    if (data == "-") {
        value.remove = true;
        return value;
    }
    if (data.starts_with("\"")) {
        auto text = read_quoted(data);
        // Anything but blanks after the closing quote is an error, a trailing comment included.
        if (!text || !trim(text->second).empty()) return std::unexpected("string value without its closing quote");
        value.type = ValueType::Sz;
        value.data = encode_sz(text->first);
        return value;
    }
    if (data.starts_with("dword:")) {
        auto digits = data.substr(6);
        std::uint32_t number = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number, 16);
        // One to eight hex digits and nothing else: the end check catches stray characters that
        // from_chars would merely stop at.
        if (digits.empty() || digits.size() > 8 || error != std::errc{} || end != digits.data() + digits.size())
            return std::unexpected("bad dword value");
        value.type = ValueType::Dword;
        // Stored low byte first whatever the host's byte order: dword:0000012c becomes 2c 01 00
        // 00.
        for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
        return value;
    }
    std::string_view bytes;
    if (data.starts_with("hex:")) {
        value.type = ValueType::Binary;
        bytes = data.substr(4);
    } else if (data.starts_with("hex(")) {
        auto close = data.find("):");
        if (close == std::string_view::npos) return std::unexpected("bad hex value type");
        auto digits = data.substr(4, close - 4);
        std::uint32_t type = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), type, 16);
        if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size())
            return std::unexpected("bad hex value type");
        // The number is kept without checking it against the known types, so a value of an unusual
        // type can pass through a file unchanged.
        value.type = static_cast<ValueType>(type);
        bytes = data.substr(close + 2);
    } else {
        return std::unexpected("unknown value data");
    }
    auto parsed = parse_hex_bytes(bytes);
    if (!parsed) return std::unexpected(parsed.error());
    value.data = std::move(*parsed);
    return value;
}

// "HKEY_CURRENT_USER\Software\A" splits into the hive and "Software\A". A root name alone gives an
// empty path, meaning the hive itself; an unknown root is reported as 2.
std::expected<std::pair<Hive, std::string>, Win32Error> split_root(std::string_view key)
{
    auto slash = key.find('\\');
    auto hive = parse_hive(key.substr(0, slash));
    if (!hive) return std::unexpected(win32::kFileNotFound);
    std::string rest = slash == std::string_view::npos ? std::string() : std::string(key.substr(slash + 1));
    return std::pair{*hive, std::move(rest)};
}

// Writes the key's section before its subkeys', so a parent always precedes its children. The
// first failure stops the whole export; export_reg_text then drops the partial text.
std::expected<void, Win32Error> export_into(const RegKey& key, const std::string& shown, std::string& out)
{
    out += "[" + shown + "]\r\n";
    auto values = key.enum_values();
    if (!values) return std::unexpected(values.error());
    for (const auto& value : *values) out += format_reg_value(value) + "\r\n";
    out += "\r\n";
    auto subkeys = key.enum_subkeys();
    if (!subkeys) return std::unexpected(subkeys.error());
    for (const auto& name : *subkeys) {
        auto child = key.open(name, access::kKeyRead);
        // A subkey that cannot be opened fails the export instead of being left out silently.
        if (!child) return std::unexpected(child.error());
        if (auto done = export_into(*child, shown + "\\" + name, out); !done) return done;
    }
    return {};
}

}  // namespace

std::expected<std::string, std::string> decode_reg_bytes(std::string_view bytes)
{
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // The mark is itself two bytes, so the parity of the whole equals that of the text after
        // it.
        if (bytes.size() % 2 != 0) return std::unexpected("truncated UTF-16 text");
        return decode_utf16le(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 2, bytes.size() - 2);
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (!text::is_valid_utf8(bytes)) return std::unexpected("invalid UTF-8 text");
    return std::string(bytes);
}

std::string encode_reg_bytes(std::string_view text)
{
    std::string out = "\xFF\xFE";
    auto units = encode_sz(text);
    // encode_sz ends its result with a two-byte NUL, which is cut off here.
    units.resize(units.size() - 2);  // no terminating NUL in a file
    out.append(units.begin(), units.end());
    return out;
}

// The short forms are used only when they keep every byte; otherwise control leaves the switch for
// hex(n). A Dword of three bytes, for example, is written as hex(4): and keeps its length.
std::string format_reg_value(const RegValue& value)
{
    std::string name = value.name.empty() ? "@" : quote(value.name);
    switch (value.type) {
    case ValueType::Sz:
        if (quotable_string(value.data)) {
            // The size less 2 drops the terminating NUL, which parse_value_line puts back through
            // encode_sz.
            auto text = decode_utf16le(value.data.data(), value.data.size() - 2);
            return name + "=" + quote(text);
        }
        break;
    case ValueType::Dword:
        if (value.data.size() == 4) {
            const auto& d = value.data;
            // The top byte is widened to unsigned before the shift, since shifting it as an int
            // could reach the sign bit.
            std::uint32_t number = d[0] | (d[1] << 8) | (d[2] << 16) | (std::uint32_t(d[3]) << 24);
            return name + fmt::format("=dword:{:08x}", number);
        }
        break;
    case ValueType::Binary: return hex_lines(name + "=hex:", value.data);
    default: break;
    }
    return hex_lines(name + fmt::format("=hex({:x}):", static_cast<std::uint32_t>(value.type)), value.data);
}

// Works line by line with two pieces of state: whether the header was seen, and pending, which is
// non-empty while a value is being continued. Any error discards the sections gathered so far.
std::expected<std::vector<RegFileSection>, std::string> parse_reg_text(std::string_view text)
{
    std::vector<RegFileSection> sections;
    std::size_t number = 0;
    bool header_seen = false;
    std::string pending;  // a hex value continued over lines
    std::size_t pending_line = 0;
    auto next_line = [&]() -> std::optional<std::string_view> {
        if (text.empty()) return std::nullopt;
        auto split = split_reg_line(text);
        text = split.rest;
        ++number;
        return split.line;
    };
    auto fail = [&](std::size_t line, std::string_view why) {
        return std::unexpected(fmt::format("line {}: {}", line, why));
    };
    while (auto raw = next_line()) {
        auto line = trim(*raw);
        // Comes before the other tests, so inside a continued value neither blank lines nor ;
        // lines are skipped; they are joined to the data.
        if (!pending.empty()) {
            // A continuation line of hex data.
            pending += line;
            if (!pending.empty() && pending.back() == '\\') {
                pending.pop_back();
                continue;
            }
            auto value = parse_value_line(pending);
            // Reports the line where the value began, not the one where its last piece stood.
            if (!value) return fail(pending_line, value.error());
            // back() is valid here because pending is only filled after the check that a section
            // exists.
            sections.back().values.push_back(std::move(*value));
            pending.clear();
            continue;
        }
        if (!header_seen) {
            if (line.empty()) continue;
            // Blank lines may precede the header, but a comment may not; the header must match
            // exactly once trimmed.
            if (line != kRegFileHeader) return fail(number, "not a registry file header");
            header_seen = true;
            continue;
        }
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            // The least length of 3 refuses "[]", which would name no key.
            if (line.back() != ']' || line.size() < 3) return fail(number, "section header without ']'");
            RegFileSection section;
            auto name = line.substr(1, line.size() - 2);
            if (name.starts_with("-")) {
                section.remove = true;
                name.remove_prefix(1);
            }
            section.key = std::string(trim(name));
            sections.push_back(std::move(section));
            continue;
        }
        if (sections.empty()) return fail(number, "value outside any key");
        if (sections.back().remove) return fail(number, "value under a deleted key");
        if (line.back() == '\\') {
            pending = std::string(line.substr(0, line.size() - 1));
            pending_line = number;
            continue;
        }
        auto value = parse_value_line(line);
        if (!value) return fail(number, value.error());
        sections.back().values.push_back(std::move(*value));
    }
    // Text that stops right after a continuation backslash is refused, not taken as a shorter
    // value.
    if (!pending.empty()) return fail(pending_line, "hex data ends inside a continued line");
    // Reached when the text is empty or holds only blank lines.
    if (!header_seen) return fail(number, "not a registry file header");
    return sections;
}

std::optional<RegTextHazard> find_reg_text_hazard(std::string_view text, RegComments comments)
{
    for (std::size_t number = 1; !text.empty(); ++number) {
        auto split = split_reg_line(text);
        if (split.line.find('\0') != std::string_view::npos) return RegTextHazard{RegTextHazard::Kind::Nul, number};
        // Further CRs before the LF only add empty lines, which every reader skips.
        auto next = split.rest.find_first_not_of('\r');
        // "a\r\r\n" passes, since just another CR and the LF follow, and so does a CR at the very
        // end; "a\rb" is reported at the line of the a.
        if (split.lone_cr && next != std::string_view::npos && split.rest[next] != '\n')
            return RegTextHazard{RegTextHazard::Kind::LoneCarriageReturn, number};
        if (comments == RegComments::Refused && trim(split.line).starts_with(';'))
            return RegTextHazard{RegTextHazard::Kind::Comment, number};
        text = split.rest;
    }
    return std::nullopt;
}

std::string format_reg_text(const std::vector<RegFileSection>& sections)
{
    std::string out = std::string(kRegFileHeader) + "\r\n\r\n";
    for (const auto& section : sections) {
        out += (section.remove ? "[-" : "[") + section.key + "]\r\n";
        for (const auto& value : section.values) {
            // Removals are written here because RegValue, which format_reg_value takes, is given
            // only a name, type and data.
            if (value.remove) out += (value.name.empty() ? std::string("@") : quote(value.name)) + "=-";
            else out += format_reg_value(RegValue{value.name, value.type, value.data});
            out += "\r\n";
        }
        out += "\r\n";
    }
    return out;
}

std::expected<std::string, Win32Error> export_reg_text(const RegKey& key)
{
    std::string out = std::string(kRegFileHeader) + "\r\n\r\n";
    if (auto done = export_into(key, key.path(), out); !done) return std::unexpected(done.error());
    return out;
}

// Sections are applied in their order, so [-K] followed by [K] leaves K with just the values
// listed after it. Every error returns before commit().
std::expected<void, Win32Error> import_reg_sections(RegistryStore& store, const std::vector<RegFileSection>& sections,
                                                    View view)
{
    // Added to both the open and the create below, so removals and writes reach the same view.
    const AccessMask view_flag = view == View::Bit32 ? access::kKeyWow64_32Key : access::kKeyWow64_64Key;
    auto tx = store.begin_transaction();
    if (!tx) return std::unexpected(tx.error());
    for (const auto& section : sections) {
        auto root = split_root(section.key);
        if (!root) return std::unexpected(root.error());
        auto& [hive, path] = *root;
        if (section.remove) {
            // A key is deleted by name through its parent: for "Software\A" the parent is
            // "Software" and the leaf "A".
            auto parent_end = path.rfind('\\');
            auto parent_path = parent_end == std::string::npos ? std::string() : path.substr(0, parent_end);
            auto leaf = parent_end == std::string::npos ? path : path.substr(parent_end + 1);
            // An empty leaf means the section names a whole hive, or its path ends in a backslash;
            // deleting that is refused with 87.
            if (leaf.empty()) return std::unexpected(win32::kInvalidParameter);
            auto parent = store.open_key(hive, parent_path, access::kKeyRead | view_flag);
            if (!parent) {
                if (parent.error() == win32::kFileNotFound) continue;  // nothing to delete
                return std::unexpected(parent.error());
            }
            auto removed = parent->delete_tree(leaf);
            if (!removed && removed.error() != win32::kFileNotFound) return removed;
            continue;
        }
        // Runs even when the section lists no values, so a bare [KEY] line creates the key.
        auto key = store.create_key(hive, path, access::kKeySetValue | access::kKeyQueryValue | view_flag);
        if (!key) return std::unexpected(key.error());
        for (const auto& value : section.values) {
            auto done = value.remove ? key->delete_value(value.name) : key->set_value(value.name, value.type, value.data);
            // Removing a value that is not there counts as done; a failed write never does.
            if (!done && !(value.remove && done.error() == win32::kFileNotFound)) return done;
        }
    }
    return tx->commit();
}

std::expected<void, Win32Error> load_reg_text(RegistryStore& store, std::string_view text, View view)
{
    auto sections = parse_reg_text(text);
    // The parser's message with its line number is lost here; callers that want to show it should
    // use parse_reg_text and import_reg_sections themselves.
    if (!sections) return std::unexpected(win32::kInvalidData);
    return import_reg_sections(store, *sections, view);
}

}  // namespace tolvaskern::platform
