// The first, plain removal of each path of a large request, done ahead on worker threads folder
// by folder, so many thousands of files do not wait on one thread's system calls.
//
// A worker takes all the paths of one folder in request order, each through its own folder
// cursor (the folder opened by handle from the drive root without following links), and removes
// only an entry the folder's verdict already clears: a file or link the rules and the protected
// table cannot refuse. At the first path that needs more (the full rules, an escalation, a
// missing or odd entry) it leaves that path and the rest of its folder to the engine, which takes
// them in order as it always does. Paths of different folders name different entries, so each
// path ends as the engine alone would have ended it. A request where that is not plain (text not
// in canonical form, a path that is itself a folder above another path of the request) is left
// whole to the engine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tolvaskern::cleaner {

class ProtectedPlaces;
class ProtectedTable;

class FirstRemovals {
public:
    struct Outcome {
        bool removed = false;     //!< false: the engine takes the path its own full way
        std::uint64_t bytes = 0;  //!< a removed file's length (0 for a link)
        bool in_scope = true;     //!< both forms lie in the cleanup scope (only asked with `ask_scope`)
    };

    //! Starts the workers when the request is large enough and plain; paths with `skip[i]` set are
    //! not part of the pass. `paths`, `skip`, `places` and `table` must outlive this object.
    FirstRemovals(const std::vector<std::string>& paths, const std::vector<bool>* skip,
                  const ProtectedPlaces& places, const ProtectedTable& table, bool ask_scope);
    ~FirstRemovals();
    FirstRemovals(const FirstRemovals&) = delete;
    FirstRemovals& operator=(const FirstRemovals&) = delete;

    //! True when workers run.
    bool active() const { return shared_ != nullptr; }
    //! Waits until path i is settled. One thread takes the paths, in increasing order.
    Outcome take(std::size_t i);

    //! Test seam: the least number of paths that starts workers.
    static std::size_t minimum_paths;
    //! Test seam: the most workers (0: by the processor count).
    static std::size_t worker_limit;

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

}  // namespace tolvaskern::cleaner
