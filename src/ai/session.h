// The assistant's chat history and chat images, under the AI data folder (ai_data_dir()).
//
// History: "sessions\<module id>\<YYYY-MM-DD>.jsonl", one compact AiSessionMessage per line,
// appended in place; readers skip blank and damaged lines. Images: "attachments\<name>", the
// decoded bytes exactly. Nothing is kept in memory between calls but ATTACHMENT_COUNTER.
#pragma once
#include "support/json.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::ai {

struct AiSessionMessage {
    std::string role;
    std::string content;
    std::vector<std::string> images;  //!< attachment names
    std::int64_t at = 0;              //!< unix milliseconds, as the interface gave it
    std::optional<std::string> reasoning_content;
    bool local_tool_output = false;
    std::optional<std::string> produced_by_profile;
};
//! All seven keys, null for an absent optional value.
json to_json(const AiSessionMessage& message);
//! Strict reading of an object or of an array of four to seven values.
std::expected<AiSessionMessage, std::string> decode_ai_session_message(const json& value);

struct AiSessionRange {
    std::vector<AiSessionMessage> messages;  //!< oldest day first, each day in file order
    bool has_more = false;
};
json to_json(const AiSessionRange& range);

//! The day file of a module, or the refusal of a bad module id (tested first) or day.
std::expected<std::string, std::string> session_file_path(std::string_view module_id, std::string_view date);

std::expected<std::vector<AiSessionMessage>, std::string> load_ai_session(std::string_view module_id,
                                                                          std::string_view date);
std::expected<void, std::string> append_ai_session_message(std::string_view module_id, std::string_view date,
                                                           const AiSessionMessage& message);
std::expected<void, std::string> clear_ai_session(std::string_view module_id, std::string_view date);
//! Removes the module's day files, and its folder once nothing else is left in it: the AI data
//! folder is the user's choice, and what else lies there is not ours.
std::expected<void, std::string> clear_ai_module_session(std::string_view module_id);
//! The newest whole days up to `end_date` until `max_messages` (0 → 1, at most 200) are
//! collected; only the day files needed are read.
std::expected<AiSessionRange, std::string> load_ai_session_range(std::string_view module_id,
                                                                 std::string_view end_date,
                                                                 std::uint64_t max_messages);

//! The largest day file read. A day holds one line per message the panel appended, each as long
//! as the text a user typed or a model wrote (a long reply is some ten thousand characters): a
//! thousand of the longest stay below it. A larger file was not written here; a range skips it
//! unread, named in the log, and the day alone is refused.
inline constexpr std::uint64_t kMaxDayFileBytes = 64ull << 20;

//! The largest decoded attachment accepted: 8 MiB.
inline constexpr std::size_t kMaxAttachmentBytes = 8u << 20;

//! Lenient base64: whitespace and "=" anywhere are dropped, trailing bits ignored; any other
//! character outside the standard alphabet gives nullopt.
std::optional<std::string> decode_lenient_base64(std::string_view text);
//! Standard base64 with "=" padding.
std::string encode_base64(std::string_view bytes);

//! Stores the decoded image as "ai-attach-<ms>-<counter>.jpg"; answers the name.
std::expected<std::string, std::string> save_ai_attachment(std::string_view data_base64, std::string_view media_type);
//! "data:image/jpeg;base64,..." of the file, "" when there is none.
std::expected<std::string, std::string> read_ai_attachment(std::string_view name);
//! The file of an attachment name, or the refusal of a name that could leave the folder.
std::expected<std::string, std::string> attachment_path(std::string_view name);

}  // namespace tolvaskern::ai
