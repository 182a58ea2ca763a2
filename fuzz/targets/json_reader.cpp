// The strict JSON reader (command arguments, stored files): whatever it accepts can be written
// back and read again to the same value; nothing it refuses throws.
#include "../fuzz_check.h"
#include "data_dir/stored_json.h"
#include "support/json_reader.h"

using namespace tolvaskern;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto text = fuzz::as_text(data, size);
    for (auto marks : {json_reader::ByteOrderMarks::Keep, json_reader::ByteOrderMarks::Skip}) {
        auto value = json_reader::parse(text, marks);
        if (!value) {
            FUZZ_CHECK(!value.error().empty());
            continue;
        }
        const std::string written = value->dump();
        auto again = json_reader::parse(written);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(*again == *value);
    }
    // Stored files go through the same rules (their readers skip byte-order marks first).
    auto stored = data_dir::parse_stored_json(data_dir::skip_byte_order_marks(text));
    auto strict = json_reader::parse(text, json_reader::ByteOrderMarks::Skip);
    FUZZ_CHECK(stored.has_value() == strict.has_value());
    if (stored) {
        FUZZ_CHECK(*stored == *strict);
        auto pretty = data_dir::parse_stored_json(data_dir::pretty_json(*stored));
        FUZZ_CHECK(pretty.has_value() && *pretty == *stored);
    }
    return 0;
}
