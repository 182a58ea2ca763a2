/*
 * Turns a file found by a folder walk into a junk record, making its path displayable text while
 * the untouched listed path is the one used to reach the file on disk.
 */
#include "scanner/junk/deep_junk_files.h"

#include "platform/fs.h"
#include "platform/win_path.h"
#include "support/text.h"

#include <chrono>

namespace tolvaskern::scanner {

std::string listed_text(std::string_view path)
{
    return text::is_valid_utf8(path) ? std::string(path) : text::lossy_utf8(path);
}

std::optional<JunkFile> walked_junk_file(std::string_view listed_path, std::string path_text,
                                         CleanupCategory category)
{
    auto metadata = platform::file_metadata(listed_path, platform::FollowLinks::No);
    // A file that vanished or cannot be read since it was listed yields no record, not an error.
    if (!metadata) return std::nullopt;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(metadata->last_write_time.time_since_epoch()).count();
    JunkFile file;
    // The name is taken before the next line moves the path text away.
    file.name = listed_text(platform::path_file_name(path_text));
    file.path = std::move(path_text);
    file.size = metadata->size;
    file.original_path = std::nullopt;
    file.modified_time = seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
    file.is_dir = false;
    file.category = category;
    return file;
}

}  // namespace tolvaskern::scanner
