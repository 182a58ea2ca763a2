// The stdio channel's line handling: whatever bytes arrive, every line that is not blank gets
// exactly one answer, and every line written out is one whole JSON object.
#include "../fuzz_check.h"
#include "host/stdio.h"
#include "support/json_reader.h"

#include <sstream>
#include <string>

using namespace tolvaskern;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(fuzz::as_text(data, size));
    std::size_t expected = 0;
    {
        std::istringstream lines(input);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find_first_not_of(" \t") != std::string::npos) ++expected;
        }
    }
    std::istringstream in(input);
    std::ostringstream out;
    // Calls are answered at once with what they asked for, half of them as errors.
    const int status = host::run_stdio(in, out, [](const std::string& name, json args, host::Responder respond) {
        respond(name.size() % 2 == 0, json{{"cmd", name}, {"args", std::move(args)}});
    });
    FUZZ_CHECK(status == 0);
    std::istringstream written(out.str());
    std::size_t answers = 0;
    for (std::string line; std::getline(written, line);) {
        auto message = json_reader::parse(line);
        FUZZ_CHECK(message.has_value());
        FUZZ_CHECK(message->is_object() && message->contains("id"));
        FUZZ_CHECK(message->contains("ok") != message->contains("err"));
        ++answers;
    }
    FUZZ_CHECK(answers == expected);
    return 0;
}
