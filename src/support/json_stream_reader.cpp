// The strict reader over a stream: the same grammar, refusals and wording as parse(), without
// holding the text or a document of it.
#include "support/json_reader.h"

#include "support/json_tokens.h"
#include "support/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace tolvaskern::json_reader {
namespace {

constexpr std::size_t kMaxDepth = 128;
// A skipped string is checked and dropped in pieces of about this size.
constexpr std::size_t kSkipPieceBytes = 1u << 16;
constexpr std::string_view kTooLong = "text too long";

}  // namespace

StreamReader::StreamReader(Source source, std::size_t buffer_bytes) : source_(std::move(source))
{
    // A source asked for zero bytes could answer nothing but 0, which fill() takes as the end of
    // the input, so a size of 0 becomes 1. buffer_ points into storage_, so storage_ must keep
    // this size from here on.
    storage_.resize(buffer_bytes == 0 ? 1 : buffer_bytes);
    buffer_ = storage_.data();
}

// The text is not copied, so it must outlive the reader. exhausted_ starts out true, which makes
// fill() return before it reaches source_, empty here; calling an empty std::function would throw.
StreamReader::StreamReader(std::string_view text)
    : buffer_(text.data()), length_(text.size()), exhausted_(true)
{
}

// Replaces the whole buffer, so it may run only once every byte in it has been consumed; at_end()
// sees to that. Pointers into a stream's buffer do not survive the call. The line and column
// counters are left alone, which keeps positions relative to the start of the stream.
bool StreamReader::fill()
{
    if (exhausted_) return false;
    auto got = source_(storage_.data(), storage_.size());
    if (!got) {
        // The bool answer cannot tell a failed read from the end of the input, so the error is
        // kept here and fail(), fail_at() and finish() give it precedence over their own wording.
        read_error_ = std::move(got).error();
        exhausted_ = true;
        return false;
    }
    if (*got == 0) {
        exhausted_ = true;
        return false;
    }
    buffer_ = storage_.data();
    length_ = *got;
    position_ = 0;
    return true;
}

// Refills on demand, so a false answer means peek() and advance() have a byte to work on; neither
// checks for itself. A true answer also covers a failed read.
bool StreamReader::at_end()
{
    return position_ >= length_ && !fill();
}

// Columns count bytes, not characters: a two-byte UTF-8 letter moves column_ by two. Code that
// moves position_ directly has to move column_ by the same amount and must not pass a newline.
void StreamReader::advance()
{
    if (buffer_[position_] == '\n') {
        ++line_;
        column_ = 0;
    } else {
        ++column_;
    }
    ++position_;
}

void StreamReader::skip_whitespace()
{
    while (!at_end()) {
        char c = peek();
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
        advance();
    }
}

std::unexpected<std::string> StreamReader::fail(std::string_view reason)
{
    if (read_error_) return std::unexpected(*read_error_);
    // column_ counts the bytes already passed, so the byte at hand is one further. For `trux`,
    // three letters are consumed and the `x` is reported at column 4; at the end of the text
    // nothing is added, so an empty text fails at column 0.
    std::uint64_t column = column_ + (at_end() ? 0 : 1);  // the offending character itself
    // The at_end() call just above may itself have asked the source for more and failed, so the
    // read error is looked at a second time.
    if (read_error_) return std::unexpected(*read_error_);
    return std::unexpected(fmt::format("{} at line {} column {}", reason, line_, column));
}

std::unexpected<std::string> StreamReader::fail_at(std::string_view reason, std::uint64_t line, std::uint64_t column)
{
    if (read_error_) return std::unexpected(*read_error_);
    return std::unexpected(fmt::format("{} at line {} column {}", reason, line, column + 1));
}

std::expected<void, std::string> StreamReader::begin_object()
{
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() != '{') {
        // A scalar is read in full before it is refused, so a malformed token gives its own parse
        // error and a well-formed one is named in the message, as in "invalid type: integer `5`,
        // expected a map". A list does not come back as a value: read_scalar_for() refuses it
        // itself.
        auto value = read_scalar_for("a map");
        if (!value) return std::unexpected(std::move(value).error());
        return std::unexpected(invalid_type(*value, "a map"));
    }
    // Checked before the bracket is consumed, so the error points at the bracket that goes too
    // deep. With 128 containers open, depth_ + 1 is 129 and the next one is refused; the recursion
    // in skip_value() and parse_value() is bounded by the same test.
    if (depth_ + 1 > kMaxDepth) return fail("recursion limit exceeded");
    advance();
    // levels_ does not shrink when a container closes; depth_ says how many entries are live, and
    // a later container at the same depth reuses the slot. The reference is taken after
    // emplace_back(), which may move the entries.
    if (levels_.size() <= depth_) levels_.emplace_back();
    Level& level = levels_[depth_++];
    forget_keys(level);
    level.object = true;
    level.started = false;
    return {};
}

std::expected<void, std::string> StreamReader::begin_array()
{
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() != '[') {
        auto value = read_scalar_for("a sequence");
        if (!value) return std::unexpected(std::move(value).error());
        return std::unexpected(invalid_type(*value, "a sequence"));
    }
    if (depth_ + 1 > kMaxDepth) return fail("recursion limit exceeded");
    advance();
    if (levels_.size() <= depth_) levels_.emplace_back();
    Level& level = levels_[depth_++];
    forget_keys(level);
    level.object = false;
    level.started = false;
    return {};
}

// Needs an object opened by begin_object() and not yet closed, with the previous member's value
// already read: what comes next is taken to be the comma or the closing brace. On a false answer
// the object's level is gone, and the next call belongs to the enclosing container.
std::expected<bool, std::string> StreamReader::next_member(std::string& key)
{
    Level& level = levels_[depth_ - 1];
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing an object");
    if (level.started) {
        if (peek() == '}') {
            advance();
            forget_keys(level);
            --depth_;
            return false;
        }
        if (peek() != ',') return fail("expected `,` or `}`");
        advance();
        skip_whitespace();
        if (!at_end() && peek() == '}') return fail("trailing comma");
    } else if (peek() == '}') {
        advance();
        forget_keys(level);
        --depth_;
        return false;
    }
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing an object");
    if (peek() != '"') return fail("key must be a string");
    // The position of the opening quote is kept because the faults found after the key has been
    // read belong to where it began. In `{"a":1,"a":2}` seven bytes precede the second key, so the
    // duplicate is reported at column 8.
    const std::uint64_t key_line = line_, key_column = column_;
    auto name = parse_string();
    if (!name) return std::unexpected(std::move(name).error());
    for (const auto& seen : level.keys)
        if (seen == *name) return fail_at(fmt::format("duplicate field `{}`", *name), key_line, key_column);
    level.keys.push_back(*name);
    // Each remembered key is charged its text plus the string object holding it, so many short
    // keys count too. If a std::string takes 32 bytes, two keys of four letters weigh 72, and a
    // limit of 100 leaves held_room() 28 for the next text.
    const std::size_t weight = name->size() + sizeof(std::string);
    level.held += weight;
    keys_held_ += weight;
    if (keys_held_ > held_limit_) return fail_at(kTooLong, key_line, key_column);
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing an object");
    if (peek() != ':') return fail("expected `:`");
    advance();
    level.started = true;
    key = std::move(*name);
    return true;
}

// The counterpart of next_member() for lists: it consumes the separator and leaves the element to
// the caller, who must read it before calling again. A list remembers no keys, so closing it has
// nothing to release.
std::expected<bool, std::string> StreamReader::next_element()
{
    Level& level = levels_[depth_ - 1];
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing a list");
    if (level.started) {
        if (peek() == ']') {
            advance();
            --depth_;
            return false;
        }
        if (peek() != ',') return fail("expected `,` or `]`");
        advance();
        skip_whitespace();
        // Without this test `[1,]` would answer true and the fault would surface as a bad value at
        // the bracket instead of as a trailing comma.
        if (!at_end() && peek() == ']') return fail("trailing comma");
    } else if (peek() == ']') {
        advance();
        --depth_;
        return false;
    }
    level.started = true;
    return true;
}

std::expected<std::string, std::string> StreamReader::read_string()
{
    skip_whitespace();
    // At the end of the input the test fails and read_scalar_for() below reports it, so that case
    // needs no branch here.
    if (!at_end() && peek() == '"') return parse_string();
    auto value = read_scalar_for("a string");
    if (!value) return std::unexpected(std::move(value).error());
    return std::unexpected(invalid_type(*value, "a string"));
}

std::expected<json, std::string> StreamReader::read_scalar_for(std::string_view expected)
{
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() != '{' && peek() != '[') return tokens::read_scalar(*this);
    // The container is walked to its end first, so a syntax error, a duplicate key or a read error
    // inside it is reported ahead of the wrong type.
    auto kind = skip_value();
    if (!kind) return std::unexpected(std::move(kind).error());
    // A json made from the kind alone is an empty map or sequence, which is enough for describe()
    // to name it.
    return std::unexpected(invalid_type(json(*kind), expected));
}

void StreamReader::limit_held_text(std::size_t bytes) { held_limit_ = bytes; }

// Keys may already fill the limit exactly, and the subtraction is unsigned, so that case is
// answered with 0 explicitly. Without a limit set, held_limit_ is the largest size_t.
std::size_t StreamReader::held_room() const { return keys_held_ >= held_limit_ ? 0 : held_limit_ - keys_held_; }

// Gives back what this object's keys were charged while the keys of enclosing objects stay
// counted. The total must be lowered before level.held is zeroed, or the charge would never be
// returned.
void StreamReader::forget_keys(Level& level)
{
    keys_held_ -= level.held;
    level.held = 0;
    level.keys.clear();
}

std::expected<std::uint64_t, std::string> StreamReader::read_unsigned(std::uint64_t max, std::string_view type)
{
    auto value = read_scalar_for(type);
    if (!value) return std::unexpected(std::move(value).error());
    if (value->is_number_unsigned() || value->is_number_integer()) {
        // The sign is tested before the value is read as unsigned, because -1 converted to 64 bits
        // becomes the largest u64 and would pass the comparison when max is that same number. A
        // whole number out of range, such as 256 for u8, is an invalid value; `1.5` is an invalid
        // type.
        bool negative = value->is_number_integer() && !value->is_number_unsigned() && value->get<std::int64_t>() < 0;
        if (negative || value->get<std::uint64_t>() > max)
            return std::unexpected(fmt::format("invalid value: {}, expected {}", describe(*value), type));
        return value->get<std::uint64_t>();
    }
    return std::unexpected(invalid_type(*value, type));
}

std::expected<std::uint64_t, std::string> StreamReader::read_u64()
{
    return read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64");
}

std::expected<std::uint8_t, std::string> StreamReader::read_u8()
{
    auto n = read_unsigned(std::numeric_limits<std::uint8_t>::max(), "u8");
    if (!n) return std::unexpected(std::move(n).error());
    return static_cast<std::uint8_t>(*n);
}

std::expected<std::int64_t, std::string> StreamReader::read_i64()
{
    auto value = read_scalar_for("i64");
    if (!value) return std::unexpected(std::move(value).error());
    if (value->is_number_unsigned()) {
        auto n = value->get<std::uint64_t>();
        // A non-negative number arrives as unsigned, so the upper bound is tested before the cast:
        // 9223372036854775807 passes and 9223372036854775808 is refused instead of turning
        // negative.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(fmt::format("invalid value: {}, expected i64", describe(*value)));
        return static_cast<std::int64_t>(n);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return std::unexpected(invalid_type(*value, "i64"));
}

std::expected<json, std::string> StreamReader::read_value()
{
    return parse_value();
}

// Goes through the same begin and next calls as a caller would, so keys are still remembered,
// compared and counted against the limit while a container is skipped. A number's text is likewise
// held up to the limit while it is checked.
std::expected<json::value_t, std::string> StreamReader::skip_value()
{
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing a value");
    switch (peek()) {
    case '{': {
        if (auto begun = begin_object(); !begun) return std::unexpected(std::move(begun).error());
        std::string key;
        for (;;) {
            auto more = next_member(key);
            if (!more) return std::unexpected(std::move(more).error());
            if (!*more) return json::value_t::object;
            if (auto value = skip_value(); !value) return value;
        }
    }
    case '[': {
        if (auto begun = begin_array(); !begun) return std::unexpected(std::move(begun).error());
        for (;;) {
            auto more = next_element();
            if (!more) return std::unexpected(std::move(more).error());
            if (!*more) return json::value_t::array;
            if (auto value = skip_value(); !value) return value;
        }
    }
    case '"': {
        auto text = parse_string(Keep::Nothing);
        if (!text) return std::unexpected(std::move(text).error());
        return json::value_t::string;
    }
    default: {
        auto value = tokens::read_scalar(*this);
        if (!value) return std::unexpected(std::move(value).error());
        return value->type();
    }
    }
}

std::expected<void, std::string> StreamReader::finish()
{
    skip_whitespace();
    // A failed read looks like the end of the input to skip_whitespace(), so without this check a
    // file cut short by a read error would pass as complete.
    if (read_error_) return std::unexpected(*read_error_);
    if (!at_end()) return fail("trailing characters");
    return {};
}

std::expected<json, std::string> StreamReader::parse_value()
{
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing a value");
    switch (peek()) {
    case '{': {
        auto begun = begin_object();
        if (!begun) return std::unexpected(std::move(begun).error());
        json object = json::object();
        std::string key;
        for (;;) {
            auto more = next_member(key);
            if (!more) return std::unexpected(std::move(more).error());
            if (!*more) return object;
            auto value = parse_value();
            if (!value) return value;
            // emplace() would keep the first of two equal keys, but next_member() has already
            // refused a duplicate. The moved-from key is given a new value by the next call before
            // it is used again.
            object.emplace(std::move(key), std::move(*value));
        }
    }
    case '[': {
        auto begun = begin_array();
        if (!begun) return std::unexpected(std::move(begun).error());
        json array = json::array();
        for (;;) {
            auto more = next_element();
            if (!more) return std::unexpected(std::move(more).error());
            if (!*more) return array;
            auto value = parse_value();
            if (!value) return value;
            array.push_back(std::move(*value));
        }
    }
    default: return tokens::read_scalar(*this);
    }
}

// Matches letter by letter and stops after the last one, so in `truex` the literal is accepted and
// the `x` is left for the next separator or finish() to refuse.
std::expected<json, std::string> StreamReader::parse_literal(std::string_view word, json value)
{
    for (char c : word) {
        if (at_end()) return fail("EOF while parsing a value");
        if (peek() != c) return fail("expected value");
        advance();
    }
    return value;
}

// Expects the reader to stand on the number's first character. The text is collected in a string
// of its own because the number may run across a buffer fill, and it is converted once its grammar
// has been checked.
std::expected<json, std::string> StreamReader::parse_number()
{
    const std::uint64_t start_line = line_, start_column = column_;
    const std::size_t room = held_room();
    std::string number;
    bool negative = false, integral = true, too_long = false;
    auto take = [&] {
        number.push_back(peek());
        advance();
    };
    auto digits = [&] {
        std::size_t count = 0;
        while (!at_end() && peek() >= '0' && peek() <= '9') {
            // Tested before the digit is taken: with room for 3, `123` passes, while `1234` stops
            // at the fourth digit and is reported at the number's start. The sign, the point and
            // the exponent mark are taken without this test.
            if (number.size() >= room) {
                too_long = true;
                break;
            }
            take();
            ++count;
        }
        return count;
    };
    if (peek() == '-') {
        negative = true;
        take();
    }
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() == '0') {
        take();
        // A leading zero must stand alone, so `01` is refused at the `1`, while `0`, `0.5` and
        // `0e1` go on.
        if (!at_end() && peek() >= '0' && peek() <= '9') return fail("invalid number");
    } else if (digits() == 0 && !too_long) {
        return fail("invalid number");
    }
    if (too_long) return fail_at(kTooLong, start_line, start_column);
    if (!at_end() && peek() == '.') {
        integral = false;
        take();
        const auto count = digits();
        if (too_long) return fail_at(kTooLong, start_line, start_column);
        if (count == 0) return at_end() ? fail("EOF while parsing a value") : fail("invalid number");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
        integral = false;
        take();
        if (!at_end() && (peek() == '+' || peek() == '-')) take();
        const auto count = digits();
        if (too_long) return fail_at(kTooLong, start_line, start_column);
        if (count == 0) return at_end() ? fail("EOF while parsing a value") : fail("invalid number");
    }
    if (auto value = tokens::number_value(number, integral, negative)) return *value;
    return fail_at("number out of range", start_line, start_column);
}

// A string whose closing quote is already in the buffer at `close` (the first quote after the
// opening one) and that holds no control character and no escape but \\ and \/ (a Windows path,
// say): decoded in one pass over the buffer. False leaves the reader where it was, for the
// general loop to read the string from its start and report any fault where it lies.
bool StreamReader::parse_plain_string(const char* close, std::string& out)
{
    // 0: plain ASCII, 1: a byte of a UTF-8 sequence, 2: an escape or a control character.
    static constexpr auto kKind = [] {
        // A quote needs no entry in the table: `close` is the first one after the opening quote,
        // so the loop ends before meeting it.
        std::array<unsigned char, 256> kind{};
        for (int b = 0; b < 0x20; ++b) kind[b] = 2;
        for (int b = 0x80; b < 0x100; ++b) kind[b] = 1;
        kind['\\'] = 2;
        return kind;
    }();
    const char* const begin = buffer_ + position_;
    out.resize(static_cast<std::size_t>(close - begin));  // escapes only shorten
    char* written = out.data();
    bool non_ascii = false;
    for (const char* at = begin; at < close;) {
        const unsigned char kind = kKind[static_cast<unsigned char>(*at)];
        if (kind == 2) {
            // An escaped quote means the string goes on past `close`: the general loop reads it.
            if (*at != '\\' || close - at < 2 || (at[1] != '\\' && at[1] != '/')) {
                // The general loop appends to the same string, so a half-decoded text left here
                // would appear twice in the result.
                out.clear();
                return false;
            }
            *written++ = at[1];
            at += 2;
            continue;
        }
        non_ascii |= kind == 1;
        *written++ = *at++;
    }
    out.resize(static_cast<std::size_t>(written - out.data()));
    // Escapes here only give ASCII, so the text is valid exactly when every run between them is.
    if (non_ascii && !text::is_valid_utf8(out)) {
        out.clear();
        return false;
    }
    // Counts the raw bytes plus the closing quote, not the decoded length: `C:\\a` is 5 bytes,
    // gives 4 characters and moves the reader by 6. Control characters were ruled out, so no
    // newline was passed and the column can move in one step.
    const auto taken = static_cast<std::size_t>(close + 1 - begin);
    position_ += taken;
    column_ += taken;
    return true;
}

// Expects the reader to stand on the opening quote. A string closed within the current buffer is
// tried in one pass first; longer, split or more heavily escaped ones go through the loop below.
// With Keep::Nothing the returned text may be just the tail of the string, so callers should use
// nothing but its success.
std::expected<std::string, std::string> StreamReader::parse_string(Keep keep)
{
    const std::uint64_t start_line = line_, start_column = column_;
    const std::size_t room = keep == Keep::Text ? held_room() : static_cast<std::size_t>(-1);
    advance();  // opening quote
    std::string out;
    // A text in memory is one buffer: a skipped string is taken a piece at a time there too.
    const std::size_t most = keep == Keep::Text ? room : kSkipPieceBytes;
    if (const void* found = std::memchr(buffer_ + position_, '"', length_ - position_)) {
        const char* close = static_cast<const char*>(found);
        const auto length = static_cast<std::size_t>(close - (buffer_ + position_));
        // The raw length is compared here, although escapes may shorten the text. With room for 4,
        // `C:\\a` is 5 bytes raw and skips the fast pass, but the loop below measures the decoded
        // 4 and accepts it.
        if (length <= most && parse_plain_string(close, out)) return out;
        out.reserve(std::min(length, most));  // one allocation
    }
    struct Cursor {
        StreamReader& reader;
        bool at_end() { return reader.at_end(); }
        char peek() { return reader.peek(); }
        void advance() { reader.advance(); }
        std::unexpected<std::string> fail(std::string_view reason) { return reader.fail(reason); }
        bool take_escape_u()
        {
            if (at_end() || peek() != '\\') return false;
            advance();
            if (at_end() || peek() != 'u') return false;
            advance();
            return true;
        }
        void step_back()  // onto the escape letter, as the whole-text reader does
        {
            --reader.position_;
            --reader.column_;
        }
    } cursor{*this};
    // A run of plain bytes between escapes is checked as a whole once it ends (it may span
    // several buffer fills), and a fault is reported at its start, as the whole-text reader does.
    std::size_t run_begin = std::string::npos;
    // run_begin is npos while no run is open. The run's position is stored apart from its offset,
    // since the offset changes when a piece is dropped and the position must not.
    std::uint64_t run_line = 0, run_column = 0;
    bool run_non_ascii = false, run_broken = false;
    // Called before a quote, an escape or a control character is handled, so ill-formed bytes in
    // front are reported first. Each run must be valid on its own: a sequence begun before an
    // escape cannot be completed after it.
    auto close_run = [&]() -> std::expected<void, std::string> {
        if (run_begin != std::string::npos && run_non_ascii &&
            (run_broken || !text::is_valid_utf8(std::string_view(out).substr(run_begin))))
            return fail_at("invalid unicode code point", run_line, run_column);
        run_begin = std::string::npos;
        run_non_ascii = false;
        run_broken = false;
        return {};
    };
    // A kept string may take the room left; a skipped one is checked and dropped in pieces,
    // each run's text up to a character's start (what follows may end that character).
    auto held = [&]() -> bool {
        if (keep == Keep::Text) return out.size() <= room;
        if (out.size() < kSkipPieceBytes) return true;
        // An unfinished UTF-8 character has at most 3 bytes so far, so it starts no earlier than
        // this point. If the byte here continues a character, the cut moves back to its first
        // byte: with 65536 bytes held and a character starting at 65532, the cut goes from 65533
        // to 65532 and 4 bytes stay.
        std::size_t cut = out.size() - 3;
        if (run_begin != std::string::npos) {
            // Text before run_begin comes from escapes or from runs already checked, so it can be
            // dropped without another look.
            cut = std::max(cut, run_begin);
            for (int back = 0; back < 3 && cut > run_begin && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80; ++back)
                --cut;
            if (run_non_ascii && !text::is_valid_utf8(std::string_view(out).substr(run_begin, cut - run_begin)))
                run_broken = true;
            // The cut is never before the run's start, so what remains after the erase is the rest
            // of the run, now at the front. run_broken carries a fault in the dropped part on to
            // close_run().
            run_begin = 0;
        }
        out.erase(0, cut);
        return true;
    };
    for (;;) {
        if (at_end()) return fail("EOF while parsing a string");
        char c = peek();
        if (c == '"') {
            if (auto closed = close_run(); !closed) return std::unexpected(closed.error());
            advance();
            return out;
        }
        if (static_cast<unsigned char>(c) < 0x20) {
            if (auto closed = close_run(); !closed) return std::unexpected(closed.error());
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (c == '\\') {
            if (auto closed = close_run(); !closed) return std::unexpected(closed.error());
            advance();
            if (auto escaped = tokens::read_escape(cursor, out); !escaped)
                return std::unexpected(std::move(escaped).error());
            if (!held()) return fail_at(kTooLong, start_line, start_column);
            continue;
        }
        // A run already open is continued, not restarted, when the loop comes round after a buffer
        // fill or a full piece; restarting would split a character at that boundary and call it
        // ill-formed.
        if (run_begin == std::string::npos) {
            run_begin = out.size();
            run_line = line_;
            run_column = column_;
        }
        std::size_t start = position_;
        // Scanned through a local cursor: the member would be stored back at every byte.
        const char* at = buffer_ + position_;
        // Caps one pass at a piece, so a long string in memory is not appended whole before held()
        // can check it or drop it. The first byte has already been found to be plain, so every
        // pass moves forward.
        const char* const stop = buffer_ + std::min(length_, position_ + kSkipPieceBytes);
        bool non_ascii = false;
        for (; at < stop; ++at) {
            unsigned char b = static_cast<unsigned char>(*at);
            if (b == '"' || b == '\\' || b < 0x20) break;
            non_ascii |= b >= 0x80;
        }
        run_non_ascii = run_non_ascii || non_ascii;
        position_ = static_cast<std::size_t>(at - buffer_);
        // The scan stops at any byte below 0x20, so no newline lies in between and the line number
        // stands.
        column_ += position_ - start;
        // The bytes must be copied before the loop returns to at_end(), which may overwrite the
        // buffer they lie in.
        out.append(buffer_ + start, position_ - start);
        if (!held()) return fail_at(kTooLong, start_line, start_column);
    }
}

}  // namespace tolvaskern::json_reader
