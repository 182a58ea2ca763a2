// The registry through advapi32, on a scratch key per test under HKCU\Software\tolvaskern-tests.
#include "platform/reg_file.h"
#include "platform/registry.h"

#include "platform/win32/under_wine.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace tolvaskern::platform {
namespace {

// The error of a failed call, 0 for a success (GCC 12's expected has no error_or).
template <typename T>
Win32Error failure(const std::expected<T, Win32Error>& result)
{
    // Asking a std::expected for its error while it holds a value is undefined, so success is
    // answered first; a call that unexpectedly succeeds then shows up as 0 in the comparison.
    return result ? 0 : result.error();
}

using access::kKeyAllAccess;
using access::kKeyRead;

constexpr std::string_view kTestsRoot = "Software\\tolvaskern-tests";

// GoogleTest builds a new fixture object for each test, so no test sees values or subkeys left by
// another.
class Win32RegistryTest : public testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps two runs at the same time apart: with id 1234 the key is named
        // "RightsOfTheHandleAreEnforced-1234" under the root.
        path_ = std::string(kTestsRoot) + "\\" + info->name() + "-" + std::to_string(GetCurrentProcessId());
        auto key = create_key(Hive::CurrentUser, path_, kKeyAllAccess);
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(key.has_value()) << key.error();
        key_ = *key;
    }
    void TearDown() override
    {
        // Widening char by char is right only for ASCII; the root, a test's C++ identifier and
        // digits meet that. Non-ASCII text in path_ would need a real UTF-8 conversion.
        const auto wide = std::wstring(path_.begin(), path_.end());
        // The tree goes first because RegDeleteKeyW refuses a key that has subkeys. key_ is still
        // open here, and Windows removes a deleted key for good only when its last handle closes.
        RegDeleteTreeW(HKEY_CURRENT_USER, wide.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, wide.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\tolvaskern-tests");  // only when no other test holds a key
    }

    // Relative to HKEY_CURRENT_USER, without the hive's name.
    std::string path_;
    RegKey key_;
};

TEST_F(Win32RegistryTest, EveryValueTypeKeepsItsBytes)
{
    // The list includes the unnamed default value, empty data and a dword of only three bytes: the
    // registry stores type and bytes as given, without checking that they fit.
    const std::vector<RegValue> values = {
        {"", ValueType::Sz, encode_sz("default ✓")},
        {"sz", ValueType::Sz, encode_sz("Grüße 世界 😀")},
        {"expand", ValueType::ExpandSz, encode_sz("%SystemRoot%\\x")},
        {"binary", ValueType::Binary, {0, 1, 2, 0xFF, 0}},
        {"dword", ValueType::Dword, {0x78, 0x56, 0x34, 0x12}},
        {"big endian", ValueType::DwordBigEndian, {0x12, 0x34, 0x56, 0x78}},
        {"multi", ValueType::MultiSz, encode_multi_sz({"a", "", "ß"})},
        {"qword", ValueType::Qword, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"none", ValueType::None, {}},
        {"short dword", ValueType::Dword, {1, 2, 3}},
    };
    for (const auto& value : values) ASSERT_TRUE(key_.set_value(value.name, value.type, value.data)) << value.name;
    for (const auto& value : values) {
        auto read = key_.query_value(value.name);
        ASSERT_TRUE(read.has_value()) << value.name;
        EXPECT_EQ(read->type, value.type) << value.name;
        EXPECT_EQ(read->data, value.data) << value.name;
    }
    auto listed = key_.enum_values();
    ASSERT_TRUE(listed.has_value());
    // Equal counts rule out extra values. The search below ignores position, since enumeration
    // promises no order.
    EXPECT_EQ(listed->size(), values.size());
    for (const auto& value : values)
        EXPECT_NE(std::find(listed->begin(), listed->end(), value), listed->end()) << value.name;

    EXPECT_EQ(key_.read_string("sz").value(), "Grüße 世界 😀");
    EXPECT_EQ(key_.read_string("expand").value(), "%SystemRoot%\\x");
    // An empty string normally ends a multi-string, so a reader stopping at the first one would
    // return just "a". All three strings must survive, joined here by newlines.
    EXPECT_EQ(key_.read_string("multi").value(), "a\n\nß");
    EXPECT_EQ(key_.read_multi_string("multi").value(), (std::vector<std::string>{"a", "", "ß"}));
    // The least significant byte is stored first: 78 56 34 12 reads as 0x12345678.
    EXPECT_EQ(key_.read_dword("dword").value(), 0x12345678u);
    EXPECT_EQ(key_.read_qword("qword").value(), 0x0807060504030201ull);
    EXPECT_EQ(key_.read_dword("sz").error(), win32::kInvalidRegistryType);
    EXPECT_EQ(key_.read_string("dword").error(), win32::kInvalidRegistryType);
    // The type matches but three bytes cannot fill a dword, which is a different error from a
    // wrong type.
    EXPECT_EQ(key_.read_dword("short dword").error(), win32::kInvalidData);
    EXPECT_EQ(key_.read_dword("missing").error(), win32::kFileNotFound);

    ASSERT_TRUE(key_.set_dword("DWORD", 7));  // names ignore case
    EXPECT_EQ(key_.read_dword("dword").value(), 7u);
    // The second deletion finding nothing shows that "DWORD" replaced the existing value instead
    // of adding one beside it.
    ASSERT_TRUE(key_.delete_value("Dword"));
    EXPECT_EQ(key_.delete_value("dword").error(), win32::kFileNotFound);
}

TEST_F(Win32RegistryTest, SubkeysAreCreatedEnumeratedAndDeleted)
{
    bool created = false;
    // One call creates both levels, "Kind" and the subkey below it.
    auto child = key_.create("Kind\\Enkel 孫", kKeyAllAccess, &created);
    ASSERT_TRUE(child.has_value());
    EXPECT_TRUE(created);
    EXPECT_EQ(child->path(), "HKEY_CURRENT_USER\\" + path_ + "\\Kind\\Enkel 孫");
    ASSERT_TRUE(child->set_string("v", "x"));
    // The flag still holds true from the first call, so this also checks that it is written when
    // the key already exists.
    ASSERT_TRUE(key_.create("kind", kKeyAllAccess, &created));
    EXPECT_FALSE(created);
    ASSERT_TRUE(key_.create("Andere", kKeyAllAccess));

    auto names = key_.enum_subkeys();
    ASSERT_TRUE(names.has_value());
    // "Andere" was created last yet comes first, "Kind" keeps its first spelling after being
    // reached as "kind", and the grandchild is not listed.
    EXPECT_EQ(*names, (std::vector<std::string>{"Andere", "Kind"}));

    // A leading or doubled backslash makes the path itself invalid, which is reported differently
    // from a well-formed path to a key that does not exist.
    EXPECT_EQ(key_.open("\\Kind", kKeyRead).error(), 161u);
    EXPECT_EQ(key_.open("Kind\\\\Enkel 孫", kKeyRead).error(), 161u);
    EXPECT_EQ(key_.open("Fehlt", kKeyRead).error(), win32::kFileNotFound);
    EXPECT_EQ(key_.delete_subkey("Kind").error(), win32::kAccessDenied);  // it has a subkey

    ASSERT_TRUE(key_.delete_tree("Kind"));
    EXPECT_EQ(key_.open("Kind", kKeyRead).error(), win32::kFileNotFound);
    ASSERT_TRUE(key_.delete_subkey("Andere"));

    // Gives the key both nested subkeys and a value, so that emptying it has to clear both kinds.
    ASSERT_TRUE(key_.create("A\\B", kKeyAllAccess));
    ASSERT_TRUE(key_.set_dword("top", 1));
    ASSERT_TRUE(key_.delete_tree(""));  // empties the key, keeps it
    EXPECT_TRUE(key_.enum_subkeys().value().empty());
    EXPECT_TRUE(key_.enum_values().value().empty());
    EXPECT_TRUE(open_key(Hive::CurrentUser, path_, kKeyRead).has_value());
}

TEST_F(Win32RegistryTest, RightsOfTheHandleAreEnforced)
{
    // Rights belong to the handle, not the account: key_ has full access to this same key while
    // the reader is refused a write.
    auto reader = open_key(Hive::CurrentUser, path_, kKeyRead);
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(reader->set_dword("x", 1).error(), win32::kAccessDenied);
    auto writer = open_key(Hive::CurrentUser, path_, access::kKeySetValue);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->set_dword("x", 1));
    EXPECT_EQ(writer->read_dword("x").error(), win32::kAccessDenied);
}

TEST_F(Win32RegistryTest, ASecurityDescriptorWrittenReadsBack)
{
    auto before = key_.security();
    ASSERT_TRUE(before.has_value()) << before.error();
    ASSERT_TRUE(before->owner.has_value());
    ASSERT_TRUE(before->dacl.has_value());

    // P blocks entries from the parent key, so exactly these two should read back: full access for
    // the owner and read access for the built-in Users group. CI passes both on to subkeys, which
    // the child below relies on.
    auto wanted = parse_sddl("D:P(A;CI;KA;;;" + *before->owner + ")(A;CI;KR;;;BU)").value();
    ASSERT_TRUE(key_.set_security(security_info::kDacl, wanted));
    auto after = key_.security();
    ASSERT_TRUE(after.has_value());
    // Only the DACL was written, so the owner and group are left out of the comparison.
    EXPECT_EQ(format_sddl(SecurityDescriptor{std::nullopt, std::nullopt, after->dacl}), format_sddl(wanted));

    // Must be created after the new DACL is in place, because a key takes its inherited entries
    // from its parent at creation.
    auto child = key_.create("Kind", kKeyAllAccess);
    ASSERT_TRUE(child.has_value());
    auto inherited = child->security();
    ASSERT_TRUE(inherited.has_value());
    if (testing_win32::under_wine())
        GTEST_SKIP() << "Wine: writing a DACL resets the key's owner, and inherited entries carry no ID flag";
    EXPECT_EQ(after->owner, before->owner);
    ASSERT_TRUE(inherited->dacl.has_value());
    // With an empty list the loop below would check nothing and pass.
    ASSERT_FALSE(inherited->dacl->entries.empty());
    for (const auto& entry : inherited->dacl->entries) EXPECT_TRUE(entry.flags & ace_flags::kInherited);
}

TEST_F(Win32RegistryTest, TheTwoMachineViewsAreApart)
{
    // This key lies under HKEY_LOCAL_MACHINE, out of TearDown's reach, so the test has to delete
    // it itself.
    const std::string name = "tolvaskern-tests-" + std::to_string(GetCurrentProcessId());
    auto key32 = create_key(Hive::LocalMachine, "SOFTWARE\\" + name, with_view(kKeyAllAccess, View::Bit32));
    if (!key32 && key32.error() == win32::kAccessDenied) GTEST_SKIP() << "writing HKLM needs an elevated run";
    ASSERT_TRUE(key32.has_value()) << key32.error();
    EXPECT_EQ(key32->view(), View::Bit32);
    ASSERT_TRUE(key32->set_dword("bits", 32));

    // Windows keeps the 32-bit view of SOFTWARE under WOW6432Node. The key must therefore be
    // absent at the plain path in the 64-bit view, but found there through the redirected path and
    // at the plain path in the 32-bit view.
    auto seen64 = open_key(Hive::LocalMachine, "SOFTWARE\\" + name, View::Bit64, kKeyRead);
    auto redirected = open_key(Hive::LocalMachine, "SOFTWARE\\WOW6432Node\\" + name, View::Bit64, kKeyRead);
    auto seen32 = open_key(Hive::LocalMachine, "SOFTWARE\\" + name, View::Bit32, kKeyRead);
    EXPECT_EQ(failure(seen64), win32::kFileNotFound);
    ASSERT_TRUE(redirected.has_value()) << redirected.error();
    // A failed read becomes 0 and fails the comparison, where value() would throw.
    EXPECT_EQ(redirected->read_dword("bits").value_or(0), 32u);
    ASSERT_TRUE(seen32.has_value());
    EXPECT_EQ(seen32->read_dword("bits").value_or(0), 32u);

    // The deletion needs the 32-bit view too: in the 64-bit view this name does not exist directly
    // under SOFTWARE.
    auto software32 = open_key(Hive::LocalMachine, "SOFTWARE", View::Bit32, kKeyAllAccess);
    ASSERT_TRUE(software32.has_value());
    EXPECT_TRUE(software32->delete_tree(name));
    EXPECT_EQ(failure(open_key(Hive::LocalMachine, "SOFTWARE\\WOW6432Node\\" + name, View::Bit64, kKeyRead)),
              win32::kFileNotFound);
}

TEST_F(Win32RegistryTest, RegTextLoadsIntoTheRealRegistry)
{
    // Key paths in brackets take single backslashes, so path_ goes in unescaped.
    const std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\" + path_ +
                             "\\Loaded]\r\n\"Name\"=\"Wert\"\r\n\"Count\"=dword:0000002a\r\n";
    ASSERT_TRUE(load_machine_registry(text));
    auto loaded = open_key(Hive::CurrentUser, path_ + "\\Loaded", kKeyRead);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->read_string("Name").value(), "Wert");
    // Hexadecimal 2a is 2 * 16 + 10 = 42, and the lower-case name finds "Count".
    EXPECT_EQ(loaded->read_dword("count").value(), 42u);
    auto exported = export_reg_text(*loaded);
    ASSERT_TRUE(exported.has_value());
    // Looks for one line instead of comparing the whole text, so the order of the exported values
    // does not matter.
    EXPECT_NE(exported->find("\"Count\"=dword:0000002a"), std::string::npos) << *exported;
}

}  // namespace
}  // namespace tolvaskern::platform
