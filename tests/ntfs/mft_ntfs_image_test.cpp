// The reader on real NTFS images made by mkntfs and filled through ntfs-3g, checked against
// sleuthkit's fls, which reads the same image independently.
#include "ntfs/mft_core.h"
#include "support/fixture_machine.h"
#include "support/ntfs_image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

using namespace tolvaskern;
using namespace tolvaskern::ntfs;
using namespace tolvaskern::test_support;
namespace fs = std::filesystem;

namespace {

// Writes blocks of at most 1 MiB, so a large file needs no buffer of its own size, and trims the
// last write to what is left. With 0 bytes the block is empty, but the loop is not entered and
// opening the stream has already created the file.
void write_file(const fs::path& path, std::size_t bytes)
{
    std::ofstream out(path, std::ios::binary);
    std::string block(std::min<std::size_t>(bytes, 1 << 20), 'x');
    for (std::size_t done = 0; done < bytes; done += block.size())
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
}

// Used by populate(), by the lower bound on the record count and by the expected path of
// bottom.bin, so these three stay in step.
constexpr int kDeepLevels = 60;
//! Why the 8.3 name could not be given, or nothing.
std::optional<std::string> dos_name_missing;

// The tests look up these names and sizes literally, so a change here needs the same change in
// their expectations.
void populate(const fs::path& root)
{
    fs::create_directories(root / "Users" / "u" / "Downloads");
    fs::create_directories(root / u8"数据" / u8"子目录");
    write_file(root / "Users" / "u" / "Downloads" / "movie.mkv", 3 << 20);
    write_file(root / "Users" / "u" / "small.txt", 12);
    write_file(root / u8"数据" / u8"子目录" / u8"报告 2024.docx", 70000);
    write_file(root / "A long file name for short.txt", 5000);
    // An 8.3 name on request; the long name must still win.
    dos_name_missing = set_dos_name(root / "A long file name for short.txt", "ALONGF~1.TXT");
    // Gives the record of small.txt a second name, not a second record: fls lists both paths under
    // one number, while the reader gives one entry.
    fs::create_hard_link(root / "Users" / "u" / "small.txt", root / u8"数据" / "hardlink.txt");
    {
        // One byte at offset 64 MiB - 1 makes the size exactly 67,108,864 bytes without writing
        // the rest, which would fill two thirds of the 96 MiB image.
        std::ofstream sparse(root / "sparse.vhdx", std::ios::binary);
        sparse.seekp((64LL << 20) - 1);
        sparse.put('\0');
    }
    fs::path deep = root / "deep";
    for (int i = 0; i < kDeepLevels; ++i) deep /= "level" + std::to_string(i);
    fs::create_directories(deep);
    write_file(deep / "bottom.bin", 10);
    // Sizes run from 0 to 299 bytes, so many-0 is an empty file. These files also lift the record
    // count over the lower bounds in the tests.
    for (int i = 0; i < 300; ++i) write_file(root / "Users" / "u" / ("many-" + std::to_string(i)), i);
}

struct FlsEntry {
    std::uint64_t inode = 0;
    bool is_dir = false;
};

//! fls -r -p: "r/r 66-128-2:\ta/b/x.txt". Metadata ($...), deleted (*) and stream (:) lines are left out.
std::map<std::string, FlsEntry> fls_listing(const std::string& image)
{
    auto output = run_program({"fls", "-r", "-p", image});
    if (!output) throw std::runtime_error("fls failed");
    std::map<std::string, FlsEntry> listing;
    std::istringstream lines(*output);
    std::string line;
    while (std::getline(lines, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string head = line.substr(0, tab), path = line.substr(tab + 1);
        // The leading "$" also drops what lies below $Extend, since those paths begin with the
        // same name.
        if (head.find('*') != std::string::npos || path.starts_with("$") || path.find(':') != std::string::npos)
            continue;
        const auto space = head.find(' ');
        // stoull stops at the first character that is no digit: from "66-128-2:" it takes 66, the
        // record number. Hard links become separate keys with the same number.
        listing[path] = {std::stoull(head.substr(space + 1)), head[0] == 'd'};
    }
    return listing;
}

std::string as_fls_path(const std::string& windows_path)
{
    std::string out = windows_path.substr(3);
    for (auto& c : out)
        if (c == '\\') c = '/';
    return out;
}

// The populated image is built once and shared by the tests, which therefore must not change it.
// The process id in the folder name keeps concurrent runs apart.
class NtfsImageReading : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // With a tool missing, folder_ stays null. SetUp() then skips each test before its body
        // can reach open_image(), which dereferences folder_.
        if (auto missing = ntfs_tools_missing()) {
            skip_reason_ = *missing;
            return;
        }
        folder_ = new std::string((fs::temp_directory_path() / ("tolvaskern-ntfs-" + std::to_string(::getpid()))).string());
        fs::create_directories(*folder_);
        auto made = make_ntfs_image(*folder_ + "/populated.img", 96ULL << 20, populate);
        if (!made) throw std::runtime_error(made.error());
    }
    static void TearDownTestSuite()
    {
        // Also reached after a skipped suite, where there is no folder to remove.
        if (folder_) fs::remove_all(*folder_);
        delete folder_;
        folder_ = nullptr;
    }
    void SetUp() override
    {
        if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    }
    // The device moves into the volume. A failed open throws, which fails the calling test instead
    // of handing back a volume that cannot be used.
    static NtfsVolume open_image(const std::string& name)
    {
        auto device = std::make_unique<ImageFileVolume>(*folder_ + "/" + name);
        EXPECT_TRUE(device->is_open());
        auto volume = open_ntfs_volume(std::move(device));
        if (!volume) throw std::runtime_error(volume.error());
        return std::move(*volume);
    }

    static inline std::string* folder_ = nullptr;
    static inline std::string skip_reason_;
};

}  // namespace

TEST_F(NtfsImageReading, AgreesWithFlsOnNamesRecordNumbersAndParents)
{
    SKIP_ON_WINDOWS("fls (sleuthkit), this test's oracle, is a Linux program");
    auto volume = open_image("populated.img");
    auto output = read_mft_records(volume, nullptr);
    ASSERT_TRUE(output.has_value()) << output.error();
    std::unordered_set<std::uint64_t> wanted;
    for (const auto& e : output->entries) wanted.insert(e.record_no);
    auto paths = rebuild_mft_paths(output->entries, 'D', wanted);

    auto listing = fls_listing(*folder_ + "/populated.img");
    // Turns the listing round, from number to paths. The record of small.txt has two paths here,
    // and the reader's one name must be among them.
    std::map<std::uint64_t, std::set<std::string>> fls_paths;
    for (const auto& [path, entry] : listing) fls_paths[entry.inode].insert(path);

    std::set<std::uint64_t> ours;
    for (const auto& e : output->entries) {
        if (!paths.contains(e.record_no)) continue;  // metadata children such as $Extend's
        ours.insert(e.record_no);
        const std::string path = as_fls_path(paths.at(e.record_no));
        SCOPED_TRACE(path);
        ASSERT_TRUE(fls_paths.contains(e.record_no));
        EXPECT_TRUE(fls_paths[e.record_no].contains(path));
        EXPECT_EQ(e.is_dir, listing.at(path).is_dir);
        const auto slash = path.rfind('/');
        // A path without a slash lies in the root folder, record 5. For "Users/u/small.txt" the
        // parent must be the number fls gives for "Users/u".
        EXPECT_EQ(e.parent_no, slash == std::string::npos ? 5 : listing.at(path.substr(0, slash)).inode);
    }
    std::set<std::uint64_t> theirs;
    for (const auto& [inode, names] : fls_paths) theirs.insert(inode);
    // The loop shows that what the reader found is known to fls; comparing the sets also shows
    // records the reader missed.
    EXPECT_EQ(ours, theirs);
    EXPECT_GT(ours.size(), 300u + kDeepLevels);
}

TEST_F(NtfsImageReading, SizesNamesAndLinksOfThePopulatedImage)
{
    auto volume = open_image("populated.img");
    auto output = read_mft_records(volume, nullptr);
    ASSERT_TRUE(output.has_value()) << output.error();
    std::map<std::string, MftEntry> by_name;
    // emplace keeps the first entry of a repeated name, so the lookups below rely on populate()
    // using each of these names once.
    for (const auto& e : output->entries) by_name.emplace(e.name, e);
    EXPECT_EQ(by_name.at("movie.mkv").size, 3u << 20);
    EXPECT_EQ(by_name.at("small.txt").size, 12u);  // resident
    EXPECT_EQ(by_name.at("sparse.vhdx").size, 64u << 20);
    EXPECT_EQ(by_name.at("报告 2024.docx").size, 70000u);
    EXPECT_TRUE(by_name.contains("A long file name for short.txt"));
    EXPECT_FALSE(by_name.contains("hardlink.txt"));  // one record, first name kept
    EXPECT_TRUE(by_name.at("Users").is_dir);
    // The file was written during this run, so its time must lie after September 2020; a time left
    // at 0 fails here.
    EXPECT_GT(by_name.at("movie.mkv").modified, 1600000000);

    auto paths = rebuild_mft_paths(output->entries, 'D', {by_name.at("bottom.bin").record_no});
    std::string expected = "D:\\deep";
    for (int i = 0; i < kDeepLevels; ++i) expected += "\\level" + std::to_string(i);
    EXPECT_EQ(paths.at(by_name.at("bottom.bin").record_no), expected + "\\bottom.bin");
}

TEST_F(NtfsImageReading, TheLongNameWinsOverTheDosName)
{
    // Set by populate() while the suite's image was made. Without the short name the checks below
    // would pass and prove nothing.
    if (dos_name_missing) GTEST_SKIP() << *dos_name_missing;
    auto volume = open_image("populated.img");
    auto output = read_mft_records(volume, nullptr);
    ASSERT_TRUE(output.has_value()) << output.error();
    std::set<std::string> names;
    for (const auto& e : output->entries) names.insert(e.name);
    EXPECT_TRUE(names.contains("A long file name for short.txt"));
    EXPECT_FALSE(names.contains("ALONGF~1.TXT"));
}

TEST_F(NtfsImageReading, ClustersAboveSixtyFourKibibytes)
{
    const std::string image = *folder_ + "/large-clusters.img";
    auto made = make_ntfs_image(image, 256ULL << 20, [](const fs::path& root) {
        fs::create_directories(root / "x");
        // 300,000 bytes take three clusters of 131,072, or 393,216 bytes, so a size taken from the
        // allocation would differ from the expected one.
        write_file(root / "x" / "payload.bin", 300000);
    }, {"-c", "131072"});
    ASSERT_TRUE(made.has_value()) << made.error();
    auto volume = open_image("large-clusters.img");
    EXPECT_EQ(volume.cluster_size, 131072u);
    auto output = read_mft_records(volume, nullptr);
    ASSERT_TRUE(output.has_value()) << output.error();
    const auto found = std::find_if(output->entries.begin(), output->entries.end(),
                                    [](const MftEntry& e) { return e.name == "payload.bin"; });
    ASSERT_NE(found, output->entries.end());
    EXPECT_EQ(found->size, 300000u);
    EXPECT_EQ(rebuild_mft_paths(output->entries, 'E', {found->record_no}).at(found->record_no), "E:\\x\\payload.bin");
}

TEST_F(NtfsImageReading, DebugListerAgreesWithFls)
{
    SKIP_ON_WINDOWS("fls (sleuthkit), this test's oracle, and the mft_list tool are built for Linux only");
    auto lister = run_program({std::string(TOLVASKERN_BUILD_DIR) + "/tools/mft_list/mft_list", "--letter", "D",
                               *folder_ + "/populated.img"});
    ASSERT_TRUE(lister.has_value());
    auto listing = fls_listing(*folder_ + "/populated.img");
    std::istringstream lines(*lister);
    std::string line;
    std::size_t with_path = 0;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        // getline yields no field for an empty last column, so such a row is one field short. The
        // count must be tested before fields[5] is touched.
        if (fields.size() < 6 || fields[5].empty()) continue;  // no path: under a metadata folder
        SCOPED_TRACE(line);
        ++with_path;
        const auto path = as_fls_path(fields[5]);
        ASSERT_TRUE(listing.contains(path));
        EXPECT_EQ(std::to_string(listing.at(path).inode), fields[0]);
        EXPECT_EQ(listing.at(path).is_dir ? "d" : "f", fields[3]);
    }
    // A lister that printed nothing would give the loop no row to check and pass without this
    // bound.
    EXPECT_GT(with_path, 300u);
}
