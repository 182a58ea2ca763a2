// Decoding what a Windows tool printed: every policy but Raw gives valid UTF-8 for any bytes.
#include "../fuzz_check.h"
#include "platform/process.h"
#include "support/text.h"

#include <string>

using namespace tolvaskern;
using namespace tolvaskern::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One copy feeds every decoder below, so all the checks speak about the same bytes.
    const std::string bytes(fuzz::as_text(data, size));
    for (auto decoding : {OutputDecoding::Console, OutputDecoding::Utf16OrUtf8, OutputDecoding::Utf8Lossy})
        FUZZ_CHECK(text::is_valid_utf8(decode_output(bytes, decoding)));
    FUZZ_CHECK(decode_output(bytes, OutputDecoding::Raw) == bytes);
    FUZZ_CHECK(text::is_valid_utf8(decode_utf16(bytes, ByteOrder::LittleEndian)));
    FUZZ_CHECK(text::is_valid_utf8(decode_utf16(bytes, ByteOrder::BigEndian)));
    const std::string lossy = utf8_lossy(bytes);
    FUZZ_CHECK(text::is_valid_utf8(lossy));
    // Replacement may touch only what is invalid: text that was valid already comes back
    // unchanged.
    if (is_valid_utf8(bytes)) FUZZ_CHECK(lossy == bytes);
    // A code page may give no result, and only a result is checked. The variable text does not
    // hide the namespace, because a name before :: is never looked up as a variable.
    for (std::uint32_t code_page : {437u, 936u, 1252u, 65001u})
        if (auto text = decode_code_page(bytes, code_page)) FUZZ_CHECK(text::is_valid_utf8(*text));
    std::string_view rest = bytes;
    if (detect_utf16(rest)) FUZZ_CHECK(rest.size() <= bytes.size());
    return 0;
}
