// Yes-or-no questions about a path, answered from its metadata the same way on every system.
#include "platform/fs.h"

namespace tolvaskern::platform {

bool path_exists(std::string_view path) { return file_metadata(path, FollowLinks::Yes).has_value(); }

bool is_folder(std::string_view path)
{
    auto m = file_metadata(path, FollowLinks::Yes);
    return m && m->is_folder();
}

bool is_regular_file(std::string_view path)
{
    auto m = file_metadata(path, FollowLinks::Yes);
    return m && m->is_file();
}

}  // namespace tolvaskern::platform
