// fuzz_make_seeds <corpus folder>: writes the small seed corpora of the fuzz targets, built by
// the tests' own builders. Run once when a target or a format changes; the output is committed.
#include "platform/reg_file.h"
#include "support/ntfs_image.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace tolvaskern;
using namespace tolvaskern::test_support;
namespace fs = std::filesystem;

// Holds the corpus folder. main sets it before the first seed call, since both seed overloads
// depend on it for the place they write to.
fs::path root;

// Writes root/target/name. A file already there is replaced, so a second run gives no duplicates,
// and binary mode keeps line ends such as "\r\n" byte for byte.
void seed(const std::string& target, const std::string& name, std::string_view bytes)
{
    fs::create_directories(root / target);
    std::ofstream(root / target / name, std::ios::binary) << bytes;
}

// The view borrows the vector's memory only for the length of the call, so nothing is copied.
void seed(const std::string& target, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    seed(target, name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Appends the low bytes of value, lowest first: le(out, 4096, 2) adds 00 10. Higher bytes are
// dropped, and bytes must not exceed 8, because a shift by 64 or more is undefined.
void le(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
}

void ntfs_seeds()
{
    SyntheticVolumeOptions small;
    small.sectors_per_cluster = 1;
    small.mft_runs = {{2, 40}};
    SyntheticNtfsImage image(small);
    image.add_file({.record_no = 16, .parent = 5, .name = "a.txt", .size = 1234, .modified = 1700000000});
    image.add_file({.record_no = 17, .parent = 5, .name = "folder", .is_dir = true});
    seed("ntfs_volume", "small", image.bytes());

    // Copies small, so the cluster size stays the same and only the runs differ. Their first
    // numbers go 2, 40, 12, so the list does not simply ascend.
    SyntheticVolumeOptions fragmented = small;
    fragmented.mft_runs = {{2, 8}, {40, 8}, {12, 6}};
    seed("ntfs_volume", "fragmented", SyntheticNtfsImage(fragmented).bytes());

    // The mft_record target takes its first input byte as the sector size choice (odd means 512)
    // and parses the rest. Without this byte the record would lose its own first byte and be read
    // shifted by one.
    auto with_sector_byte = [](std::vector<std::uint8_t> record) {
        record.insert(record.begin(), 1);  // 512-byte sectors
        return record;
    };
    // One record with two names under the same parent, the DOS one first, so that the parser has a
    // choice to make; the long name also needs more than ASCII.
    seed("mft_record", "file", with_sector_byte(MftRecordBuilder()
                                                    .standard_information(ntfs_time(1700000000))
                                                    .file_name(5, "PROGRA~1", kDosName)
                                                    .file_name(5, "Program Files 文件")
                                                    .resident_data(42)
                                                    .build()));
    seed("mft_record", "nonresident", with_sector_byte(MftRecordBuilder()
                                                           .file_name(5, "big.bin")
                                                           .nonresident_data(1 << 20, encode_data_runs({{100, 256}, {900, 8}}))
                                                           .resident_data(3, u"stream")
                                                           .build()));
    seed("mft_record", "folder", with_sector_byte(MftRecordBuilder()
                                                      .flags(kRecordInUse | kRecordDirectory)
                                                      .file_name(5, "Windows")
                                                      .build()));
}

// Builds a version-2 record: 8 bytes each for version, size and time, then a 4-byte length, 28 in
// all, which is the least the recycle_info target lets an accepted record have. The UTF-16 path
// follows.
void recycle_seeds()
{
    const std::u16string path = u"C:\\Users\\Bob\\Desktop\\报告.docx";
    std::string info;
    le(info, 2, 8);
    le(info, 4096, 8);
    le(info, ntfs_time(1700000000), 8);
    // The length counts the closing zero too: this path has 28 units, so 29 is written and the
    // whole record takes 28 + 58 = 86 bytes.
    le(info, path.size() + 1, 4);
    for (char16_t unit : path) le(info, unit, 2);
    le(info, 0, 2);
    seed("recycle_info", "v2", info);
}

void reg_seeds()
{
    const std::string text = std::string(platform::kRegFileHeader) +
                             "\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tolvas]\r\n"
                             "@=\"default\"\r\n"
                             "\"Name\"=\"a \\\"quoted\\\" \\\\ value\"\r\n"
                             "\"Count\"=dword:0000002a\r\n"
                             "\"Blob\"=hex:01,02,03,\\\r\n  04,05\r\n"
                             "\"Paths\"=hex(7):41,00,00,00,00,00\r\n"
                             "\"Gone\"=-\r\n"
                             "; a comment\r\n"
                             "[-HKEY_CURRENT_USER\\Software\\Old]\r\n";
    // The same text goes out in both encodings the reader takes, so a difference between the two
    // seeds comes from decoding alone.
    seed("reg_text", "utf16", platform::encode_reg_bytes(text));
    seed("reg_text", "utf8", "\xEF\xBB\xBF" + text);
}

void text_seeds()
{
    seed("json_reader", "object", R"({"a": [1, -2, 3.5e2, true, null], "b": {"c": "\u00e9\ud83d\ude00"}})");
    seed("json_reader", "bom", "\xEF\xBB\xBF\xEF\xBB\xBF[\"x\"]");
    seed("machine_profile", "drives",
         R"({"drives": [{"letter": "C", "root": "/tmp", "fs": "NTFS", "type": "fixed"}],)"
         R"( "env": {"SYSTEMDRIVE": "C:"}, "user_sid": "S-1-5-21-1-2-3-1001", "elevated": true,)"
         R"( "faults": [{"path": "C:\\x", "op": "delete", "code": 5}], "oem_code_page": 936})");
    // Seven lines, one of them blank and the last without a line end: the stdio_lines target
    // expects six answers.
    seed("stdio_lines", "calls",
         "{\"id\": 1, \"cmd\": \"format_size\", \"args\": {\"bytes\": 1536}}\n"
         "{\"id\": \"two\", \"cmd\": \"x\"}\r\n"
         "\n"
         "not json\n"
         "[1]\n"
         "{\"cmd\": 3}\n"
         "{\"id\": 4, \"cmd\": \"y\", \"args\": null}");
    // The length is given because the text holds zero bytes; without it the string would end after
    // three bytes.
    seed("process_output", "utf16", std::string("\xFF\xFEO\0K\0\r\0\n\0", 10));
    seed("process_output", "gbk", "\xD6\xD0\xCE\xC4 ok\r\n");
    seed("process_output", "utf8", "Pilote publi\xC3\xA9 : oem1.inf\n");
    seed("deep_junk_path", "temp", "C:\\Users\\Bob\\AppData\\Local\\Temp\\x.tmp");
    seed("deep_junk_path", "thumbs", "C:\\Users\\Bob\\AppData\\Local\\Microsoft\\Windows\\Explorer\\thumbcache_256.db");
    seed("deep_junk_path", "shader", "C:\\Users\\Bob\\AppData\\Local\\NVIDIA\\DXCache\\a.bin");
}

}  // namespace

int main(int argc, char** argv)
{
    // Checked before anything is written, so a wrong call leaves no files behind.
    if (argc != 2) {
        std::cerr << "usage: fuzz_make_seeds <corpus folder>\n";
        return 2;
    }
    root = argv[1];
    ntfs_seeds();
    recycle_seeds();
    reg_seeds();
    text_seeds();
    return 0;
}
