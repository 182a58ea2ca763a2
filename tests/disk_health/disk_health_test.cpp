/*
 * Checks how raw storage data from PowerShell becomes the list of disks shown to the user, first
 * in pieces and then through the whole command. The pieces are the mapping of codes to names, the
 * grouping of volumes under disks, the strict reading of the JSON and the wording of errors. The
 * command tests put a fake powershell.exe on a simulated machine. That fake is steered by files
 * beside it, which must be written before the command runs, and it leaves files that tell what it
 * was started with.
 */
#include "commands/command_call.h"
#include "disk_health/physical_disks.h"
#include "disk_health/storage_query.h"
#include "support/fixture_machine.h"
#include "support/scoped_env.h"
#include "support/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tolvaskern;
using namespace tolvaskern::disk_health;
using namespace tolvaskern::test_support;
namespace fs = std::filesystem;

namespace {

const std::string kFakeTool = std::string(TOLVASKERN_BUILD_DIR) + "/test_tools/fake_tool";

// Binary mode keeps the line ends as given. The stream is a temporary, so the file is closed by
// the end of the statement and complete before the fake is started.
void write(const std::string& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A file that does not exist reads as an empty text, so a fake that never ran shows up as a failed
// comparison.
std::string read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A machine whose powershell.exe is the fake tool; returns the host path of the fake.
struct FakePowerShell {
    FixtureMachine machine;
    // The files that steer the fake, and those it leaves, are named by this path plus a suffix
    // such as ".stdout" or ".log".
    std::string tool;

    FakePowerShell()
    {
        machine.tools().install();
        tool = machine.tools_path() + "/powershell.exe";
        test_support::install_tool(kFakeTool, tool);
    }
    // Sets what the next run prints and the code it exits with. All three files are written each
    // time, so nothing of an earlier reply remains.
    void reply(std::string_view out, std::string_view err = "", int exit_code = 0)
    {
        write(tool + ".stdout", out);
        write(tool + ".stderr", err);
        write(tool + ".exit", std::to_string(exit_code));
    }
};

// Each character adds six bits, and a byte is taken off the top as soon as eight are there. "TQA="
// gives 19, 16 and 0: after two characters twelve bits hold the byte 0x4D, after the third a zero
// byte, and the two bits left over are dropped at "=". The input may hold nothing but the alphabet
// and the closing "=".
std::string base64_decode(std::string_view text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            // Bytes already given out stay in the upper bits until they are shifted away; the mask
            // keeps them out of the next one.
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// A null argument becomes an absent field, so a table of cases can write nullptr for a property
// that was not reported.
RawPhysicalDisk raw_disk(json media, json bus, json health, json operational)
{
    RawPhysicalDisk disk;
    disk.number = 0;
    auto keep = [](json value) { return value.is_null() ? std::nullopt : std::optional<json>(std::move(value)); };
    disk.media_type = keep(std::move(media));
    disk.bus_type = keep(std::move(bus));
    disk.health_status = keep(std::move(health));
    disk.operational_status = keep(std::move(operational));
    return disk;
}

}  // namespace

TEST(PhysicalDisks, MapsCodesAndWordsToDisplayNames)
{
    struct Case { json media, bus, health, operational; std::string_view m, b, h, o; };
    // Codes are taken as numbers or as text, so 4, "4" and "+4" all mean SSD, but 4.0 does not.
    // Bus words have names of their own: code 8 is shown as RAID while the word "RAID" is shown as
    // SCSI, and "1394" is a word, not a number. Operational codes are joined with a comma and
    // those without a name add nothing, so 8, 10 and 17 give two names; if none is left, the
    // answer is 未知. An unrecognized health value reads "Unknown" in English.
    const Case cases[] = {
        {4, 17, 0, json::array({2}), "SSD", "NVMe", "Healthy", "正常"},
        {"SSD", 8, 1, json::array({3, 5}), "SSD", "RAID", "Warning", "降级, 预测性故障"},
        {"4", "RAID", 2, json::array({53261}), "SSD", "SCSI", "Unhealthy", "未知"},
        {3, "IDE", 5, "OK", "HDD", "ATA", "Unknown", "正常"},
        {0, 1, "OK", "Degraded", "未知", "未知", "Unknown", "未知"},
        {"Fixed hard disk", "1394", "Unhealthy", json::array(), "未知", "IEEE 1394", "Unhealthy", "未知"},
        {5, 11, "failed", "Online", "SCM", "SATA", "Unhealthy", "正常"},
        {nullptr, 14, "3", json::array({8, 10, 17}), "未知", "虚拟磁盘", "Unhealthy", "已停止, 已完成"},
        {4.0, 16, "Warning", "Pred Fail", "未知", "存储空间", "Warning", "未知"},
        {"+4", "USB", nullptr, nullptr, "SSD", "USB", "Unknown", "未知"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.media.dump() + " " + c.bus.dump() + " " + c.health.dump() + " " + c.operational.dump());
        auto disk = build_physical_disks(raw_disk(c.media, c.bus, c.health, c.operational), {});
        EXPECT_EQ(disk.media_type, c.m);
        EXPECT_EQ(disk.bus_type, c.b);
        EXPECT_EQ(disk.health_status, c.h);
        EXPECT_EQ(disk.operational_status, c.o);
    }
    // The text of 4.0 keeps its fraction and so differs from that of the code 4. A text of blanks
    // counts as no value.
    EXPECT_EQ(scalar_text(4.0), "4.0");
    EXPECT_EQ(scalar_text(true), "true");
    EXPECT_EQ(scalar_text("  "), "未知");
}

TEST(PhysicalDisks, GroupsVolumesAndSortsByNumber)
{
    // The disks are out of order, one has no number and two share number 1. Among the partitions
    // are an empty letter, a letter that is a zero character, one without a disk number and one
    // for disk 7, which is not in the list.
    auto snapshot = parse_storage_snapshot(R"({"physical_disks":[
        {"number":1,"model":"  Second  ","size":2000},
        {"number":null,"model":"Loose"},
        {"number":0,"model":"First"},
        {"number":1,"model":"Twin"}],
      "partitions":[
        {"disk_number":1,"drive_letter":"d","volume_name":" Data ","file_system":"NTFS","total_space":100,"used_space":25,"free_space":75,"usage_percent":25.0},
        {"disk_number":0,"drive_letter":"C","usage_percent":33.3},
        {"disk_number":0,"drive_letter":""},
        {"disk_number":0,"drive_letter":"\u0000"},
        {"drive_letter":"E"},
        {"disk_number":7,"drive_letter":"F"}],
      "error":null})");
    ASSERT_TRUE(snapshot) << snapshot.error();
    auto disks = physical_disk_list(*snapshot);
    ASSERT_TRUE(disks) << disks.error();
    // All four disks stay, the twin and the one without a number included, and the partition of
    // disk 7 does not bring a disk into being.
    ASSERT_EQ(disks->size(), 4u);
    // Pins the order of the fields and what stands in for absent ones: empty texts, zeros and the
    // unknown names. Of disk 0's three partitions the two without a usable letter are gone.
    EXPECT_EQ(to_json((*disks)[0]).dump(),
              R"({"number":0,"model":"First","serial_number":"","firmware_version":"","media_type":"未知",)"
              R"("bus_type":"未知","health_status":"Unknown","operational_status":"未知","size":0,)"
              R"("drive_letters":["C:"],"volumes":[{"drive_letter":"C:","volume_name":"","file_system":"",)"
              R"("total_space":0,"used_space":0,"free_space":0,"usage_percent":33.3}]})");
    EXPECT_EQ((*disks)[1].model, "Second");
    EXPECT_EQ((*disks)[1].drive_letters, std::vector<std::string>{"D:"});
    EXPECT_EQ((*disks)[1].volumes[0].volume_name, "Data");
    EXPECT_EQ((*disks)[2].model, "Twin");  // same number: the first disk took the volumes
    EXPECT_TRUE((*disks)[2].volumes.empty());
    EXPECT_EQ((*disks)[3].model, "Loose");  // no number: last
    // A missing number is passed on as null, so it cannot be taken for disk 0.
    EXPECT_EQ(to_json((*disks)[3])["number"], nullptr);

    // No disks at all is an error with its own sentence, not an empty list.
    EXPECT_EQ(physical_disk_list(StorageSnapshot{}).error(), "未发现可读取的物理磁盘");
}

TEST(StorageSnapshot, ReadsStrictlyAndAcceptsTheOtherForms)
{
    // PowerShell tends to unwrap a collection of one, so a lone object has to be read as a list
    // with one disk. A null list reads as an empty one.
    auto one = parse_storage_snapshot(R"({"physical_disks":{"number":3,"media_type":"4"},"partitions":null})");
    ASSERT_TRUE(one) << one.error();
    ASSERT_EQ(one->physical_disks.size(), 1u);
    // The reader keeps the value as it came, here a text; turning it into a name is left to
    // build_physical_disks.
    EXPECT_EQ(one->physical_disks[0].media_type, json("4"));
    EXPECT_TRUE(one->partitions.empty());
    EXPECT_FALSE(one->error);

    // Records may also come as arrays with the fields in order. The outer array holds just the
    // disks, and its missing places take defaults; the disk lists its fields from number to size,
    // so the 10 at the end is the size.
    auto arrays = parse_storage_snapshot(R"([[[5,"M","S","F",4,17,0,[2],10]]])");
    ASSERT_TRUE(arrays) << arrays.error();
    EXPECT_EQ(arrays->physical_disks[0].size, 10u);

    // Among these are a number one above the largest 64-bit value, a repeated field, a disk array
    // that ends too early, and an outer array with four places where a snapshot has three.
    for (std::string_view bad : {
             R"({"physical_disks":[{"size":"512"}]})",
             R"({"physical_disks":[{"number":-1}]})",
             R"({"physical_disks":[{"number":1.5}]})",
             R"({"partitions":[{"total_space":18446744073709551616}]})",
             R"({"physical_disks":[],"physical_disks":[]})",
             R"({"physical_disks":[[1,2,3]]})",
             R"({"error":5})",
             R"({} x)",
             R"([[],[],null,null])",
         }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_storage_snapshot(bad));
    }
}

TEST(StorageQueryErrors, CleansClixmlAndNamesKnownCodes)
{
    // The texts of the error elements are joined, entities are decoded, and the escaped carriage
    // return and line feed turn into white space, which is then reduced to single blanks. A text
    // without the CLIXML mark gets just that last step.
    EXPECT_EQ(parse_clixml_error("#< CLIXML\r\n<Objs Version=\"1.1.0.1\"><S S=\"Error\">Access &lt;denied&gt;_x000D__x000A_</S>"
                                 "<S S=\"Error\">At line:1 &amp; more_x000D__x000A_</S></Objs>"),
              "Access <denied> At line:1 & more");
    EXPECT_EQ(parse_clixml_error("  first line\n\n  second   line \t"), "first line second line");
    EXPECT_EQ(parse_clixml_error(""), "");

    // The code is found anywhere in the text and in either letter case, and the sentence for it
    // replaces the text.
    EXPECT_EQ(wmi_error_message("HRESULT 0X80070005 denied"), "没有权限读取系统 WMI 信息，请以管理员身份运行后重试。");
    EXPECT_EQ(wmi_error_message("Not found HRESULT 0x80041031,Get-CimInstance"),
              "系统 WMI 存储信息不完整，无法读取磁盘列表。可尝试以管理员身份运行，或在系统服务中启用 Volume Shadow Copy、SMI 服务后重试。");
    EXPECT_EQ(wmi_error_message(""), "无法读取系统磁盘信息，请稍后重试。");
    EXPECT_EQ(wmi_error_message("boom"), "无法读取系统磁盘信息：boom");
    // The detail is cut after 180 characters, and an ellipsis marks the cut.
    std::string long_text(200, 'x');
    EXPECT_EQ(wmi_error_message(long_text), "无法读取系统磁盘信息：" + std::string(180, 'x') + "…");
    // The limit counts characters, not bytes: this one takes three bytes in UTF-8, so 181 of them
    // are 543 bytes and 540 are kept. A cut at byte 180 would leave 60.
    std::string wide;
    for (int i = 0; i < 181; ++i) wide += "磁";
    EXPECT_EQ(wmi_error_message(wide), "无法读取系统磁盘信息：" + wide.substr(0, 180 * 3) + "…");
}

TEST(DiskHealthCommand, RunsTheEncodedScriptAndAnswersTheDisks)
{
    FakePowerShell ps;
    // The reply names disk 1 before disk 0, so the order of the answer shows that the command
    // sorts.
    ps.reply(R"({"physical_disks":[{"number":1,"model":"HDD","media_type":3,"bus_type":11,"health_status":0,"operational_status":[2],"size":1000},)"
             R"({"number":0,"model":"NVMe","media_type":4,"bus_type":17,"health_status":1,"operational_status":[2],"size":500}],)"
             R"("partitions":[{"disk_number":0,"drive_letter":"C","volume_name":"System","file_system":"NTFS","total_space":500,"used_space":100,"free_space":400,"usage_percent":20.0}],"error":null})");
    auto answer = call_command("get_disk_health");
    ASSERT_TRUE(answer.ok) << answer.value;
    ASSERT_EQ(answer.value.size(), 2u);
    EXPECT_EQ(answer.value[0]["model"], "NVMe");
    EXPECT_EQ(answer.value[0]["health_status"], "Warning");
    EXPECT_EQ(answer.value[0]["drive_letters"], json::array({"C:"}));
    EXPECT_EQ(answer.value[1]["bus_type"], "SATA");

    // The fake writes its arguments as a JSON array: eight fixed ones and the script. The script
    // has to come last, as it is the value of -EncodedCommand.
    auto logged = json::parse(read(ps.tool + ".log"));
    ASSERT_EQ(logged.size(), 9u);
    EXPECT_EQ(json(std::vector<json>(logged.begin(), logged.begin() + 8)),
              json::array({"-NoLogo", "-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-ExecutionPolicy",
                           "Bypass", "-EncodedCommand"}));
    // PowerShell expects the script as Base64 over UTF-16 with the low byte first, so the pairs
    // are put together in that order: 0x4D 0x00 gives "M". The casts to unsigned keep a byte above
    // 0x7F from spreading its sign into the upper half.
    auto bytes = base64_decode(logged[8].get<std::string>());
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    auto script = text::utf16_to_utf8(units);
    EXPECT_EQ(script, kStorageQueryScript);
    for (std::string_view part : {"MSFT_PhysicalDisk", "Win32_DiskDrive", "MSFT_PartitionToVolume",
                                  "Win32_LogicalDiskToPartition", "ConvertTo-Json -Depth 6 -Compress", "[Console]::Out.Write"})
        EXPECT_NE(script.find(part), std::string::npos) << part;
}

// The query may run elevated, and module commands are looked up along PSModulePath, which starts
// with the user's Documents modules folder: any unelevated program of the user's can put a
// module there. The script's first statement, before any command is looked up, leaves
// PowerShell's own folder alone on that path.
TEST(DiskHealthCommand, LooksUpModulesInPowerShellsOwnFolderOnly)
{
    std::string_view script = kStorageQueryScript;
    const auto first_line = script.substr(0, script.find('\n'));
    EXPECT_EQ(first_line, R"($env:PSModulePath = "$PSHOME\Modules")");
    // The search starts after the first line, so a later statement that touched the path again,
    // and could bring other folders back, would be found.
    EXPECT_EQ(script.find("PSModulePath", first_line.size()), std::string_view::npos);
}

// PowerShell's .NET runtime would load a profiler DLL that the user's environment names.
TEST(DiskHealthCommand, StartsPowerShellWithTheRuntimeProfilerOff)
{
    FakePowerShell ps;
    // Names the variables the fake should report, one a line. It answers in the same order with
    // either the value or the word "unset".
    write(ps.tool + ".env", "COR_ENABLE_PROFILING\n");
    (void)call_command("get_disk_health");  // what it answers to no reply is another test's
    EXPECT_EQ(read(ps.tool + ".env-seen"), "COR_ENABLE_PROFILING=0\n");
}

// Run as administrator, PowerShell gets nothing of the user's environment, which every program of
// the user's can write: a profiler, an execution policy or runtime switches of the user's own.
TEST(DiskHealthCommand, StartsPowerShellElevatedWithoutTheUsersVariables)
{
    FakePowerShell ps;
    ps.machine.elevated(true).install();
    // Set in the environment the command is called from: if PowerShell simply inherited it, all
    // three would turn up in the report.
    ScopedEnvironment users({{"COR_PROFILER_PATH", "C:\\Users\\tester\\profiler.dll"},
                             {"PSExecutionPolicyPreference", "Bypass"},
                             {"COMPlus_ETWEnabled", "0"}});
    write(ps.tool + ".env", "COR_ENABLE_PROFILING\nCOR_PROFILER_PATH\nPSExecutionPolicyPreference\nCOMPlus_ETWEnabled\n");
    (void)call_command("get_disk_health");
    // The profiler switch is there because the command sets it itself; the user's three are gone.
    EXPECT_EQ(read(ps.tool + ".env-seen"), "COR_ENABLE_PROFILING=0\nCOR_PROFILER_PATH unset\n"
                                           "PSExecutionPolicyPreference unset\nCOMPlus_ETWEnabled unset\n");
}

TEST(DiskHealthCommand, TurnsEveryFailureIntoItsSentence)
{
    struct Case { std::string out, err; int exit_code; std::string sentence; };
    // The first case shows that a failing exit code counts even when the JSON is readable. With
    // output that is blank, the sentence gives the exit code and whatever the error stream held.
    // An error inside the JSON is reported although the exit code is 0, and a clean answer without
    // disks is a failure too.
    const Case cases[] = {
        {R"({"physical_disks":[]})", "", 1, "Windows 磁盘信息查询失败"},
        {"", "#< CLIXML\n<Objs><S S=\"Error\">Zugriff 0x80070005_x000D__x000A_</S></Objs>", 1,
         "没有权限读取系统 WMI 信息，请以管理员身份运行后重试。"},
        {" \r\n ", "", 0, "Windows 未返回磁盘信息（PowerShell 退出码 0，没有 JSON 输出）"},
        {"", "warning text", 0, "Windows 未返回磁盘信息（PowerShell 退出码 0）: warning text"},
        {R"({"physical_disks":[],"partitions":[],"error":"Invalid class  Microsoft.Management.Infrastructure.CimException,HRESULT 0x80041010"})",
         "", 0, "系统的 WMI 存储信息不完整，无法读取磁盘列表。可尝试以管理员身份运行后重试。"},
        {R"({"physical_disks":[],"partitions":[],"error":null})", "", 0, "未发现可读取的物理磁盘"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        // Built anew for each case, so the reply files of one cannot reach the next.
        FakePowerShell ps;
        ps.reply(c.out, c.err, c.exit_code);
        auto answer = call_command("get_disk_health");
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.sentence);
    }
    FakePowerShell ps;
    ps.reply(R"({"physical_disks":[{"size":"512"}]})");
    auto answer = call_command("get_disk_health");
    EXPECT_FALSE(answer.ok);
    // Just the start is compared, since the reader's own detail follows it.
    EXPECT_TRUE(answer.value.get<std::string>().starts_with("解析 Windows 磁盘信息失败: ")) << answer.value;

    // Stands after the cases that run everywhere, because nothing below it runs on Windows.
    SKIP_ON_WINDOWS("a machine without PowerShell: Windows has its own in System32, which is searched first");
    // Installed over the machine still held by ps. It has a tools folder, but no powershell.exe
    // was put there.
    FixtureMachine without;
    without.tools().install();
    answer = call_command("get_disk_health");
    EXPECT_TRUE(answer.value.get<std::string>().starts_with("无法启动 Windows 磁盘信息查询: ")) << answer.value;
}

TEST(DiskHealthCommand, ReadsAnAnswerLargerThanAPipeBuffer)
{
    FakePowerShell ps;
    json disks = json::array();
    // The models alone make 300,000 bytes. If the command waited for the exit before reading, the
    // fake would block on the full pipe and neither side would go on.
    for (int i = 0; i < 300; ++i)
        disks.push_back({{"number", i}, {"model", std::string(1000, 'm')}, {"health_status", 0}});
    ps.reply(json{{"physical_disks", disks}, {"partitions", json::array()}, {"error", nullptr}}.dump());
    auto answer = call_command("get_disk_health");
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value.size(), 300u);
}

TEST(DiskHealthCommand, AHangingQueryEndsAtTheDeadline)
{
    FakePowerShell ps;
    // The reply is a good one, so nothing but the deadline can make the command fail.
    ps.reply(R"({"physical_disks":[{"number":0}]})");
    write(ps.tool + ".sleep", "120000");
    // The steady clock is not moved by changes to the system time, so the two limits below hold.
    auto start = std::chrono::steady_clock::now();
    auto answer = call_command("get_disk_health");
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "读取磁盘信息超时，请稍后重试");
    // The lower bound shows that the command waited its full time and did not give up early. The
    // upper one shows that it ended without waiting for the fake, which sleeps for 120,000
    // milliseconds.
    EXPECT_GE(elapsed, std::chrono::seconds(kDiskQueryDeadlineSecs));
    EXPECT_LT(elapsed, std::chrono::seconds(90));  // well before the tool would have answered
}
