// Whose variables expand a registered path. In an elevated run the process environment is the
// user's (HKCU\Environment), which any program the user runs can change: a registration of the
// machine's is then expanded against the machine's own variables, so that no variable of the
// user's makes a live machine registration look orphaned to an administrator's deletion. The
// user's own registrations keep the user's variables, and an unelevated run reads them as before.
#pragma once
#include "platform/env.h"
#include "platform/registry.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvaskern::scanner {

class RegistrationVariables {
public:
    //! The variables for the registrations under `hive` in this run; the machine's, when they
    //! are the ones, are read here once.
    explicit RegistrationVariables(platform::Hive hive);

    //! Whether the machine's variables stand in for the process's.
    bool machine_side() const { return machine_side_; }
    //! Whether the machine's variables were wanted and could not be read.
    bool unreadable() const { return machine_side_ && !machine_; }

    //! The lookup the expanders take. On the machine's side a name the machine does not set (any
    //! name, when its variables could not be read) sets `unresolved`: the path then depends on
    //! variables that are not the machine's.
    platform::VariableLookup lookup(bool& unresolved) const;

private:
    bool machine_side_ = false;
    std::optional<std::vector<std::pair<std::string, std::string>>> machine_;
};

}  // namespace tolvaskern::scanner
