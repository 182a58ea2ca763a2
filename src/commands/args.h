// Reading a command's arguments. Each reader takes the command name and the key, so that
// an error names both; an optional argument that is missing or null reads as nullopt.
//
// The wording is the host's, the same for every command:
//   invalid args `<key>` for command `<command>`: <reason>
// where the reason is "command <command> missing required key <key>" for a missing key and
// the strict JSON reader's message for a wrong value.
#pragma once
#include "support/json.h"
#include "support/json_reader.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvaskern::commands {

//! Where a string list sits in a call's arguments: the argument `key` itself, or the `member`
//! of the record argument `key` (a deletion's {"request":{"paths":[...]}}).
struct ListKey {
    std::string_view key;
    std::string_view member;  //!< empty: the argument is the list
};

//! A call's arguments: the tree, and the string lists a transport read straight into strings
//! for a command that takes them so (a list of 100,000 paths never becomes a tree). A list's
//! place in the tree holds null until the list is taken or put back.
class Arguments {
public:
    Arguments() : tree_(json::object()) {}
    Arguments(json tree) : tree_(std::move(tree)) {}

    const json& tree() const { return tree_; }
    //! Sets a member's list (the tree, an object, holds the key as null).
    void set_list(std::string key, std::vector<std::string> strings);
    //! Sets a record member's list (the tree holds the record, an object, with the member null).
    void set_list(std::string key, std::string member, std::vector<std::string> strings);
    //! Moves out the list read straight for a place; nullopt when there is none.
    std::optional<std::vector<std::string>> take_list(std::string_view key, std::string_view member = {});
    //! The whole tree, lists put back in their places.
    json into_tree() &&;

private:
    struct List {
        std::string key, member;
        std::vector<std::string> strings;
    };
    json tree_;
    std::vector<List> lists_;
};

}  // namespace tolvaskern::commands

namespace tolvaskern::commands::args {

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

namespace detail {
//! Finds the key's value; missing key → nullptr; args that are not an object → error.
std::expected<const json*, std::string> lookup(const json& args, std::string_view command, std::string_view key);

template <typename Decode>
auto required(const json& args, std::string_view command, std::string_view key, Decode decode)
    -> decltype(decode(args))
{
    auto value = lookup(args, command, key);
    if (!value) return std::unexpected(std::move(value).error());
    if (*value == nullptr)
        return std::unexpected(argument_error(
            command, key, std::string("command ") + std::string(command) + " missing required key " + std::string(key)));
    auto decoded = decode(**value);
    if (!decoded) return std::unexpected(argument_error(command, key, decoded.error()));
    return decoded;
}

template <typename Decode>
auto optional(const json& args, std::string_view command, std::string_view key, Decode decode)
    -> std::expected<std::optional<typename decltype(decode(args))::value_type>, std::string>
{
    auto value = lookup(args, command, key);
    if (!value) return std::unexpected(std::move(value).error());
    if (*value == nullptr || (*value)->is_null()) return std::nullopt;
    auto decoded = decode(**value);
    if (!decoded) return std::unexpected(argument_error(command, key, decoded.error()));
    return std::optional(std::move(*decoded));
}
}  // namespace detail

#define TOLVASKERN_ARG_READERS(suffix, T, reader)                                                              \
    inline std::expected<T, std::string> read_##suffix(const json& args, std::string_view command,           \
                                                       std::string_view key)                                 \
    {                                                                                                         \
        return detail::required(args, command, key, reader);                                                  \
    }                                                                                                         \
    inline std::expected<std::optional<T>, std::string> read_optional_##suffix(                               \
        const json& args, std::string_view command, std::string_view key)                                     \
    {                                                                                                         \
        return detail::optional(args, command, key, reader);                                                  \
    }

TOLVASKERN_ARG_READERS(string, std::string, json_reader::read_string)
TOLVASKERN_ARG_READERS(u64, std::uint64_t, json_reader::read_u64)
TOLVASKERN_ARG_READERS(u32, std::uint32_t, json_reader::read_u32)
TOLVASKERN_ARG_READERS(u8, std::uint8_t, json_reader::read_u8)
TOLVASKERN_ARG_READERS(bool, bool, json_reader::read_bool)
TOLVASKERN_ARG_READERS(string_array, std::vector<std::string>, json_reader::read_string_array)
#undef TOLVASKERN_ARG_READERS

//! A required string list, moved out where the transport read it straight into strings.
std::expected<std::vector<std::string>, std::string> take_string_array(Arguments& args, std::string_view command,
                                                                       std::string_view key);

//! A record argument: `decode(const json&) -> std::expected<T, std::string>` is the record's
//! own decoder (its errors use json_reader's wording).
template <typename Decode>
auto read_record(const json& args, std::string_view command, std::string_view key, Decode decode)
{
    return detail::required(args, command, key, decode);
}

template <typename Decode>
auto read_optional_record(const json& args, std::string_view command, std::string_view key, Decode decode)
{
    return detail::optional(args, command, key, decode);
}

//! Decodes an array with `decode` per element; a non-array or a bad element is rejected.
template <typename Decode>
auto decode_array(Decode decode)
{
    return [decode](const json& value)
               -> std::expected<std::vector<typename decltype(decode(value))::value_type>, std::string> {
        if (!value.is_array()) return std::unexpected(json_reader::invalid_type(value, "a sequence"));
        std::vector<typename decltype(decode(value))::value_type> out;
        out.reserve(value.size());
        for (const auto& element : value) {
            auto decoded = decode(element);
            if (!decoded) return std::unexpected(std::move(decoded).error());
            out.push_back(std::move(*decoded));
        }
        return out;
    };
}

template <typename Decode>
auto read_record_array(const json& args, std::string_view command, std::string_view key, Decode decode)
{
    return detail::required(args, command, key, decode_array(decode));
}

}  // namespace tolvaskern::commands::args
