/*
 * Builds the list of driver-store packages from pnputil by two separate ways. The first has the
 * tool write an XML report into a temporary folder, passes its events through a small state
 * machine and takes over a record at each closing Driver tag. If that fails, or finds no package
 * while the caller has not declared an empty report meaningful, the console listing is parsed line
 * by line under its English or Chinese labels. Failures of the XML way end in the log, so an error
 * that reaches the caller comes from the console way.
 */
#include "driver_cleanup/enumeration.h"

#include "cleaner/tool_folder.h"
#include "driver_cleanup/pnputil.h"
#include "platform/fs.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace tolvaskern::driver_cleanup {

namespace {

//! The state of one listing report while it is read.
struct DriverReportReader {
    // Finished packages in report order. A record enters at its closing Driver tag, so one that
    // never closes is left out.
    std::vector<EnumeratedDriverPackage> list;
    // The package being filled, set between its Driver tags. Counts and texts are taken only while
    // it holds a value.
    std::optional<EnumeratedDriverPackage> open;
    // True between the tags of a Device, so that a Status found elsewhere is not counted as a
    // device's state.
    bool inside_device = false;
    // Name of the element whose text is being gathered; without a value, text events are ignored.
    std::optional<std::string> captured;
    // Joins the text events that arrive before the end tag. Trimming waits until then, because
    // trimming each piece could remove a space inside the value.
    std::string buffer;

    void on(const XmlEvent& event)
    {
        // Each name here needs a branch in store(), or its text is gathered and then dropped.
        static constexpr std::string_view kCaptured[] = {"Status",        "OriginalName", "ProviderName",
                                                         "ClassName",     "DriverVersion", "FamilyId",
                                                         "SignerName",    "DriverPackageId"};
        switch (event.kind) {
        // Self-closing tags share this branch because a Device or File written that way still
        // counts, but they must not open a state that waits for an end tag.
        case XmlEventKind::Start:
        case XmlEventKind::Empty:
            if (event.name == "Driver" && event.kind == XmlEventKind::Start) {
                open = EnumeratedDriverPackage{};
                open->published_name = read_driver_name_attribute(event);
            } else if (event.name == "Device" && open) {
                ++open->device_count;
                // A self-closing Device has no inside, so a Status that follows it must not be
                // taken for its own.
                inside_device = event.kind == XmlEventKind::Start;
            } else if (event.name == "File" && open) {
                ++open->file_count;
            } else if (event.kind == XmlEventKind::Start && open &&
                       std::find(std::begin(kCaptured), std::end(kCaptured), event.name) != std::end(kCaptured)) {
                captured = event.name;
                buffer.clear();
            }
            break;
        case XmlEventKind::End:
            if (event.name == "Driver" && open) {
                list.push_back(std::move(*open));
                // Emptying the optional keeps later elements from changing a record that has
                // already been moved into the list.
                open.reset();
            } else if (event.name == "Device") {
                inside_device = false;
            }
            if (captured && event.name == *captured) {
                // Trimmed here, once the text is complete, and stored only if the package is still
                // open.
                if (open) store(*captured, std::string(text::trim_unicode_white_space(buffer)));
                captured.reset();
                buffer.clear();
            }
            break;
        case XmlEventKind::Text:
            if (captured) buffer += event.text;
            break;
        }
    }

    // Needs an open package, which on() checks before the call. A repeated element replaces the
    // earlier text, while Status adds to a count instead of being kept.
    void store(const std::string& element, std::string value)
    {
        auto& record = *open;
        if (element == "OriginalName") record.original_name = std::move(value);
        else if (element == "ProviderName") record.provider_name = std::move(value);
        else if (element == "ClassName") record.class_name = std::move(value);
        else if (element == "DriverVersion") record.driver_version = std::move(value);
        else if (element == "FamilyId") record.family_id = std::move(value);
        else if (element == "SignerName") record.signer_name = std::move(value);
        else if (element == "DriverPackageId") record.driver_package_id = std::move(value);
        else if (element == "Status" && inside_device) {
            // Two devices with the states "Started" and "Stopped" give a device_count of 2 and an
            // active_device_count of 1; the case of ASCII letters does not matter.
            const auto status = text::to_lower_ascii(value);
            if (status == "started" || status == "running") ++record.active_device_count;
        }
    }
};

// Files is a heading rather than a field, and None stands for text that is no known label.
enum class Label { Published, Original, Provider, Class, Version, Signer, PackageId, Family, Files, None };

// Expects the output of normalise_label and compares whole labels, so a label that merely contains
// a known one gives None.
Label label_of(std::string_view normalised)
{
    struct Entry { std::string_view text; Label label; };
    // Entries must be written in normalised form, without spaces or underscores and with ASCII
    // letters lowered, or they can never match: "驱动包 ID" is looked up as "驱动包id".
    static constexpr Entry kLabels[] = {
        {"publishedname", Label::Published}, {"发布名称", Label::Published}, {"发布的名称", Label::Published},
        {"originalname", Label::Original},   {"原始名称", Label::Original},
        {"providername", Label::Provider},   {"提供商名称", Label::Provider}, {"提供程序名称", Label::Provider},
        {"classname", Label::Class},         {"类名", Label::Class},
        {"driverversion", Label::Version},   {"驱动版本", Label::Version},   {"驱动程序版本", Label::Version},
        {"signername", Label::Signer},       {"签名名称", Label::Signer},     {"签名者名称", Label::Signer},
        {"driverpackageid", Label::PackageId}, {"驱动包id", Label::PackageId}, {"驱动程序包id", Label::PackageId},
        {"familyid", Label::Family},         {"系列id", Label::Family},       {"驱动系列id", Label::Family},
        {"driverfiles", Label::Files},       {"驱动文件", Label::Files},      {"驱动程序文件", Label::Files},
    };
    for (const auto& entry : kLabels)
        if (entry.text == normalised) return entry.label;
    return Label::None;
}

//! The label with every white-space character and underscore removed and ASCII letters lowered.
std::string normalise_label(std::string_view label)
{
    std::string out;
    std::size_t i = 0;
    while (i < label.size()) {
        const auto c = static_cast<unsigned char>(label[i]);
        // The lead byte gives the length of the UTF-8 character, so that a multi-byte space is
        // tested whole and Chinese characters are not split. substr stops at the end of the label,
        // so a cut-off last character reads nothing beyond it.
        const std::size_t width = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        const auto piece = label.substr(i, width);
        i += width;
        if (piece == "_") continue;
        if (text::trim_unicode_white_space(piece).empty()) continue;  // one white-space character
        out += piece;
    }
    return text::to_lower_ascii(out);
}

// Gives null for Published, Files and None. The parser handles those three before it dereferences
// the result, and a new label must either get a case here or be handled there too.
std::string* field_of(EnumeratedDriverPackage& record, Label label)
{
    switch (label) {
    case Label::Original: return &record.original_name;
    case Label::Provider: return &record.provider_name;
    case Label::Class: return &record.class_name;
    case Label::Version: return &record.driver_version;
    case Label::Signer: return &record.signer_name;
    case Label::PackageId: return &record.driver_package_id;
    case Label::Family: return &record.family_id;
    default: return nullptr;
    }
}

//! The XML way; any failure is a sentence that is only logged.
std::expected<std::vector<EnumeratedDriverPackage>, std::string> list_from_report()
{
    // The tool writes its report by path: only into a folder made for it, read back through its handle.
    auto folder = cleaner::ToolFolder::make();
    if (!folder) return std::unexpected(fmt::format("创建临时驱动检测目录失败: {}", describe_os_error(folder.error())));
    const auto name = driver_scan_report_name();
    const auto report = folder->path_of(name);
    // Run as an inner function so that each early return still reaches the folder removal below,
    // with the report's handle already closed by then.
    auto listed = [&]() -> std::expected<std::vector<EnumeratedDriverPackage>, std::string> {
        auto ran = run_pnputil({"/enum-drivers", "/files", "/ids", "/devices", "/format", "xml", "/output-file", report});
        if (!ran) return std::unexpected(ran.error());
        // Exit code 0 is not enough: without the report file in the folder the run counts as
        // failed, and the tool's own output becomes the error.
        if (!ran->success || !folder->folder().entry(name)) return std::unexpected(pnputil_error_text(*ran));
        auto file = folder->folder().read_child(name);
        if (!file)
            return std::unexpected(fmt::format("读取 pnputil XML 失败 {}: {}", report, describe_os_error(file.error())));
        return read_driver_report(*file);
    }();
    remove_report_folder(*folder, "删除临时驱动检测文件失败");
    return listed;
}

}  // namespace

std::string read_driver_name_attribute(const XmlEvent& start_tag)
{
    for (const auto& attribute : start_tag.attributes)
        if (attribute.name == "DriverName") return attribute.value;
    return {};
}

// The subject brings its own leading space: " pnputil XML" gives "解析 pnputil XML 失败: …". The two
// attribute sentences name the XML themselves and ignore it.
std::string describe_report_failure(const XmlFailure& failure, std::string_view subject)
{
    switch (failure.kind) {
    case XmlFailureKind::Text: return fmt::format("解析{} 文本失败: {}", subject, failure.message);
    case XmlFailureKind::Attribute: return fmt::format("解析 pnputil XML 属性失败: {}", failure.message);
    case XmlFailureKind::AttributeValue: return fmt::format("解析 pnputil XML 属性值失败: {}", failure.message);
    case XmlFailureKind::Malformed: break;
    }
    return fmt::format("解析{} 失败: {}", subject, failure.message);
}

std::expected<std::vector<EnumeratedDriverPackage>, std::string> read_driver_report(platform::ReadFile& file)
{
    DriverReportReader reader;
    auto read = read_xml_events(file, [&](const XmlEvent& event) { reader.on(event); });
    // A failure part-way discards the packages already read, so a caller never takes a partial
    // list for the whole store.
    if (!read) return std::unexpected(describe_report_failure(read.error(), " pnputil XML"));
    return std::move(reader.list);
}

std::expected<std::vector<EnumeratedDriverPackage>, std::string> read_driver_report(std::string_view document)
{
    DriverReportReader reader;
    auto read = read_xml_events(document, [&](const XmlEvent& event) { reader.on(event); });
    if (!read) return std::unexpected(describe_report_failure(read.error(), " pnputil XML"));
    return std::move(reader.list);
}

// Keeps one open record. A published name closes the previous package and starts the next, and
// other labelled values go to the open one. Values that come before the first published name are
// dropped.
std::vector<EnumeratedDriverPackage> parse_driver_listing(std::string_view stdout_text)
{
    std::vector<EnumeratedDriverPackage> list;
    std::optional<EnumeratedDriverPackage> open;
    bool file_list = false;
    std::size_t start = 0;
    while (start <= stdout_text.size()) {
        auto end = stdout_text.find('\n', start);
        if (end == std::string_view::npos) end = stdout_text.size();
        auto line = stdout_text.substr(start, end - start);
        const bool last = end == stdout_text.size();
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Text that ends in a line break leaves an empty last piece, which is not a line of the
        // listing.
        if (last && line.empty()) break;

        const auto trimmed = text::trim_unicode_white_space(line);
        // Only the first colon separates label from value, so a value may contain colons itself.
        const auto colon = trimmed.find(':');
        bool acted = false;
        if (colon != std::string_view::npos) {
            const auto label = label_of(normalise_label(trimmed.substr(0, colon)));
            const auto value = std::string(text::trim_unicode_white_space(trimmed.substr(colon + 1)));
            // Tested before the check for an empty value, because a heading normally has nothing
            // after its colon. Whatever does follow it is not read.
            if (label == Label::Files) {
                acted = true;
                if (open) {
                    // Counting starts afresh at each heading, and the indented lines below it are
                    // added one by one.
                    open->file_count = 0;
                    file_list = true;
                }
            } else if (label != Label::None && !value.empty()) {
                acted = true;
                // A labelled value ends the file list, so later indented lines are not counted as
                // files.
                file_list = false;
                if (label == Label::Published) {
                    if (open) list.push_back(std::move(*open));
                    open = EnumeratedDriverPackage{};
                    open->published_name = value;
                } else if (open) {
                    *field_of(*open, label) = value;
                }
            }
        }
        // A file path may hold a colon and still be counted: an indented "C:\Windows\a.sys" gives
        // the label "c", which is unknown, so the line was not acted on. Blank lines add nothing
        // and do not end the list.
        if (!acted && open && file_list && !line.empty() && (line.front() == ' ' || line.front() == '\t'))
            ++open->file_count;
        if (last) break;
    }
    // No published name follows the last package to close it, so it is added here.
    if (open) list.push_back(std::move(*open));
    return list;
}

std::expected<std::vector<EnumeratedDriverPackage>, std::string> enumerate_driver_packages_text()
{
    auto ran = run_pnputil({"/enum-drivers"});
    if (!ran) return std::unexpected(ran.error());
    if (!ran->success) return std::unexpected(fmt::format("枚举驱动包失败: {}", pnputil_error_text(*ran)));
    auto list = parse_driver_listing(ran->stdout_text);
    // Exit code 0 with nothing recognised is an error, since the text may be in a language or
    // layout the labels do not cover.
    if (list.empty())
        return std::unexpected(
            fmt::format("枚举驱动包失败：pnputil 未返回可识别的驱动包信息。{}", pnputil_error_text(*ran)));
    return list;
}

std::expected<std::vector<EnumeratedDriverPackage>, std::string> enumerate_driver_packages(EmptyReport empty)
{
    auto listed = list_from_report();
    // A report with at least one package is final; the console listing is not consulted to
    // complete it.
    if (listed && !listed->empty()) return listed;
    if (listed) {
        // A report read with exit code 0 and no Driver element: after removals that is an
        // empty store, while the console listing could not tell it from text it does not know.
        if (empty == EmptyReport::MeansEmptyStore) return listed;
        LOG_WARN(kLogTarget, "pnputil XML 枚举未返回驱动包，回退到文本枚举");
    } else {
        LOG_WARN(kLogTarget, "pnputil XML 枚举不可用，将回退到文本枚举: {}", listed.error());
    }
    // Records from here keep device_count and active_device_count at 0, which means not reported
    // rather than unused.
    return enumerate_driver_packages_text();
}

// A folder that cannot be removed is logged and nothing more, so it does not spoil a report that
// was read successfully.
void remove_report_folder(cleaner::ToolFolder& folder, std::string_view what)
{
    if (auto removed = folder.discard(); !removed)
        LOG_WARN(kLogTarget, "{} {}: {}", what, folder.path(), describe_os_error(removed.error()));
}

}  // namespace tolvaskern::driver_cleanup
