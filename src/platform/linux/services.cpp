// Services and the search catalog read from the machine profile.
#include "platform/services.h"

#include "platform/machine.h"
#include "support/log.h"
#include "support/text.h"

#include <fmt/format.h>

#include <fstream>

namespace tolvaskern::platform {

namespace {

constexpr const char* kTarget = "tolvaskern_lib::platform::services";

// The pointer refers into the profile's own document, so the caller must keep the profile alive
// while using it. Null means the field is absent; a field holding JSON null still gives a pointer,
// so callers check the type as well.
const json* profile_field(const MachineProfile& profile, const char* field)
{
    auto it = profile.document.find(field);
    return it == profile.document.end() ? nullptr : &*it;
}

//! The catalog's failure when the profile sets one (or when there is no catalog at all).
std::expected<const json*, ComError> catalog(const MachineProfile& profile, std::string_view name)
{
    const json* settings = profile_field(profile, "search_catalog");
    if (!settings || !settings->is_object())
        return std::unexpected(ComError{kRegdbClassNotRegistered, "没有注册类"});
    // Unlike service names, this match is case-sensitive. It runs before the configured failure is
    // read, so a wrong name gives 0x80070002 whatever "hresult" holds.
    if (name != "SystemIndex") return std::unexpected(ComError{0x80070002, "系统找不到指定的文件。"});
    if (auto it = settings->find("hresult"); it != settings->end() && it->is_number_integer()) {
        // Going through 64 bits lets the profile write the code signed or unsigned: -2147024894
        // and 2147942402 both become 0x80070002. Any integer here counts as a failure, even 0.
        const auto code = static_cast<std::uint32_t>(it->get<std::int64_t>());
        std::string message = fmt::format("0x{:08X}", code);
        if (auto m = settings->find("message"); m != settings->end() && m->is_string()) message = m->get<std::string>();
        return std::unexpected(ComError{code, message});
    }
    return settings;
}

}  // namespace

ServiceState query_service_state(std::string_view name)
{
    const auto profile = machine();
    const json* services = profile_field(*profile, "services");
    if (!services || !services->is_object()) return ServiceState::NotInstalled;
    // Both sides are lowercased, so a direct key lookup would not do; if two keys differ only in
    // case, the first one iterated decides.
    const auto wanted = text::to_lower_ascii(name);
    for (const auto& [key, value] : services->items()) {
        if (text::to_lower_ascii(key) != wanted) continue;
        // Only the exact string "running" counts; any other value, string or not, means installed
        // but stopped.
        return value.is_string() && value.get<std::string>() == "running" ? ServiceState::Running
                                                                          : ServiceState::Stopped;
    }
    return ServiceState::NotInstalled;
}

std::expected<std::uint32_t, ComError> search_catalog_status(std::string_view name)
{
    const auto profile = machine();
    auto settings = catalog(*profile, name);
    if (!settings) return std::unexpected(settings.error());
    auto it = (*settings)->find("status");
    // A missing or non-integer status reads as 0 rather than as an error.
    return it != (*settings)->end() && it->is_number_integer() ? static_cast<std::uint32_t>(it->get<std::int64_t>()) : 0u;
}

std::expected<void, ComError> search_catalog_reindex(std::string_view name)
{
    const auto profile = machine();
    auto settings = catalog(*profile, name);
    if (!settings) return std::unexpected(settings.error());
    auto it = (*settings)->find("reindex_log");
    if (it != (*settings)->end() && it->is_string()) {
        // Append mode keeps the lines of earlier requests. If the file cannot be opened, the
        // stream stays failed and a warning is logged, but the caller still gets success.
        std::ofstream log(it->get<std::string>(), std::ios::app);
        log << "reindex " << name << '\n';
        if (!log) LOG_WARN(kTarget, "cannot append to the re-index log {}", it->get<std::string>());
    }
    return {};
}

}  // namespace tolvaskern::platform
