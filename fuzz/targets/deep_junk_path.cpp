// The deep-junk path classifier, fed paths as an MFT scan rebuilds them from names on disk: it
// answers the same for the same path whatever the scratch buffer held before.
#include "../fuzz_check.h"
#include "scanner/junk/deep_junk_classifier.h"

#include <string>

using namespace tolvaskern;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path(fuzz::as_text(data, size));
    std::string scratch;
    const auto first = scanner::classify_junk_path(path, scratch);
    std::string dirty = "C:\\Windows\\Temp\\left over by an earlier call";
    const auto second = scanner::classify_junk_path(path, dirty);
    FUZZ_CHECK(first == second);
    for (auto check : {scanner::is_shader_cache_path, scanner::is_deep_scan_excluded_path, scanner::is_browser_cache_path,
                       scanner::is_app_cache_path, scanner::is_third_party_app_cache_path,
                       scanner::is_thumbnail_cache_path, scanner::is_windows_log_path})
        (void)check(path);
    return 0;
}
