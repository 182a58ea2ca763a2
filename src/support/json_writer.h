// Compact JSON written straight into a string, for answers too large to build as a tree first.
// The bytes are exactly those dump_compact() writes for the same values in the same order:
// the same number formats, escapes and U+FFFD for ill-formed UTF-8.
#pragma once
#include "support/json.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tolvaskern {

class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    void begin_object() { open_container('{'); }
    void end_object() { close_container('}'); }
    void begin_array() { open_container('['); }
    void end_array() { close_container(']'); }

    //! The next member's key; its value follows with one of the calls below.
    void key(std::string_view name);

    void value(std::string_view text);
    void value(const std::string& text) { value(std::string_view(text)); }
    void value(const char* text) { value(std::string_view(text)); }
    void value(bool flag);
    void value(std::nullptr_t);
    void value(double number);
    //! A tree value, for the small parts of a record that already are one.
    void value(const json& tree);
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
    void value(T number)
    {
        if constexpr (std::is_signed_v<T>) integer(static_cast<std::int64_t>(number));
        else unsigned_integer(static_cast<std::uint64_t>(number));
    }
    template <class T>
    void value(const std::optional<T>& maybe)
    {
        if (maybe) value(*maybe);
        else value(nullptr);
    }

    //! A member: key and value.
    template <class T>
    void field(std::string_view name, const T& member)
    {
        key(name);
        value(member);
    }

private:
    void separate()
    {
        if (comma_) out_.push_back(',');
        comma_ = true;
    }
    void open_container(char bracket)
    {
        separate();
        out_.push_back(bracket);
        comma_ = false;
    }
    void close_container(char bracket)
    {
        out_.push_back(bracket);
        comma_ = true;
    }
    void integer(std::int64_t number);
    void unsigned_integer(std::uint64_t number);

    std::string& out_;
    bool comma_ = false;  // the next item of the open container needs a separator
};

//! Appends a JSON string literal, quotes included, as dump_compact() writes it.
void append_json_string(std::string& out, std::string_view text);

//! Rewrites compact JSON text (well-formed UTF-8, as the writer or dump_compact() makes it) the
//! way dump with ensure_ascii writes the same value: every character from U+007F up as \uXXXX.
void append_ascii_json(std::string& out, std::string_view compact);

}  // namespace tolvaskern
