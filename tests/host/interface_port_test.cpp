#include "host/interface_port.h"

#include "data_dir/interface_port.h"
#include "data_dir/data_dir_machine.h"
#include "host/http_bridge.h"
#include "host/services.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

namespace tolvaskern::host {
namespace {

// The loopback ports of a machine: those other programs hold, and the user's remembered one.
struct Ports {
    std::set<std::uint16_t> held;       // by other programs (another user's copy among them)
    std::optional<std::uint16_t> memory;
    std::vector<std::uint16_t> tried;

    PortMemory port_memory()
    {
        return {[this] { return memory; }, [this](std::uint16_t port) { memory = port; }};
    }
    // One start: the port it serves on, which it holds until `end` is called.
    PortChoice start()
    {
        tried.clear();
        return choose_interface_port(port_memory(), [this](std::uint16_t port) {
            tried.push_back(port);
            return held.insert(port).second ? BindResult::Bound : BindResult::Taken;
        });
    }
    void end(std::uint16_t port) { held.erase(port); }
};

TEST(InterfacePort, TheFirstUserKeeps17666AndRemembersNothing)
{
    Ports ports;
    const auto choice = ports.start();
    EXPECT_EQ(choice.result, BindResult::Bound);
    EXPECT_EQ(choice.port, 17666);
    EXPECT_FALSE(ports.memory);
}

TEST(InterfacePort, AUserWhoFinds17666HeldTakesAPortOfTheirOwnAndKeepsItAtEveryLaterStart)
{
    Ports ports;
    ports.held = {17666, 17667};  // another user's copy, and some other program
    const auto first = ports.start();
    EXPECT_EQ(first.result, BindResult::Bound);
    EXPECT_EQ(first.port, 17668);
    EXPECT_EQ(ports.memory, 17668);
    ports.end(17668);

    // 17666 free again: the user stays on their own port, where their settings are.
    ports.held = {};
    const auto later = ports.start();
    EXPECT_EQ(later.port, 17668);
    EXPECT_EQ(ports.tried, std::vector<std::uint16_t>{17668});
    EXPECT_EQ(ports.memory, 17668);
}

TEST(InterfacePort, ARememberedPortHeldByAnotherProgramIsReplacedButNeverBy17666)
{
    Ports ports;
    ports.memory = 17667;
    ports.held = {17667};
    const auto choice = ports.start();
    EXPECT_EQ(choice.port, 17668);
    EXPECT_EQ(ports.memory, 17668);
    // 17666 was free, yet whoever has it as their port keeps it.
    EXPECT_EQ(ports.tried, (std::vector<std::uint16_t>{17667, 17668}));
}

TEST(InterfacePort, WithNoPortToHaveTheFirstOneTriedIsNamed)
{
    struct Case {
        std::optional<std::uint16_t> remembered;
        std::uint16_t named;
    };
    const Case cases[] = {{std::nullopt, 17666}, {17700, 17700}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        Ports ports;
        ports.memory = c.remembered;
        ports.held.insert(default_bridge_port);
        for (std::uint32_t port = first_own_port; port <= last_own_port; ++port) ports.held.insert(port);
        const auto choice = ports.start();
        EXPECT_EQ(choice.result, BindResult::Taken);
        EXPECT_EQ(choice.port, c.named);
        EXPECT_EQ(ports.memory, c.remembered);
        // Each port once: 17666 or the remembered one, then the own ports.
        EXPECT_EQ(ports.tried.size(), c.remembered ? 100u : 101u);
    }
}

TEST(InterfacePort, TheLineOfAStartWithoutAPortNamesThePortTheBoxNames)
{
    EXPECT_EQ(no_port_text(17666), "no port for the interface: 17666 and 17667 to 17766 are taken");
    EXPECT_EQ(no_port_text(17700), "no port for the interface: 17700 and the other ports from 17667 to 17766 are taken");
}

TEST(InterfacePort, ARememberedValueThatIsNotAnOwnPortIsIgnored)
{
    for (std::uint16_t stored : {std::uint16_t{17666}, std::uint16_t{80}, std::uint16_t{17767}}) {
        SCOPED_TRACE(stored);
        Ports ports;
        ports.memory = stored;
        EXPECT_EQ(ports.start().port, 17666);
    }
}

TEST(InterfacePort, AServerThatCannotBeMadeEndsTheSearch)
{
    std::vector<std::uint16_t> tried;
    std::optional<std::uint16_t> remembered;
    const auto choice = choose_interface_port(
        {[] { return std::nullopt; }, [&](std::uint16_t port) { remembered = port; }}, [&](std::uint16_t port) {
            tried.push_back(port);
            return port == 17666 ? BindResult::Taken : BindResult::Failed;
        });
    EXPECT_EQ(choice.result, BindResult::Failed);
    EXPECT_EQ(tried, (std::vector<std::uint16_t>{17666, 17667}));
    EXPECT_FALSE(remembered);
}

TEST(InterfacePortFile, ReadsItsOwnTextAndRejectsOtherShapes)
{
    EXPECT_EQ(data_dir::interface_port_text(17667), "{\n  \"port\": 17667\n}");
    EXPECT_EQ(data_dir::parse_interface_port("\xEF\xBB\xBF{\"port\":17700}"), 17700);
    for (std::string_view text : {"17667", R"({"port":0})", R"({"port":65536})", R"({"port":"17667"})",
                                  R"({"port":17667,"port":17668})", R"({"port":17667} x)", R"({})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(data_dir::parse_interface_port(text));
    }
}

// The user's own port is kept in their configuration folder: the installed edition's under the
// user's local application data, the portable one's beside the program.
TEST(InterfacePortFile, TheOwnPortIsRememberedInTheUsersConfigurationFromOneStartToTheNext)
{
    using test_support::RunMode;
    struct Case {
        RunMode mode;
        std::string_view file;
    };
    const Case cases[] = {
        {RunMode::Installed, "C:\\Users\\tester\\AppData\\Local\\tolvaskern\\config\\interface_port.json"},
        {RunMode::Portable, "D:\\Apps\\tolvaskern\\config\\interface_port.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        test_support::DataDirMachine machine(c.mode);
        const auto memory = desktop_options(std::nullopt).port_memory;
        std::set<std::uint16_t> held{17666};
        auto bind = [&](std::uint16_t port) { return held.insert(port).second ? BindResult::Bound : BindResult::Taken; };

        EXPECT_EQ(choose_interface_port(memory, bind).port, 17667);
        EXPECT_EQ(machine.machine.read_file(std::string(c.file)), "{\n  \"port\": 17667\n}");
        held = {};
        EXPECT_EQ(choose_interface_port(memory, bind).port, 17667);
        // The data directory's resolution rewrites the configuration and leaves the port alone.
        data_dir::init_data_dir();
        held = {17667};
        EXPECT_EQ(choose_interface_port(memory, bind).port, 17668);
        EXPECT_EQ(data_dir::read_interface_port(), 17668);
    }
}

}  // namespace
}  // namespace tolvaskern::host
