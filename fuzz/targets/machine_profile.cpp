// The machine profile (TOLVASKERN_MACHINE): any JSON document is either a profile or an error
// text, never a crash or an exception.
#include "../fuzz_check.h"
#include "platform/machine.h"
#include "support/json_reader.h"

using namespace tolvaskern;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto document = json_reader::parse(fuzz::as_text(data, size));
    if (!document) return 0;
    auto profile = platform::parse_machine_profile(*document);
    if (!profile) FUZZ_CHECK(!profile.error().empty());
    return 0;
}
