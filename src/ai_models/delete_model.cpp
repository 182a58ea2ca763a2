/*
 * Decides whether a path is an AI model that may be deleted and removes it by one of two routes.
 * delete_ai_model_blocking trims the path and asks deletable_model for its kind: a file goes to
 * the enhanced delete engine, a folder to delete_model_package, which checks the guard, measures
 * the package and then removes it. A refused path comes back as an error sentence, whereas a
 * failed removal comes back as a result with its counts filled in.
 */
#include "ai_models/delete_model.h"

#include "ai_models/model_sources.h"
#include "ai_models/recognition.h"
#include "cleaner/enhanced_delete.h"
#include "cleaner/guarded_delete.h"
#include "cleaner/rule_paths.h"
#include "cleaner/safety_constants.h"
#include "platform/fs.h"
#include "support/os_error.h"
#include "support/text.h"

#include <optional>

namespace tolvaskern::ai_models {
namespace {

std::string_view trim(std::string_view text)
{
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// The guard the engine applies to every path it deletes; a refusal reads as the engine's.
bool refused_by_engine_guard(std::string_view path, std::optional<cleaner::RuleForms>& forms)
{
    // `forms` is handed back so that the caller deletes the very form that was checked. It holds a
    // value whenever this returns false.
    forms = cleaner::rule_forms(path);
    if (!forms || cleaner::enhanced_rule_hit(forms->normalised) || cleaner::enhanced_rule_hit(forms->resolved))
        return true;
    if (cleaner::contained_place(cleaner::ProtectedPlaces::for_this_machine(), *forms)) return true;
    auto canonical = cleaner::canonical_path(forms->normalised);
    // A path with no canonical form counts as refused, since it cannot be compared with the table.
    return !canonical || cleaner::ProtectedTable::for_this_machine().removal_hit(*canonical).has_value();
}

}  // namespace

cleaner::EnhancedDeleteResult delete_model_package(std::string_view folder)
{
    using cleaner::DeleteFailureReason;
    cleaner::EnhancedDeleteResult result;
    cleaner::FileDeleteResult file{text::lossy_utf8(folder), false, 0, 0, std::nullopt, false};
    std::optional<cleaner::RuleForms> forms;
    if (refused_by_engine_guard(folder, forms)) {
        // A guard refusal is an ordinary result with one failed file, so it takes the same form as
        // a failed removal.
        file.failure_reason = DeleteFailureReason::of(DeleteFailureReason::Kind::SystemProtected);
        result.failed_count = 1;
        result.file_results.push_back(std::move(file));
        cleaner::build_summary_message(result);
        return result;
    }
    const std::string& target = forms->normalised;
    // Must be measured before the removal. The same number then serves as logical and physical
    // size, and as freed or skipped size depending on the outcome.
    const std::uint64_t size = model_package_size(target);
    file.logical_size = size;
    file.physical_size = size;
    // Relative to the handle of the folder holding it, opened without passing a link.
    auto deleter = cleaner::GuardedDelete::for_this_machine();
    // The engine's guard again on the names as stored of what was found.
    auto removed = deleter.remove_path(target, [&](const std::string& stored) {
        // A separate variable is needed: `target` refers into `forms`, which the guard overwrites.
        // The target itself passed above, so names equal to it are not checked again.
        std::optional<cleaner::RuleForms> stored_forms;
        return stored != target && refused_by_engine_guard(stored, stored_forms);
    });
    if (removed) {
        result.success_count = 1;
        result.freed_logical_size = size;
        result.freed_physical_size = size;
        file.success = true;
    } else {
        result.failed_count = 1;
        result.skipped_size = size;
        file.failure_reason = DeleteFailureReason::other(cleaner::guard_error_text(removed.error()));
    }
    result.file_results.push_back(std::move(file));
    cleaner::build_summary_message(result);
    return result;
}

std::expected<DeletableModel, std::string> deletable_model(std::string_view raw)
{
    const std::string path(trim(raw));
    // One look at the path (links followed) tells a folder from a regular file.
    auto meta = platform::file_metadata(path, platform::FollowLinks::Yes);
    if (meta && meta->is_folder()) {
        if (!is_model_package_dir(path)) return std::unexpected("当前目录不是可删除的 AI 模型包");
        return DeletableModel::Package;
    }
    if (meta && meta->is_file()) {
        if (!model_file_threshold(path)) return std::unexpected("当前文件格式不在 AI 模型删除范围内");
        return DeletableModel::File;
    }
    return std::unexpected("模型文件不存在，或当前路径不是普通文件");
}

std::expected<cleaner::EnhancedDeleteResult, std::string> delete_ai_model_blocking(std::string_view raw)
{
    const std::string path(trim(raw));
    // The kind is worked out again at the moment of deletion, whatever the page was told earlier.
    auto kind = deletable_model(path);
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind == DeletableModel::Package) return delete_model_package(path);
    cleaner::EnhancedDeleteEngine engine;
    // A model another program holds open is reported as failed, never left for a restart.
    engine.schedule_reboot_delete = false;
    return cleaner::enhanced_delete(engine, {text::lossy_utf8(path)});
}

}  // namespace tolvaskern::ai_models
