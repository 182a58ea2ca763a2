#include "commands/args.h"

#include <fmt/format.h>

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
}  // namespace tolvaskern::commands::args
