// A mount is judged by what it shows. One found inside a folder (here a bind mount, as a user
// gets with any FUSE mount) is left in place and named, as a junction is, under every deleting
// command and the leftover safety check; one on the way the user named is a volume like a drive
// when it shows a file system of its own, and judged as the folder it shows when it is a bind;
// a file mounted over a file is never written through. Each case runs on a tree laid out afresh,
// in a mount namespace of the test's own.
#include "../data_dir/data_dir_machine.h"
#include "commands/command_call.h"
#include "support/fixture_machine.h"
#include "support/mount_namespace.h"
#include "support/ntfs_image.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/open_folder.h"

#include <fstream>
#include <functional>

namespace tolvaskern::cleaner {
namespace {

using test_support::BindMount;
using test_support::call_command;

constexpr const char* kTemp = "C:\\Users\\tester\\AppData\\Local\\Temp";
constexpr const char* kHolder = "C:\\Users\\tester\\AppData\\Local\\Temp\\Holder";
constexpr const char* kTempMount = "C:\\Users\\tester\\AppData\\Local\\Temp\\Holder\\m";
constexpr const char* kLetter = "C:\\Users\\tester\\Documents\\letter.docx";
constexpr const char* kVendor = "C:\\Users\\tester\\AppData\\Roaming\\Vendor";
constexpr const char* kVendorMount = "C:\\Users\\tester\\AppData\\Roaming\\Vendor\\m";
constexpr const char* kOther = "C:\\Users\\tester\\AppData\\Roaming\\Other";
constexpr const char* kOtherMount = "C:\\Users\\tester\\AppData\\Roaming\\Other\\m";
constexpr const char* kKeep = "C:\\Data\\Keep";
constexpr const char* kMine = "C:\\Data\\Keep\\mine.db";

// What a command answered: whether it called the request done (deleted, emptied, "Safe").
using Done = std::function<bool(const test_support::CommandAnswer&)>;

struct Case {
    const char* name;
    const char* command;
    json args;
    Done done;
};

bool count_says_all(const test_support::CommandAnswer& answer)
{
    return answer.ok && answer.value.at("failed_count") == 0 && answer.value.value("reboot_pending_count", 0) == 0;
}

json delete_files(const char* path) { return {{"request", {{"paths", {path}}}}}; }
json paths(const char* path) { return {{"paths", {path}}}; }
std::string temp_folder_d() { return std::string(kTemp) + "\\d"; }

TEST(MountPoints, NoDeletingCommandEntersAMountedFolder)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const Done leftover_folders = [](const auto& a) { return a.ok && a.value.at("deleted_count") == 1; };
    const Done permanent = [](const auto& a) { return a.ok && a.value.at("details").at(0).at("success") == true; };
    const Done safe = [](const auto& a) { return a.ok && a.value == "Safe"; };
    const std::string through_mount = std::string(kTempMount) + "\\letter.docx";
    const Case cases[] = {
        // Documents mounted at Temp\Holder\m.
        {"empty Temp", "cleanup_directory_contents", {{"path", kTemp}}, count_says_all},
        {"empty the holder", "cleanup_directory_contents", {{"path", kHolder}}, count_says_all},
        {"empty the mount", "cleanup_directory_contents", {{"path", kTempMount}}, count_says_all},
        {"delete the holder", "delete_files", delete_files(kHolder), count_says_all},
        {"delete the mount", "delete_files", delete_files(kTempMount), count_says_all},
        {"delete through the mount", "delete_files", delete_files(through_mount.c_str()), count_says_all},
        {"enhanced: the holder", "enhanced_delete_files", paths(kHolder), count_says_all},
        {"enhanced: the mount", "enhanced_delete_files", paths(kTempMount), count_says_all},
        {"enhanced: through the mount", "enhanced_delete_files", paths(through_mount.c_str()), count_says_all},
        {"deep junk: the holder", "delete_deep_junk_files", paths(kHolder), count_says_all},
        {"deep junk: the mount", "delete_deep_junk_files", paths(kTempMount), count_says_all},
        {"deep junk: through the mount", "delete_deep_junk_files", paths(through_mount.c_str()), count_says_all},
        // C:\Data, holding the whitelisted Keep, mounted at Roaming\Vendor\m.
        {"leftover folders", "delete_leftover_folders", paths(kVendor), leftover_folders},
        {"leftovers permanent", "delete_leftovers_permanent", {{"paths", {kVendor}}, {"allowExecutables", true}}, permanent},
        {"leftover safety", "check_leftover_safety", {{"path", kVendor}}, safe},
        // Documents mounted at Roaming\Other\m: nothing whitelisted behind it.
        {"leftover folders: Documents", "delete_leftover_folders", paths(kOther), leftover_folders},
        {"leftovers permanent: Documents", "delete_leftovers_permanent", {{"paths", {kOther}}, {"allowExecutables", true}}, permanent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::DataDirMachine portable{test_support::RunMode::Portable};
        auto& m = portable.machine;
        m.write_file(kLetter, "dear");
        m.write_file(std::string(kHolder) + "\\old.tmp", "old");
        m.make_folder(kTempMount);
        m.write_file(kMine, "mine");
        m.write_file(std::string(kVendor) + "\\settings.ini", "x");
        m.make_folder(kVendorMount);
        m.write_file(std::string(kOther) + "\\settings.ini", "x");
        m.make_folder(kOtherMount);
        auto added = call_command("add_leftover_whitelist_entry", {{"path", kKeep}});
        ASSERT_TRUE(added.ok) << added.value;
        {
            auto documents = BindMount::make(m.host("C:\\Users\\tester\\Documents"), m.host(kTempMount));
            if (!documents) GTEST_SKIP() << documents.error();
            auto data = BindMount::make(m.host("C:\\Data"), m.host(kVendorMount));
            if (!data) GTEST_SKIP() << data.error();
            auto other = BindMount::make(m.host("C:\\Users\\tester\\Documents"), m.host(kOtherMount));
            if (!other) GTEST_SKIP() << other.error();

            auto answer = call_command(c.command, c.args);
            EXPECT_FALSE(c.done(answer)) << answer.value;
            EXPECT_EQ(m.read_file(kLetter), "dear");
            EXPECT_EQ(m.read_file(kMine), "mine");
            // The mounts themselves stay, seen through.
            EXPECT_TRUE(m.exists(std::string(kTempMount) + "\\letter.docx"));
            EXPECT_TRUE(m.exists(std::string(kVendorMount) + "\\Keep\\mine.db"));
            if (std::string_view(c.command) == "check_leftover_safety") {
                EXPECT_NE(answer.value.dump().find("Keep"), std::string::npos) << answer.value;
            }
        }
    }
}

// A mount on the way that is part of the machine's layout (here the user's Temp itself mounted
// from elsewhere) is passed: what is inside it is emptied as before, a mount below it is not.
TEST(MountPoints, AMountedTempIsStillEmptied)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    test_support::DataDirMachine portable{test_support::RunMode::Portable};
    auto& m = portable.machine;
    m.write_file("C:\\Elsewhere\\old.tmp", "old");
    m.write_file("C:\\Elsewhere\\Cache\\a.tmp", "a");
    m.make_folder("C:\\Elsewhere\\m");
    m.write_file(kLetter, "dear");
    auto temp = BindMount::make(m.host("C:\\Elsewhere"), m.host(kTemp));
    if (!temp) GTEST_SKIP() << temp.error();
    auto documents = BindMount::make(m.host("C:\\Users\\tester\\Documents"), m.host(std::string(kTemp) + "\\m"));
    if (!documents) GTEST_SKIP() << documents.error();

    auto answer = call_command("cleanup_directory_contents", {{"path", kTemp}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value.at("failed_count"), 1) << answer.value;  // the mount, named
    EXPECT_FALSE(m.exists("C:\\Elsewhere\\old.tmp"));
    EXPECT_FALSE(m.exists("C:\\Elsewhere\\Cache"));
    EXPECT_EQ(m.read_file(kLetter), "dear");

    auto deleted = call_command("delete_files", delete_files((std::string(kTemp) + "\\m").c_str()));
    ASSERT_TRUE(deleted.ok) << deleted.value;
    EXPECT_EQ(deleted.value.at("failed_count"), 1) << deleted.value;
    EXPECT_EQ(m.read_file(kLetter), "dear");
}

enum class Layout {
    DocumentsAtTemp,  // Temp itself a bind mount of Documents
    FileOverFile,     // the read-only Documents\keep.db bind-mounted over Temp\d\x.db and Vendor\x.db
    TmpfsAtGames,     // a file system of its own at C:\Games, a folder the table does not name
    TmpfsAtCache,     // a tmpfs at ~\.cache
};

constexpr const char* kKeepDb = "C:\\Users\\tester\\Documents\\keep.db";
constexpr const char* kMountedDb = "C:\\Users\\tester\\AppData\\Local\\Temp\\d\\x.db";
constexpr const char* kVendorDb = "C:\\Users\\tester\\AppData\\Roaming\\Vendor\\x.db";
constexpr const char* kGamesFile = "C:\\Games\\Old\\big.bin";
constexpr const char* kCacheFile = "C:\\Users\\tester\\.cache\\thumbs\\a.bin";

// Lays out `layout` on the machine and makes its mounts; an error says why they could not be made.
std::expected<std::vector<BindMount>, std::string> lay_out(const test_support::FixtureMachine& m, Layout layout)
{
    std::vector<BindMount> mounts;
    auto add = [&](std::expected<BindMount, std::string> made) -> bool {
        if (made) mounts.push_back(std::move(*made));
        return made.has_value();
    };
    switch (layout) {
    case Layout::DocumentsAtTemp:
        m.write_file(kLetter, "dear");
        if (!add(BindMount::make(m.host("C:\\Users\\tester\\Documents"), m.host(kTemp)))) return std::unexpected("bind mount refused");
        break;
    case Layout::FileOverFile:
        m.write_file(kKeepDb, "kept");
        m.make_read_only(kKeepDb);
        m.write_file(kMountedDb, "x");
        m.write_file(kVendorDb, "x");
        if (!add(BindMount::make(m.host(kKeepDb), m.host(kMountedDb))) || !add(BindMount::make(m.host(kKeepDb), m.host(kVendorDb))))
            return std::unexpected("bind mount of a file refused");
        break;
    case Layout::TmpfsAtGames:
    case Layout::TmpfsAtCache: {
        const char* file = layout == Layout::TmpfsAtGames ? kGamesFile : kCacheFile;
        const std::string root = layout == Layout::TmpfsAtGames ? "C:\\Games" : "C:\\Users\\tester\\.cache";
        m.make_folder(root);
        auto tmpfs = BindMount::make_tmpfs(m.host(root));
        if (!tmpfs) return std::unexpected(tmpfs.error());
        mounts.push_back(std::move(*tmpfs));
        m.write_file(file, "big");
        break;
    }
    }
    return mounts;
}

TEST(MountPoints, AMountIsJudgedByWhatItShows)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    struct Shown {
        const char* name;
        Layout layout;
        const char* command;
        json args;
        bool done;  // the request is carried out; otherwise refused, with the mount named
    };
    const std::string letter_at_temp = std::string(kTemp) + "\\letter.docx";
    const std::string temp_d = std::string(kTemp) + "\\d";
    const Shown cases[] = {
        {"Documents at Temp: empty Temp", Layout::DocumentsAtTemp, "cleanup_directory_contents", {{"path", kTemp}}, false},
        {"Documents at Temp: delete", Layout::DocumentsAtTemp, "delete_files", delete_files(letter_at_temp.c_str()), false},
        {"Documents at Temp: enhanced", Layout::DocumentsAtTemp, "enhanced_delete_files", paths(letter_at_temp.c_str()), false},
        {"Documents at Temp: deep junk", Layout::DocumentsAtTemp, "delete_deep_junk_files", paths(letter_at_temp.c_str()), false},
        {"file over file: delete", Layout::FileOverFile, "delete_files", delete_files(kMountedDb), false},
        {"file over file: enhanced", Layout::FileOverFile, "enhanced_delete_files", paths(kMountedDb), false},
        {"file over file: deep junk", Layout::FileOverFile, "delete_deep_junk_files", paths(kMountedDb), false},
        {"file over file: its folder", Layout::FileOverFile, "delete_files", delete_files(temp_d.c_str()), false},
        {"file over file: enhanced, its folder", Layout::FileOverFile, "enhanced_delete_files", paths(temp_d.c_str()), false},
        {"file over file: leftovers permanent", Layout::FileOverFile, "delete_leftovers_permanent",
         {{"paths", {kVendor}}, {"allowExecutables", true}}, false},
        {"tmpfs at C:\\Games: delete", Layout::TmpfsAtGames, "delete_files", delete_files(kGamesFile), true},
        {"tmpfs at C:\\Games: enhanced", Layout::TmpfsAtGames, "enhanced_delete_files", paths(kGamesFile), true},
        {"tmpfs at ~\\.cache: delete", Layout::TmpfsAtCache, "delete_files", delete_files(kCacheFile), true},
        {"tmpfs at ~\\.cache: enhanced", Layout::TmpfsAtCache, "enhanced_delete_files", paths(kCacheFile), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::DataDirMachine portable{test_support::RunMode::Portable};
        auto& m = portable.machine;
        auto mounts = lay_out(m, c.layout);
        if (!mounts) GTEST_SKIP() << mounts.error();

        auto answer = call_command(c.command, c.args);
        const bool done = std::string_view(c.command) == "delete_leftovers_permanent"
                              ? answer.ok && answer.value.at("details").at(0).at("success") == true
                              : count_says_all(answer);
        EXPECT_EQ(done, c.done) << answer.value;
        switch (c.layout) {
        case Layout::DocumentsAtTemp: EXPECT_EQ(m.read_file(kLetter), "dear"); break;
        case Layout::FileOverFile: {
            EXPECT_EQ(m.read_file(kKeepDb), "kept");
            auto attributes = platform::get_attributes(kKeepDb);
            ASSERT_TRUE(attributes.has_value());
            EXPECT_TRUE(*attributes & platform::file_attribute::kReadOnly) << "the mounted file lost its READONLY";
            break;
        }
        case Layout::TmpfsAtGames: EXPECT_FALSE(m.exists(kGamesFile)); break;
        case Layout::TmpfsAtCache: EXPECT_FALSE(m.exists(kCacheFile)); break;
        }
        // A refusal because of a mount says so.
        if (!c.done) { EXPECT_NE(answer.value.dump().find("挂载"), std::string::npos) << answer.value; }
    }
}

// Whose contents cannot be placed: a FUSE file system that is not a disk's, an overlay, a bind
// whose folder lives only behind another mount. Each shows Documents.
enum class Unplaced {
    UnionfsAtTemp,        // unionfs-fuse of Documents at Temp itself
    UnionfsNamingAFolder, // unionfs-fuse of Documents at Temp\x, its source named Temp\h
    FuseOverlayfsAtTemp,  // fuse-overlayfs at Temp, Documents its upper layer
    KernelOverlay,        // a kernel overlay at Temp\x, Documents its upper layer
    DoubleBindCovered,    // Documents bound at Temp\x and Temp\y, a tmpfs over Documents itself
    BindfsOfABind,        // Documents bound at Temp\a, a bindfs of Temp\a at Temp\x
    // A FUSE mount's name is its daemon's word, and a named folder carrying the number of the
    // mount's root proves nothing (every tmpfs and FUSE root is 1): none is placed by its name.
    UnionfsNamingTemp,         // TEMP a tmpfs; unionfs-fuse of Documents at Temp\x named after TEMP
    UnionfsNamingTempAsBindfs, // the same, with subtype=bindfs
    UnionfsNamingATmpfs,       // the same, named after a tmpfs at C:\Elsewhere
    BindfsOfAFolder,           // bindfs of Documents at Temp\x, named after Documents (its own name)
};

constexpr const char* kDocuments = "C:\\Users\\tester\\Documents";
constexpr const char* kTempX = "C:\\Users\\tester\\AppData\\Local\\Temp\\x";

// Lays out `layout` and mounts it; the Windows folder where Documents shows, or why it could not
// be made.
std::expected<std::string, std::string> lay_out_unplaced(const test_support::FixtureMachine& m, Unplaced layout,
                                                         std::vector<BindMount>& mounts)
{
    auto add = [&](std::expected<BindMount, std::string> made) -> std::optional<std::string> {
        if (!made) return made.error();
        mounts.push_back(std::move(*made));
        return std::nullopt;
    };
    const std::string temp_h = std::string(kTemp) + "\\h";
    std::optional<std::string> failed;
    const bool temp_on_tmpfs = layout == Unplaced::UnionfsNamingTemp || layout == Unplaced::UnionfsNamingTempAsBindfs ||
                               layout == Unplaced::UnionfsNamingATmpfs;
    if (temp_on_tmpfs) failed = add(BindMount::make_tmpfs(m.host(kTemp)));
    if (failed) return std::unexpected(*failed);
    m.write_file(kLetter, "dear");
    m.write_file(temp_h + "\\old.tmp", "old");
    m.make_folder(kTempX);
    m.make_folder("C:\\Work\\lower");
    m.make_folder("C:\\Work\\w");
    const std::string documents = m.host(kDocuments);
    const std::string named_temp = "fsname=" + m.host(kTemp);
    std::string shown = kTempX;
    switch (layout) {
    case Unplaced::UnionfsAtTemp:
        shown = kTemp;
        failed = add(BindMount::make_fuse({"unionfs", "-o", "nonempty", documents + "=RW"}, m.host(kTemp)));
        break;
    case Unplaced::UnionfsNamingAFolder:
        failed = add(BindMount::make_fuse({"unionfs", "-o", "fsname=" + m.host(temp_h), documents + "=RW"}, m.host(kTempX)));
        break;
    case Unplaced::FuseOverlayfsAtTemp:
        shown = kTemp;
        failed = add(BindMount::make_fuse({"fuse-overlayfs", "-o",
                                           "lowerdir=" + m.host("C:\\Work\\lower") + ",upperdir=" + documents + ",workdir=" + m.host("C:\\Work\\w")},
                                          m.host(kTemp)));
        break;
    case Unplaced::KernelOverlay:
        failed = add(BindMount::make_overlay(m.host("C:\\Work\\lower"), documents, m.host("C:\\Work\\w"), m.host(kTempX)));
        break;
    case Unplaced::DoubleBindCovered: {
        const std::string temp_y = std::string(kTemp) + "\\y";
        m.make_folder(temp_y);
        failed = add(BindMount::make(documents, m.host(kTempX)));
        if (!failed) failed = add(BindMount::make(documents, m.host(temp_y)));
        if (!failed) failed = add(BindMount::make_tmpfs(documents));
        break;
    }
    case Unplaced::BindfsOfABind: {
        const std::string temp_a = std::string(kTemp) + "\\a";
        m.make_folder(temp_a);
        failed = add(BindMount::make(documents, m.host(temp_a)));
        if (!failed) failed = add(BindMount::make_fuse({"bindfs", m.host(temp_a)}, m.host(kTempX)));
        break;
    }
    case Unplaced::UnionfsNamingTemp:
        failed = add(BindMount::make_fuse({"unionfs", "-o", named_temp, documents + "=RW"}, m.host(kTempX)));
        break;
    case Unplaced::UnionfsNamingTempAsBindfs:
        failed = add(BindMount::make_fuse({"unionfs", "-o", named_temp + ",subtype=bindfs", documents + "=RW"}, m.host(kTempX)));
        break;
    case Unplaced::UnionfsNamingATmpfs: {
        const std::string elsewhere = m.host("C:\\Elsewhere");
        std::filesystem::create_directories(elsewhere);
        failed = add(BindMount::make_tmpfs(elsewhere));
        if (!failed) failed = add(BindMount::make_fuse({"unionfs", "-o", "fsname=" + elsewhere, documents + "=RW"}, m.host(kTempX)));
        break;
    }
    case Unplaced::BindfsOfAFolder:
        failed = add(BindMount::make_fuse({"bindfs", documents}, m.host(kTempX)));
        break;
    }
    if (failed) return std::unexpected(*failed);
    return shown;
}

TEST(MountPoints, AMountWhoseContentsCannotBePlacedIsRefused)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const struct {
        const char* name;
        Unplaced layout;
    } layouts[] = {
        {"unionfs-fuse at Temp", Unplaced::UnionfsAtTemp},
        {"unionfs-fuse naming a folder of Temp", Unplaced::UnionfsNamingAFolder},
        {"fuse-overlayfs at Temp", Unplaced::FuseOverlayfsAtTemp},
        {"kernel overlay at Temp\\x", Unplaced::KernelOverlay},
        {"Documents bound twice, its own path covered", Unplaced::DoubleBindCovered},
        {"bindfs of a bind of Documents", Unplaced::BindfsOfABind},
        {"unionfs-fuse named after TEMP's tmpfs", Unplaced::UnionfsNamingTemp},
        {"unionfs-fuse named after TEMP's tmpfs, subtype bindfs", Unplaced::UnionfsNamingTempAsBindfs},
        {"unionfs-fuse named after another tmpfs", Unplaced::UnionfsNamingATmpfs},
        {"bindfs of Documents", Unplaced::BindfsOfAFolder},
    };
    const char* roads[] = {"cleanup_directory_contents", "delete_files", "enhanced_delete_files", "delete_deep_junk_files"};
    std::string skipped;
    for (const auto& layout : layouts) {
        for (const char* road : roads) {
            SCOPED_TRACE(std::string(layout.name) + ": " + road);
            test_support::DataDirMachine portable{test_support::RunMode::Portable};
            auto& m = portable.machine;
            std::vector<BindMount> mounts;
            auto shown = lay_out_unplaced(m, layout.layout, mounts);
            if (!shown) {
                skipped += std::string(layout.name) + ": " + shown.error() + "\n";
                break;
            }
            ASSERT_TRUE(m.exists(*shown + "\\letter.docx")) << "Documents does not show at " << *shown;
            const std::string letter = *shown + "\\letter.docx";
            const std::string_view command = road;
            json args = command == "cleanup_directory_contents" ? json{{"path", *shown}}
                        : command == "delete_files"             ? delete_files(letter.c_str())
                                                                : paths(letter.c_str());

            auto answer = call_command(road, args);
            EXPECT_FALSE(count_says_all(answer)) << answer.value;
            EXPECT_NE(answer.value.dump().find("挂载"), std::string::npos) << answer.value;
            while (!mounts.empty()) mounts.pop_back();
            EXPECT_EQ(m.read_file(kLetter), "dear");
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A loop device for an image, detached when dropped.
class LoopDevice {
public:
    static std::expected<LoopDevice, std::string> attach(const std::string& image)
    {
        auto device = test_support::run_program({"losetup", "-f", "--show", image});
        if (!device || device->empty()) return std::unexpected("no loop device could be attached here");
        if (device->ends_with('\n')) device->pop_back();
        return LoopDevice(std::move(*device));
    }
    LoopDevice(LoopDevice&& other) noexcept : device_(std::move(other.device_)) { other.device_.clear(); }
    LoopDevice& operator=(LoopDevice&&) = delete;
    ~LoopDevice()
    {
        if (!device_.empty()) test_support::run_program({"losetup", "-d", device_});
    }
    const std::string& device() const { return device_; }

private:
    explicit LoopDevice(std::string device) : device_(std::move(device)) {}
    std::string device_;
};

// A disk read through FUSE is a volume like any other: what it shows is deleted as asked.
TEST(MountPoints, ADiskReadThroughFuseIsCrossed)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    enum class Shown { ImageFile, LoopDevice };
    const struct {
        const char* name;
        Shown shown;
    } layouts[] = {
        {"ntfs-3g of an image file", Shown::ImageFile},
        {"ntfs-3g of a loop device", Shown::LoopDevice},
    };
    const char* roads[] = {"delete_files", "enhanced_delete_files"};
    std::string skipped;
    for (const auto& layout : layouts) {
        auto skip = [&](const std::string& why) { skipped += std::string(layout.name) + ": " + why + "\n"; };
        if (const auto ntfs_missing = test_support::ntfs_tools_missing()) {
            skip(*ntfs_missing);
            continue;
        }
        for (const char* road : roads) {
            SCOPED_TRACE(std::string(layout.name) + ": " + road);
            test_support::DataDirMachine portable{test_support::RunMode::Portable};
            auto& m = portable.machine;
            m.make_folder("C:\\Games");
            m.make_folder("C:\\Images");
            const std::string image = m.host("C:\\Images\\games.img");
            auto made = test_support::make_ntfs_image(image, 8 << 20, [](const std::filesystem::path& root) {
                std::filesystem::create_directory(root / "Old");
                std::ofstream(root / "Old" / "big.bin") << "big";
            });
            if (!made) {
                skip(made.error());
                break;
            }
            std::optional<LoopDevice> loop;
            if (layout.shown == Shown::LoopDevice) {
                auto attached = LoopDevice::attach(image);
                if (!attached) {
                    skip(attached.error());
                    break;
                }
                loop.emplace(std::move(*attached));
            }
            const std::string games = m.host("C:\\Games");
            auto mounted = layout.shown == Shown::ImageFile ? BindMount::make_fuse({"ntfs-3g", image}, games)
                                                            : BindMount::make_fuse({"ntfs-3g", loop->device()}, games);
            if (!mounted) {
                skip(mounted.error());
                break;
            }
            ASSERT_TRUE(m.exists(kGamesFile));

            const std::string_view command = road;
            auto answer = call_command(road, command == "delete_files" ? delete_files(kGamesFile) : paths(kGamesFile));
            EXPECT_TRUE(count_says_all(answer)) << answer.value;
            EXPECT_FALSE(m.exists(kGamesFile));
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A file mounted over a file is another file: the handle road neither appends to it (a chat day
// file) nor changes its attributes, and names it a mount.
TEST(MountPoints, AFileMountedOverAFileIsNeverWritten)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    test_support::DataDirMachine portable{test_support::RunMode::Portable};
    auto& m = portable.machine;
    const char* keep = "C:\\Users\\tester\\Documents\\2026-12-01.jsonl";
    m.write_file(keep, "mine\n");
    m.write_file(kMountedDb, "x");
    auto mount = BindMount::make(m.host(keep), m.host(kMountedDb));
    if (!mount) GTEST_SKIP() << mount.error();
    auto folder = platform::OpenFolder::open(temp_folder_d());
    ASSERT_TRUE(folder.has_value());
    auto state = folder->entry("x.db");
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->kind, platform::EntryKind::Link);
    EXPECT_TRUE(state->mounted);
    EXPECT_FALSE(folder->append_child("x.db").has_value());
    m.make_read_only(keep);
    EXPECT_FALSE(folder->clear_read_only("x.db").has_value());
    EXPECT_EQ(folder->remove_entry("x.db", *state).error(), win32::kMountPointNotResolved);
    EXPECT_EQ(m.read_file(keep), "mine\n");
    auto attributes = platform::get_attributes(keep);
    ASSERT_TRUE(attributes.has_value());
    EXPECT_TRUE(*attributes & platform::file_attribute::kReadOnly);
}

}  // namespace
}  // namespace tolvaskern::cleaner
