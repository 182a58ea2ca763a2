/*
 * Exercises the registry store through its public calls: keys and typed values, access checks, the
 * 32-bit view, the merged classes hive, tree deletion, transactions and loading of .reg text. Each
 * test opens one or more stores on the path the fixture prepared, so what one store writes another
 * can read, and a test can set the machine up with an elevated token and then look at it with a
 * plain one. Results carry either a value or a Win32 error code, and the tests check the exact
 * code, because callers tell cases such as a missing key and a refused one apart by it. Tests that
 * depend on a chosen token, a second view or the merging of classes skip themselves on platforms
 * where the fixture cannot provide that.
 */
#include "platform/reg_file.h"
#include "platform/registry.h"

#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace tolvaskern::platform {
namespace {

// Also the owner of keys created without elevation. NewKeysInheritContainerInheritEntries spells
// this SID out in its expected text, so the two have to change together.
constexpr std::string_view kUser = "S-1-5-21-1-2-3-1001";
using access::kKeyAllAccess;
using access::kKeyRead;

// Gives each test an empty store of its own. Only the location is prepared here; the stores are
// opened by the tests, since the token is chosen per store.
class RegistryTest : public testing::Test {
protected:
    void SetUp() override
    {
#ifdef _WIN32
        // The store is the real registry there, redirected by the fixture to a scratch key.
        machine_ = std::make_unique<test_support::FixtureMachine>();
        machine_->install();
        path_ = machine_->registry_path();
#else
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/tolvaskern-registry-XXXXXX";
        folder_ = mkdtemp(pattern);
        path_ = folder_ + "/registry.db";
#endif
    }
    void TearDown() override
    {
        // folder_ is filled only where the store is a database file, so on Windows there is no
        // folder to remove.
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
        machine_.reset();
    }

    //! A store acting as the test user; `system` stands for fixtures that set the machine up.
    std::shared_ptr<RegistryStore> store(bool elevated = false, bool system = false)
    {
        // Each call opens a separate store on the same path_. That is how a test acts as two users
        // in turn, or holds two connections at once.
        auto opened = RegistryStore::open(path_, Token{std::string(kUser), elevated, system});
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so does not
        // compile in a function that returns one.
        EXPECT_TRUE(opened.has_value());
        return *opened;
    }

    // The temporary folder that holds the database; stays empty on Windows.
    std::string folder_;
    std::string path_;
    // Set only on Windows, where it stays alive from SetUp until TearDown so that the redirection
    // covers the whole test.
    std::unique_ptr<test_support::FixtureMachine> machine_;
};

TEST_F(RegistryTest, TypedValuesKeepTheirBytesAndReadersCheckTypeAndSize)
{
    auto s = store();
    auto key = s->create_key(Hive::CurrentUser, "Software\\Vendor\\App", kKeyAllAccess);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_string("Path", "C:\\Apps\\宽"));
    ASSERT_TRUE(key->set_string("Expand", "%TEMP%\\x", ValueType::ExpandSz));
    ASSERT_TRUE(key->set_multi_string("List", {"a", "b"}));
    ASSERT_TRUE(key->set_dword("Count", 0x0A0B0C0D));
    ASSERT_TRUE(key->set_qword("Big", 0x0102030405060708));
    // A Dword value of two bytes instead of four: set_value stores what it is given without
    // checking the size against the type, which leaves the check to the typed readers.
    ASSERT_TRUE(key->set_value("Odd", ValueType::Dword, {1, 2}));
    // The empty name is the key's default value. Here it also has no data, so an empty value must
    // still count as present.
    ASSERT_TRUE(key->set_value("", ValueType::Binary, {}));

    auto path = key->query_value("PATH");
    ASSERT_TRUE(path);
    // RegQueryValueEx tells no stored spelling: on Windows the value carries the name asked for.
    EXPECT_EQ(path->name, test_support::windows_fixture() ? "PATH" : "Path");
    EXPECT_EQ(path->data, encode_sz("C:\\Apps\\宽"));
    EXPECT_EQ(path->data.size(), 20u);  // nine UTF-16 units and the NUL
    EXPECT_EQ(key->read_string("Path").value(), "C:\\Apps\\宽");
    EXPECT_EQ(key->read_string("Expand").value(), "%TEMP%\\x");  // not expanded
    // read_string accepts a multi-string and joins its items with a newline, while
    // read_multi_string below gives them back separately.
    EXPECT_EQ(key->read_string("List").value(), "a\nb");
    EXPECT_EQ(key->read_multi_string("List").value(), (std::vector<std::string>{"a", "b"}));
    // A Dword is stored with its low byte first, so 0x0A0B0C0D begins with 0x0D.
    EXPECT_EQ(key->query_value("Count")->data, (std::vector<std::uint8_t>{0x0D, 0x0C, 0x0B, 0x0A}));
    EXPECT_EQ(key->read_dword("Count").value(), 0x0A0B0C0Du);
    EXPECT_EQ(key->read_qword("Big").value(), 0x0102030405060708u);
    EXPECT_EQ(key->query_value("")->type, ValueType::Binary);

    // Three different failures of the same reader: no such value, a value of another type, and the
    // right type with the wrong number of bytes.
    struct Case { std::string_view name; Win32Error dword_error; };
    const Case errors[] = {{"Missing", win32::kFileNotFound}, {"Path", win32::kInvalidRegistryType},
                           {"Odd", win32::kInvalidData}};
    for (const auto& c : errors) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(key->read_dword(c.name).error(), c.dword_error);
    }
    // The type check works in the other direction too: a number is not turned into text.
    EXPECT_EQ(key->read_string("Count").error(), win32::kInvalidRegistryType);
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveCasePreservingInStableOrder)
{
    auto s = store();
    auto key = s->create_key(Hive::CurrentUser, "Software\\Order", kKeyAllAccess).value();
    // The last name walks through the existing "Alpha" under another spelling. It must add "Sub"
    // there and not make a second key, so three subkeys are expected below.
    for (auto name : {"beta", "Alpha", "gamma", "ALPHA\\Sub"}) ASSERT_TRUE(key.create(name, kKeyRead));
    // Subkeys come back sorted by name without regard to case, not in the order of creation, which
    // was beta, Alpha, gamma.
    EXPECT_EQ(key.enum_subkeys().value(), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    for (auto name : {"z", "a", "m"}) ASSERT_TRUE(key.set_dword(name, 1));
    // Both spellings name one value. Three names must remain, with "z" still first, and its data
    // must now be 2.
    ASSERT_TRUE(key.set_dword("Z", 2));  // rewriting keeps the first spelling and the place
    std::vector<std::string> names;
    auto values = key.enum_values().value();
    for (const auto& v : values) names.push_back(v.name);
    if (test_support::under_wine()) {
        std::ranges::sort(names);  // Wine lists values by name, not in the order they were written
        EXPECT_EQ(names, (std::vector<std::string>{"a", "m", "z"}));
    } else {
        EXPECT_EQ(names, (std::vector<std::string>{"z", "a", "m"}));
    }
    EXPECT_EQ(key.read_dword("z").value(), 2u);
    auto reopened = s->open_key(Hive::CurrentUser, "SOFTWARE\\order\\alpha\\SUB", kKeyRead);
    ASSERT_TRUE(reopened);
    // The path of a handle repeats the spelling it was opened with, not the one stored when the
    // key was created.
    EXPECT_EQ(reopened->path(), "HKEY_CURRENT_USER\\SOFTWARE\\order\\alpha\\SUB");
    EXPECT_EQ(s->open_key(Hive::CurrentUser, "Software\\Nope", kKeyRead).error(), win32::kFileNotFound);
}

TEST_F(RegistryTest, DeleteKeyRefusesSubkeysAndDeleteTreeRemovesAll)
{
    auto s = store();
    auto parent = s->create_key(Hive::CurrentUser, "Software\\Tree", kKeyAllAccess).value();
    auto child = parent.create("Child\\Grandchild", kKeyAllAccess).value();
    ASSERT_TRUE(child.set_dword("v", 1));
    // "Child" still holds "Grandchild". A key with subkeys is refused with access denied, even
    // though this user may delete both.
    EXPECT_EQ(parent.delete_subkey("Child").error(), win32::kAccessDenied);
    // The lower-case name finds "Child", and the handle to "Grandchild" stays open while its key
    // goes, which the check of that handle below needs.
    ASSERT_TRUE(parent.delete_tree("child"));
    EXPECT_EQ(parent.open("Child", kKeyRead).error(), win32::kFileNotFound);
    // A handle to a deleted key reports it.
    EXPECT_EQ(child.set_dword("v", 2).error(), win32::kKeyDeleted);
    // The same call that was refused above now reports a missing key, so the two outcomes stay
    // distinguishable.
    EXPECT_EQ(parent.delete_subkey("Child").error(), win32::kFileNotFound);
}

TEST_F(RegistryTest, NonElevatedUserReadsButCannotWriteTheMachineHive)
{
    SKIP_ON_WINDOWS("the store's token is the process's own there, not one the test picks");
    // The key has to exist before the plain user looks for it; otherwise the checks below would
    // fail with file not found and say nothing about access.
    ASSERT_TRUE(store(true)->create_key(Hive::LocalMachine, "SOFTWARE\\Vendor", kKeyAllAccess));
    auto s = store(false);
    EXPECT_TRUE(s->open_key(Hive::LocalMachine, "SOFTWARE\\Vendor", kKeyRead));
    EXPECT_EQ(s->open_key(Hive::LocalMachine, "SOFTWARE\\Vendor", access::kKeySetValue).error(),
              win32::kAccessDenied);
    // Asking only for read access on the new key does not help: creating it needs the right to add
    // subkeys on "Vendor", which this user lacks.
    EXPECT_EQ(s->create_key(Hive::LocalMachine, "SOFTWARE\\Vendor\\New", kKeyRead).error(), win32::kAccessDenied);
    auto readonly = s->open_key(Hive::LocalMachine, "SOFTWARE\\Vendor", kKeyRead).value();
    EXPECT_EQ(readonly.set_dword("x", 1).error(), win32::kAccessDenied);  // the handle lacks KEY_SET_VALUE
}

TEST_F(RegistryTest, DenyEntryForEveryoneBlocksDeletionAndNewSubkeys)
{
    SKIP_ON_WINDOWS("the store's token is the process's own there, not one the test picks");
    constexpr std::string_view kNamespace = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace";
    {
        auto admin = store(true);
        auto key = admin->create_key(Hive::LocalMachine, kNamespace, kKeyAllAccess).value();
        ASSERT_TRUE(key.create("{11111111-2222-3333-4444-555555555555}", kKeyRead));
        auto descriptor = key.security().value();
        // 0x10006 joins DELETE (0x10000), KEY_SET_VALUE (0x2) and KEY_CREATE_SUB_KEY (0x4). The
        // flags are 0, so the entry applies to this key alone. The merge changes only the
        // descriptor in memory, and set_security below writes it to the key.
        merge_explicit_entry(*descriptor.dacl, Ace{AceType::Denied, 0, 0x10006, std::string(sid::kEveryone)});
        ASSERT_TRUE(key.set_security(security_info::kDacl, descriptor));
    }
    for (bool elevated : {false, true}) {
        SCOPED_TRACE(elevated);
        auto s = store(elevated);
        // Reading and WRITE_DAC are both outside the denied 0x10006, so the deny entry does not
        // decide this open; the allow entries do.
        auto key = s->open_key(Hive::LocalMachine, kNamespace, kKeyRead | access::kWriteDac);
        ASSERT_EQ(key.has_value(), elevated);  // WRITE_DAC comes from Administrators' full access
        auto readable = s->open_key(Hive::LocalMachine, kNamespace, kKeyRead).value();
        // The deny entry is read back in its text form: DC, LC and SD are the three denied bits
        // and WD is Everyone.
        EXPECT_NE(format_sddl(readable.security().value()).find("D;;DCLCSD;;;WD"), std::string::npos);
        // Full access includes the three denied bits, and one denied bit refuses the whole
        // request, for the administrator as well.
        EXPECT_EQ(s->open_key(Hive::LocalMachine, kNamespace, kKeyAllAccess).error(), win32::kAccessDenied);
        EXPECT_EQ(readable.create("{NEW}", kKeyRead).error(), win32::kAccessDenied);
        // Opened for both tokens but used only by the administrator, whose rights on the parent
        // must not override the deny entry on "NameSpace" itself.
        auto parent = s->open_key(Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer",
                                  kKeyAllAccess | access::kKeyWow64_64Key);
        if (elevated) {
            ASSERT_TRUE(parent);
            // The refused call must leave the subkey of "NameSpace" in place as well, since the
            // deletion further down still expects to find it.
            EXPECT_EQ(parent->delete_tree("NameSpace").error(), win32::kAccessDenied);
        }
        // The entry is not inherited: the existing subkey stays deletable for an administrator.
        if (elevated) {
            // The handle was opened for reading only, yet the deletion succeeds: it is decided by
            // the access list of the subkey, not by the rights of the handle above it.
            EXPECT_TRUE(readable.delete_subkey("{11111111-2222-3333-4444-555555555555}"));
        }
    }
    EXPECT_TRUE(store(true)->open_key(Hive::LocalMachine, kNamespace, kKeyRead));
}

TEST_F(RegistryTest, DeleteTreeIsAllOrNothingWhenAKeyRefusesDeletion)
{
    SKIP_UNDER_WINE("access lists on keys are not enforced");
    auto admin = store(true);
    // "A" may be deleted and "B" may not, and "A" comes first by name. Deleting key by key until
    // the first refusal would lose "A", and the final listing would show it.
    auto root = admin->create_key(Hive::LocalMachine, "SOFTWARE\\Mixed", kKeyAllAccess).value();
    ASSERT_TRUE(root.create("A", kKeyRead));
    auto locked = root.create("B", kKeyAllAccess).value();
    // Everyone is denied DELETE while administrators keep full access otherwise, so the deny entry
    // is the only reason for the refusal.
    ASSERT_TRUE(locked.set_security(security_info::kDacl, parse_sddl("D:(D;;SD;;;WD)(A;;KA;;;BA)").value()));
    // The empty name stands for the tree of the key the handle is open on, not for a subkey.
    EXPECT_EQ(root.delete_tree("").error(), win32::kAccessDenied);
    EXPECT_EQ(root.enum_subkeys().value(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(RegistryTest, NewKeysInheritContainerInheritEntries)
{
    SKIP_ON_WINDOWS("the store's token is the process's own there: a new key's owner is the real user");
    auto s = store();
    auto parent = s->create_key(Hive::CurrentUser, "Software\\Shared", kKeyAllAccess).value();
    auto descriptor = parent.security().value();
    // Two entries that differ in the inherit flag: the first is marked for subkeys, the second
    // applies to the parent alone. The child must show the first and nothing of the second.
    merge_explicit_entry(*descriptor.dacl, Ace{AceType::Allowed, ace_flags::kContainerInherit, kKeyRead,
                                               "S-1-5-21-9-9-9-500"});
    merge_explicit_entry(*descriptor.dacl, Ace{AceType::Denied, 0, access::kKeySetValue, std::string(sid::kEveryone)});
    ASSERT_TRUE(parent.set_security(security_info::kDacl, descriptor));
    auto child = parent.create("Child", kKeyRead).value();
    auto text = format_sddl(child.security().value());
    // CI is kept, so the entry passes on to further levels, and ID marks it as inherited rather
    // than set on the child itself.
    EXPECT_NE(text.find("(A;CIID;KR;;;S-1-5-21-9-9-9-500)"), std::string::npos) << text;
    EXPECT_EQ(text.find("WD"), std::string::npos) << text;
    // The child is owned by the user who created it.
    EXPECT_TRUE(text.starts_with("O:S-1-5-21-1-2-3-1001")) << text;
}

TEST_F(RegistryTest, ThirtyTwoBitViewRedirectsSoftwareAndClsid)
{
    SKIP_ON_WINDOWS("the fixture's HKLM is a scratch key under HKCU, which has no 32-bit view");
    auto s = store(true);
    // The view flag travels in the access mask beside the rights, so one constant serves all the
    // creations below.
    constexpr AccessMask k32 = kKeyAllAccess | access::kKeyWow64_32Key;
    ASSERT_TRUE(s->create_key(Hive::LocalMachine, "SOFTWARE\\Vendor", k32).value().set_dword("bits", 32));
    ASSERT_TRUE(s->create_key(Hive::ClassesRoot, "CLSID\\{X}", k32));
    ASSERT_TRUE(s->create_key(Hive::CurrentUser, "Software\\Classes\\CLSID\\{U}", k32));
    ASSERT_TRUE(s->create_key(Hive::CurrentUser, "Software\\Plain", k32));

    struct Case { Hive hive; std::string_view path; };
    // Where the four keys made through the 32-bit view must appear in the 64-bit view. The
    // redirection inserts WOW6432Node below the machine's SOFTWARE and below Classes for CLSID;
    // for example, SOFTWARE\Vendor becomes SOFTWARE\WOW6432Node\Vendor.
    const Case in_64_bit_view[] = {
        {Hive::LocalMachine, "SOFTWARE\\WOW6432Node\\Vendor"},
        {Hive::LocalMachine, "SOFTWARE\\Classes\\WOW6432Node\\CLSID\\{X}"},
        {Hive::CurrentUser, "Software\\Classes\\WOW6432Node\\CLSID\\{U}"},
        {Hive::CurrentUser, "Software\\Plain"},  // the user's Software key is shared
    };
    for (const auto& c : in_64_bit_view) {
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(s->open_key(c.hive, c.path, kKeyRead | access::kKeyWow64_64Key));
    }
    // Without a view flag the 64-bit view is used, and there the unredirected name was never
    // created.
    EXPECT_EQ(s->open_key(Hive::LocalMachine, "SOFTWARE\\Vendor", kKeyRead).error(), win32::kFileNotFound);
    // A key opened in the 32-bit view keeps redirecting what is opened below it.
    auto software32 = s->open_key(Hive::LocalMachine, "SOFTWARE", kKeyRead | access::kKeyWow64_32Key).value();
    // The second open passes no view flag, so finding "Vendor" at all shows that the view comes
    // from the parent handle.
    EXPECT_EQ(software32.open("Vendor", kKeyRead).value().read_dword("bits").value(), 32u);
}

TEST_F(RegistryTest, ClassesRootPrefersTheUserAndMergesSubkeys)
{
    SKIP_ON_WINDOWS("the fixture redirects HKCR to a scratch key of its own, which merges nothing");
    auto s = store(true);
    // ".txt" is made in both hives with different default values and subkeys, ".log" only in the
    // machine's, so that preference, merging and fallback can be told apart.
    ASSERT_TRUE(s->create_key(Hive::LocalMachine, "SOFTWARE\\Classes\\.txt", kKeyAllAccess)->set_string("", "txtfile"));
    ASSERT_TRUE(s->create_key(Hive::LocalMachine, "SOFTWARE\\Classes\\.txt\\Machine", kKeyRead));
    ASSERT_TRUE(s->create_key(Hive::CurrentUser, "Software\\Classes\\.TXT", kKeyAllAccess)->set_string("", "mine"));
    ASSERT_TRUE(s->create_key(Hive::CurrentUser, "Software\\Classes\\.txt\\User", kKeyRead));
    ASSERT_TRUE(s->create_key(Hive::LocalMachine, "SOFTWARE\\Classes\\.log", kKeyAllAccess)->set_string("", "logfile"));

    auto txt = s->open_key(Hive::ClassesRoot, ".txt", kKeyRead).value();
    // Both hives have a default value here and the user's wins.
    EXPECT_EQ(txt.read_string("").value(), "mine");
    // One name from each hive: subkeys are merged, even though the default value comes from the
    // user's side alone.
    EXPECT_EQ(txt.enum_subkeys().value(), (std::vector<std::string>{"Machine", "User"}));
    // With no ".log" among the user's classes, the machine's key answers.
    EXPECT_EQ(s->open_key(Hive::ClassesRoot, ".log", kKeyRead)->read_string("").value(), "logfile");
}

// A tree is read and deleted through the handle that names it: declined, nothing goes; a key
// put at the name after the handle's key was deleted is never read or deleted through it.
TEST_F(RegistryTest, DeleteTreeIfReadsAndDeletesTheOpenedKeyOnlyWhenAccepted)
{
    auto s = store();
    auto top = s->create_key(Hive::CurrentUser, "Software\\Vendor\\Gone", kKeyAllAccess).value();
    ASSERT_TRUE(top.set_string("Name", "gone"));
    ASSERT_TRUE(top.create("Sub\\Deeper", kKeyAllAccess)->set_dword("Level", 2));
    ASSERT_TRUE(top.create("Empty", kKeyAllAccess));

    auto tree = top.read_tree();
    ASSERT_TRUE(tree);
    std::vector<std::string> below;
    for (const auto& key : *tree) below.push_back(key.below);
    // The paths are relative to the handle's key, which comes first as the empty string. Parents
    // come before their children and siblings are in name order, so "Empty" precedes "Sub"
    // although it was created later. The indexes used below rely on this order.
    EXPECT_EQ(below, (std::vector<std::string>{"", "Empty", "Sub", "Sub\\Deeper"}));
    EXPECT_EQ(tree->at(0).values, (std::vector<RegValue>{{"Name", ValueType::Sz, encode_sz("gone")}}));
    EXPECT_TRUE(tree->at(1).values.empty());
    EXPECT_EQ(tree->at(3).values, (std::vector<RegValue>{{"Level", ValueType::Dword, {2, 0, 0, 0}}}));

    // Less than full access: reading, setting values and DELETE are enough for the deletion
    // further down.
    const AccessMask rights = kKeyRead | access::kKeySetValue | access::kDelete;
    auto handle = s->open_key(Hive::CurrentUser, "Software\\Vendor\\Gone", rights).value();
    // The callback gets the tree as it was read, and its answer decides. Declining is a successful
    // result holding false, not an error, so callers have to check both levels.
    auto declined = handle.delete_tree_if([&](const std::vector<RegTreeKey>& seen) {
        EXPECT_EQ(seen, *tree);
        return false;
    });
    ASSERT_TRUE(declined);
    EXPECT_FALSE(*declined);
    // Compares names and values with the earlier reading, so a partial deletion would be noticed
    // too.
    EXPECT_EQ(s->open_key(Hive::CurrentUser, "Software\\Vendor\\Gone", kKeyRead)->read_tree(), tree);

    // Without DELETE on the handle nothing is read or deleted.
    auto reader = s->open_key(Hive::CurrentUser, "Software\\Vendor\\Gone", kKeyRead).value();
    EXPECT_EQ(reader.delete_tree_if([](const auto&) { return true; }).error(), win32::kAccessDenied);

    auto accepted = handle.delete_tree_if([](const auto&) { return true; });
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(*accepted);
    EXPECT_EQ(s->open_key(Hive::CurrentUser, "Software\\Vendor\\Gone", kKeyRead).error(), win32::kFileNotFound);
    // Only the tree of the opened key goes; its parent remains.
    ASSERT_TRUE(s->open_key(Hive::CurrentUser, "Software\\Vendor", kKeyRead));

    // The handle's key deleted and another made at its name: the handle reaches neither.
    auto replaced = s->create_key(Hive::CurrentUser, "Software\\Vendor\\Again", kKeyAllAccess).value();
    ASSERT_TRUE(replaced.set_string("Old", "1"));
    // Has to be opened before the deletion below, so that it is bound to the first key and not to
    // the one made later under the same name.
    auto old = s->open_key(Hive::CurrentUser, "Software\\Vendor\\Again", rights).value();
    ASSERT_TRUE(s->open_key(Hive::CurrentUser, "Software\\Vendor", kKeyAllAccess)->delete_tree("Again"));
    ASSERT_TRUE(s->create_key(Hive::CurrentUser, "Software\\Vendor\\Again", kKeyAllAccess)->set_string("New", "2"));
    bool asked = false;
    // Records the call and accepts at once. If the callback were reached, the flag would show it
    // and the new key would be at risk, which the last check covers.
    auto stale = old.delete_tree_if([&](const auto&) { return asked = true; });
    // A success is turned into 0, so that it fails the comparison instead of asking a successful
    // result for its error.
    EXPECT_EQ(stale ? 0 : stale.error(), win32::kKeyDeleted);
    EXPECT_FALSE(asked);
    EXPECT_EQ(s->open_key(Hive::CurrentUser, "Software\\Vendor\\Again", kKeyRead)->read_string("New").value(), "2");
}

TEST_F(RegistryTest, TransactionIsAllOrNothing)
{
    SKIP_UNDER_WINE("no registry transactions (RegCreateKeyTransactedW)");
    auto s = store();
    {
        // The transaction belongs to the store: create_key below is not given it, yet takes part.
        // Leaving the scope without a commit drops the new key together with its value.
        auto tx = s->begin_transaction().value();
        ASSERT_TRUE(s->create_key(Hive::CurrentUser, "Software\\Dropped", kKeyAllAccess)->set_dword("v", 1));
    }  // no commit
    EXPECT_EQ(s->open_key(Hive::CurrentUser, "Software\\Dropped", kKeyRead).error(), win32::kFileNotFound);
    {
        auto tx = s->begin_transaction().value();
        ASSERT_TRUE(s->create_key(Hive::CurrentUser, "Software\\Kept", kKeyAllAccess)->set_dword("v", 1));
        // The commit has to come before the end of the scope, which would otherwise discard the
        // change as in the block above.
        ASSERT_TRUE(tx.commit());
    }
    // A second connection (as reg.exe would open) sees the committed change.
    EXPECT_EQ(store()->open_key(Hive::CurrentUser, "Software\\Kept", kKeyRead)->read_dword("v").value(), 1u);
}

TEST_F(RegistryTest, TwoConnectionsWriteTheSameDatabaseWithoutLosingChanges)
{
    SKIP_ON_WINDOWS("a database two connections share is the simulation's store");
    // The program and reg.exe each hold a connection; writers wait for each other.
    auto first = store(), second = store();
    // Runs on two threads, each with its own store. The assertions inside leave only this
    // function, so a failed writer ends its thread early and the count at the end falls short too.
    auto writer = [](std::shared_ptr<RegistryStore> s, std::string name) {
        for (int i = 0; i < 20; ++i) {
            // One transaction for each value gives the two writers twenty chances each to collide.
            // Waiting for the other connection must end in success, not in an error that says the
            // store is busy.
            auto tx = s->begin_transaction();
            ASSERT_TRUE(tx);
            auto key = s->create_key(Hive::CurrentUser, "Software\\Shared\\" + name, kKeyAllAccess);
            ASSERT_TRUE(key);
            // The names n0 to n19 are all different, so each lost write lowers the final count by
            // one.
            ASSERT_TRUE(key->set_dword("n" + std::to_string(i), static_cast<std::uint32_t>(i)));
            ASSERT_TRUE(tx->commit());
        }
    };
    std::thread a(writer, first, "A"), b(writer, second, "B");
    a.join();
    b.join();
    // Opened after both threads have ended, so it reads what was stored and not what either writer
    // had in hand.
    auto check = store();
    for (auto name : {"A", "B"})
        EXPECT_EQ(check->open_key(Hive::CurrentUser, std::string("Software\\Shared\\") + name, kKeyRead)
                      ->enum_values()->size(), 20u);
}

TEST_F(RegistryTest, LoadsRegTextAsAFixture)
{
    auto s = store(true, true);
    // Covers the parts of the format that are easily got wrong: doubled backslashes inside a
    // quoted value but single ones in key names, the short hive name HKCU, and hex data continued
    // on a second line by a trailing backslash.
    ASSERT_TRUE(load_reg_text(*s, "Windows Registry Editor Version 5.00\r\n\r\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\tolvaskern]\r\n"
                                  "\"InstallLocation\"=\"C:\\\\Apps\\\\tolvaskern\"\r\n"
                                  "[HKCU\\Software\\Bin]\r\n"
                                  "\"Data\"=hex:01,02,\\\r\n  03\r\n"));
    // A plain user's store reads back both hives, so keys loaded by the system token are readable
    // without elevation, and HKCU leads to the same user's keys.
    auto user = store(false);
    auto key = user->open_key(Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\tolvaskern",
                              kKeyRead | access::kKeyWow64_64Key);
    EXPECT_EQ(key->read_string("InstallLocation").value(), "C:\\Apps\\tolvaskern");
    // The third byte comes from the continued line, so a reader that stopped at the line break
    // would give only two.
    EXPECT_EQ(user->open_key(Hive::CurrentUser, "Software\\Bin", kKeyRead)->query_value("Data")->data,
              (std::vector<std::uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace tolvaskern::platform
