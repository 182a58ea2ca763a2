#include "platform/security.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

namespace tolvaskern::platform {
namespace {

constexpr std::string_view kUser = "S-1-5-21-1-2-3-1001";

Token user_token(bool elevated = false) { return Token{std::string(kUser), elevated, false}; }

SecurityDescriptor sd(std::string_view text)
{
    auto parsed = parse_sddl(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(SecurityDescriptor{});
}

TEST(FormatRights, UsesKeyAliasesThenBitsInAscendingOrderThenHex)
{
    struct Case { AccessMask mask; std::string_view text; };
    const Case cases[] = {
        {0x10006, "DCLCSD"},       // DC 0x2, LC 0x4, SD 0x10000
        {0xF003F, "KA"},           {0x20019, "KR"},  {0x20006, "KW"},
        {0x10000000, "GA"},        {0xA0000000, "GXGR"},
        {0x000F0000, "SDRCWDWO"},  {0x1301BF, "0x1301bf"},  // SYNCHRONIZE has no name
        {0x0, "0x0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(format_rights(c.mask), c.text);
    }
}

TEST(Sddl, ParsesAndFormatsAsWindowsWritesIt)
{
    struct Case { std::string_view in; std::string_view out; };
    const Case cases[] = {
        // Hex rights, S- SIDs of well-known accounts and letter rights come back in Windows' form.
        {"O:S-1-5-32-544G:S-1-5-18D:PAI(D;;0x10006;;;S-1-1-0)(A;CIID;KR;;;BU)",
         "O:BAG:SYD:PAI(D;;DCLCSD;;;WD)(A;CIID;KR;;;BU)"},
        {"O:BAD:(A;OICIIO;GRGX;;;BU)(A;;LCDCSD;;;S-1-5-21-1-2-3-1001)",
         "O:BAD:(A;OICIIO;GXGR;;;BU)(A;;DCLCSD;;;S-1-5-21-1-2-3-1001)"},
        {"O:SYG:SYD:NO_ACCESS_CONTROL", "O:SYG:SYD:NO_ACCESS_CONTROL"},
        {"D:", "D:"},  // an empty DACL (nobody has access) is not the same as none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(format_sddl(sd(c.in)), c.out);
    }
}

TEST(Sddl, RefusesMalformedTextWithInvalidParameter)
{
    const std::string_view bad[] = {
        "O:XX", "D:(A;;KA;;;WD", "D:(Q;;KA;;;WD)", "D:(A;;0x1FFFFFFFF;;;WD)", "D:(A;;KA;;;S-1-)",
        "D:(A;ZZ;KA;;;WD)", "O:BAO:BA", "S:(AU;SA;KA;;;WD)", "D:(A;;KA;;WD)",
    };
    for (auto text : bad) {
        SCOPED_TRACE(text);
        auto parsed = parse_sddl(text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), win32::kInvalidParameter);
    }
}

TEST(AccessCheck, DenyForEveryoneBindsAdministratorsToo)
{
    // The shape of a locked key: deny first, then full access for the user and administrators.
    auto locked = sd("O:BAG:SYD:(D;;DCLCSD;;;WD)(A;CI;KA;;;S-1-5-21-1-2-3-1001)(A;CI;KA;;;BA)");
    struct Case { bool elevated; AccessMask desired; bool granted; };
    const Case cases[] = {
        {false, access::kKeyRead, true},
        {false, access::kDelete, false},
        {false, access::kKeyCreateSubKey, false},
        {false, access::kKeyAllAccess, false},
        {true, access::kDelete, false},
        {true, access::kKeySetValue, false},
        {true, access::kKeyRead | access::kWriteDac, true},
        {false, access::kGenericRead | access::kKeyWow64_32Key, true},  // view flags are not rights
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.elevated << " " << std::hex << c.desired);
        auto result = access_check(locked, user_token(c.elevated), c.desired);
        EXPECT_EQ(result.has_value(), c.granted);
        if (!c.granted) { EXPECT_EQ(result.error(), win32::kAccessDenied); }
    }
}

TEST(AccessCheck, AdministratorsCountOnlyWhenElevated)
{
    auto admins_only = sd("O:SYG:SYD:(A;;KA;;;BA)(A;;KR;;;SY)");
    EXPECT_FALSE(access_check(admins_only, user_token(false), access::kKeyRead));
    EXPECT_TRUE(access_check(admins_only, user_token(true), access::kKeyAllAccess));
}

TEST(AccessCheck, OwnerHoldsReadControlAndWriteDacWithoutAnEntry)
{
    auto empty = sd("O:S-1-5-21-1-2-3-1001G:SYD:");
    EXPECT_TRUE(access_check(empty, user_token(), access::kReadControl | access::kWriteDac));
    EXPECT_FALSE(access_check(empty, user_token(), access::kKeyQueryValue));
    EXPECT_FALSE(access_check(empty, user_token(), access::kWriteOwner));
    auto someone_else = sd("O:BAG:SYD:");
    EXPECT_FALSE(access_check(someone_else, user_token(), access::kReadControl));
}

TEST(AccessCheck, SkipsInheritOnlyEntriesAndMapsGenericRights)
{
    auto descriptor = sd("O:SYD:(A;CIIO;KA;;;WD)(A;;GR;;;BU)");
    EXPECT_TRUE(access_check(descriptor, user_token(), access::kKeyRead));
    EXPECT_FALSE(access_check(descriptor, user_token(), access::kKeySetValue));
    auto granted = access_check(descriptor, user_token(), access::kMaximumAllowed);
    ASSERT_TRUE(granted);
    EXPECT_EQ(*granted, access::kKeyRead);
    // No DACL at all grants everything.
    EXPECT_TRUE(access_check(sd("O:SYD:NO_ACCESS_CONTROL"), user_token(), access::kKeyAllAccess));
}

TEST(MergeExplicitEntry, PutsDenyFirstAndAllowBeforeInheritedEntries)
{
    auto descriptor = sd("O:BAD:AI(D;;KW;;;BG)(A;;KR;;;BU)(A;CIID;KA;;;BA)");
    Acl& dacl = *descriptor.dacl;
    merge_explicit_entry(dacl, Ace{AceType::Denied, 0, 0x10006, std::string(sid::kEveryone)});
    merge_explicit_entry(dacl, Ace{AceType::Allowed, 0, access::kKeyRead, std::string(kUser)});
    // Same trustee, type and flags: the rights are joined into the existing entry.
    merge_explicit_entry(dacl, Ace{AceType::Allowed, 0, access::kKeySetValue, std::string(sid::kUsers)});
    EXPECT_EQ(format_sddl(descriptor),
              "O:BAD:AI(D;;DCLCSD;;;WD)(D;;KW;;;BG)(A;;KR;;;S-1-5-21-1-2-3-1001)(A;;CCDCSWRPRC;;;BU)(A;CIID;KA;;;BA)");
}

TEST(InheritForNewKey, CarriesContainerInheritEntriesOnly)
{
    auto parent = sd("O:BAG:SYD:PAI(D;;DCLCSD;;;WD)(A;CI;KR;;;BU)(A;CINP;KA;;;AU)(A;CIIO;KA;;;CO)(A;;KA;;;SY)");
    auto child = inherit_for_new_key(parent, user_token(false));
    EXPECT_EQ(format_sddl(child),
              "O:S-1-5-21-1-2-3-1001G:SYD:AI(A;CIID;KR;;;BU)(A;ID;KA;;;AU)(A;ID;KA;;;S-1-5-21-1-2-3-1001)"
              "(A;CIIOID;KA;;;CO)");
    // An elevated creator's keys are owned by Administrators, as on Windows.
    EXPECT_EQ(inherit_for_new_key(parent, user_token(true)).owner, std::string(sid::kAdministrators));
}

// The shared check of who besides a key's keepers may change it, with the keepers of a machine key.
TEST(OthersMayChangeKey, OnlyTheKeepersMayChangeTheKey)
{
    static constexpr std::string_view kKeepers[] = {sid::kAdministrators, sid::kLocalSystem, sid::kTrustedInstaller,
                                                    sid::kCreatorOwner};
    struct Case {
        const char* sddl;
        bool others;
    };
    const Case cases[] = {
        // What Windows and the fixture give HKLM keys: others read.
        {"O:BAG:SYD:(A;CI;KR;;;BU)(A;CI;KA;;;BA)(A;CI;KA;;;SY)(A;CIIO;GA;;;CO)", false},
        {"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464G:SYD:P(A;CI;KA;;;S-1-5-80-956008885-"
         "3418522649-1831038044-1853292631-2271478464)(A;CI;GR;;;BU)(A;;KR;;;AC)",
         false},
        {"D:(D;;DCLCSD;;;WD)(A;CI;KA;;;BA)(A;;KR;;;WD)", false},  // a deny entry grants nothing; no owner keeps it
        {"O:BAG:BAD:(A;CI;KA;;;WD)(A;CI;KA;;;BA)(A;CI;KA;;;SY)", true},  // Everyone: full control
        {"O:BAG:SYD:(A;;GA;;;BU)", true},
        {"O:BAG:SYD:(A;;GW;;;AU)", true},
        {"O:BAG:SYD:(A;;0x40000000;;;AU)", true},           // GENERIC_WRITE as a number
        {"O:BAG:SYD:(A;;WD;;;S-1-5-21-1-2-3-1001)", true},  // WRITE_DAC alone
        {"O:BAG:SYD:(A;;WO;;;BU)", true},
        {"O:BAG:SYD:(A;;SD;;;BU)", true},
        {"O:BAG:SYD:(A;;KW;;;BU)", true},
        {"O:BAG:SYD:(A;CIIO;KA;;;BU)", true},               // for keys made below it later
        {"O:S-1-5-21-1-2-3-1001G:SYD:(A;;KA;;;BA)", true},  // an owner may rewrite the access list
        {"O:BAG:SY", true},                                  // no access list: everyone everything
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sddl);
        EXPECT_EQ(others_may_change_key(sd(c.sddl), kKeepers, InheritOnly::Counted), c.others);
    }
    // Entries that reach only subkeys made later are left out where the key's own values count.
    EXPECT_FALSE(others_may_change_key(sd("O:BAG:SYD:(A;CIIO;KA;;;BU)"), kKeepers, InheritOnly::Ignored));
}

TEST(CurrentToken, ComesFromTheProfile)
{
    test_support::FixtureMachine m;
    m.elevated(false).user_sid("S-1-5-21-7-8-9-1234");
    m.install();
    EXPECT_FALSE(is_process_elevated());
    EXPECT_EQ(current_user_sid(), "S-1-5-21-7-8-9-1234");
    m.elevated(true);
    m.install();
    EXPECT_TRUE(current_token().elevated);
}

}  // namespace
}  // namespace tolvaskern::platform
