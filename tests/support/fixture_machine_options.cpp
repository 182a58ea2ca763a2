// The fixture machine's options, the same on Linux and Windows; what they do to the machine is
// each platform's own fixture_machine.cpp.
#include "support/fixture_machine.h"

#include "platform/machine.h"
#include "platform/win_path.h"
#include "support/fixture_layout.h"

#include <stdexcept>
#include <utility>

namespace tolvaskern::test_support {

FixtureMachine& FixtureMachine::env(std::string name, std::string value)
{
    // The later of env() and unset_env() wins for a name, so setting a variable cancels its
    // earlier removal.
    std::erase_if(unset_env_, [&](const std::string& n) { return platform::equals_ignore_case(n, name); });
    for (auto& [n, v] : env_)
        if (platform::equals_ignore_case(n, name)) {
            // Names match without regard to case and keep their first spelling: env("Path", "a")
            // then env("PATH", "b") leaves one entry, Path = b.
            v = std::move(value);
            return *this;
        }
    env_.emplace_back(std::move(name), std::move(value));
    return *this;
}

FixtureMachine& FixtureMachine::unset_env(std::string_view name)
{
    std::erase_if(env_, [&](const auto& entry) { return platform::equals_ignore_case(entry.first, name); });
    // Dropping the env_ entry isn't enough, since the name may come from kLayoutEnv; the list
    // makes add_common_fields() skip it there.
    unset_env_.emplace_back(name);
    return *this;
}

FixtureMachine& FixtureMachine::known_folder(std::string name, std::string windows_path)
{
    known_folders_.emplace_back(std::move(name), std::move(windows_path));
    return *this;
}

FixtureMachine& FixtureMachine::indirect_string(std::string source, std::string text)
{
    indirect_strings_.emplace_back(std::move(source), std::move(text));
    return *this;
}

FixtureMachine& FixtureMachine::elevated(bool value)
{
    elevated_ = value;
    return *this;
}

FixtureMachine& FixtureMachine::user_sid(std::string sid)
{
    user_sid_ = std::move(sid);
    return *this;
}

FixtureMachine& FixtureMachine::fault(std::string windows_path, std::string op, Win32Error code)
{
    // Faults accumulate in call order; a second one for the same path and operation is added
    // beside the first, not in its place.
    faults_.push_back(json{{"path", std::move(windows_path)}, {"op", std::move(op)}, {"code", code}});
    return *this;
}

FixtureMachine& FixtureMachine::set(std::string field, json value)
{
    // Setting a field again replaces its whole value.
    extra_[std::move(field)] = std::move(value);
    return *this;
}

FixtureMachine& FixtureMachine::with_windows_layout(bool value)
{
    windows_layout_ = value;
    return *this;
}

void FixtureMachine::add_common_fields(json& doc) const
{
    json env = json::object();
    auto unset = [&](std::string_view name) {
        for (const auto& n : unset_env_)
            if (platform::equals_ignore_case(n, name)) return true;
        return false;
    };
    if (windows_layout_)
        for (const auto& [name, value] : kLayoutEnv) {
            bool overridden = false;
            // The comparison ignores case because JSON keys don't: env("temp", ...) would
            // otherwise leave both TEMP and temp in the profile.
            for (const auto& entry : env_) overridden |= platform::equals_ignore_case(entry.first, name);
            if (!overridden && !unset(name)) env[name] = value;
        }
    for (const auto& [name, value] : env_) env[name] = value;
    doc["env"] = std::move(env);

    if (tools_) doc["tools"] = tools_path();
    doc["elevated"] = elevated_.value_or(false);
    doc["user_sid"] = user_sid_;
    if (!known_folders_.empty()) {
        json folders = json::object();
        // A name given twice keeps its last path, as later entries overwrite the same key.
        for (const auto& [name, path] : known_folders_) folders[name] = path;
        doc["known_folders"] = std::move(folders);
    }
    if (!indirect_strings_.empty()) {
        json strings = json::object();
        for (const auto& [source, text] : indirect_strings_) strings[source] = text;
        doc["indirect_strings"] = std::move(strings);
    }
    if (!faults_.empty()) doc["faults"] = faults_;
    // Fields are replaced whole, not merged: set("env", ...) discards the environment built above,
    // layout variables included.
    for (const auto& [field, value] : extra_.items()) doc[field] = value;
}

std::string FixtureMachine::install_document(const json& doc)
{
    // Parsing comes before any change, so a bad profile throws and leaves the current machine
    // installed.
    auto profile = platform::parse_machine_profile(doc);
    if (!profile) throw std::runtime_error("fixture machine: bad profile: " + profile.error());
    // Taken on the first install only. On a repeat, platform::machine() would be this fixture's
    // own earlier machine, and the destructor would restore that one. Fixtures alive together
    // therefore need to be destroyed in reverse order of installing.
    if (!installed_) previous_ = platform::machine();
    platform::install_machine(std::move(*profile));
    installed_ = true;
    return profile_path();
}

}  // namespace tolvaskern::test_support
