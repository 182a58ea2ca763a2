/*
 * Checks how a JSON description of a machine becomes a profile: which fields are read, which input
 * is refused, and what fills in for fields left out. The first tests work on values alone, through
 * the parser and the default profile. The later ones build a FixtureMachine by chained calls;
 * nothing takes effect until install(), after which machine() and injected_fault() answer from it.
 * The installed machine is shared by the whole process, so a fixture must put the earlier one back
 * when it is destroyed, which the last test holds.
 */
#include "platform/machine.h"

#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tolvaskern;
using namespace tolvaskern::platform;

TEST(MachineProfile, ParsesEveryField)
{
    auto doc = json::parse(R"({
      "drives": [ {"letter": "d:", "root": "/m/d", "type": "removable", "fs": "NTFS",
                   "label": "Data", "image": "/m/d.img", "cluster_size": 4096} ],
      "env": { "SYSTEMROOT": "C:\\Windows", "Path": "/usr/bin" },
      "registry": "/m/registry.db",
      "tools": "/m/tools",
      "elevated": true,
      "user_sid": "S-1-5-21-1-2-3-1001",
      "known_folders": { "Documents": "D:\\Docs" },
      "indirect_strings": { "@shell32.dll,-1": "Example" },
      "faults": [ {"path": "C:\\Temp\\locked.tmp", "op": "delete", "code": 32} ],
      "oem_code_page": 936
    })");
    auto profile = parse_machine_profile(doc);
    ASSERT_TRUE(profile) << profile.error();
    ASSERT_EQ(profile->drives.size(), 1u);
    const auto& d = profile->drives[0];
    // The profile's "d:" loses its colon and is raised to upper case.
    EXPECT_EQ(d.letter, 'D');
    EXPECT_EQ(d.root, "/m/d");
    EXPECT_EQ(d.type, DriveType::Removable);
    EXPECT_EQ(d.fs, "NTFS");
    EXPECT_EQ(d.label, "Data");
    EXPECT_EQ(d.image, "/m/d.img");
    EXPECT_EQ(d.cluster_size, 4096u);
    ASSERT_EQ(profile->env.size(), 2u);
    EXPECT_EQ(profile->env[1].first, "Path");  // profile order and spelling kept
    EXPECT_EQ(profile->registry, "/m/registry.db");
    EXPECT_EQ(profile->tools, "/m/tools");
    EXPECT_EQ(profile->elevated, true);
    EXPECT_EQ(profile->user_sid, "S-1-5-21-1-2-3-1001");
    EXPECT_EQ(profile->known_folders.at(0).second, "D:\\Docs");
    EXPECT_EQ(profile->indirect_strings.at(0).second, "Example");
    ASSERT_EQ(profile->faults.size(), 1u);
    EXPECT_EQ(profile->faults[0].code, 32u);
    // The parsed JSON is kept whole in the profile, so a setting such as this one can still be
    // looked up there by name.
    EXPECT_EQ(profile->document.at("oem_code_page"), 936);
}

TEST(MachineProfile, RejectsMalformedFields)
{
    // Each text is well-formed JSON, so only the profile parser can refuse it. "C" and "c" count
    // as the same drive given twice, and 4294967296 is 2^32, one more than a 32-bit error code can
    // hold.
    const char* bad[] = {
        R"([])",
        R"({"drives": {}})",
        R"({"drives": [{"letter": "CD", "root": "/x"}]})",
        R"({"drives": [{"letter": "C"}]})",
        R"({"drives": [{"letter": "C", "root": "relative"}]})",
        R"({"drives": [{"letter": "C", "root": "/a"}, {"letter": "c", "root": "/b"}]})",
        R"({"drives": [{"letter": "C", "root": "/a", "type": "floppy"}]})",
        R"({"drives": [{"letter": "C", "root": "/a", "cluster_size": -1}]})",
        R"({"drives": [{"letter": "C", "root": "/a", "total_bytes": 1.5}]})",
        R"({"drives": [{"letter": "C", "root": "/a", "available_bytes": "10"}]})",
        R"({"drives": [{"letter": "C", "root": "/a", "space_error": 4294967296}]})",
        R"({"env": {"A": 1}})",
        R"({"elevated": "yes"})",
        R"({"faults": [{"path": "C:\\x", "op": "delete"}]})",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_machine_profile(json::parse(text)));
    }
}

TEST(MachineProfile, DefaultsDescribeThisLinuxMachine)
{
    ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
    ::setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
    ::setenv("TMPDIR", "/scratch", 1);
    // The variables matter only during this call. They are removed before the assertions because a
    // failed ASSERT returns at once and would leave them set for later tests.
    auto profile = default_machine_profile();
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("TMPDIR");

    ASSERT_EQ(profile.drives.size(), 1u);
    EXPECT_EQ(profile.drives[0].letter, 'C');
    EXPECT_EQ(profile.drives[0].root, "/");
    EXPECT_EQ(profile.drives[0].type, DriveType::Fixed);
    // Names are compared exactly and the first match wins. A missing name yields "<unset>", so it
    // cannot pass for an empty value.
    auto env = [&](std::string_view name) {
        for (const auto& [n, v] : profile.env)
            if (n == name) return v;
        return std::string("<unset>");
    };
    EXPECT_EQ(env("LOCALAPPDATA"), "/xdg/data");
    EXPECT_EQ(env("APPDATA"), "/xdg/config");
    EXPECT_EQ(env("TEMP"), "/scratch");
    EXPECT_EQ(env("TMP"), "/scratch");
    EXPECT_EQ(env("SYSTEMDRIVE"), "C:");
    EXPECT_EQ(env("SYSTEMROOT"), "C:\\Windows");
    EXPECT_TRUE(env("USERPROFILE").starts_with("/"));
    EXPECT_EQ(profile.registry, "/xdg/data/tolvaskern/registry.db");
    EXPECT_FALSE(profile.elevated.has_value());  // decided from the effective user
}

TEST(MachineProfile, AbsentFieldsTakeTheDefaults)
{
    // Only "elevated" is given, so the drive, the environment and the registry path below must
    // come from the defaults.
    auto profile = parse_machine_profile(json::parse(R"({"elevated": false})"));
    ASSERT_TRUE(profile);
    ASSERT_EQ(profile->drives.size(), 1u);
    EXPECT_EQ(profile->drives[0].root, "/");
    EXPECT_FALSE(profile->env.empty());
    EXPECT_FALSE(profile->registry.empty());
}

TEST(MachineProfile, FaultsMatchPathIgnoringCaseAndSeparators)
{
    test_support::FixtureMachine m;
    m.fault("C:\\Temp\\Locked.tmp", "delete", 32).fault("C:\\any", "*", 5);
    m.install();
    // The path matches whole, not by prefix: "Locked.tmp2" gets no fault. The operation must match
    // too, unless the fault says "*", as for C:\any, which also matches with a trailing backslash.
    EXPECT_EQ(injected_fault("delete", "c:/temp/LOCKED.TMP"), 32u);
    EXPECT_EQ(injected_fault("rename", "C:\\Temp\\Locked.tmp"), std::nullopt);
    EXPECT_EQ(injected_fault("delete", "C:\\Temp\\Locked.tmp2"), std::nullopt);
    EXPECT_EQ(injected_fault("list", "C:\\ANY\\"), 5u);
}

TEST(MachineProfile, LoadsTheFileTheFixtureWrites)
{
    test_support::FixtureMachine m;
    m.drive('D', test_support::FixtureDrive{}.type("removable").label("Stick")).elevated(true).tools();
    auto path = m.install();
    auto loaded = load_machine_profile(path);
    ASSERT_TRUE(loaded) << loaded.error();
    // The fixture brings one drive of its own, so adding D: makes two.
    EXPECT_EQ(loaded->drives.size(), 2u);
    EXPECT_EQ(loaded->elevated, true);
    EXPECT_EQ(loaded->tools, m.tools_path());
    EXPECT_EQ(machine()->drives.size(), 2u);  // installed in-process too
    // A file that cannot be read is an error; it does not fall back to the default machine.
    EXPECT_FALSE(load_machine_profile(m.root() + "/missing.json"));
}

TEST(MachineProfile, FixtureRestoresThePreviousMachine)
{
    // Held across the inner scope, whose end destroys the fixture. Afterwards the drives are
    // compared by content, so the test does not demand the very same object back.
    auto before = machine();
    {
        test_support::FixtureMachine m;
        m.drive('Q').install();
        EXPECT_NE(machine(), before);
    }
    EXPECT_EQ(machine()->drives.size(), before->drives.size());
    EXPECT_EQ(machine()->drives[0].root, before->drives[0].root);
}
