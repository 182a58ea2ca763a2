// Commands of the data directory: where it is, moving it, the storage report, the local
// data page and the custom wallpaper.
#include "commands/registration.h"

#include "commands/args.h"
#include "commands/dispatcher.h"
#include "data_dir/data_dir.h"
#include "data_dir/local_data.h"
#include "data_dir/storage_report.h"
#include "data_dir/stored_json.h"
#include "data_dir/wallpaper.h"
#include "host/dialogs.h"
#include "support/try.h"

#include <fmt/format.h>

namespace tolvaskern::commands {

namespace {

using Result = std::expected<json, std::string>;

// A path that was not chosen becomes JSON null, not an empty string, so the interface can tell a
// dismissed dialog from a picked path. Bytes that are not valid UTF-8 are replaced first, because
// JSON text has to be valid UTF-8.
json optional_path(const std::optional<std::string>& path)
{
    return path ? json(data_dir::replace_invalid_utf8(*path)) : json(nullptr);
}

}  // namespace

void register_data_commands()
{
    // The same replacement is made wherever a body here answers with a path as text; the stored
    // directory itself is not altered by it.
    register_command("get_data_directory", [](const json&) -> Result {
        return data_dir::replace_invalid_utf8(data_dir::get_data_dir());
    });
    register_command("set_data_directory", [](const json& arguments) -> Result {
        auto path = TRY(args::read_string(arguments, "set_data_directory", "path"));
        // Two outcomes must be kept apart: an error ends the command here, while a success may
        // still carry a note about what was left behind. That note does not undo the move.
        auto not_carried = TRY(data_dir::change_data_dir(path));
        // The directory is read back after the change, so the message shows the one now in effect
        // and not the argument as it was typed. Built before the change, it would show the old
        // directory.
        std::string said = fmt::format("数据目录已更改为: {}", data_dir::replace_invalid_utf8(data_dir::get_data_dir()));
        // What could not come along follows on a line of its own, for the interface to show.
        if (not_carried) said += "\n" + data_dir::replace_invalid_utf8(*not_carried);
        return said;
    });
    register_command("pick_folder_dialog", [](const json&) -> Result {
        return optional_path(host::pick_folder("选择数据存储目录"));
    });

    register_command("get_storage_location_info",
                     [](const json&) -> Result { return to_json(data_dir::get_storage_location_info()); });
    register_command("get_storage_write_diagnostic",
                     [](const json&) -> Result { return to_json(data_dir::get_storage_write_diagnostic()); });
    register_command("get_distribution_channel",
                     [](const json&) -> Result { return data_dir::get_distribution_channel(); });
    register_command("migrate_legacy_portable_data", [](const json&) -> Result {
        auto info = TRY(data_dir::migrate_legacy_portable_data());
        return to_json(info);
    });

    register_command("recreate_data_directory", [](const json&) -> Result {
        auto info = TRY(data_dir::recreate_data_directory());
        return to_json(info);
    });

    register_command("list_clearable_data_items", [](const json&) -> Result {
        auto items = TRY(data_dir::list_clearable_data_items());
        // Starting from an explicit array makes an empty list answer as [] and not as null.
        json list = json::array();
        for (const auto& item : items) list.push_back(to_json(item));
        return list;
    });
    register_command("clear_selected_local_data", [](const json& arguments) -> Result {
        auto ids = TRY(args::read_string_array(arguments, "clear_selected_local_data", "itemIds"));
        // The outcome is answered as a value, with no TRY around the call, so a missing or
        // malformed itemIds is the one error this body returns itself.
        return to_json(data_dir::clear_selected_local_data(ids));
    });
    register_command("clear_local_data", [](const json&) -> Result {
        // The pair is sent as a two-element array, so the interface tells the values apart by
        // position alone: 12 files holding 3400 bytes answer as [12,3400]. Swapping the order
        // would break the reader without any error.
        auto [files, bytes] = TRY(data_dir::clear_local_data());
        return json::array({files, bytes});
    });

    register_command("install_wallpaper", [](const json& arguments) -> Result {
        auto source = TRY(args::read_string(arguments, "install_wallpaper", "source"));
        auto installed = TRY(data_dir::install_wallpaper(source));
        return data_dir::replace_invalid_utf8(installed);
    });
    register_command("pick_wallpaper_dialog", [](const json&) -> Result {
        // The filter is built from the extension list that data_dir keeps, so a change to that
        // list reaches the dialog without an edit here.
        std::vector<std::string> extensions(data_dir::kWallpaperExtensions.begin(), data_dir::kWallpaperExtensions.end());
        return optional_path(host::pick_file("选择背景壁纸", {{"图片", std::move(extensions)}}));
    });
    register_command("get_wallpaper_path",
                     [](const json&) -> Result { return data_dir::replace_invalid_utf8(data_dir::get_wallpaper_path()); });
    register_command("clear_wallpaper", [](const json&) -> Result {
        // Only failure carries information; success has no value to report and answers null.
        TRY(data_dir::clear_wallpaper());
        return json(nullptr);
    });
}

}  // namespace tolvaskern::commands
