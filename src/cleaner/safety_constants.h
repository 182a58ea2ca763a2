// Deletion safety rules shared by the delete engines and the quick junk scan.
#pragma once
#include <array>
#include <string_view>

namespace tolvaskern::cleaner {

//! System cache folders that may be cleaned although they lie under protected folders.
//! Written in the exemption form: backslashes, ASCII lower case.
inline constexpr std::array<std::string_view, 6> EXEMPT_SYSTEM_CACHE_PATHS = {
    "\\windows\\system32\\d3d_cache",
    "\\programdata\\microsoft\\windows defender\\localcopy",
    "\\programdata\\microsoft\\windows defender\\support",
    "\\programdata\\microsoft\\windows defender\\scans\\history\\service",
    "\\programdata\\microsoft\\windows\\wer\\reportqueue",
    "\\programdata\\microsoft\\windows\\wer\\reportarchive",
};

//! True when the path text is one of the exempt folders on some drive ("x:" right before the
//! entry) or lies below one. Slashes count as backslashes and ASCII case is ignored; "\\?\c:..."
//! qualifies as well. An empty text is not exempt.
bool is_exempt_system_cache_path(std::string_view path);

}  // namespace tolvaskern::cleaner
