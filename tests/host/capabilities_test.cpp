/*
 * Checks which calls from the interface are let through, using tables of names and URLs. Plugin
 * calls need an entry in the allow list, and opening a URL must also pass a check of its argument.
 * The tables run each case through both the narrow predicate and check_interface_call, so the two
 * cannot drift apart unnoticed.
 */
#include "host/capabilities.h"

#include <gtest/gtest.h>

namespace tolvaskern::host {
namespace {

TEST(Capabilities, GrantsWhatTheInterfaceCallsAndRefusesTheRest)
{
    struct Case { std::string_view name; bool allowed; };
    // Names match exactly: another letter case, a trailing space or a bare prefix is refused.
    const Case cases[] = {
        {"plugin:app|version", true},
        {"plugin:event|listen", true},
        {"plugin:event|unlisten", true},
        {"plugin:opener|open_url", true},
        {"plugin:process|restart", true},
        {"plugin:window|minimize", true},
        {"plugin:window|start_dragging", true},
        {"plugin:window|set_min_size", true},
        {"plugin:window|current_monitor", true},
        {"plugin:window|set_title", false},
        {"plugin:window|show", false},
        {"plugin:window|hide", false},
        {"plugin:window|set_focus", false},
        {"plugin:window|toggle_maximize", false},
        {"plugin:opener|open_path", false},
        {"plugin:dialog|open", false},
        {"plugin:dialog|save", false},
        {"plugin:fs|read_file", false},
        {"plugin:shell|execute", false},
        {"plugin:app|VERSION", false},
        {"plugin:app|version ", false},
        {"plugin:", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_allowed_plugin_call(c.name), c.allowed);
        // The URL is there for the open_url row, which would be refused without an acceptable one;
        // the other rows pass or fail by name.
        EXPECT_EQ(check_interface_call(c.name, json{{"url", "https://example.com"}}).has_value(), c.allowed);
    }
}

TEST(Capabilities, OwnCommandsNeedNoEntry)
{
    EXPECT_TRUE(check_interface_call("format_size", json{{"bytes", 1}}).has_value());
    // An unknown name without the plugin prefix passes, because this check does not decide whether
    // a command exists.
    EXPECT_TRUE(check_interface_call("no_such_command", json::object()).has_value());
}

TEST(Capabilities, OpenerAcceptsWebMailAndTelephoneLinksOnly)
{
    struct Case { std::string_view url; bool allowed; };
    // The scheme is compared without regard to case, and "https:" with nothing after it is
    // refused.
    const Case cases[] = {
        {"https://example.com/a?b=c", true},
        {"http://example.com", true},
        {"HTTPS://example.com", true},
        {"mailto:someone@example.com", true},
        {"tel:+861234567", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ms-settings:storagesense", false},
        {"C:\\Windows\\notepad.exe", false},
        {"/usr/bin/xterm", false},
        {"https:", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(is_openable_url(c.url), c.allowed);
        EXPECT_EQ(check_interface_call("plugin:opener|open_url", json{{"url", c.url}}).has_value(), c.allowed);
    }
    // A url of the wrong type or a missing one gives an error result, like a refused link.
    EXPECT_FALSE(check_interface_call("plugin:opener|open_url", json{{"url", 5}}).has_value());
    EXPECT_FALSE(check_interface_call("plugin:opener|open_url", json::object()).has_value());
}

}  // namespace
}  // namespace tolvaskern::host
