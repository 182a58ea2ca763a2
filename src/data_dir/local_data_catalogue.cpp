// The fixed rows of the local-data page and the names that pick items.
#include "data_dir/local_data.h"

namespace tolvaskern::data_dir {

// Built once, on the first call, and kept for the rest of the run. resolve_clear_id() hands out
// pointers to these rows, so they must stay where they are.
const std::vector<LocalDataItemSpec>& local_data_catalogue()
{
    // Two rows lie inside the folder of another: "logs/shell_icons.log" in "logs" and
    // "reg_backups/shell_icons" in "reg_backups". The outer row names that child in
    // excluded_children, so a change to one of the paths needs the same change in the other row.
    static const std::vector<LocalDataItemSpec> rows = {
        {"install_history", "安装历史缓存", "用于辅助卸载残留识别，删除后会重新学习历史安装路径。",
         "install_history.json", {}, "可安全清理，但卸载残留模块的历史识别信号会重新建立。", false},
        {"logs", "清理日志", "记录历史清理明细，仅用于回看操作记录。", "logs", {"shell_icons.log"}, std::nullopt,
         true},
        {"reg_backups", "注册表备份", "右键菜单和注册表清理前生成的备份文件。", "reg_backups", {"shell_icons"},
         "删除后无法再通过这些备份回溯旧注册表清理操作。", true},
        {"shell_icon_logs", "虚拟磁盘操作记录", "记录虚拟磁盘删除、恢复和防复活操作，便于确认处理过哪些入口。",
         "logs/shell_icons.log", {}, std::nullopt, false},
        {"shell_icon_backups", "虚拟磁盘注册表备份", "外壳图标清理操作前保存的注册表和权限备份，可用于恢复入口。",
         "reg_backups/shell_icons", {}, "删除后无法再通过备份恢复已移除的虚拟磁盘入口。", true},
        {"driver_backups", "驱动备份", "旧驱动清理前导出的驱动包备份，文件可能较大。", "driver_backups", {},
         "删除后将无法使用这些备份手动恢复已清理的驱动包。默认不会勾选。", true},
    };
    return rows;
}

json to_json(const ClearableDataItem& item)
{
    // A missing warning is written as null, so the key is there for every item.
    return {{"id", item.id},
            {"label", item.label},
            {"description", item.description},
            {"path", item.path},
            {"item_type", item.item_type},
            {"exists", item.exists},
            {"file_count", item.file_count},
            {"size", item.size},
            {"warning", item.warning ? json(*item.warning) : json(nullptr)}};
}

json to_json(const ClearLocalDataResult& result)
{
    json failures = json::array();
    for (const auto& failure : result.failed_items)
        failures.push_back({{"item", failure.item}, {"reason", failure.reason}});
    return {{"deleted_files", result.deleted_files},
            {"freed_bytes", result.freed_bytes},
            {"cleared_items", result.cleared_items},
            {"failed_items", std::move(failures)}};
}

// Names are compared without regard to ASCII case. "disk_growth_1.json" has no drive prefix and
// counts as C, while "d_disk_growth_1.files" gives 'D'; a name with any other ending gives
// nothing.
std::optional<char> snapshot_drive_of_name(std::string_view name)
{
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    auto is_snapshot = [](std::string_view rest) {
        return rest.starts_with("disk_growth_") && (rest.ends_with(".json") || rest.ends_with(".files"));
    };
    if (is_snapshot(lower)) return 'C';
    if (lower.size() >= 2 && lower[0] >= 'a' && lower[0] <= 'z' && lower[1] == '_'
        && is_snapshot(std::string_view(lower).substr(2)))
        return static_cast<char>(lower[0] - 'a' + 'A');
    return std::nullopt;
}

std::optional<ClearTarget> resolve_clear_id(std::string_view id)
{
    for (const auto& row : local_data_catalogue())
        if (row.id == id) return ClearTarget{ClearTarget::Kind::Catalogue, &row, 'C'};
    if (id == "ai_sessions") return ClearTarget{ClearTarget::Kind::AiSessions, nullptr, 'C'};
    constexpr std::string_view prefix = "disk_growth_snapshots";
    if (id == prefix) return ClearTarget{ClearTarget::Kind::Snapshots, nullptr, 'C'};
    // Exactly an underscore and one more character may follow the prefix:
    // "disk_growth_snapshots_d" gives drive 'D', while "disk_growth_snapshots_1" passes this
    // length test but fails the letter test and names nothing.
    if (id.size() == prefix.size() + 2 && id.starts_with(prefix) && id[prefix.size()] == '_') {
        char letter = id.back();
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        if (letter >= 'A' && letter <= 'Z') return ClearTarget{ClearTarget::Kind::Snapshots, nullptr, letter};
    }
    return std::nullopt;
}

}  // namespace tolvaskern::data_dir
