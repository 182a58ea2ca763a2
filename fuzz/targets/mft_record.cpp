// One MFT file record as it lies on disk (fix-ups, attributes, data runs): accepted and parsed,
// or refused, reading only inside the record; a parsed name is whole UTF-8 text.
#include "../fuzz_check.h"
#include "ntfs/mft_core.h"
#include "support/text.h"

#include <vector>

using namespace tolvaskern;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first byte picks the sector size the fix-ups are checked against.
    if (size < 1) return 0;
    const std::uint64_t bytes_per_sector = data[0] & 1 ? 512 : 1024;
    std::vector<std::uint8_t> record(data + 1, data + size);
    if (ntfs::accept_mft_record(record, bytes_per_sector, 40)) {
        if (auto entry = ntfs::parse_mft_record(record, 40)) {
            FUZZ_CHECK(entry->record_no == 40);
            FUZZ_CHECK(!entry->name.empty() && text::is_valid_utf8(entry->name));
            FUZZ_CHECK(entry->parent_no < (std::uint64_t{1} << 48));
            FUZZ_CHECK(!entry->is_dir || entry->size == 0);
        }
    }
    // The run-list decoder on its own, over the same bytes: every run is a real extent (a
    // zero-length run is decoded as written; the volume check refuses what does not fit).
    const std::vector<std::uint8_t> runs(data + 1, data + size);
    if (auto decoded = ntfs::decode_data_runs(runs)) {
        FUZZ_CHECK(!decoded->empty());
        // Each run takes at least two bytes of the list.
        FUZZ_CHECK(decoded->size() <= runs.size() / 2);
    }
    return 0;
}
