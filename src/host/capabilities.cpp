/*
 * Decides whether a call from the interface may go on to be routed. Names without the plugin
 * prefix pass at once, plugin names must match a sorted compile-time table exactly, and a request
 * to open a link also has its URL argument examined. check_interface_call ties these steps
 * together and returns the refusal text as its error. There is no shared mutable state, so the
 * checks need no lock.
 */
#include "host/capabilities.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fmt/format.h>

namespace tolvaskern::host {

namespace {

// Sorted, for binary search. The operations the interface needs, and the inert ones
// granted beside them; dialogs, paths on disk and window changes the title bar does not
// make (title, show, hide, focus) are deliberately absent.
constexpr std::string_view allowed_calls[] = {
    "plugin:app|bundle_type",
    "plugin:app|framework_version",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|version",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:process|exit",
    "plugin:process|restart",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|available_monitors",
    "plugin:window|close",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|maximize",
    "plugin:window|minimize",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|set_min_size",
    "plugin:window|set_position",
    "plugin:window|set_size",
    "plugin:window|start_dragging",
    "plugin:window|theme",
    "plugin:window|title",
    "plugin:window|unmaximize",
};
// Pins the number of entries, so an operation added or dropped by accident stops the build until
// this count is changed too.
static_assert(std::size(allowed_calls) == 104);
// Binary search can miss entries in an unsorted table, so a misplaced line fails to compile
// instead of refusing a granted call. A name sorts before its own extensions: "set_icon" comes
// before "set_icon_as_template".
static_assert(std::is_sorted(std::begin(allowed_calls), std::end(allowed_calls)));

}  // namespace

bool is_plugin_call(std::string_view name)
{
    // Tests the prefix alone, so an incomplete name such as "plugin:window" still counts as a
    // plugin call and is then refused by the table.
    return name.starts_with("plugin:");
}

bool is_allowed_plugin_call(std::string_view name)
{
    // Whole names are compared, letter case included: the entry "plugin:window|close" does not
    // grant "plugin:window|Close".
    return std::binary_search(std::begin(allowed_calls), std::end(allowed_calls), name);
}

std::string not_allowed_error(std::string_view name)
{
    return fmt::format("{} not allowed", name);
}

bool is_openable_url(std::string_view url)
{
    auto colon = url.find(':');
    if (colon == std::string_view::npos)
        return false;
    // Schemes ignore letter case, so "HTTPS" has to match "https". The cast to unsigned char
    // matters because tolower is undefined for negative values other than EOF, and a plain char
    // can be negative.
    std::string scheme;
    for (char c : url.substr(0, colon))
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "http" || scheme == "https")
        return url.substr(colon).starts_with("://") && url.size() > colon + 3;
    return scheme == "mailto" || scheme == "tel";
}

std::expected<void, std::string> check_interface_call(std::string_view name, const json& args)
{
    if (!is_plugin_call(name))
        return {};
    if (!is_allowed_plugin_call(name))
        return std::unexpected(not_allowed_error(name));
    if (name == "plugin:opener|open_url") {
        // args.end() stands for a missing url when the arguments are not an object, so one
        // comparison below covers both cases. The type is tested before get_ref, which needs a
        // string.
        auto url = args.is_object() ? args.find("url") : args.end();
        if (url == args.end() || !url->is_string() || !is_openable_url(url->get_ref<const std::string&>()))
            return std::unexpected(std::string("Not allowed to open url"));
    }
    return {};
}

}  // namespace tolvaskern::host
