// A fixture machine whose pnputil.exe is the stateful stand-in (tools/pnputil) over a JSON store,
// with the program installed so that the data directory (and "driver_backups") is known.
#pragma once
#include "data_dir/data_dir_machine.h"
#include "driver_cleanup/cleanup_lock.h"
#include "support/json.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace tolvaskern::test_support {

inline json driver_package(std::string published, std::string original, std::string version, std::string family,
                           std::string provider = "Contoso", std::string class_name = "Net")
{
    // The id's last part is the digits of the published name: "oem12.inf" has 9 characters, so
    // substr(3, 2) gives "12". The name must therefore have the form oemN.inf.
    return json{{"published_name", published},   {"original_name", original},  {"provider_name", provider},
                {"class_name", class_name},     {"driver_version", version},  {"family_id", family},
                {"signer_name", "Contoso Signer"}, {"driver_package_id", original + "_amd64_" + published.substr(3, published.size() - 7)},
                {"files", json::array({"driver.sys"})}};
}

inline json driver_device(std::string id, std::string status, std::string installed, std::vector<std::string> outranked = {})
{
    return json{{"instance_id", id}, {"status", status}, {"installed", installed}, {"outranked", outranked}};
}

class DriverStoreMachine {
public:
    explicit DriverStoreMachine(const json& state, bool elevated = true) : data(RunMode::Installed)
    {
        auto& m = data.machine;
        state_path = m.root() + "/pnputil_state.json";
        write_state(state);
        m.tools().elevated(elevated).set("pnputil_state", state_path).share_with_children();
        m.install();
        test_support::install_tool(std::string(TOLVASKERN_BUILD_DIR) + "/test_tools/pnputil.exe",
                                   m.tools_path() + "/pnputil.exe");
        // The lock outlives a single test, and an exception thrown under it poisons it, so it is
        // reset both here and in the destructor.
        driver_cleanup::reset_driver_cleanup_lock_for_tests();
    }
    ~DriverStoreMachine() { driver_cleanup::reset_driver_cleanup_lock_for_tests(); }

    // The temporary stream closes at the end of the statement, so the whole state is on disk
    // before a tool run reads it.
    void write_state(const json& state) const { std::ofstream(state_path, std::ios::trunc) << state.dump(2); }
    json state() const
    {
        std::ifstream in(state_path);
        return json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    //! Changes one field of the stand-in's state.
    void set(const std::string& key, json value) const
    {
        // Rereading first keeps what earlier tool runs changed, such as removed packages. Nothing
        // guards the read and write against a tool running meanwhile.
        auto current = state();
        current[key] = std::move(value);
        write_state(current);
    }
    //! Every call's arguments, in call order.
    std::vector<json> calls() const
    {
        std::vector<json> out;
        // A missing log reads as no calls. Calls add up over the fixture's life, so count from an
        // earlier size to see only later ones.
        std::ifstream in(state_path + ".log");
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
        return out;
    }
    std::vector<std::string> published_names() const
    {
        std::vector<std::string> names;
        // The named copy keeps the array alive through the loop; iterating over
        // state()["packages"] directly would leave a dangling reference.
        const auto current = state();
        for (const auto& p : current["packages"]) names.push_back(p["published_name"]);
        return names;
    }

    DataDirMachine data;
    std::string state_path;
};

}  // namespace tolvaskern::test_support
