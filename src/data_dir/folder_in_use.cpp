#include "data_dir/folder_in_use.h"

#include "cleaner/guarded_delete.h"
#include "data_dir/data_dir.h"
#include "data_dir/files.h"
#include "data_dir/local_data.h"
#include "data_dir/stored_json.h"
#include "platform/fs.h"
#include "runtime.h"

#include <fmt/format.h>

namespace tolvaskern::data_dir {

namespace {

std::string full_form(std::string_view folder)
{
    if (files::is_absolute(folder)) return std::string(folder);
    auto current = files::current_directory();
    return current ? files::join(*current, folder) : std::string(folder);
}

// Inside or the same, compared as the data folder's texts are.
bool same_or_inside(std::string_view inner, std::string_view outer)
{
    const std::string in = runtime::normalize_path_text(inner);
    const std::string out = runtime::normalize_path_text(outer);
    return in == out || (in.size() > out.size() && in.starts_with(out) && in[out.size()] == '\\');
}

}  // namespace

std::optional<cleaner::FolderRefusal> own_folder_refusal(std::string_view folder, OwnFolder which)
{
    // The data folder's own homes are where it may be; the AI data folder may lie below the
    // program's folders but may not be one of them or hold one.
    const auto table = cleaner::ProtectedTable::for_this_machine(
        which == OwnFolder::Data ? cleaner::OwnFolders::DataHomes : cleaner::OwnFolders::Places);
    auto judged = cleaner::judge_chosen_folder(folder, table);
    if (judged) return std::nullopt;
    return judged.error();
}

std::string own_folder_refusal_text(std::string_view folder, OwnFolder which, const cleaner::FolderRefusal& refusal)
{
    return cleaner::chosen_folder_refusal_text(which == OwnFolder::Data ? "数据目录" : "AI 数据目录", folder, refusal);
}

std::string_view refusal_kind_name(cleaner::FolderRefusal::Kind kind)
{
    using Kind = cleaner::FolderRefusal::Kind;
    switch (kind) {
    case Kind::NotFull: return "not_full";
    case Kind::BadName: return "bad_name";
    case Kind::Unknown: return "unknown";
    case Kind::AdminShare: return "admin_share";
    case Kind::Protected: return "protected";
    }
    return "unknown";
}

json to_json(const StoredFolderRefusal& refused)
{
    json out = json::object();
    out["folder"] = replace_invalid_utf8(refused.folder);
    out["file"] = replace_invalid_utf8(refused.file);
    out["kind"] = refusal_kind_name(refused.refusal.kind);
    return out;
}

std::optional<cleaner::FolderRefusal> data_dir_in_use_refusal()
{
    // "." when the run has no application root: judged as the folder it is.
    return own_folder_refusal(full_form(get_data_dir()), OwnFolder::Data);
}

namespace detail {
void (*housekeeping_judged_hook)(std::string_view folder) = nullptr;
}  // namespace detail

namespace {

HousekeepingRefusal not_opened(std::string_view folder, OwnFolder which, cleaner::MissingFolders missing, Win32Error code)
{
    return {fmt::format("{}{} {} 失败: {}", missing == cleaner::MissingFolders::Create ? "创建" : "打开",
                        which == OwnFolder::Data ? "数据目录" : " AI 数据目录", folder, describe_os_error(code)),
            code};
}

// The folder opened by its full form, made first (the user's alone) when asked. The chosen data
// folder the start did not find is not there for the run, as at its start.
std::expected<platform::OpenFolder, Win32Error> open_or_make(const std::string& full, cleaner::MissingFolders missing)
{
    if (is_in_missing_data_dir(full)) return std::unexpected(win32::kPathNotFound);
    if (missing == cleaner::MissingFolders::Create)
        if (auto made = platform::create_folders(full, platform::FolderAccess::OwnerOnly); !made) return std::unexpected(made.error());
    return platform::OpenFolder::open(full);
}

// The handle's own place judged as its text was: a link put at the folder's place (or above it)
// between the text's judgement and the opening is caught here, and nothing is done through it.
std::expected<platform::OpenFolder, HousekeepingRefusal> judged_handle(platform::OpenFolder opened, std::string_view folder,
                                                                       OwnFolder which)
{
    if (auto refused = own_folder_refusal(opened.final_path(), which))
        return std::unexpected(HousekeepingRefusal{own_folder_refusal_text(folder, which, *refused), 0});
    return opened;
}

std::expected<platform::OpenFolder, HousekeepingRefusal> open_data_dir(cleaner::MissingFolders missing)
{
    const std::string folder = get_data_dir();
    const std::string full = full_form(folder);
    if (auto refused = own_folder_refusal(full, OwnFolder::Data))
        return std::unexpected(HousekeepingRefusal{own_folder_refusal_text(folder, OwnFolder::Data, *refused), 0});
    auto opened = open_or_make(full, missing);
    if (!opened) return std::unexpected(not_opened(folder, OwnFolder::Data, missing, opened.error()));
    return judged_handle(std::move(*opened), folder, OwnFolder::Data);
}

std::expected<platform::OpenFolder, HousekeepingRefusal> open_ai_data_dir(cleaner::MissingFolders missing)
{
    const std::string folder = ai_data_dir();
    const std::string full = full_form(folder);
    if (auto refused = own_folder_refusal(full, OwnFolder::AiData))
        return std::unexpected(HousekeepingRefusal{own_folder_refusal_text(folder, OwnFolder::AiData, *refused), 0});
    std::expected<platform::OpenFolder, Win32Error> opened = std::unexpected(win32::kPathNotFound);
    if (same_or_inside(full, full_form(get_data_dir()))) {
        // Entered from the data folder's handle, never following a link below it.
        auto data = open_data_dir(missing);
        if (!data) return std::unexpected(data.error());
        opened = cleaner::open_own_folder(*data, full, missing);
    } else {
        opened = open_or_make(full, missing);
    }
    if (!opened) return std::unexpected(not_opened(folder, OwnFolder::AiData, missing, opened.error()));
    return judged_handle(std::move(*opened), folder, OwnFolder::AiData);
}

std::expected<platform::OpenFolder, HousekeepingRefusal> handed_over(std::expected<platform::OpenFolder, HousekeepingRefusal> judged)
{
    if (judged && detail::housekeeping_judged_hook) detail::housekeeping_judged_hook(judged->path());
    return judged;
}

}  // namespace

std::expected<platform::OpenFolder, HousekeepingRefusal> data_dir_for_housekeeping(cleaner::MissingFolders missing)
{
    return handed_over(open_data_dir(missing));
}

std::expected<platform::OpenFolder, HousekeepingRefusal> ai_data_dir_for_housekeeping(cleaner::MissingFolders missing)
{
    return handed_over(open_ai_data_dir(missing));
}

}  // namespace tolvaskern::data_dir
