/*
 * Keeps a call's string lists beside its argument tree and supplies the lookup and error text that
 * the argument readers build on. `set_list` leaves null in the tree and stores the strings apart,
 * and from there they are either moved out by `take_list` or put back by `into_tree`.
 * `take_string_array` tries the stored list first and then reads the tree, so a command works the
 * same whichever way its list arrived.
 */
#include "commands/args.h"

#include <fmt/format.h>

namespace tolvaskern::commands {

void Arguments::set_list(std::string key, std::vector<std::string> strings)
{
    // The key has to be used here before the next line moves it away.
    tree_[key] = nullptr;
    lists_.push_back({std::move(key), {}, std::move(strings)});
}

void Arguments::set_list(std::string key, std::string member, std::vector<std::string> strings)
{
    tree_[key][member] = nullptr;
    lists_.push_back({std::move(key), std::move(member), std::move(strings)});
}

std::optional<std::vector<std::string>> Arguments::take_list(std::string_view key, std::string_view member)
{
    for (auto it = lists_.begin(); it != lists_.end(); ++it) {
        if (it->key != key || it->member != member) continue;
        auto strings = std::move(it->strings);
        lists_.erase(it);
        // Each list can be taken once, and a second request for the same place gets nullopt.
        // Returning straight after the erase matters, since it invalidates the loop's iterator.
        return strings;
    }
    return std::nullopt;
}

json Arguments::into_tree() &&
{
    for (auto& list : lists_) {
        json strings = json::array();
        for (auto& text : list.strings) strings.push_back(std::move(text));
        if (list.member.empty()) tree_[list.key] = std::move(strings);
        else tree_[list.key][list.member] = std::move(strings);
    }
    lists_.clear();
    return std::move(tree_);
}

}  // namespace tolvaskern::commands

namespace tolvaskern::commands::args {

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason)
{
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

namespace detail {

std::expected<const json*, std::string> lookup(const json& args, std::string_view command, std::string_view key)
{
    if (!args.is_object())
        return std::unexpected(argument_error(command, key, json_reader::invalid_type(args, "a map")));
    auto it = args.find(key);
    // A null pointer means the key is missing, while a key holding JSON null gives a pointer to
    // that null. `required` reports only the first as missing, and `optional` treats both as
    // absent.
    if (it == args.end()) return static_cast<const json*>(nullptr);
    return &*it;
}

}  // namespace detail

std::expected<std::vector<std::string>, std::string> take_string_array(Arguments& args, std::string_view command,
                                                                       std::string_view key)
{
    if (auto list = args.take_list(key)) return std::move(*list);
    return read_string_array(args.tree(), command, key);
}

}  // namespace tolvaskern::commands::args
