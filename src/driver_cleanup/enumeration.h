// The driver store's packages as the driver-store tool lists them: the XML report with files,
// hardware ids and devices first (the only source of device counts), the console listing in
// English or Chinese when the report cannot be had or holds no package.
#pragma once
#include "driver_cleanup/xml_events.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::cleaner {
class ToolFolder;
}

namespace tolvaskern::driver_cleanup {

//! One listed package; texts the tool does not give stay empty.
struct EnumeratedDriverPackage {
    std::string published_name;  //!< oemN.inf: the package's identity everywhere
    std::string original_name;   //!< the package's own INF file name
    std::string provider_name;
    std::string class_name;
    std::string driver_version;  //!< as printed; the number is read from its last word
    std::string family_id;       //!< packages of one family are versions of each other
    std::string signer_name;
    std::string driver_package_id;  //!< the folder name in the store's FileRepository
    std::uint64_t device_count = 0;         //!< XML report only
    std::uint64_t active_device_count = 0;  //!< of those, started or running (XML report only)
    std::uint64_t file_count = 0;
};

//! What an XML report without any package means to the caller.
enum class EmptyReport {
    FallBackToText,   //!< the scan: try the console listing
    MeansEmptyStore,  //!< a verification after removals: the store holds no package any more
};

//! Every package in the tool's order. Errors are always the console listing's sentences; a
//! failure of the XML way is logged and leads to the console listing.
std::expected<std::vector<EnumeratedDriverPackage>, std::string>
enumerate_driver_packages(EmptyReport empty = EmptyReport::FallBackToText);

//! The console listing alone ("/enum-drivers").
std::expected<std::vector<EnumeratedDriverPackage>, std::string> enumerate_driver_packages_text();

//! Reads a listing report (the tool's "/enum-drivers /files /ids /devices" XML) from an open file.
std::expected<std::vector<EnumeratedDriverPackage>, std::string> read_driver_report(platform::ReadFile& file);
std::expected<std::vector<EnumeratedDriverPackage>, std::string> read_driver_report(std::string_view document);

//! Reads the console listing's text; an empty list when no package label was recognised.
std::vector<EnumeratedDriverPackage> parse_driver_listing(std::string_view stdout_text);

//! The value of the tag's first attribute named exactly "DriverName" (references resolved,
//! not trimmed); empty when it has none.
std::string read_driver_name_attribute(const XmlEvent& start_tag);

//! One of the report sentences for a reading failure: "解析 {subject} 失败: {}" and its kin.
std::string describe_report_failure(const XmlFailure& failure, std::string_view subject);

//! Removes the folder a report was written in, with the report; a failure is logged with `what`
//! ("删除临时驱动检测文件失败" or "删除临时设备匹配文件失败").
void remove_report_folder(cleaner::ToolFolder& folder, std::string_view what);

}  // namespace tolvaskern::driver_cleanup
