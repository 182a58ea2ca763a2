// Command bodies of the deletion engine: the basic, enhanced and permanent deletes, the
// leftover safety check, and the two small questions the junk cleaner asks.
#include "cleaner/delete_engine.h"
#include "cleaner/delete_progress.h"
#include "cleaner/enhanced_delete.h"
#include "cleaner/permanent_delete.h"
#include "commands/args.h"
#include "commands/delete_commands.h"
#include "commands/dispatcher.h"
#include "commands/registration.h"
#include "host/app.h"
#include "support/log.h"
#include "support/tasks.h"
#include "support/text.h"
#include "support/try.h"

#include <fmt/format.h>

namespace tolvaskern::commands {
namespace {

constexpr const char* kTarget = "tolvaskern_lib::commands::delete";

// The emitter captures nothing and looks the application up at each event, so copies of it can go
// into a task without holding a reference to anything local.
cleaner::ProgressEmitter app_emitter()
{
    return [](const std::string& event, const json& payload) { return host::app().emit(event, payload); };
}

std::expected<AnswerValue, std::string> delete_files(Arguments& arguments)
{
    // The request's path list as the transport read it, or the whole record from the tree.
    cleaner::DeleteRequest request;
    // When the transport has already read the list, it is moved straight into the request and the
    // tree is not decoded; the request's other fields then keep their defaults. Only the paths are
    // used below, so both routes lead to the same deletion.
    if (auto paths = arguments.take_list("request", "paths")) request.paths = std::move(*paths);
    else request = TRY(args::read_record(arguments.tree(), "delete_files", "request", cleaner::decode_delete_request));
    LOG_INFO(kTarget, "开始删除 {} 个文件", request.paths.size());
    // The count is logged before this line because the list is moved into the task here. Files
    // that cannot be deleted show up in the result's counts; the error below stands for the task
    // itself.
    auto result = tasks::run_blocking([paths = std::move(request.paths)] { return cleaner::safe_delete_paths(paths); });
    if (!result) return std::unexpected(fmt::format("删除任务异常: {}", result.error()));
    LOG_INFO(kTarget, "删除完成: 成功 {}, 失败 {}, 释放 {} 字节", result->success_count, result->failed_count,
             result->freed_size);
    return AnswerValue(to_json(*result));
}

// Deletes with progress events and collects one row for each file result the engine hands over.
// Rows and totals travel apart: the task returns the totals, the shared rows are filled on the
// way, and the two meet again in the answer.
std::expected<AnswerValue, std::string> enhanced_delete_files(Arguments& arguments)
{
    auto paths = TRY(args::take_string_array(arguments, "enhanced_delete_files", "paths"));
    LOG_INFO(kTarget, "增强删除: 开始删除 {} 个文件", paths.size());
    auto emit = app_emitter();
    // Goes out before the task starts, so the interface has the total before the first progress
    // event; the size must also be read before the list is moved.
    cleaner::emit_delete_preparing(emit, paths.size());
    // Every path is listed in the answer: the results are kept small and the answer is written
    // from them as it is sent.
    auto rows = std::make_shared<cleaner::FileResultRows>();
    // The task holds its own share of the rows, and this function keeps another to pass to the
    // answer. The lambda is mutable because it moves its captured list on to the engine.
    auto result = tasks::run_blocking([paths = std::move(paths), emit, rows]() mutable {
        cleaner::EnhancedDeleteEngine engine;
        // Must precede the next statement, which moves the list away and with it the size.
        rows->reserve(paths.size());
        return cleaner::enhanced_delete_with_progress(engine, std::move(paths), cleaner::delete_progress_observer(emit),
                                                      [&](cleaner::FileDeleteResult&& file) { rows->add(std::move(file)); });
    });
    if (!result) return std::unexpected(fmt::format("删除任务失败: {}", result.error()));
    LOG_INFO(kTarget, "增强删除完成: 成功 {}, 失败 {}, 待重启 {}, 释放 {} 字节", result->success_count,
             result->failed_count, result->reboot_pending_count, result->freed_physical_size);
    return cleaner::to_answer(std::move(*result), std::move(rows));
}

// Rounds a logical size up to whole clusters of the engine's default cluster size, which is not
// looked up for a particular drive.
std::expected<json, std::string> get_physical_size(const json& arguments)
{
    auto logical = TRY(args::read_u64(arguments, "get_physical_size", "logicalSize"));
    cleaner::EnhancedDeleteEngine engine;
    std::uint64_t cluster = engine.default_cluster_size();
    if (logical == 0) return json(std::uint64_t{0});
    // Adding cluster - 1 before the integer division rounds up. With clusters of 4096 bytes, 5000
    // gives 9095 / 4096 = 2 clusters, so 8192, while exactly 4096 stays 4096.
    return json((logical + cluster - 1) / cluster * cluster);
}

std::expected<json, std::string> check_admin_for_path(const json& arguments)
{
    auto path = TRY(args::read_string(arguments, "check_admin_for_path", "path"));
    return json(needs_admin_for_path(path));
}

std::expected<json, std::string> delete_leftovers_permanent(const json& arguments)
{
    auto paths = TRY(args::read_string_array(arguments, "delete_leftovers_permanent", "paths"));
    auto allow = TRY(args::read_optional_bool(arguments, "delete_leftovers_permanent", "allowExecutables"));
    // A missing or null flag means false, so executables are let through only when the caller asks
    // for it.
    bool allow_executables = allow.value_or(false);
    LOG_INFO(kTarget, "永久删除: 开始深度清理 {} 个卸载残留文件夹（放行可执行文件: {}）", paths.size(), allow_executables);
    auto result = tasks::run_blocking([paths = std::move(paths), allow_executables] {
        LOG_INFO(kTarget, "永久删除引擎初始化完成");
        // The whitelist is loaded anew for each run, inside the task, so a run works with the list
        // as it stands at that moment.
        cleaner::PermanentDeleteEngine engine{scanner::load_leftover_whitelist(), true};
        return cleaner::permanent_delete_paths(engine, paths, allow_executables);
    });
    if (!result) return std::unexpected(fmt::format("永久删除任务失败: {}", result.error()));
    LOG_INFO(kTarget, "永久删除完成: 成功 {}, 失败 {}, 待审核 {}, 待重启 {}, 释放 {} 字节", result->success_count,
             result->failed_count, result->manual_review_count, result->reboot_pending_count, result->freed_size);
    return to_json(*result);
}

// Asks for a verdict on one path against the same whitelist the permanent delete loads, without
// deleting anything. An unfavourable verdict is still a successful answer; the error is kept for a
// task that failed.
std::expected<json, std::string> check_leftover_safety(const json& arguments)
{
    auto path = TRY(args::read_string(arguments, "check_leftover_safety", "path"));
    auto verdict = tasks::run_blocking([path = std::move(path)] {
        LOG_INFO(kTarget, "永久删除引擎初始化完成");
        return cleaner::check_leftover_path_safety(scanner::load_leftover_whitelist(), path, false);
    });
    if (!verdict) return std::unexpected(fmt::format("安全检查失败: {}", verdict.error()));
    return cleaner::to_json(*verdict);
}

}  // namespace

// Compares text only: the disk is not touched, so a path that does not exist gets an answer too.
// Other drive letters and forward slashes do not match.
bool needs_admin_for_path(std::string_view path)
{
    std::string lower = text::to_lower(text::lossy_utf8(path));
    // The second prefix has no closing backslash, so it also covers "C:\Program Files (x86)\App".
    // The first one has it, which keeps "C:\Windows.old\x" from matching.
    return lower.starts_with("c:\\windows\\") || lower.starts_with("c:\\program files") ||
           lower.starts_with("c:\\programdata\\microsoft\\windows");
}

void register_delete_commands()
{
    register_command("delete_files", delete_files);
    register_command("enhanced_delete_files", enhanced_delete_files);
    register_command("get_physical_size", get_physical_size);
    register_command("check_admin_for_path", check_admin_for_path);
    register_command("delete_leftovers_permanent", delete_leftovers_permanent);
    register_command("check_leftover_safety", check_leftover_safety);
    // The deep delete lives in its own source file but is registered from here, so one call sets
    // up all the delete commands.
    register_deep_delete_command();
}

}  // namespace tolvaskern::commands
