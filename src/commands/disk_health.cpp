// get_disk_health: the storage query on a blocking worker, then the physical disk list.
#include "commands/dispatcher.h"
#include "commands/registration.h"
#include "disk_health/physical_disks.h"
#include "disk_health/storage_query.h"
#include "support/tasks.h"

#include <fmt/format.h>

namespace tolvaskern::commands {

namespace {

std::expected<json, std::string> get_disk_health(const json&)
{
    // The query runs on a blocking worker and yields an expected inside an expected: the outer one
    // fails when the task itself fails, the inner one when the storage query does.
    auto task = tasks::run_blocking([]() -> std::expected<std::vector<disk_health::PhysicalDiskInfo>, std::string> {
        auto snapshot = disk_health::query_storage_snapshot();
        if (!snapshot) return std::unexpected(snapshot.error());
        return disk_health::physical_disk_list(*snapshot);
    });
    // The outer layer must be tested first, because the inner result exists only when the task
    // completed.
    if (!task) return std::unexpected(fmt::format("磁盘信息任务执行失败: {}", task.error()));
    if (!*task) return std::unexpected(task->error());
    json list = json::array();
    // Starting from json::array() makes an empty disk list answer [] and not null.
    for (const auto& disk : **task) list.push_back(disk_health::to_json(disk));
    return list;
}

}  // namespace

void register_disk_health_commands()
{
    register_command("get_disk_health", get_disk_health);
}

}  // namespace tolvaskern::commands
