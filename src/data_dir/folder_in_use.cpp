#include "data_dir/folder_in_use.h"

#include "cleaner/guarded_delete.h"
#include "data_dir/data_dir.h"
#include "data_dir/files.h"
#include "data_dir/local_data.h"
#include "data_dir/stored_json.h"
#include "runtime.h"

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

std::expected<std::string, std::string> data_dir_for_housekeeping()
{
    std::string folder = get_data_dir();
    if (auto refused = own_folder_refusal(full_form(folder), OwnFolder::Data))
        return std::unexpected(own_folder_refusal_text(folder, OwnFolder::Data, *refused));
    return folder;
}

std::expected<std::string, std::string> ai_data_dir_for_housekeeping()
{
    std::string folder = ai_data_dir();
    if (auto refused = own_folder_refusal(full_form(folder), OwnFolder::AiData))
        return std::unexpected(own_folder_refusal_text(folder, OwnFolder::AiData, *refused));
    if (same_or_inside(full_form(folder), full_form(get_data_dir()))) {
        if (auto data = data_dir_for_housekeeping(); !data) return std::unexpected(data.error());
    }
    return folder;
}

}  // namespace tolvaskern::data_dir
