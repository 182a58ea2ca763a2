// A record's members listed once, in wire order, as name/value pairs by a `row_of(record)` in
// the record's namespace; the same list builds the record's JSON tree and writes its compact
// text, so the tree an event carries and the text a large answer is written as cannot drift.
//
//     auto row_of(const SlowPath& slow) { return json_row::row("path", slow.path, "size", slow.size); }
//     json to_json(const SlowPath& slow) { return json_row::tree(slow); }
#pragma once
#include "support/json.h"
#include "support/json_writer.h"

#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace tolvaskern::json_row {

namespace detail {
// Numbers and flags are copied (a row may outlive the arguments of the function that made it);
// a text or list passed as an lvalue is held by reference, one computed on the spot by copy.
template <class Item>
using Held = std::conditional_t<std::is_scalar_v<std::remove_cvref_t<Item>>, std::remove_cvref_t<Item>, Item>;
}  // namespace detail

//! Name, value, name, value, ...: a record's members in wire order.
template <class... Items>
    requires(sizeof...(Items) % 2 == 0)
auto row(Items&&... items)
{
    return std::tuple<detail::Held<Items>...>(std::forward<Items>(items)...);
}

//! A list whose elements a callback writes, for the text only: records kept in a compact store
//! of their own, or an answer that hands its text on between elements.
struct WrittenBy {
    std::function<void(JsonWriter&)> write_elements;
};

template <class T>
concept HasRow = requires(const T& record) { row_of(record); };

namespace detail {

template <class T>
inline constexpr bool is_vector = false;
template <class T>
inline constexpr bool is_vector<std::vector<T>> = true;
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class Row, class Visit, std::size_t... Pair>
void each_member(const Row& members, Visit&& visit, std::index_sequence<Pair...>)
{
    (visit(std::string_view(std::get<2 * Pair>(members)), std::get<2 * Pair + 1>(members)), ...);
}

//! Calls visit(name, value) for every pair of the row, in order.
template <class Row, class Visit>
void each_member(const Row& members, Visit&& visit)
{
    each_member(members, visit, std::make_index_sequence<std::tuple_size_v<Row> / 2>{});
}

}  // namespace detail

template <class T>
json tree(const T& value);
template <class T>
void write(JsonWriter& out, const T& value);

//! The object a row makes, as a tree.
template <class Row>
json object(const Row& members)
{
    json out = json::object();
    detail::each_member(members, [&](std::string_view name, const auto& member) { out[std::string(name)] = tree(member); });
    return out;
}

//! The same object written as text.
template <class Row>
void write_object(JsonWriter& out, const Row& members)
{
    out.begin_object();
    detail::each_member(members, [&](std::string_view name, const auto& member) {
        out.key(name);
        write(out, member);
    });
    out.end_object();
}

//! The tree of a record, a list of them, an optional (null when empty) or a plain value.
template <class T>
json tree(const T& value)
{
    if constexpr (HasRow<T>) {
        return object(row_of(value));
    } else if constexpr (detail::is_vector<T>) {
        json out = json::array();
        for (const auto& element : value) out.push_back(tree(element));
        return out;
    } else if constexpr (detail::is_optional<T>) {
        return value ? tree(*value) : json(nullptr);
    } else {
        static_assert(!std::same_as<T, WrittenBy>, "a list written by a callback has no tree");
        return json(value);
    }
}

//! The same value written as text, byte for byte the compact dump of tree(value).
template <class T>
void write(JsonWriter& out, const T& value)
{
    if constexpr (HasRow<T>) {
        write_object(out, row_of(value));
    } else if constexpr (detail::is_vector<T>) {
        out.begin_array();
        for (const auto& element : value) write(out, element);
        out.end_array();
    } else if constexpr (detail::is_optional<T>) {
        if (value) write(out, *value);
        else out.value(nullptr);
    } else if constexpr (std::same_as<T, WrittenBy>) {
        out.begin_array();
        value.write_elements(out);
        out.end_array();
    } else {
        out.value(value);
    }
}

}  // namespace tolvaskern::json_row
