// The .reg text reader (UTF-16LE with its mark, or UTF-8): input is refused as a whole or read
// into sections, and every value read is written back by the .reg writer as text that reads
// again to the same name, type and data; whole files too.
#include "../fuzz_check.h"
#include "platform/reg_file.h"
#include "support/text.h"

#include <string>

using namespace tolvaskern;
using namespace tolvaskern::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto text = decode_reg_bytes(fuzz::as_text(data, size));
    if (!text) return 0;
    FUZZ_CHECK(text::is_valid_utf8(*text));
    auto sections = parse_reg_text(*text);
    if (!sections) {
        FUZZ_CHECK(sections.error().starts_with("line "));
        return 0;
    }
    // The whole file as the writer writes it reads back to the same sections (a section without
    // a key name, "[ ]", has no form of its own).
    bool named = true;
    for (const auto& section : *sections) named = named && !section.key.empty();
    if (named) FUZZ_CHECK(parse_reg_text(format_reg_text(*sections)) == *sections);
    for (const auto& section : *sections) {
        FUZZ_CHECK(!section.remove || section.values.empty());
        for (const auto& value : section.values) {
            if (value.remove) continue;
            const RegValue stored{value.name, value.type, value.data};
            const std::string written = std::string(kRegFileHeader) + "\r\n\r\n[HKEY_CURRENT_USER\\Fuzz]\r\n" +
                                        format_reg_value(stored) + "\r\n";
            // Through the file encoding too, as reg.exe export writes it.
            auto decoded = decode_reg_bytes(encode_reg_bytes(written));
            FUZZ_CHECK(decoded.has_value() && *decoded == written);
            auto again = parse_reg_text(*decoded);
            FUZZ_CHECK(again.has_value());
            FUZZ_CHECK(again->size() == 1 && (*again)[0].values.size() == 1);
            const auto& read = (*again)[0].values[0];
            FUZZ_CHECK(!read.remove && read.name == value.name && read.type == value.type && read.data == value.data);
        }
    }
    return 0;
}
