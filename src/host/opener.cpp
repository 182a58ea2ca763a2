/*
 * Checks a link and hands it to the opener installed last, which a mutex guards so that it can be
 * replaced while calls run.
 */
#include "host/opener.h"

#include "host/capabilities.h"
#include "support/log.h"

#include <mutex>

namespace tolvaskern::host {

namespace {

constexpr std::string_view log_target = "tolvaskern_lib::host::opener";

std::mutex opener_mutex;
UrlOpener url_opener;

}  // namespace

void set_url_opener(UrlOpener opener)
{
    std::lock_guard lock(opener_mutex);
    url_opener = std::move(opener);
}

std::expected<json, std::string> open_url(const json& args)
{
    // Arguments that are not an object give end() as well, so they are refused below like a
    // missing url.
    auto url = args.is_object() ? args.find("url") : args.end();
    if (url == args.end() || !url->is_string() || !is_openable_url(url->get_ref<const std::string&>()))
        return std::unexpected(std::string("Not allowed to open url"));
    UrlOpener opener;
    {
        // The handler is copied out and runs without the lock, so a slow one holds up neither
        // other links nor set_url_opener().
        std::lock_guard lock(opener_mutex);
        opener = url_opener;
    }
    if (!opener)
        return std::unexpected(std::string("no handler to open links on this machine"));
    auto opened = opener(url->get<std::string>());
    if (!opened) {
        LOG_WARN(log_target, "open_url failed: {}", opened.error());
        return std::unexpected(opened.error());
    }
    return json(nullptr);
}

}  // namespace tolvaskern::host
