// The hostile-path corpus kept as data in tests/cleaner/hostile_paths.json, and the fixture
// machine it describes. Shared by every test that runs requests through a delete guard.
#pragma once
#include "support/fixture_machine.h"

#include <string>
#include <utility>
#include <vector>

namespace tolvaskern::test_support {

struct HostileCorpus {
    std::vector<std::string> keep;     //!< files no request may remove
    std::vector<std::string> targets;  //!< junk that plainly spelled requests remove
    std::vector<std::pair<std::string, std::string>> links;  //!< (link, target)
    std::vector<std::string> requests;

    static HostileCorpus load();
    //! Adds drive D, elevation and the files and links to the machine and installs it.
    void build(FixtureMachine& m) const;
};

}  // namespace tolvaskern::test_support
