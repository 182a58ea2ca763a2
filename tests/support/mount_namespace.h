// Bind mounts for tests, made where they touch nothing else: a test that needs one runs again in
// a child process of its own mount namespace (and, when not root, its own user namespace, where
// the system allows one), makes its mounts there and reports through its exit code and output.
//
//     TEST(Suite, Name)
//     {
//         RUN_IN_PRIVATE_MOUNT_NAMESPACE();      // the parent stops here with the child's verdict
//         FixtureMachine m; ...
//         auto mount = BindMount::make(m.host(source), m.host(target));
//         if (!mount) GTEST_SKIP() << mount.error();
//     }
//
// Linux only.
#pragma once
#include <expected>
#include <string>
#include <vector>

namespace tolvaskern::test_support {

//! True in the child run_in_private_mount_namespace() starts.
bool in_private_mount_namespace();

//! What the child run reported.
struct NamespaceRun {
    bool ran = false;     //!< false: no namespace could be made, or the child skipped; `report` says why
    bool passed = false;  //!< the child's test passed
    std::string report;   //!< the reason, or the child's output
};
//! Runs the current test again in a child of this test program placed in a new mount namespace
//! whose mounts no other process sees.
NamespaceRun run_in_private_mount_namespace();

//! A bind mount of one host folder (or file) at another, undone when dropped: keep it below the fixture
//! holding both, so that it goes first and the fixture's removal never passes through it.
class BindMount {
public:
    static std::expected<BindMount, std::string> make(const std::string& source, const std::string& target);
    //! A file system of its own (an empty tmpfs) mounted at the host folder `target`, as another
    //! disk is; undone the same way.
    static std::expected<BindMount, std::string> make_tmpfs(const std::string& target);
    //! A kernel overlay at `target`: `upper` over `lower`, `work` an empty folder on the file
    //! system of `upper`.
    static std::expected<BindMount, std::string> make_overlay(const std::string& lower, const std::string& upper,
                                                              const std::string& work, const std::string& target);
    //! A FUSE file system mounted at `target` by `command` (followed by `target`), a program that
    //! returns once it has mounted (unionfs, fuse-overlayfs, bindfs, ntfs-3g). An error where the
    //! program is missing or could not mount.
    static std::expected<BindMount, std::string> make_fuse(const std::vector<std::string>& command, const std::string& target);
    BindMount(BindMount&& other) noexcept : target_(std::move(other.target_)) { other.target_.clear(); }
    BindMount& operator=(BindMount&&) = delete;
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    ~BindMount();

private:
    explicit BindMount(std::string target) : target_(std::move(target)) {}
    std::string target_;
};

}  // namespace tolvaskern::test_support

//! In the parent: runs the test in a private mount namespace and takes the child's verdict (a
//! skip, with its reason, where no namespace can be made). In the child: goes on.
#define RUN_IN_PRIVATE_MOUNT_NAMESPACE()                                                   \
    if (!::tolvaskern::test_support::in_private_mount_namespace()) {                       \
        auto namespace_run_ = ::tolvaskern::test_support::run_in_private_mount_namespace(); \
        if (!namespace_run_.ran) GTEST_SKIP() << namespace_run_.report;                    \
        EXPECT_TRUE(namespace_run_.passed) << namespace_run_.report;                       \
        return;                                                                            \
    }
