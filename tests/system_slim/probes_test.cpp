/*
 * Checks the size, paging-line and string-list helpers, then the hibernation, page file and search
 * index probes of system_slim. The helper tests feed literals straight in. The ProbeTest cases
 * first lay out files, registry values, drives, variables or service states on the simulated
 * machine, then run a probe and compare the item it returns. Files and registry values from one
 * step are still there in the next, so the order of steps within a test matters.
 */
#include "slim_fixture.h"
#include "system_slim/probes.h"

using namespace tolvaskern;
using namespace tolvaskern::system_slim;
using namespace tolvaskern::test_support;

namespace {

//! A REG_MULTI_SZ hex line for PagingFiles holding these strings.
std::string paging_files(const std::vector<std::string>& strings)
{
    std::string hex;
    // The empty check leaves the first byte without a comma, so the bytes 43 00 come out as 43,00.
    for (auto byte : platform::encode_multi_sz(strings)) hex += fmt::format("{}{:02x}", hex.empty() ? "" : ",", byte);
    return "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Session Manager\\Memory Management]\r\n"
           "\"PagingFiles\"=hex(7):" + hex + "\r\n";
}

// Sets the length without writing the bytes, so the multi-gigabyte sizes below take almost no disk
// space where the host file system supports holes.
void sparse_file(const FixtureMachine& m, const std::string& windows_path, std::uint64_t size)
{
    // resize_file fails on a missing file, hence the empty write first, which also yields the host
    // path that std::filesystem needs.
    const auto host = m.write_file(windows_path, "");
    std::filesystem::resize_file(host, size);
}

}  // namespace

TEST(SlimSizeText, UsesKilobytesBelowOneMebibyteThenOneOrTwoDecimals)
{
    struct Case { std::uint64_t bytes; const char* text; };
    // The unit is chosen from the byte count before rounding: one byte below 1 GiB stays in MB and
    // rounds up to 1024.0. Kilobytes are cut off instead, so 1'048'575 bytes, almost 1024 KB, give
    // 1023 KB.
    const Case cases[] = {{0, "0 KB"}, {1023, "0 KB"}, {1'048'575, "1023 KB"}, {1'048'576, "1.0 MB"},
                          {1'073'741'823, "1024.0 MB"}, {1'073'741'824, "1.00 GB"}, {3'435'973'837, "3.20 GB"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(slim_size_text(c.bytes), c.text);
    }
}

TEST(ParsePagingFileLine, ReadsPathAndMegabytesAndSkipsWhatIsNoPath)
{
    struct Case { const char* line; std::optional<PagingFileEntry> entry; };
    // Sizes are megabytes, shifted by 20 into bytes. A field that is no number counts as 0 and
    // keeps its place: after x12 the 9 is not taken as the maximum. The twenty-digit number
    // exceeds 64 bits and also gives 0, while the 1 after it is still read. A path needs a drive,
    // a colon and a backslash, with ? accepted as the drive.
    const Case cases[] = {
        {"C:\\pagefile.sys 4096 8192", PagingFileEntry{"C:\\pagefile.sys", 4096ull << 20, 8192ull << 20}},
        {"?:\\pagefile.sys", PagingFileEntry{"?:\\pagefile.sys", 0, 0}},
        {"D:\\pagefile.sys, 2048, 4096", PagingFileEntry{"D:\\pagefile.sys", 2048ull << 20, 4096ull << 20}},
        {"  C:\\pagefile.sys\t+16  x12  9", PagingFileEntry{"C:\\pagefile.sys", 16ull << 20, 0}},
        {"pagefile.sys 2048 2048", std::nullopt},
        {"C: 1 2", std::nullopt},
        {"C:/pagefile.sys 1 2", std::nullopt},
        {"   ", std::nullopt},
        {"C:\\p.sys 99999999999999999999 1", PagingFileEntry{"C:\\p.sys", 0, 1ull << 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parse_paging_file_line(c.line), c.entry);
    }
}

TEST(PagingFileStrings, StopsAtTheEmptyStringAndKeepsAnUnterminatedLastOne)
{
    // The size goes along with the pointer because the encoded bytes contain NULs, where a plain C
    // string would end.
    auto bytes = platform::encode_multi_sz({"A", "B"});
    EXPECT_EQ(paging_file_strings({reinterpret_cast<const char*>(bytes.data()), bytes.size()}),
              (std::vector<std::string>{"A", "B"}));
    // The explicit length keeps the NULs inside the literal. Read as little-endian pairs the bytes
    // are 0041 0000 0000 0042, so B lies beyond the end of the list.
    const std::string unterminated("A\0\0\0\0\0B\0", 8);  // "A", then the list ends at the empty string
    EXPECT_EQ(paging_file_strings(unterminated), std::vector<std::string>{"A"});
    const std::string tail("X\0Y\0\x01", 5);  // odd byte dropped, no terminator
    EXPECT_EQ(paging_file_strings(tail), std::vector<std::string>{"XY"});
    // A high surrogate without its partner becomes U+FFFD and the A after it survives. The literal
    // is split because \xD8 would otherwise take the A as a further hex digit.
    const std::string surrogate("\x00\xD8" "A\0", 4);
    EXPECT_EQ(paging_file_strings(surrogate), std::vector<std::string>{"\uFFFDA"});
}

using ProbeTest = SlimTest;

TEST_F(ProbeTest, HibernationReadsTheRegistryValueElseTheFile)
{
    // No value: the file decides.
    EXPECT_FALSE(probe_hibernation_item().enabled);
    sparse_file(m, "C:\\hiberfil.sys", 6ull << 30);
    auto item = probe_hibernation_item();
    EXPECT_TRUE(item.enabled);
    EXPECT_EQ(item.size, 6ull << 30);
    EXPECT_EQ(item.action_text, "关闭休眠");

    // Off with the file still there: its size shows but does not count.
    registry("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Power]\r\n\"HibernateEnabled\"=dword:00000002\r\n");
    // The registry value wins over the file, and 2 reads as off although it is not zero.
    item = probe_hibernation_item();
    EXPECT_FALSE(item.enabled);
    EXPECT_EQ(item.size, 6ull << 30);
    EXPECT_EQ(item.status_text, "当前已关闭休眠，hiberfil.sys 不再占用系统盘空间");
    EXPECT_EQ(item.action_text, "开启休眠");
    EXPECT_TRUE(item.actionable);

    registry("[HKEY_LOCAL_MACHINE\\system\\currentcontrolset\\control\\power]\r\n\"HibernateEnabled\"=dword:00000001\r\n");
    // With the file gone, only the registry value can make the item enabled.
    std::filesystem::remove(m.host("C:\\hiberfil.sys"));
    EXPECT_TRUE(probe_hibernation_item().enabled);
}

TEST_F(ProbeTest, HibernationFileFollowsSystemDrive)
{
    EXPECT_EQ(hiberfil_path(), "C:\\hiberfil.sys");
    // Without the variable the path falls back to drive C.
    m.unset_env("SYSTEMDRIVE").install();
    EXPECT_EQ(hiberfil_path(), "C:\\hiberfil.sys");
    m.env("SystemDrive", "D:").install();
    EXPECT_EQ(hiberfil_path(), "D:\\hiberfil.sys");
}

TEST_F(ProbeTest, PageFileOnCWithSystemManagedSizeShowsTheFileLength)
{
    sparse_file(m, "C:\\pagefile.sys", 3ull << 30);
    // Sizes of 0 0 leave the size to Windows, so the 3 GiB can only come from the file. The
    // lower-case drive letter still counts as C.
    registry(paging_files({"c:\\pagefile.sys 0 0"}));
    auto item = probe_pagefile_item();
    EXPECT_TRUE(item.enabled);
    EXPECT_TRUE(item.actionable);
    EXPECT_EQ(item.size, 3ull << 30);
    EXPECT_EQ(item.description, "当前分页文件: c:\\pagefile.sys (3.00 GB)。建议将虚拟内存迁移到非系统盘以释放 C 盘空间");
    EXPECT_EQ(item.status_text, "检测到 C 盘分页文件，可按需迁移到其他磁盘");
    EXPECT_EQ(item.action_text, "打开系统设置");
}

TEST_F(ProbeTest, PageFileDescriptionsForOtherDrivesSeveralDrivesAndNone)
{
    struct Case {
        std::vector<std::string> strings;
        const char* description;
        const char* status;
        std::uint64_t size;
        bool enabled;
    };
    m.drive('E').install();
    // C and D get lengths unlike their configured sizes, and E gets no file. This shows which
    // source is used: C reports 5 MiB despite its 4096 MB setting, E falls back to its 2048 MB.
    sparse_file(m, "C:\\pagefile.sys", 5ull << 20);
    sparse_file(m, "D:\\pagefile.sys", 7ull << 20);
    // With a page file on C, the size is that of C alone, 5 MiB, though D is listed too. Otherwise
    // the entries add up, as in 7 MiB + 2 GiB. A list whose only line does not parse ends like an
    // empty one.
    const Case cases[] = {
        {{"?:\\pagefile.sys"}, "分页文件分布在一个磁盘：?:\\pagefile.sys (0 KB)。", "C 盘未检测到分页文件，无需迁移", 0, false},
        {{"C:\\pagefile.sys 4096 8192", "D:\\pagefile.sys 2048 2048"},
         "分页文件分布在多个磁盘：C:\\pagefile.sys (5.0 MB)、D:\\pagefile.sys (7.0 MB)。", "检测到 C 盘分页文件，可按需迁移到其他磁盘",
         5ull << 20, true},
        {{"D:\\pagefile.sys 1 1", "E:\\pagefile.sys 2048 2048"},
         "分页文件分布在一个磁盘：D:\\pagefile.sys (7.0 MB)、E:\\pagefile.sys (2.00 GB)。", "C 盘未检测到分页文件，无需迁移",
         (7ull << 20) + (2048ull << 20), false},
        {{}, "当前分页文件: 系统管理。建议将虚拟内存迁移到非系统盘以释放 C 盘空间", "当前由系统自动管理，未读取到固定分页文件配置", 0, false},
        {{"pagefile.sys 2048 2048"}, "当前分页文件: 系统管理。建议将虚拟内存迁移到非系统盘以释放 C 盘空间",
         "当前由系统自动管理，未读取到固定分页文件配置", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        registry(paging_files(c.strings));
        auto item = probe_pagefile_item();
        EXPECT_EQ(item.description, c.description);
        EXPECT_EQ(item.status_text, c.status);
        EXPECT_EQ(item.size, c.size);
        EXPECT_EQ(item.enabled, c.enabled);
        EXPECT_EQ(item.action_text, c.enabled ? "打开系统设置" : "无需操作");
    }
}

TEST_F(ProbeTest, SearchIndexStates)
{
    SKIP_ON_WINDOWS("service states are scripted by the simulated machine's profile");
    sparse_file(m, "C:\\ProgramData\\Microsoft\\Search\\Data\\Applications\\Windows\\Windows.db", 3ull << 29);
    struct Case { json services; const char* start; const char* status; const char* action; bool actionable; };
    // Start 4 means disabled and outranks the running state; 2 or no value leaves the decision to
    // the service state. An empty services object stands for a machine without the service.
    const Case cases[] = {
        {json{{"WSearch", "running"}}, nullptr, "Windows Search 服务运行中，索引数据库约 1.50 GB", "重建索引", true},
        {json{{"wsearch", "running"}}, "dword:00000002", "Windows Search 服务运行中，索引数据库约 1.50 GB", "重建索引", true},
        {json{{"WSearch", "running"}}, "dword:00000004", "Windows Search 服务已被禁用，无法重建索引", "服务已禁用", false},
        {json{{"WSearch", "stopped"}}, nullptr, "Windows Search 服务已停止，启动服务后可重建索引", "服务未运行", false},
        {json::object(), nullptr, "未检测到 Windows Search 服务", "未安装搜索服务", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        m.set("services", c.services).install();
        // Deleting the key first keeps one case's Start from reaching the next: the 4 of the third
        // case would make the stopped service read as disabled.
        registry(std::string("[-HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\WSearch]\r\n") +
                 (c.start ? std::string("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\WSearch]\r\n\"Start\"=") +
                                c.start + "\r\n"
                          : ""));
        auto item = probe_search_index_item();
        EXPECT_EQ(item.status_text, c.status);
        EXPECT_EQ(item.action_text, c.action);
        EXPECT_EQ(item.actionable, c.actionable);
        EXPECT_FALSE(item.enabled);
        EXPECT_EQ(item.size, 3ull << 29);
    }
}
