/*
 * Keeps one port number in a small JSON file beside the configuration file and reads it back. The
 * path is worked out again for each read and save, so no state is held between calls. A save
 * builds the text and puts it in place through an opened folder handle; a read goes through the
 * parser, which holds the rules for what counts as a port.
 */
#include "data_dir/interface_port.h"

#include "platform/open_folder.h"
#include "cleaner/guarded_delete.h"
#include "data_dir/data_dir.h"
#include "data_dir/files.h"
#include "data_dir/stored_json.h"
#include "support/json_reader.h"
#include "support/log.h"
#include "support/try.h"

#include <fmt/format.h>

namespace tolvaskern::data_dir {

namespace {

constexpr const char* kTarget = "tolvaskern_lib::data_dir";

}  // namespace

std::optional<std::string> interface_port_path()
{
    auto config = config_file_path();
    if (!config) return std::nullopt;
    return files::join(files::parent(*config), "interface_port.json");
}

std::string interface_port_text(std::uint16_t port)
{
    // Callers pass a port from 1 up: 0 would be written as given, and parse_interface_port()
    // refuses it on reading.
    json value = json::object();
    value["port"] = port;
    return pretty_json(value);
}

std::expected<std::uint16_t, std::string> parse_interface_port(std::string_view text)
{
    auto parsed = TRY(parse_stored_json(skip_byte_order_marks(text)));
    if (!parsed.is_object()) return std::unexpected(json_reader::invalid_type(parsed, "struct InterfacePort"));
    // Read as 32 bits and narrowed only after the range check: 70000 arrives whole and is refused,
    // where a direct cast to 16 bits would turn it into 4464.
    const auto port = TRY(json_reader::field(parsed, "port", json_reader::read_u32));
    if (port == 0 || port > 65535) return std::unexpected(fmt::format("invalid port {}", port));
    return static_cast<std::uint16_t>(port);
}

std::optional<std::uint16_t> read_interface_port()
{
    auto path = interface_port_path();
    if (!path) return std::nullopt;
    // A file that cannot be read gives no port without a log line, since before the first save
    // there is none.
    auto text = files::read(*path, files::kSettingsMaxBytes);
    if (!text) return std::nullopt;
    auto port = parse_interface_port(*text);
    if (!port) {
        LOG_WARN(kTarget, "读取界面端口文件失败 {}: {}", *path, port.error());
        return std::nullopt;
    }
    return *port;
}

std::expected<void, std::string> save_interface_port(std::uint16_t port)
{
    auto path = interface_port_path();
    if (!path) return std::unexpected("无法确定配置文件路径");
    const auto folder = files::parent(*path);
    auto opened = cleaner::open_own_folder(folder, folder, cleaner::MissingFolders::Create);
    if (!opened) return std::unexpected(fmt::format("创建配置目录失败 {}: {}", folder, describe_os_error(opened.error())));
    // Replaced through a temporary file made in the folder's handle: half a file would cost the
    // user their settings, and a link at the name is replaced itself, never written through.
    if (auto written = cleaner::replace_own_file(*opened, files::file_name(*path), interface_port_text(port)); !written)
        return std::unexpected(fmt::format("写入界面端口文件失败 {}: {}", *path, describe_os_error(written.error())));
    return {};
}

}  // namespace tolvaskern::data_dir
