/*
 * Works out program names purely from their text, and turns a finished child's captured bytes into
 * its text fields. It also holds the ownership moves of the pipe types, which need no system call
 * beyond close().
 */
#include "platform/program_names.h"

#include "support/log.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace tolvaskern::platform {
namespace program_names {
namespace {
constexpr const char* kTarget = "tolvaskern_lib::platform::process";
}

bool ends_with_ignoring_case(std::string_view name, std::string_view lower_tail)
{
    if (name.size() < lower_tail.size()) return false;
    // Only the name's characters are lowered, so a tail with capitals would not match. The size
    // check above keeps the start iterator inside the name.
    return std::equal(lower_tail.begin(), lower_tail.end(), name.end() - static_cast<std::ptrdiff_t>(lower_tail.size()),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(b)) == a; });
}

std::vector<std::string> name_candidates(std::string_view name)
{
    std::vector<std::string> names{std::string(name)};
    if (ends_with_ignoring_case(name, ".exe"))
        names.emplace_back(name.substr(0, name.size() - 4));
    else
        names.push_back(std::string(name) + ".exe");
    return names;
}

bool is_windows_absolute(std::string_view path)
{
    // The separator is required: "C:tool.exe" depends on the drive's current folder and is not
    // absolute.
    return (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
            (path[2] == '\\' || path[2] == '/')) ||
           path.starts_with("\\\\");
}

std::string file_name_of(std::string_view program)
{
    const auto cut = program.find_last_of("\\/");
    return std::string(cut == std::string_view::npos ? program : program.substr(cut + 1));
}

void finish_output(ProcessOutput& output, OutputDecoding decoding, std::uint64_t process_id)
{
    // The byte fields must be complete by now. Each stream is decoded on its own, so the two may
    // turn out to be in different encodings.
    output.stdout_text = decode_output(output.stdout_bytes, decoding);
    output.stderr_text = decode_output(output.stderr_bytes, decoding);
    LOG_DEBUG(kTarget, "pid {} ended with {} ({} + {} bytes of output)", process_id, output.exit_code,
              output.stdout_bytes.size(), output.stderr_bytes.size());
}

}  // namespace program_names

// The handle plumbing of the two process types; closing and reading are each half's own.
PipeReader& PipeReader::operator=(PipeReader&& other) noexcept
{
    // Moving onto itself would otherwise close the handle being kept. The old handle is closed
    // before the new one is taken, and the source is left with -1 so that one owner remains.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

PipeReader::~PipeReader() { close(); }

// The exchange empties the member; a plain move would leave the optional engaged with a reader
// that holds no handle.
std::optional<PipeReader> ChildProcess::take_stdout() { return std::exchange(stdout_, std::nullopt); }
std::optional<PipeReader> ChildProcess::take_stderr() { return std::exchange(stderr_, std::nullopt); }

}  // namespace tolvaskern::platform
