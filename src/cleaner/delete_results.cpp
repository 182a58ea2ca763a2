/*
 * Turns the outcome of a delete run into its JSON answer and summary sentence, and carries out the
 * recycle-bin and restart operations. A result can become a JSON tree through to_json, or be
 * written as text through to_answer, either whole or record by record from FileResultRows. Both
 * text routes end in write_answer and write_file_result, which keeps their output alike.
 * build_summary_message has to run once the totals are final and before the answer is made, since
 * the writers take summary_message as it stands.
 */
#include "cleaner/delete_results.h"

#include "platform/fs.h"
#include "platform/reboot_delete.h"
#include "platform/shell.h"
#include "support/log.h"
#include "support/os_error.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tolvaskern::cleaner {
namespace {

constexpr const char* kTarget = "tolvaskern_lib::cleaner::delete_results";

std::string_view kind_name(DeleteFailureReason::Kind kind)
{
    using Kind = DeleteFailureReason::Kind;
    switch (kind) {
    case Kind::NotFound: return "NotFound";
    case Kind::PermissionDenied: return "PermissionDenied";
    case Kind::FileLocked: return "FileLocked";
    case Kind::SystemProtected: return "SystemProtected";
    case Kind::OutOfScope: return "OutOfScope";
    case Kind::MarkedForReboot: return "MarkedForReboot";
    case Kind::Other: return "Other";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn about a kind added without a name.
    return "Other";
}

// HRESULT_FROM_WIN32, as the shell reports a failed empty.
std::uint32_t hresult_from_win32(Win32Error code)
{
    // Zero stays zero, meaning success. Otherwise the low 16 bits go under the failure prefix:
    // code 5 becomes 0x80070005.
    return code == 0 ? 0 : (0x80070000u | (code & 0xFFFFu));
}

}  // namespace

json to_json(const DeleteFailureReason& reason)
{
    // Only Other carries its text; text set on another kind is dropped here.
    if (reason.kind == DeleteFailureReason::Kind::Other) return json{{"Other", reason.text}};
    return json(std::string(kind_name(reason.kind)));
}

json to_json(const FileDeleteResult& result)
{
    json out = json::object();
    out["path"] = result.path;
    out["success"] = result.success;
    out["logical_size"] = result.logical_size;
    out["physical_size"] = result.physical_size;
    // The member is present even without a reason, as null, so a reader can tell success from a
    // missing field.
    out["failure_reason"] = result.failure_reason ? to_json(*result.failure_reason) : json(nullptr);
    out["marked_for_reboot"] = result.marked_for_reboot;
    return out;
}

json to_json(const EnhancedDeleteResult& result)
{
    json out = json::object();
    out["success_count"] = result.success_count;
    out["failed_count"] = result.failed_count;
    out["reboot_pending_count"] = result.reboot_pending_count;
    out["freed_physical_size"] = result.freed_physical_size;
    out["freed_logical_size"] = result.freed_logical_size;
    out["skipped_size"] = result.skipped_size;
    json files = json::array();
    for (const auto& file : result.file_results) files.push_back(to_json(file));
    out["file_results"] = std::move(files);
    out["needs_reboot"] = result.needs_reboot;
    out["summary_message"] = result.summary_message;
    out["warning"] = result.warning ? json(*result.warning) : json(nullptr);
    return out;
}

namespace {

// Takes the fields one by one so that a compact row can be written without first building a
// FileDeleteResult. Its members mirror to_json of that type: a change to one belongs in the other
// too.
void write_file_result(JsonWriter& out, std::string_view path, bool success, std::uint64_t logical,
                       std::uint64_t physical, const std::optional<DeleteFailureReason>& reason, bool marked)
{
    out.begin_object();
    out.field("path", path);
    out.field("success", success);
    out.field("logical_size", logical);
    out.field("physical_size", physical);
    out.key("failure_reason");
    if (reason) out.value(to_json(*reason));
    else out.value(nullptr);
    out.field("marked_for_reboot", marked);
    out.end_object();
}

void write_file_result(JsonWriter& out, const FileDeleteResult& file)
{
    write_file_result(out, file.path, file.success, file.logical_size, file.physical_size, file.failure_reason,
                      file.marked_for_reboot);
}

// The whole answer; `write_files` writes the elements of "file_results".
template <class WriteFiles>
void write_answer(JsonWriter& out, const EnhancedDeleteResult& result, WriteFiles&& write_files)
{
    out.begin_object();
    out.field("success_count", result.success_count);
    out.field("failed_count", result.failed_count);
    out.field("reboot_pending_count", result.reboot_pending_count);
    out.field("freed_physical_size", result.freed_physical_size);
    out.field("freed_logical_size", result.freed_logical_size);
    out.field("skipped_size", result.skipped_size);
    out.key("file_results");
    out.begin_array();
    write_files();
    out.end_array();
    out.field("needs_reboot", result.needs_reboot);
    out.field("summary_message", result.summary_message);
    out.field("warning", result.warning);
    out.end_object();
}

}  // namespace

AnswerValue to_answer(const EnhancedDeleteResult& result)
{
    // A record's fixed part stays under 160 bytes; escaping at most doubles a path.
    std::size_t size = 512 + (result.warning ? 2 * result.warning->size() : 0) + 2 * result.summary_message.size();
    // Adds up an estimate of the text's length: one 100-byte path with no warning and no summary
    // gives 512 + 160 + 200 = 872 bytes.
    for (const auto& file : result.file_results) size += 160 + 2 * file.path.size();
    return AnswerValue::write(
        [&](JsonWriter& out) {
            write_answer(out, result, [&] {
                for (const auto& file : result.file_results) write_file_result(out, file);
            });
        },
        size);
}

void FileResultRows::add(FileDeleteResult&& file)
{
    // The path moves into the row, so a record kept in full below has lost its path; write()
    // therefore takes it from the row.
    Row row{std::move(file.path), file.logical_size, file.physical_size, kPlainSuccess};
    if (!file.success || file.failure_reason || file.marked_for_reboot) {
        // The index is read before the push, so it names the slot about to be filled. Adding a
        // success, a failure and a success gives the details kPlainSuccess, 0 and kPlainSuccess.
        row.detail = static_cast<std::uint32_t>(details_.size());
        details_.push_back(std::move(file));
    }
    rows_.push_back(std::move(row));
}

void FileResultRows::write(JsonWriter& out, std::size_t index) const
{
    // There is no bounds check: index must be below size().
    const Row& row = rows_[index];
    if (row.detail == kPlainSuccess) {
        write_file_result(out, row.path, true, row.logical_size, row.physical_size, std::nullopt, false);
        return;
    }
    const FileDeleteResult& file = details_[row.detail];
    write_file_result(out, row.path, file.success, row.logical_size, row.physical_size, file.failure_reason,
                      file.marked_for_reboot);
}

AnswerValue to_answer(EnhancedDeleteResult totals, std::shared_ptr<const FileResultRows> rows)
{
    // The closure owns the totals and a share of the rows, so it can run after this function has
    // returned. The rows must be complete by then, as their count is read while writing.
    return AnswerValue::streamed([totals = std::move(totals), rows = std::move(rows)](JsonWriter& out,
                                                                                      const std::function<void()>& drain) {
        write_answer(out, totals, [&] {
            for (std::size_t i = 0; i < rows->size(); ++i) {
                rows->write(out, i);
                // Draining after each record lets finished text leave before the next is written,
                // instead of the whole list piling up in memory.
                drain();
            }
        });
    });
}

// Works from the two sizes and the restart count alone; success_count and failed_count play no
// part. A part whose value is zero is left out.
void build_summary_message(EnhancedDeleteResult& result)
{
    std::vector<std::string> pieces;
    if (result.freed_physical_size != 0) {
        double mb = static_cast<double>(result.freed_physical_size) / 1024.0 / 1024.0;
        // The unit is chosen before rounding: 1,610,612,736 bytes are 1536 MB and read 1.5 GB,
        // while 524,288 bytes are 0.5 MB and read 512 KB.
        if (mb >= 1024.0) pieces.push_back(fmt::format("成功释放 {:.1f} GB", mb / 1024.0));
        else if (mb >= 1.0) pieces.push_back(fmt::format("成功释放 {:.1f} MB", mb));
        else pieces.push_back(fmt::format("成功释放 {:.0f} KB", mb * 1024.0));
    }
    if (result.skipped_size != 0) {
        double mb = static_cast<double>(result.skipped_size) / 1024.0 / 1024.0;
        // Skipped space has no GB step, so 2 GB reads 2048.0 MB.
        if (mb >= 1.0) pieces.push_back(fmt::format("{:.1f} MB 跳过", mb));
        else pieces.push_back(fmt::format("{:.0f} KB 跳过", mb * 1024.0));
    }
    if (result.reboot_pending_count != 0)
        pieces.push_back(fmt::format("{} 个文件将在重启后删除", result.reboot_pending_count));
    // The whole text is replaced rather than appended to, which is why a repeated call changes
    // nothing.
    result.summary_message = pieces.empty() ? "没有文件被清理" : fmt::format("{}", fmt::join(pieces, "，"));
}

std::expected<void, std::string> empty_recycle_bin(std::string_view root)
{
    // Checked first because the next step reads root[0]. The error has the same form as a failed
    // shell call.
    if (root.empty()) return std::unexpected(fmt::format("清空回收站失败，HRESULT: 0x{:08X}", hresult_from_win32(win32::kInvalidDrive)));
    // Only the drive letter is passed on: "D:\" becomes 'D', and the rest of the text is ignored.
    auto emptied = platform::empty_recycle_bin(root[0]);
    // An already empty bin makes the shell answer E_INVALIDARG, which counts as done.
    if (emptied || emptied.error() == win32::kInvalidParameter) return {};
    return std::unexpected(fmt::format("清空回收站失败，HRESULT: 0x{:08X}", hresult_from_win32(emptied.error())));
}

std::expected<void, std::string> mark_delete_on_reboot(std::string_view path)
{
    // The system deletes by the path text at the next start, before anyone logs on, whatever it
    // leads to by then: a path that a less trusted program can re-point is never put on the list.
    if (auto why = platform::reboot_path_open_to_others(path)) {
        // The detailed cause goes to the log only. The caller gets the general sentence, which
        // remove_single appends to the reason shown for the file.
        LOG_WARN(kTarget, "未标记重启删除 {}: {}", path, *why);
        return std::unexpected(fmt::format("未标记重启删除：{} 所在的目录可被未提升权限的程序改指向别处", path));
    }
    // Success means the deletion is queued, not done: the file is still there, and remove_single
    // reports it as Scheduled, so its size counts as pending and not as freed.
    auto scheduled = platform::schedule_delete_on_reboot(path);
    if (!scheduled) return std::unexpected(fmt::format("标记重启删除失败，错误代码: {}", scheduled.error()));
    return {};
}

}  // namespace tolvaskern::cleaner
