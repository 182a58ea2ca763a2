/*
 * Covers the way from pnputil output to a verdict on each driver package. XML driver reports and
 * console listings yield packages, while XML device reports yield the best and outranked drivers
 * of each device. Those device lists are summed into two count maps, and classification combines
 * the maps with the versions found in each package family. The status tests build packages and
 * maps by hand, so they do not depend on the parsers.
 */
#include "driver_cleanup/device_matching.h"
#include "driver_cleanup/enumeration.h"
#include "driver_cleanup/package_status.h"

#include <gtest/gtest.h>

using namespace tolvaskern;
using namespace tolvaskern::driver_cleanup;

TEST(DriverReport, ReadsPackagesDevicesAndFilesInDocumentOrder)
{
    // Element names are matched without their namespace prefix: p:Driver and Driver both open a
    // package, and p:ClassName overwrites ClassName.
    const auto ok = read_driver_report(R"(<?xml version="1.0"?>
<p:PnpUtil xmlns:p="urn:x">
  <p:Driver DriverName="oem3.inf"><OriginalName> net&amp;lan.inf </OriginalName>
    <Status>Started</Status><File>a</File><File/>
    <Device><Status>  Started  </Status></Device><Device><Status>RUNNING</Status></Device>
    <Device><Status>Stopped</Status></Device><Device/>
    <ClassName>Net</ClassName><p:ClassName>Display</p:ClassName></p:Driver>
  <Driver Other="x"><OriginalName/><!-- comment --><![CDATA[ignored]]></Driver>
</p:PnpUtil>)");
    ASSERT_TRUE(ok) << ok.error();
    ASSERT_EQ(ok->size(), 2u);
    const auto& first = (*ok)[0];
    EXPECT_EQ(first.published_name, "oem3.inf");
    EXPECT_EQ(first.original_name, "net&lan.inf");  // the parser resolves references in text
    EXPECT_EQ(first.class_name, "Display");           // a later value replaces an earlier one
    // An empty File element counts just like one with text.
    EXPECT_EQ(first.file_count, 2u);
    // The empty Device element is counted here, although read_device_report drops such an element.
    EXPECT_EQ(first.device_count, 4u);
    // Status text is trimmed and compared without regard to case, so "  Started  " and "RUNNING"
    // count, while "Stopped" and the device without a status do not.
    EXPECT_EQ(first.active_device_count, 2u);  // the Status under Driver is no device's
    // A Driver without a DriverName attribute is kept as a package with an empty name.
    EXPECT_EQ((*ok)[1].published_name, "");
}

TEST(DriverReport, FailuresNameTheirKind)
{
    struct Case { const char* document; const char* prefix; };
    // A duplicate attribute and an unquoted value share one prefix, while an unknown entity inside
    // a value has its own. The second document fails because its text is not valid UTF-8. An empty
    // document is an error, not an empty list.
    const Case cases[] = {
        {"<PnpUtil><Driver DriverName=\"a\"></Device></PnpUtil>", "解析 pnputil XML 失败: "},
        {"<PnpUtil><Driver><OriginalName>\xC4\xE3\xBA\xC3</OriginalName></Driver></PnpUtil>", "解析 pnputil XML 文本失败: "},
        {"<PnpUtil><Driver DriverName=\"a\" DriverName=\"b\"></Driver></PnpUtil>", "解析 pnputil XML 属性失败: "},
        {"<PnpUtil><Driver DriverName=oem1.inf></Driver></PnpUtil>", "解析 pnputil XML 属性失败: "},
        {"<PnpUtil><Driver DriverName=\"&nope;\"></Driver></PnpUtil>", "解析 pnputil XML 属性值失败: "},
        {"", "解析 pnputil XML 失败: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        auto read = read_driver_report(c.document);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().rfind(c.prefix, 0), 0u) << read.error();
    }
    // The device reader has its own prefix, so a message shows which of the two reports failed.
    auto devices = read_device_report("<PnpUtil><Device></PnpUtil>");
    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error().rfind("解析设备匹配 XML 失败: ", 0), 0u) << devices.error();
}

TEST(DriverReport, ReadsADeclaredUtf16Report)
{
    std::u16string text = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><PnpUtil><Driver DriverName=\"oem1.inf\">"
                          u"<ProviderName>联想</ProviderName></Driver></PnpUtil>";
    std::string bytes = "\xFF\xFE";
    // Low byte first, to agree with the FF FE mark: U+8054 becomes 54 80.
    for (char16_t unit : text) bytes += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    auto read = read_driver_report(bytes);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->at(0).provider_name, "联想");
}

TEST(DeviceReport, RanksAttributeNamesByStatusAndTakesTextNamesAsInstalled)
{
    auto read = read_device_report(R"(<PnpUtil>
  <Device InstanceId="A"><Status>Started</Status>
    <DriverName DriverName="oem1.inf"><Status>BestRanked/Installed</Status></DriverName>
    <x:DriverName xmlns:x="u" DriverName="OEM2.INF"><Status>Outranked</Status></x:DriverName>
    <DriverName DriverName="oem2.inf"><Status>Outranked, Signed</Status></DriverName>
  </Device>
  <Device/>
  <Device InstanceId="B"><DriverName>  oem5.inf </DriverName><Status>Outranked</Status></Device>
  <Device InstanceId="C"><DriverName DriverName="oem7.inf"><Status>bestranked</Status></DriverName></Device>
</PnpUtil>)");
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), 3u);  // the empty-element device adds nothing
    EXPECT_EQ((*read)[0].best_driver, "oem1.inf");
    // Names keep their spelling and repeats at this stage; case is folded only when they are
    // counted.
    EXPECT_EQ((*read)[0].outranked_drivers, (std::vector<std::string>{"OEM2.INF", "oem2.inf"}));
    EXPECT_EQ((*read)[1].best_driver, "oem5.inf");  // text names the installed driver at once
    // The Outranked status of device B sits under Device, not under a DriverName, so it ranks no
    // driver.
    EXPECT_TRUE((*read)[1].outranked_drivers.empty());
    EXPECT_EQ((*read)[2].best_driver, "");  // letter case counts in the rank

    CountMap best, outranked;
    count_device_drivers(*read, best, outranked);
    EXPECT_EQ(best["oem1.inf"], 1u);
    // Both spellings under device A fall on the lower-case key, giving 2. The count is therefore
    // of list entries, not of distinct devices.
    EXPECT_EQ(outranked["oem2.inf"], 2u);
}

TEST(ConsoleListing, ReadsEnglishAndChineseLabels)
{
    // Labels match in any letter case and with underscores in place of spaces. After the files
    // label, indented lines count as files, whether by spaces or a tab; the text on the label line
    // itself and the unindented line do not, which leaves 3.
    const auto english = parse_driver_listing(
        "Microsoft PnP Utility\r\n\r\nPublished Name:   oem3.inf\r\nOriginal_Name : a.inf\r\n"
        "Provider Name:    Contoso\r\nClass Name:\r\nDRIVER VERSION:   06/21/2006 1.0.0.0\r\nSigner_Name: S\r\n"
        "Family ID: f\r\nDriver Package ID: a.inf_amd64_1\r\nDriver Files:  ignored.inf\r\n    C:\\x\\a.inf\r\n"
        "\tC:\\x\\a.sys\r\n    C:\\x\\a.dll\r\nNot indented\r\nPublished Name：oem4.inf\r\n");
    ASSERT_EQ(english.size(), 1u);  // a full-width colon is no label
    EXPECT_EQ(english[0].published_name, "oem3.inf");
    EXPECT_EQ(english[0].original_name, "a.inf");
    EXPECT_EQ(english[0].class_name, "");
    EXPECT_EQ(english[0].driver_version, "06/21/2006 1.0.0.0");
    EXPECT_EQ(english[0].signer_name, "S");
    EXPECT_EQ(english[0].family_id, "f");
    EXPECT_EQ(english[0].driver_package_id, "a.inf_amd64_1");
    EXPECT_EQ(english[0].file_count, 3u);
    EXPECT_EQ(english[0].device_count, 0u);

    // Two spellings of the published-name label are accepted, and the second one closes the file
    // list and starts a new package. The last line has no line break and must still be read.
    const auto chinese = parse_driver_listing(
        "发布名称:     oem5.inf\n原始名称:     b.inf\n提供程序名称: 联想\n驱动程序版本: 2.0\n驱动程序包 ID: b_1\n"
        "驱动程序文件:\n    C:\\b.inf\n发布的名称: oem6.inf\n签名者名称: 某签名者");
    ASSERT_EQ(chinese.size(), 2u);
    EXPECT_EQ(chinese[0].provider_name, "联想");
    EXPECT_EQ(chinese[0].driver_package_id, "b_1");
    EXPECT_EQ(chinese[0].file_count, 1u);
    EXPECT_EQ(chinese[1].signer_name, "某签名者");
    // Without a published name no package is started, so unrelated output gives an empty list.
    EXPECT_TRUE(parse_driver_listing("Nothing: here\n").empty());
}

TEST(PackageStatus, OemNamesAndVersions)
{
    struct NameCase { const char* name; bool oem; };
    // Surrounding spaces and case are ignored, but the rest must be exactly oem, at least one
    // digit, and .inf.
    for (const auto& c : {NameCase{" OEM7.INF ", true}, {"oem12.inf", true}, {"oem.inf", false}, {"oem7a.inf", false},
                          {"oem7.inf.bak", false}, {"xoem7.inf", false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_oem_inf_name(c.name), c.oem);
    }
    // The date in front of the version is dropped.
    EXPECT_EQ(parse_driver_version("06/21/2006 10.0.19041.1"), (DriverVersion{10, 0, 19041, 1}));
    EXPECT_EQ(parse_driver_version("+1.+2"), (DriverVersion{1, 2}));
    // An empty part, a minus sign or trailing text rejects the whole version. The last value is
    // 2^64, one more than a 64-bit part can hold.
    for (const char* bad : {"", "  ", "1.0 beta", "1..2", "1.-2", "18446744073709551616"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_driver_version(bad));
    }
    // Missing parts count as zero, and parts compare as numbers: 2 is below 10, though as text it
    // would sort after it.
    EXPECT_EQ(compare_driver_versions({1, 0}, {1, 0, 0}), 0);
    EXPECT_LT(compare_driver_versions({10, 0, 2}, {10, 0, 10}), 0);
}

TEST(PackageStatus, FollowsTheStatusTableInOrder)
{
    auto listed = [](std::string name, std::string version, std::string family, std::uint64_t active = 0) {
        EnumeratedDriverPackage p;
        p.published_name = std::move(name);
        p.driver_version = std::move(version);
        p.family_id = std::move(family);
        p.active_device_count = active;
        return p;
    };
    const std::vector<EnumeratedDriverPackage> packages = {
        listed("oem1.inf", "1.0", "F"),          // outranked twice, nowhere best
        listed("oem2.inf", "1.0", "F", 1),       // running
        listed("oem3.inf", "10.0.2", "f"),       // a newer version in the family (case ignored)
        listed("oem4.inf", "10.0.10", "F"),      // the newest; outranked once but best elsewhere
        listed("oem5.inf", "1.0 beta", "G"),     // no version
        listed("oem6.inf", "1.0", "   "),        // no family
        listed("oem7.inf", "1.0.0", "H"),        // 1.0 and 1.0.0 are equal
        listed("oem8.inf", "1.0", "H"),
    };
    // oem2.inf is outranked on 3 devices and still must come out as in_use, since an active device
    // is tested before the counts.
    CountMap best = {{"oem4.inf", 1}, {"oem2.inf", 1}};
    CountMap outranked = {{"oem1.inf", 2}, {"oem4.inf", 1}, {"oem2.inf", 3}};
    const auto classified = classify_driver_packages(packages, collect_family_versions(packages), best, outranked);
    // oem1.inf is also older than 10.0.10 in family F, but being outranked and nowhere best
    // decides first. For oem4.inf the single best entry blocks that result, so the version
    // comparison applies and finds nothing newer.
    const char* expected[] = {"old_confirmed", "in_use", "recommended", "no_newer_version",
                              "unknown", "unknown", "no_newer_version", "no_newer_version"};
    for (std::size_t i = 0; i < packages.size(); ++i) {
        SCOPED_TRACE(packages[i].published_name);
        EXPECT_EQ(classified[i].status, expected[i]);
        // Only in_use blocks an action; even packages of unknown status stay actionable.
        EXPECT_EQ(classified[i].actionable, classified[i].status != "in_use");
    }
    EXPECT_EQ(classified[0].reason, "在 2 个设备的匹配列表中被更高排名驱动替代，当前没有设备使用此包");
    EXPECT_EQ(classified[1].reason, "有 1 个设备处于活动状态，不能删除正在使用的驱动包");
    // Classification leaves the store path and size at their empty values.
    EXPECT_EQ(classified[0].driver_store_path, "");
    EXPECT_EQ(classified[0].total_size, 0u);
    // The installed count comes from the best map, not from the active devices, of which this
    // package has none.
    EXPECT_EQ(classified[3].installed_device_count, 1u);
    EXPECT_EQ(classified[3].outranked_device_count, 1u);
    // Key order is part of the JSON form, so published_name has to come first.
    EXPECT_EQ(to_json(classified[0]).begin().key(), "published_name");
}
