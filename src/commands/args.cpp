#include "commands/args.h"

#include <fmt/format.h>

namespace tolvaskern::commands {

void Arguments::set_list(std::string key, std::vector<std::string> strings)
{
    tree_[key] = nullptr;
    lists_.emplace_back(std::move(key), std::move(strings));
}

std::optional<std::vector<std::string>> Arguments::take_list(std::string_view key)
{
    for (auto it = lists_.begin(); it != lists_.end(); ++it) {
        if (it->first != key) continue;
        auto strings = std::move(it->second);
        lists_.erase(it);
        return strings;
    }
    return std::nullopt;
}

json Arguments::into_tree() &&
{
    for (auto& [key, strings] : lists_) {
        json list = json::array();
        for (auto& text : strings) list.push_back(std::move(text));
        tree_[key] = std::move(list);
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
