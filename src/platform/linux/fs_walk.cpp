// Directory walks and path patterns over the simulated file system.
#include "platform/fs.h"

#include "platform/linux/fs_host.h"
#include "platform/machine.h"
#include "platform/win_path.h"
#include "support/try.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <cerrno>
#include <memory>
#include <mutex>
#include <tuple>
#include <set>

#include <tbb/concurrent_queue.h>
#include <tbb/task_group.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace tolvaskern::platform {
namespace {

struct Listed {
    std::string name;
    EntryKind kind;
};

// Names of an open folder, read completely before any is visited (so a deep walk holds one
// open folder at a time rather than one per level), straight with getdents64: no stream to set
// up and no second look at the folder.
std::expected<std::vector<Listed>, Win32Error> read_names_at(int fd, const std::string& host)
{
    alignas(8) char buffer[32768];
    std::vector<Listed> names;
    for (;;) {
        ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
        if (n < 0) {
            int err = errno;
            return std::unexpected(detail::win32_from_host_errno(err, host));
        }
        if (n == 0) break;
        for (ssize_t at = 0; at < n;) {
            auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            EntryKind kind = EntryKind::Other;
            switch (entry->d_type) {
            case DT_REG: kind = EntryKind::File; break;
            case DT_DIR: kind = EntryKind::Folder; break;
            case DT_LNK: kind = EntryKind::Link; break;
            case DT_UNKNOWN: {
                struct stat st {};
                if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                kind = detail::kind_from_mode(st.st_mode);
                break;
            }
            default: break;
            }
            if (kind == EntryKind::Other) continue;  // sockets, pipes and devices are not shown
            names.push_back({std::string(name), kind});
        }
    }
    return names;
}

std::string host_child(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

//! A folder held open by descriptor while its entries' metadata is read, so each read is a
//! relative statx rather than a lookup of the whole host path. Where the folder cannot be
//! held, or a relative read fails, the read goes by the full path, which also gives the
//! error its usual meaning.
class FolderHandle {
public:
    FolderHandle() = default;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    ~FolderHandle() { close(); }

    std::expected<FileMetadata, Win32Error> metadata(const std::string& host, const std::string& name, bool stored)
    {
        if (fd_ < 0 && !tried_) {
            tried_ = true;
            fd_ = ::open(host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        if (fd_ >= 0) {
            if (auto m = detail::host_metadata(fd_, name, FollowLinks::No, stored)) return m;
        }
        return detail::host_metadata(AT_FDCWD, host_child(host, name), FollowLinks::No, stored);
    }
    //! Takes a descriptor of the folder already open for reading.
    void adopt(int fd)
    {
        close();
        fd_ = fd;
        tried_ = true;
    }
    //! Lets go of the descriptor (before descending, so a deep walk holds few); the next
    //! read opens the folder again.
    void close()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        tried_ = false;
    }

private:
    int fd_ = -1;
    bool tried_ = false;
};

struct FolderId {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const FolderId&) const = default;
};

class Walker {
public:
    Walker(const WalkOptions& options, const std::function<WalkControl(const WalkEntry&)>& visit)
        : options_(options), visit_(visit) {}

    // Returns false when the visitor asked to stop.
    bool descend(const std::string& host, const std::string& windows, std::size_t depth)
    {
        std::expected<std::vector<Listed>, Win32Error> names;
        // One descriptor serves the listing and the entries' metadata up to the first folder
        // descended into.
        FolderHandle folder;
        if (auto code = injected_fault("list", windows)) {
            names = std::unexpected(*code);
        } else if (int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC); fd < 0) {
            int err = errno;
            names = std::unexpected(detail::win32_from_host_errno(err, host));
        } else {
            folder.adopt(fd);
            names = read_names_at(fd, host);
        }
        if (!names) {
            WalkEntry failed{windows, path_file_name(windows), EntryKind::Folder, depth - 1, std::nullopt, names.error()};
            return visit_(failed) != WalkControl::Stop;
        }
        if (options_.sort_by_name)
            std::ranges::sort(*names, [](const Listed& a, const Listed& b) { return a.name < b.name; });
        for (auto& listed : *names) {
            WalkEntry entry;
            entry.path = join_path(windows, listed.name);
            entry.name = std::move(listed.name);
            entry.kind = listed.kind;
            entry.depth = depth;
            std::string child = host_child(host, entry.name);
            if (options_.metadata) {
                auto m = folder.metadata(host, entry.name, options_.stored_attributes);
                if (m) entry.metadata = std::move(*m);
                else entry.error = m.error();
            }
            bool into = entry.kind == EntryKind::Folder;
            if (entry.kind == EntryKind::Link && options_.follow == FollowLinks::Yes) {
                struct stat st {};
                into = ::stat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            }
            auto control = visit_(entry);
            if (control == WalkControl::Stop) return false;
            if (!into || control == WalkControl::SkipFolder || depth >= options_.max_depth) continue;
            if (!enter(child)) continue;  // a link loop
            folder.close();
            bool go_on = descend(child, entry.path, depth + 1);
            leave(child);
            if (!go_on) return false;
        }
        return true;
    }

    // Tracks the folders on the current path when links are followed, to cut loops.
    bool enter(const std::string& host)
    {
        if (options_.follow == FollowLinks::No) return true;
        struct stat st {};
        if (::stat(host.c_str(), &st) != 0) return false;
        return ancestors_.insert({st.st_dev, st.st_ino}).second;
    }

    void leave(const std::string& host)
    {
        if (options_.follow == FollowLinks::No) return;
        struct stat st {};
        if (::stat(host.c_str(), &st) == 0) ancestors_.erase({st.st_dev, st.st_ino});
    }

private:
    const WalkOptions& options_;
    const std::function<WalkControl(const WalkEntry&)>& visit_;
    std::set<FolderId> ancestors_;
};

// One folder of a parallel walk. Entries hold their folder's node so that a SkipFolder answer
// reaches listings already under way below it.
struct WalkNode {
    std::shared_ptr<WalkNode> parent;
    std::atomic<bool> skipped{false};
    dev_t dev = 0;
    ino_t ino = 0;

    bool dropped() const
    {
        for (const WalkNode* n = this; n; n = n->parent.get())
            if (n->skipped.load(std::memory_order_relaxed)) return true;
        return false;
    }
    bool has_ancestor(dev_t d, ino_t i) const
    {
        for (const WalkNode* n = this; n; n = n->parent.get())
            if (n->dev == d && n->ino == i) return true;
        return false;
    }
};

struct WalkBatch {
    std::shared_ptr<WalkNode> folder;              //!< null marks the end of the walk
    std::vector<WalkEntry> entries;
    std::vector<std::shared_ptr<WalkNode>> nodes;  //!< per entry: its node when it is descended
};

class ParallelWalker {
public:
    ParallelWalker(const WalkOptions& options, const FolderFilter& filter) : options_(options), filter_(filter) {}

    void start(std::string host, std::string windows, std::shared_ptr<WalkNode> node)
    {
        pending_ = 1;
        group_.run([this, host = std::move(host), windows = std::move(windows), node = std::move(node)] {
            read(host, windows, 1, node);
        });
    }

    // Hands every batch to `consume` on this thread until the walk ends.
    void drain(const std::function<bool(WalkBatch&)>& consume)
    {
        for (;;) {
            WalkBatch batch;
            queue_.pop(batch);
            if (!batch.folder) break;
            if (stop_.load() || batch.folder->dropped()) continue;
            if (!consume(batch)) stop_ = true;
        }
        group_.wait();
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void read(const std::string& host, const std::string& windows, std::size_t depth,
              const std::shared_ptr<WalkNode>& node)
    {
        try {
            if (!stop_.load() && !node->dropped()) list(host, windows, depth, node);
        } catch (...) {
            std::lock_guard lock(failure_mutex_);
            if (!failure_) failure_ = std::current_exception();
            stop_ = true;
        }
        if (--pending_ == 0) queue_.push(WalkBatch{});
    }

    void list(const std::string& host, const std::string& windows, std::size_t depth,
              const std::shared_ptr<WalkNode>& node)
    {
        WalkBatch batch;
        batch.folder = node;
        std::expected<std::vector<Listed>, Win32Error> names;
        // One descriptor serves the listing and the entries' metadata.
        FolderHandle folder;
        if (auto code = injected_fault("list", windows)) {
            names = std::unexpected(*code);
        } else if (int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC); fd < 0) {
            int err = errno;
            names = std::unexpected(detail::win32_from_host_errno(err, host));
        } else {
            folder.adopt(fd);
            names = read_names_at(fd, host);
        }
        if (!names) {
            batch.entries.push_back({windows, path_file_name(windows), EntryKind::Folder, depth - 1, std::nullopt,
                                     names.error()});
            batch.nodes.emplace_back();
            queue_.push(std::move(batch));
            return;
        }
        if (options_.sort_by_name)
            std::ranges::sort(*names, [](const Listed& a, const Listed& b) { return a.name < b.name; });
        batch.entries.reserve(names->size());
        for (auto& listed : *names) {
            WalkEntry entry;
            entry.path = join_path(windows, listed.name);
            entry.name = std::move(listed.name);
            entry.kind = listed.kind;
            entry.depth = depth;
            if (options_.metadata) {
                auto m = folder.metadata(host, entry.name, options_.stored_attributes);
                if (m) entry.metadata = std::move(*m);
                else entry.error = m.error();
            }
            batch.entries.push_back(std::move(entry));
        }
        if (filter_) filter_(batch.entries);

        std::vector<std::pair<std::string, std::size_t>> descend;  // host path, entry index
        batch.nodes.resize(batch.entries.size());
        if (depth < options_.max_depth) {
            for (std::size_t i = 0; i < batch.entries.size(); ++i) {
                const auto& entry = batch.entries[i];
                std::string child = host_child(host, entry.name);
                bool into = entry.kind == EntryKind::Folder;
                struct stat st {};
                if (entry.kind == EntryKind::Link && options_.follow == FollowLinks::Yes)
                    into = ::stat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
                if (!into) continue;
                auto child_node = std::make_shared<WalkNode>();
                child_node->parent = node;
                if (options_.follow == FollowLinks::Yes) {
                    if (::stat(child.c_str(), &st) != 0 || node->has_ancestor(st.st_dev, st.st_ino)) continue;
                    child_node->dev = st.st_dev;
                    child_node->ino = st.st_ino;
                }
                batch.nodes[i] = child_node;
                descend.emplace_back(std::move(child), i);
            }
        }
        // Children are queued after their folder's batch, so a folder is always seen first.
        std::vector<std::tuple<std::string, std::string, std::shared_ptr<WalkNode>>> jobs;
        for (auto& [child, index] : descend) jobs.emplace_back(std::move(child), batch.entries[index].path, batch.nodes[index]);
        queue_.push(std::move(batch));
        pending_ += jobs.size();
        for (auto& job : jobs)
            group_.run([this, job = std::move(job), depth] {
                read(std::get<0>(job), std::get<1>(job), depth + 1, std::get<2>(job));
            });
    }

    const WalkOptions& options_;
    const FolderFilter& filter_;
    tbb::task_group group_;
    tbb::concurrent_bounded_queue<WalkBatch> queue_;
    std::atomic<std::size_t> pending_{0};
    std::atomic<bool> stop_{false};
    std::mutex failure_mutex_;
    std::exception_ptr failure_;
};

}  // namespace

std::expected<void, Win32Error> walk(std::string_view root, const WalkOptions& options,
                                     const std::function<WalkControl(const WalkEntry&)>& visit)
{
    auto host = TRY(detail::resolve("metadata", root));
    auto meta = TRY(detail::host_metadata(AT_FDCWD, host, options.follow, options.stored_attributes));
    WalkEntry entry;
    entry.path = std::string(root);
    entry.name = path_file_name(root);
    entry.kind = meta.kind;
    entry.depth = 0;
    if (options.metadata) entry.metadata = meta;
    auto control = visit(entry);
    if (control != WalkControl::Continue || meta.kind != EntryKind::Folder || options.max_depth == 0) return {};
    Walker walker(options, visit);
    walker.enter(host);
    walker.descend(host, std::string(root), 1);
    return {};
}

std::expected<void, Win32Error> walk_parallel(std::string_view root, const WalkOptions& options,
                                              const FolderFilter& filter,
                                              const std::function<WalkControl(const WalkEntry&)>& visit)
{
    auto host = TRY(detail::resolve("metadata", root));
    auto meta = TRY(detail::host_metadata(AT_FDCWD, host, options.follow, options.stored_attributes));
    std::vector<WalkEntry> top(1);
    top[0].path = std::string(root);
    top[0].name = path_file_name(root);
    top[0].kind = meta.kind;
    if (options.metadata) top[0].metadata = meta;
    if (filter) filter(top);
    if (top.empty()) return {};
    auto control = visit(top[0]);
    if (control != WalkControl::Continue || meta.kind != EntryKind::Folder || options.max_depth == 0) return {};

    auto root_node = std::make_shared<WalkNode>();
    struct stat st {};
    if (::stat(host.c_str(), &st) == 0) {
        root_node->dev = st.st_dev;
        root_node->ino = st.st_ino;
    }
    ParallelWalker walker(options, filter);
    walker.start(host, std::string(root), root_node);
    walker.drain([&](WalkBatch& batch) {
        for (std::size_t i = 0; i < batch.entries.size(); ++i) {
            auto answer = visit(batch.entries[i]);
            if (answer == WalkControl::Stop) return false;
            if (answer == WalkControl::SkipFolder && batch.nodes[i]) batch.nodes[i]->skipped = true;
        }
        return true;
    });
    return {};
}

}  // namespace tolvaskern::platform
