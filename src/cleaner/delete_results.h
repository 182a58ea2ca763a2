// What the enhanced delete answers per path and per run, its summary sentence, and the three
// small Windows operations the delete engines share.
#pragma once
#include "support/answer_value.h"
#include "support/json.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::cleaner {

//! Why one path was not deleted. The six plain kinds travel as their names; `Other` as
//! {"Other": text}.
struct DeleteFailureReason {
    enum class Kind { NotFound, PermissionDenied, FileLocked, SystemProtected, OutOfScope, MarkedForReboot, Other };
    Kind kind = Kind::Other;
    std::string text;  //!< only for Other

    static DeleteFailureReason of(Kind kind) { return {kind, {}}; }
    static DeleteFailureReason other(std::string text) { return {Kind::Other, std::move(text)}; }
    friend bool operator==(const DeleteFailureReason&, const DeleteFailureReason&) = default;
};
json to_json(const DeleteFailureReason& reason);

struct FileDeleteResult {
    std::string path;  //!< the text received, unchanged
    bool success = false;
    std::uint64_t logical_size = 0;
    std::uint64_t physical_size = 0;
    std::optional<DeleteFailureReason> failure_reason;  //!< none exactly when success
    bool marked_for_reboot = false;
};
json to_json(const FileDeleteResult& result);

struct EnhancedDeleteResult {
    std::uint64_t success_count = 0;
    std::uint64_t failed_count = 0;
    std::uint64_t reboot_pending_count = 0;
    std::uint64_t freed_physical_size = 0;
    std::uint64_t freed_logical_size = 0;
    std::uint64_t skipped_size = 0;  //!< physical sizes of failures (not of restart-pending paths)
    std::vector<FileDeleteResult> file_results;
    bool needs_reboot = false;
    std::string summary_message;
    std::optional<std::string> warning;  //!< null from the engine; the deep delete may fill it
};
json to_json(const EnhancedDeleteResult& result);
//! The same answer written straight as text: it lists every path, so a large run is never a tree.
AnswerValue to_answer(const EnhancedDeleteResult& result);

//! The per-path results of a run, kept small while it goes: a plain success as its path and
//! sizes, anything else in full. Records stay in the order added.
class FileResultRows {
public:
    void reserve(std::size_t count) { rows_.reserve(count); }
    void add(FileDeleteResult&& file);
    std::size_t size() const { return rows_.size(); }
    //! Writes record `index` as one "file_results" element.
    void write(JsonWriter& out, std::size_t index) const;

private:
    static constexpr std::uint32_t kPlainSuccess = 0xFFFFFFFF;
    struct Row {
        std::string path;
        std::uint64_t logical_size = 0;
        std::uint64_t physical_size = 0;
        std::uint32_t detail = kPlainSuccess;  //!< index into details_
    };
    std::vector<Row> rows_;
    std::vector<FileDeleteResult> details_;  //!< paths moved out into rows_
};

//! The answer of a run whose per-path results went to `rows` (its `file_results` left empty):
//! the same bytes as to_answer() of the whole result, written piece by piece as it is sent.
AnswerValue to_answer(EnhancedDeleteResult totals, std::shared_ptr<const FileResultRows> rows);

//! Writes the summary sentence: freed space, skipped space and restart-pending files joined by
//! "，", or "没有文件被清理". Calling it again gives the same text.
void build_summary_message(EnhancedDeleteResult& result);

//! Empties the current user's recycle bin of the drive whose root is given ("D:\").
std::expected<void, std::string> empty_recycle_bin(std::string_view root);
//! Schedules the path for deletion at the next restart (MOVEFILE_DELAY_UNTIL_REBOOT).
std::expected<void, std::string> mark_delete_on_reboot(std::string_view path);

}  // namespace tolvaskern::cleaner
