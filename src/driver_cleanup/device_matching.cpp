/*
 * Turns the driver tool's XML device report into one match per device, with its best driver and
 * the outranked ones. match_devices_to_packages has the tool write the report into a folder made
 * for the run, and the parsed events then pass one by one through a small state machine. That
 * machine holds the current device, a pending driver name and the text being collected, so it
 * relies on events in document order.
 */
#include "driver_cleanup/device_matching.h"

#include "cleaner/tool_folder.h"
#include "driver_cleanup/enumeration.h"
#include "driver_cleanup/pnputil.h"
#include "driver_cleanup/xml_events.h"
#include "support/os_error.h"
#include "support/text.h"

#include <fmt/format.h>

#include <optional>

namespace tolvaskern::driver_cleanup {

namespace {

//! The state of one device report while it is read. A name given as the DriverName attribute
//! waits for the Status that ranks it; a name written as the element's text is the installed one.
struct DeviceReportReader {
    std::vector<DeviceDriverMatch> devices;
    std::optional<DeviceDriverMatch> current;
    std::string pending;
    bool from_attribute = false;
    bool from_text = false;
    // The element whose text is being gathered into `buffer`; nothing while text is to be ignored.
    std::optional<std::string> captured;
    std::string buffer;

    void on(const XmlEvent& event)
    {
        switch (event.kind) {
        case XmlEventKind::Empty:  // empty-element tags carry nothing here
            break;
        case XmlEventKind::Start:
            if (event.name == "Device") {
                current = DeviceDriverMatch{};
            } else if (event.name == "DriverName") {
                // With the attribute form, "oem5.inf" stays in `pending` past the end of
                // DriverName, until a Status is read; without it, the element's text is gathered
                // instead.
                auto name = read_driver_name_attribute(event);
                if (!name.empty()) {
                    pending = std::move(name);
                    from_attribute = true;
                } else {
                    captured = "DriverName";
                    buffer.clear();
                    from_attribute = false;
                }
            } else if (event.name == "Status") {
                captured = "Status";
                buffer.clear();
            }
            break;
        case XmlEventKind::Text:
            if (captured) buffer += event.text;
            break;
        case XmlEventKind::End:
            if (captured && event.name == *captured) {
                if (*captured == "DriverName") {
                    if (!from_text) {
                        pending = std::string(text::trim_unicode_white_space(buffer));
                        from_text = !pending.empty();
                    }
                } else if (from_attribute) {
                    rank(std::string(text::trim_unicode_white_space(buffer)));
                }
                captured.reset();
                buffer.clear();
            }
            if (event.name == "Device") {
                // A device is kept even when no driver name was found for it.
                if (current) devices.push_back(std::move(*current));
                current.reset();
            } else if (event.name == "DriverName" && !from_attribute && from_text) {
                if (current) current->best_driver = pending;
                pending.clear();
                from_text = false;
            }
            break;
        }
    }

    // With "oem5.inf" pending, a status containing "Outranked" adds it to the outranked list; one
    // containing "BestRanked/Installed", or exactly "BestRanked", makes it the best driver in
    // place of an earlier one. Any other status drops the name. The pending name is used up in
    // each case, so a later Status cannot rank it twice.
    void rank(const std::string& status)
    {
        if (current) {
            if (status.find("Outranked") != std::string::npos)
                current->outranked_drivers.push_back(pending);
            else if (status.find("BestRanked/Installed") != std::string::npos || status == "BestRanked")
                current->best_driver = pending;
        }
        pending.clear();
        from_attribute = false;
        from_text = false;
    }
};

template <typename Source>
std::expected<std::vector<DeviceDriverMatch>, std::string> read_report(Source& source)
{
    DeviceReportReader reader;
    // A read error drops the devices gathered so far: callers get an error, not a partial list.
    auto read = read_xml_events(source, [&](const XmlEvent& event) { reader.on(event); });
    if (!read) return std::unexpected(describe_report_failure(read.error(), "设备匹配 XML"));
    return std::move(reader.devices);
}

}  // namespace

std::expected<std::vector<DeviceDriverMatch>, std::string> read_device_report(platform::ReadFile& file)
{
    return read_report(file);
}

std::expected<std::vector<DeviceDriverMatch>, std::string> read_device_report(std::string_view document)
{
    return read_report(document);
}

std::expected<std::vector<DeviceDriverMatch>, std::string> match_devices_to_packages()
{
    // The tool writes its report by path: only into a folder made for it, read back through its handle.
    auto folder = cleaner::ToolFolder::make();
    if (!folder)
        return std::unexpected(fmt::format("创建临时设备匹配目录失败: {}", describe_os_error(folder.error())));
    const auto name = driver_scan_report_name();
    const auto report = folder->path_of(name);
    // Run on the spot as a lambda so that each early return still passes through the folder
    // removal below, and the opened file is out of scope by then.
    auto read = [&]() -> std::expected<std::vector<DeviceDriverMatch>, std::string> {
        auto ran = run_pnputil({"/enum-devices", "/drivers", "/format", "xml", "/output-file", report});
        if (!ran) return std::unexpected(ran.error());
        if (!ran->success) return std::unexpected(fmt::format("枚举设备驱动匹配关系失败: {}", pnputil_error_text(*ran)));
        auto file = folder->folder().read_child(name);
        if (!file)
            return std::unexpected(fmt::format("读取设备匹配 XML 失败 {}: {}", report, describe_os_error(file.error())));
        return read_device_report(*file);
    }();
    remove_report_folder(*folder, "删除临时设备匹配文件失败");
    return read;
}

}  // namespace tolvaskern::driver_cleanup
