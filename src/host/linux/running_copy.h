// The running copy of this user that a later start without a display hands over to, as a
// second start on Windows has the running one show its interface. The copy holds a name in the
// abstract socket namespace; a later start of the same user connects and is given the
// interface's address (with its token), and ends. The system names the user at either end of the
// connection, so the address goes to this user's programs only, and a name held by another
// user's program is not taken for a copy of this user's.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tolvaskern::host {

//! The name a user's copy holds: the application's identifier and the user's id.
std::string running_copy_name(uid_t user);

class RunningCopy {
public:
    //! What claim() found.
    struct Claim {
        //! This user's running copy answered with the interface's address: hand over to it.
        std::optional<std::string> running_url;
        //! This start holds the name and answers later starts once answer_with() is called.
        bool holds_name = false;
    };

    explicit RunningCopy(std::string name);
    ~RunningCopy();  //!< stops answering; starts waiting for an answer then run on their own
    RunningCopy(const RunningCopy&) = delete;
    RunningCopy& operator=(const RunningCopy&) = delete;

    //! Takes the name, or asks the copy that holds it. A holder that ends without answering
    //! (it was ending, or found no port) leaves the name to this start.
    Claim claim();
    //! From now on each later start of this user is given the address `address` answers, asked
    //! once per start. Only after claim() took the name.
    void answer_with(std::function<std::string()> address);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvaskern::host
