// A recycle-bin "$I" record: refused, or a version-2 record whose path is whole UTF-8 text
// read from inside the buffer.
#include "../fuzz_check.h"
#include "scanner/junk/recycle_bin.h"
#include "support/text.h"

#include <string>

using namespace tolvaskern;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A copy of exactly `size` bytes: a read past the end is caught by AddressSanitizer.
    const std::string bytes(fuzz::as_text(data, size));
    auto info = scanner::parse_recycle_info(bytes);
    if (!info) return 0;
    FUZZ_CHECK(bytes.size() >= 28);
    FUZZ_CHECK(!info->original_path.empty());
    FUZZ_CHECK(text::is_valid_utf8(info->original_path));
    FUZZ_CHECK(info->deleted_time >= 0);
    return 0;
}
