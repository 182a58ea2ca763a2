#include "cleaner/tool_folder.h"

#include "cleaner/guarded_delete.h"
#include "platform/current_process.h"
#include "platform/drive_map.h"
#include "platform/known_folders.h"
#include "platform/random.h"
#include "platform/read_whole.h"
#include "platform/win_path.h"
#include "support/log.h"
#include "support/try.h"

#include <fmt/format.h>

#include <utility>

namespace tolvaskern::cleaner {
namespace {

constexpr const char* kTarget = "tolvaskern_lib::cleaner::tool_folder";
// Names are unpredictable; one taken all the same is someone else's, and a few more tries end.
constexpr int kNameTries = 8;

std::string fresh_name()
{
    std::string suffix;
    for (unsigned char byte : platform::random_bytes(6)) suffix += fmt::format("{:02x}", byte);
    return fmt::format("tolvaskern_tool_{}_{}", platform::current_process_id(), suffix);
}

}  // namespace

ToolFolder::ToolFolder(platform::OpenFolder parent, std::string name, platform::OpenFolder folder, platform::HeldPath held)
    : parent_(std::move(parent)), name_(std::move(name)), path_(held.path()), folder_(std::move(folder)),
      held_(std::move(held))
{
}

std::expected<ToolFolder, Win32Error> ToolFolder::make()
{
    // TEMP is judged where it leads, and the tool is given that place's own path: a link on the
    // way there could be re-pointed before the tool opens it.
    auto parent = TRY(platform::OpenFolder::open(platform::temp_folder()));
    Win32Error last = win32::kAlreadyExists;
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        std::string name = fresh_name();
        auto made = parent.create_private_child_folder(name);
        if (!made) {
            last = made.error();
            if (last == win32::kAlreadyExists) continue;
            return std::unexpected(last);
        }
        auto held = parent.hold_for_tool(name);
        // Windows trims a name's final dot or space and opens a device for a device name, so a tool
        // handed such a text would open a place nothing holds, one TEMP's owner could make.
        if (held && !platform::win32_reads_as_written(held->path())) {
            LOG_WARN(kTarget, "no tool is handed {}: Windows would read that text as another place", held->path());
            held = std::unexpected(win32::kUntrustedMountPoint);
        }
        if (!held) {
            const Win32Error error = held.error();
            { platform::OpenFolder closed = std::move(*made); }  // its handle goes before the folder
            (void)remove_own_child(parent, name, OwnEntry::Tree);
            return std::unexpected(error);
        }
        return ToolFolder(std::move(parent), std::move(name), std::move(*made), std::move(*held));
    }
    return std::unexpected(last);
}

ToolFolder::ToolFolder(ToolFolder&& other) noexcept
    : parent_(std::move(other.parent_)), name_(std::move(other.name_)), path_(std::move(other.path_)),
      folder_(std::move(other.folder_)), held_(std::move(other.held_)), removed_(std::exchange(other.removed_, true))
{
}

ToolFolder::~ToolFolder()
{
    if (removed_ || name_.empty()) return;
    if (auto removed = discard(); !removed)
        LOG_WARN(kTarget, "删除工具临时目录失败 {}: {}", path_, describe_os_error(removed.error()));
}

std::string ToolFolder::path_of(std::string_view name) const
{
    return platform::join_path(path_, name);
}

std::expected<std::string, Win32Error> ToolFolder::read(std::string_view name) const
{
    auto file = TRY(folder_->read_child(name));
    // What one run of a tool exports (a key, a driver package's INF) is far below the ceiling.
    return platform::read_whole(file, platform::kReadFileCeiling);
}

std::expected<void, Win32Error> ToolFolder::discard()
{
    removed_ = true;
    // The handles go first: the folder's own does not share deletion.
    held_.reset();
    folder_.reset();
    auto removed = remove_own_child(parent_, name_, OwnEntry::Tree);
    if (!removed && removed.error() != win32::kFileNotFound && removed.error() != win32::kPathNotFound) return removed;
    return {};
}

}  // namespace tolvaskern::cleaner
