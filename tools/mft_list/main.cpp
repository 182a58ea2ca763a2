// mft_list: reads an NTFS image (or block device) through the project's MFT reader and prints
// one line per entry: record number, parent, size, directory flag, name and rebuilt path.
//
//   mft_list [--letter X] [--stats] <image>
#include "ntfs/mft_core.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>   // for open, O_RDONLY
#include <unistd.h>  // for pread, close

using namespace tolvaskern;
using namespace tolvaskern::ntfs;

namespace {

class ImageReader : public VolumeReader {
public:
    explicit ImageReader(int fd) : fd_(fd) {}
    ~ImageReader() override { ::close(fd_); }
    std::expected<std::size_t, Win32Error> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override
    {
        std::size_t done = 0;
        while (done < buffer.size()) {
            const ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(Win32Error{win32::kInvalidData});
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

private:
    int fd_;
};

struct Options {
    char letter = 'C';
    bool stats = false;
    std::string image;
};

int usage()
{
    fmt::print(stderr, "usage: mft_list [--letter X] [--stats] <image>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--letter" && i + 1 < argc && std::strlen(argv[i + 1]) == 1) options.letter = argv[++i][0];
        else if (arg == "--stats") options.stats = true;
        else if (!arg.starts_with("--") && options.image.empty()) options.image = arg;
        else return usage();
    }
    if (options.image.empty()) return usage();

    const int fd = ::open(options.image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fmt::print(stderr, "mft_list: {}: {}\n", options.image, std::strerror(errno));
        return 1;
    }
    auto volume = open_ntfs_volume(std::make_unique<ImageReader>(fd));
    if (!volume) {
        fmt::print(stderr, "mft_list: {}\n", volume.error());
        return 1;
    }
    auto output = read_mft_records(*volume, nullptr);
    if (!output) {
        fmt::print(stderr, "mft_list: {}\n", output.error());
        return 1;
    }
    std::unordered_set<std::uint64_t> wanted;
    for (const auto& entry : output->entries) wanted.insert(entry.record_no);
    const auto paths = rebuild_mft_paths(output->entries, options.letter, wanted);

    std::string out;
    out.reserve(output->entries.size() * 96);
    for (const auto& entry : output->entries) {
        const auto path = paths.find(entry.record_no);
        fmt::format_to(std::back_inserter(out), "{}\t{}\t{}\t{}\t{}\t{}\n", entry.record_no, entry.parent_no, entry.size,
                       entry.is_dir ? "d" : "f", entry.name, path == paths.end() ? "" : path->second);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (options.stats)
        fmt::print(stderr, "entries {} fragments {} read {} ms parse {} ms\n", output->entries.size(),
                   output->mft_fragments, output->mft_io_ms, output->mft_parse_ms);
    return 0;
}
