/*
 * Turns Windows path text into a prefix, a root and components, and answers questions about paths
 * from that parse. Functions that cut or extend the original text ask raw_parse for byte
 * positions, while those that rebuild or compare paths take the component strings from parse_path.
 * Comparison goes through one chain: path_starts_with compares path_compare_key results, which end
 * in name_key. The second half uses the same parse to split UNC paths, decide from the server name
 * alone whether it means this machine, and rewrite a drive share as a drive path. No state is kept
 * between calls.
 */
#include "platform/win_path.h"

#include "support/text.h"
#include "support/unicode_data.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>

namespace tolvaskern::platform {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }
// ASCII only and independent of the locale, so a byte of a multi-byte UTF-8 character is never
// taken for a drive letter.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// The cast matters: std::toupper is undefined for a negative char, which a non-ASCII byte can be.
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// A parse that keeps positions in the original text, so parent() can return a slice of it.
struct Span {
    // Byte offsets, half open: the component is [begin, end), so end is the index of the separator
    // after it or the length of the text.
    std::size_t begin = 0;
    std::size_t end = 0;
};

struct RawParse {
    ParsedPath parsed;
    std::size_t root_end = 0;  // end of prefix plus root separator
    std::vector<Span> spans;   // one per component
};

// Reads the next component ending at a separator; returns its end.
std::size_t component_end(std::string_view p, std::size_t from, bool verbatim)
{
    while (from < p.size() && !(verbatim ? p[from] == '\\' : is_separator(p[from]))) ++from;
    // Without a further separator this is p.size(), so a caller that steps over the separator with
    // end + 1 can land one past the text and has to clamp or test before using it.
    return from;
}

// `components` off leaves parsed.components empty: the spans alone locate them, without a
// string per component.
RawParse raw_parse(std::string_view p, bool components = true)
{
    RawParse r;
    auto& out = r.parsed;
    std::size_t pos = 0;
    bool verbatim = false;
    if (p.starts_with("\\\\?\\")) {
        verbatim = true;
        std::string_view rest = p.substr(4);
        if (rest.size() >= 4 && (rest[0] == 'U' || rest[0] == 'u') && (rest[1] == 'N' || rest[1] == 'n') &&
            (rest[2] == 'C' || rest[2] == 'c') && rest[3] == '\\') {
            // The backslash after UNC is part of the test, so "\\?\UNC" alone falls through to the
            // plain Verbatim form. The server starts at 8: four characters of "\\?\" and four of
            // "UNC\".
            out.prefix = PathPrefix::VerbatimUnc;
            std::size_t server_end = component_end(p, 8, true);
            out.server = std::string(p.substr(8, server_end - 8));
            // Clamped because a path with no share, such as "\\?\UNC\server", has server_end ==
            // p.size(); substr throws when it starts beyond the end. The share is then empty.
            std::size_t share_begin = std::min(server_end + 1, p.size());
            std::size_t share_end = component_end(p, share_begin, true);
            out.share = std::string(p.substr(share_begin, share_end - share_begin));
            pos = share_end;
        } else if (rest.size() >= 2 && is_letter(rest[0]) && rest[1] == ':') {
            out.prefix = PathPrefix::VerbatimDisk;
            out.drive = upper(rest[0]);
            pos = 6;
        } else {
            out.prefix = PathPrefix::Verbatim;
            pos = component_end(p, 4, true);
        }
    } else if (p.size() >= 4 && is_separator(p[0]) && is_separator(p[1]) && p[2] == '.' &&
               is_separator(p[3])) {
        // Tested before the UNC form, which also begins with two separators and would read
        // "\\.\C:" as server "." and share "C:".
        out.prefix = PathPrefix::Device;
        pos = component_end(p, 4, false);
        std::string_view name = p.substr(4, pos - 4);
        if (name.size() == 2 && is_letter(name[0]) && name[1] == ':') out.drive = upper(name[0]);
    } else if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) {
        out.prefix = PathPrefix::Unc;
        std::size_t server_end = component_end(p, 2, false);
        out.server = std::string(p.substr(2, server_end - 2));
        std::size_t share_begin = std::min(server_end + 1, p.size());
        std::size_t share_end = component_end(p, share_begin, false);
        out.share = std::string(p.substr(share_begin, share_end - share_begin));
        pos = share_end;
    } else if (p.size() >= 2 && is_letter(p[0]) && p[1] == ':') {
        out.prefix = PathPrefix::Disk;
        out.drive = upper(p[0]);
        pos = 2;
    }
    // Kept exactly as written, slashes included, because resolve_dot_segments and join_path put it
    // back at the front of their results.
    out.prefix_text = std::string(p.substr(0, pos));
    bool separator_here = pos < p.size() && (verbatim ? p[pos] == '\\' : is_separator(p[pos]));
    // UNC and device forms are rooted by nature: "\\server\share" means the share's root.
    bool implied_root = out.prefix == PathPrefix::Unc || out.prefix == PathPrefix::VerbatimUnc ||
                        out.prefix == PathPrefix::Verbatim || out.prefix == PathPrefix::Device;
    out.has_root = separator_here || implied_root;
    // "C:\a" has pos 2 and root_end 3. "\\server\share" has a root but no separator to step over,
    // so root_end stays at pos.
    r.root_end = separator_here ? pos + 1 : pos;

    std::size_t i = r.root_end;
    // Repeated separators give empty parts, which are skipped while the positions stay true to the
    // text: "C:\a\\b" gives spans [3,4) and [6,7). After a verbatim prefix "." is an ordinary name
    // and stays.
    while (i < p.size()) {
        std::size_t end = component_end(p, i, verbatim);
        std::string_view part = p.substr(i, end - i);
        bool skip = part.empty() || (!verbatim && part == ".");
        if (!skip) {
            r.spans.push_back({i, end});
            if (components) out.components.emplace_back(part);
        }
        i = end + 1;
    }
    return r;
}

}  // namespace

ParsedPath parse_path(std::string_view path) { return raw_parse(path).parsed; }

bool is_absolute_path(std::string_view path)
{
    auto parsed = parse_path(path);
    // Only the plain disk form depends on its root, since "C:a" is relative to the current folder
    // of that drive. "\\?\C:" counts as absolute even with no separator after it.
    switch (parsed.prefix) {
    case PathPrefix::None: return false;
    case PathPrefix::Disk: return parsed.has_root;
    default: return true;
    }
}

std::optional<char> path_drive_letter(std::string_view path) { return parse_path(path).drive; }

std::vector<std::string> path_components(std::string_view path) { return parse_path(path).components; }

std::optional<std::string> path_parent(std::string_view path)
{
    auto r = raw_parse(path, false);
    if (r.spans.empty()) {
        // "a" has the empty parent; a root or a bare prefix has none.
        return std::nullopt;
    }
    // Cuts where the last component begins, then drops the separators before it, but not past
    // root_end. "C:\a\\b" goes from 6 back to 4 and gives "C:\a"; "C:\a" stops at 3 and keeps its
    // root as "C:\".
    std::size_t end = r.spans.back().begin;
    while (end > r.root_end && is_separator(path[end - 1])) --end;
    return std::string(path.substr(0, end));
}

std::vector<std::string> resolve_dot_components(const std::vector<std::string>& components, bool rooted)
{
    std::vector<std::string> parts;
    parts.reserve(components.size());
    for (const auto& component : components) {
        if (component == ".") continue;
        if (component == "..") {
            // A kept ".." must not be cancelled by the next one: unrooted "a\..\..\b" becomes
            // "..\b", because the first ".." removes "a" and the second has nothing left to
            // remove. Rooted, the same components give "b".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
                continue;
            }
            if (rooted) continue;
        }
        parts.push_back(component);
    }
    return parts;
}

std::string resolve_dot_segments(std::string_view path)
{
    // Verbatim paths too: the drive map resolves their ".." the same way, so a test made on
    // this text holds for the place the file system reaches.
    auto parsed = parse_path(path);
    std::string out = parsed.prefix_text;
    // A prefix can already end in a separator, as "\\server\" with no share does, and must not get
    // a second one. An unrooted "C:a\..\b" gets none and stays drive-relative as "C:b".
    if (parsed.has_root && !out.ends_with('\\') && !out.ends_with('/')) out += '\\';
    const auto parts = resolve_dot_components(parsed.components, parsed.has_root);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '\\';
        out += parts[i];
    }
    return out;
}

std::string path_file_name(std::string_view path)
{
    auto r = raw_parse(path, false);
    if (r.spans.empty()) return {};
    auto last = path.substr(r.spans.back().begin, r.spans.back().end - r.spans.back().begin);
    if (last == "..") return {};
    return std::string(last);
}

std::string path_file_stem(std::string_view path)
{
    auto name = path_file_name(path);
    auto dot = name.rfind('.');
    // The last dot decides: "a.tar.gz" has the stem "a.tar" and the extension "gz". path_extension
    // makes the same test, so the two always split a name at the same place.
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::string path_extension(std::string_view path)
{
    auto name = path_file_name(path);
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::string join_path(std::string_view base, std::string_view child)
{
    if (child.empty()) return std::string(base);
    auto c = raw_parse(child, false).parsed;
    // Any prefix replaces the base, even a drive-relative one: "D:x" joined to "C:\a" is "D:x".
    if (c.prefix != PathPrefix::None) return std::string(child);
    // "\x" joined to "C:\a\b" gives "C:\x"; with a base that has no prefix it stays "\x".
    if (c.has_root) return raw_parse(base, false).parsed.prefix_text + std::string(child);
    if (base.empty()) return std::string(child);
    auto b = raw_parse(base, false);
    // "C:" joined with "a" must give "C:a". A backslash between them would turn a path relative to
    // the drive's current folder into one from its root.
    bool bare_drive = b.parsed.prefix == PathPrefix::Disk && !b.parsed.has_root && b.spans.empty();
    if (is_separator(base.back()) || bare_drive) return std::string(base) + std::string(child);
    return std::string(base) + "\\" + std::string(child);
}

std::string to_backslashes(std::string_view path)
{
    std::string out(path);
    if (path.starts_with("\\\\?\\")) return out;
    std::ranges::replace(out, '/', '\\');
    return out;
}

std::string name_key(std::string_view text)
{
    auto ascii_small = [](std::string& out) {
        for (auto& ch : out)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    };
    std::string out;
    // upcase_units expects valid UTF-8, hence the check first. Pure ASCII skips the system call
    // and still gets the same key, as ascii_small gives it the same small letters. Other letters
    // stay upper-cased, so "Café" has the key "cafÉ": a key is for comparing, not for showing.
    if (std::ranges::all_of(text, [](unsigned char ch) { return ch < 0x80; }) || !text::is_valid_utf8(text))
        out = std::string(text);  // not valid UTF-8: no Windows name, ASCII letters still match
    else
        out = unicode_data::upcase_units(text);
    // Upper-cased text holds no small ASCII letter, so writing its capitals small loses nothing,
    // and keys read as the lower-case tables are written.
    ascii_small(out);
    return out;
}

bool equals_ignore_case(std::string_view a, std::string_view b)
{
    if (a.size() == b.size() && std::ranges::equal(a, b)) return true;
    return name_key(a) == name_key(b);
}

std::string path_compare_key(std::string_view path)
{
    // Components of ".." stay in the key, so "C:\a\..\b" and "C:\b" have different keys unless the
    // caller runs resolve_dot_segments first.
    auto parsed = parse_path(path);
    std::string key;
    switch (parsed.prefix) {
    case PathPrefix::None: break;
    case PathPrefix::Disk:
    // The plain and verbatim spellings share a key: "C:\a" and "\\?\C:\a" both give "c:\a".
    // raw_parse sets drive for both prefixes, so the dereference holds.
    case PathPrefix::VerbatimDisk: key = std::string(1, *parsed.drive) + ":"; break;
    case PathPrefix::Unc:
    case PathPrefix::VerbatimUnc: key = "\\\\" + parsed.server + "\\" + parsed.share; break;
    case PathPrefix::Verbatim:
    case PathPrefix::Device: key = to_backslashes(parsed.prefix_text); break;
    }
    // UNC forms always have a root, so "\\server\share" and "\\server\share\" end in the same
    // backslash and compare equal.
    if (parsed.has_root) key += "\\";
    for (std::size_t i = 0; i < parsed.components.size(); ++i) {
        if (i > 0) key += "\\";
        key += parsed.components[i];
    }
    return name_key(key);
}

bool path_starts_with(std::string_view path, std::string_view folder)
{
    auto p = path_compare_key(path);
    auto f = path_compare_key(folder);
    if (!p.starts_with(f)) return false;
    if (p.size() == f.size()) return true;
    // The match has to end at a component boundary: "c:\ab" starts with "c:\a" but the next
    // character is "b", so it is not inside. A root key such as "c:\" already ends in the
    // separator.
    return f.ends_with('\\') || p[f.size()] == '\\';
}

}  // namespace tolvaskern::platform

namespace tolvaskern::platform {
namespace {

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (auto& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

// One part of an IPv4 address as the system's name reading takes it (inet_aton, Windows' loose
// address parsing alike): "0x" and hexadecimal, a leading "0" and octal, else decimal.
std::optional<std::uint64_t> ipv4_part(std::string_view part)
{
    // The length tests keep a lone "0" decimal. A bare "0x" falls to the octal branch, where "x"
    // is no digit, and is refused.
    unsigned base = 10;
    if (part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
    } else if (part.size() > 1 && part[0] == '0') {
        base = 8;
        part.remove_prefix(1);
    }
    // Eleven hexadecimal digits need at most 44 bits, so value cannot overflow; whether the part
    // fits its place in the address is checked in ipv4_address.
    if (part.empty() || part.size() > 11) return std::nullopt;  // past 2^32 in any base
    std::uint64_t value = 0;
    for (char c : part) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else return std::nullopt;  // the text is lower-cased already
        // Refuses "08", where 8 is no octal digit, and "1a", where a is no decimal one. "0177"
        // passes as 1*64 + 7*8 + 7 = 127.
        if (digit >= base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

// An IPv4 address in any spelling the name reading accepts: one to four parts, the last filling
// the bytes left ("127.1", "2130706433", "0x7f000001", "0177.0.0.1" are all 127.0.0.1).
std::optional<std::uint32_t> ipv4_address(std::string_view text)
{
    std::vector<std::uint64_t> parts;
    // The loop runs while begin <= size so that an empty text or one ending in a dot still yields
    // an empty part, which ipv4_part refuses.
    for (std::size_t begin = 0; begin <= text.size();) {
        std::size_t end = std::min(text.find('.', begin), text.size());
        auto part = ipv4_part(text.substr(begin, end - begin));
        if (!part || parts.size() == 4) return std::nullopt;
        parts.push_back(*part);
        begin = end + 1;
    }
    std::uint64_t address = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] > 255) return std::nullopt;
        address |= parts[i] << (8 * (3 - i));
    }
    // The last part covers the bytes the others leave: with two parts the limit is 1 << 24, so
    // "127.1" is 127 << 24 plus 1, or 0x7f000001. Four parts leave one byte, a single part all 32
    // bits.
    const std::uint64_t last_limit = std::uint64_t{1} << (8 * (5 - parts.size()));
    if (parts.back() >= last_limit) return std::nullopt;
    return static_cast<std::uint32_t>(address | parts.back());
}

bool is_loopback_ipv4(std::string_view text)
{
    auto address = ipv4_address(text);
    return address && (*address >> 24) == 127;
}

// "::1" as a UNC server is written with "-" for ":" under "ipv6-literal.net" ("0--1.ipv6-literal.net").
bool is_loopback_ipv6_literal(std::string_view text)
{
    constexpr std::string_view kSuffix = ".ipv6-literal.net";
    if (!text.ends_with(kSuffix)) return false;
    std::string address(text.substr(0, text.size() - kSuffix.size()));
    // "s" is no hexadecimal digit, so the first one can only begin the scope. The suffix and this
    // test expect lower-case text, which is_this_machine supplies.
    if (auto zone = address.find('s'); zone != std::string::npos) address.resize(zone);  // "s<scope>"
    std::ranges::replace(address, '-', ':');
    // Groups before and after a "::", each hexadecimal; loopback is all zero but a last 1.
    auto groups_of = [](std::string_view side, std::vector<unsigned>& out) {
        // An empty side is valid and adds no groups, as before the gap in "::1". Otherwise an
        // empty group fails, which also refuses a second "::". Four digits at most keep std::stoul
        // in range.
        for (std::size_t begin = 0; !side.empty() && begin <= side.size();) {
            std::size_t end = std::min(side.find(':', begin), side.size());
            std::string_view group = side.substr(begin, end - begin);
            if (group.empty() || group.size() > 4 || !std::ranges::all_of(group, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
                return false;
            out.push_back(static_cast<unsigned>(std::stoul(std::string(group), nullptr, 16)));
            begin = end + 1;
        }
        return true;
    };
    std::vector<unsigned> head, tail;
    auto gap = address.find("::");
    if (gap == std::string::npos) {
        if (!groups_of(address, head) || head.size() != 8) return false;
    } else {
        if (!groups_of(std::string_view(address).substr(0, gap), head) || !groups_of(std::string_view(address).substr(gap + 2), tail))
            return false;
        // The gap must stand for at least one group. Filling it with zeros makes exactly eight
        // groups, which the fixed indexes below rely on: "0::1" has head {0} and tail {1}, and
        // head grows to seven zeros before the 1 is added.
        if (head.size() + tail.size() > 7) return false;
        head.resize(8 - tail.size(), 0);
        head.insert(head.end(), tail.begin(), tail.end());
    }
    // "::1", or an IPv4 loopback address mapped into IPv6 ("::ffff:7f00:1").
    const bool zero_before_last = std::all_of(head.begin(), head.end() - 1, [](unsigned g) { return g == 0; });
    const bool mapped_loopback = std::all_of(head.begin(), head.begin() + 5, [](unsigned g) { return g == 0; }) &&
                                 head[5] == 0xffff && (head[6] >> 8) == 127;
    return (zero_before_last && head.back() == 1) || mapped_loopback;
}

}  // namespace

std::optional<UncParts> unc_parts(std::string_view path)
{
    auto parsed = parse_path(path);
    UncParts parts;
    if (parsed.prefix == PathPrefix::Unc || parsed.prefix == PathPrefix::VerbatimUnc) {
        parts.server = parsed.server;
        parts.share = parsed.share;
        parts.components = std::move(parsed.components);
    } else if (parsed.prefix == PathPrefix::Device && ascii_lower(parsed.prefix_text.substr(4)) == "unc" &&
               parsed.components.size() >= 2) {
        // raw_parse ends a device prefix at "\\.\UNC", so server and share arrive as the first two
        // components and have to be taken off the rest.
        parts.server = parsed.components[0];
        parts.share = parsed.components[1];
        parts.components.assign(parsed.components.begin() + 2, parsed.components.end());
    } else {
        return std::nullopt;
    }
    if (parts.server.empty() || parts.share.empty()) return std::nullopt;
    return parts;
}

bool is_this_machine(std::string_view server, std::string_view computer_name)
{
    std::string name = ascii_lower(server);
    if (name.ends_with('.')) name.pop_back();
    if (name.empty()) return false;
    if (name == "localhost" || is_loopback_ipv4(name) || is_loopback_ipv6_literal(name)) return true;
    const std::string computer = ascii_lower(computer_name);
    // With an empty computer name the prefix test below would compare against "." alone.
    if (computer.empty()) return false;
    // The added dot keeps the match to a whole label: "box.lan" is the computer "box", while
    // "box2" is not.
    return name == computer || name.starts_with(computer + ".");
}

bool is_administrative_share(std::string_view share)
{
    const std::string name = ascii_lower(share);
    return (name.size() == 2 && is_letter(name[0]) && name[1] == '$') || name == "admin$";
}

std::optional<std::string> admin_share_drive_path(std::string_view path, std::string_view computer_name)
{
    auto parts = unc_parts(path);
    if (!parts || !is_this_machine(parts->server, computer_name)) return std::nullopt;
    const std::string& share = parts->share;
    // Only a letter followed by "$" names a drive. "ADMIN$" is administrative too, but its name
    // holds no drive letter to build a path from.
    if (share.size() != 2 || !is_letter(share[0]) || share[1] != '$') return std::nullopt;
    // Starts as the drive's root, so a share with nothing below it gives "D:\" and components
    // follow without a doubled separator.
    std::string out{upper(share[0]), ':', '\\'};
    for (std::size_t i = 0; i < parts->components.size(); ++i) {
        if (i) out += '\\';
        out += parts->components[i];
    }
    return out;
}

}  // namespace tolvaskern::platform
