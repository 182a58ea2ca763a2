// Directory walks and path patterns over the simulated file system.
#include "platform/fs.h"
#include "platform/walk_root.h"

#include "platform/linux/fs_host.h"
#include "platform/machine.h"
#include "platform/win_path.h"
#include "support/try.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <queue>
#include <set>
#include <tuple>

#include <tbb/concurrent_queue.h>
#include <tbb/task_arena.h>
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
            const auto kind = detail::listed_kind(fd, entry->d_name, entry->d_type);
            // Vanished since it was listed, or a socket, pipe or device: not shown.
            if (!kind || *kind == EntryKind::Other) continue;
            names.push_back({std::string(name), *kind});
        }
    }
    return names;
}

std::string host_child(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

//! The Windows paths of one folder's entries. join_path's answer depends only on the folder for
//! a name without separators or a colon, so its lead is worked out once per folder; other names
//! are joined one by one.
class ChildPaths {
public:
    explicit ChildPaths(const std::string& folder) : folder_(folder), lead_(join_path(folder, "x"))
    {
        lead_.pop_back();
    }
    std::string operator()(std::string_view name) const
    {
        std::string path;
        into(path, name);
        return path;
    }
    //! Writes the path into `path`, reusing its buffer.
    void into(std::string& path, std::string_view name) const
    {
        if (name.find_first_of("\\/:") != std::string_view::npos) {
            path = join_path(folder_, name);
            return;
        }
        path.reserve(lead_.size() + name.size());
        path.assign(lead_).append(name);
    }

private:
    const std::string& folder_;
    std::string lead_;
};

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

//! Lists a folder opened for reading, which `handle` then holds for its entries' metadata.
std::expected<std::vector<Listed>, Win32Error> list_folder(const std::string& host, const std::string& windows,
                                                           FolderHandle& handle)
{
    if (auto code = injected_fault("list", windows)) return std::unexpected(*code);
    int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        return std::unexpected(detail::win32_from_host_errno(err, host));
    }
    handle.adopt(fd);
    return read_names_at(fd, host);
}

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
        // One descriptor serves the listing and the entries' metadata up to the first folder
        // descended into.
        FolderHandle folder;
        auto names = list_folder(host, windows, folder);
        if (!names) {
            WalkEntry failed{windows, path_file_name(windows), EntryKind::Folder, depth - 1, std::nullopt, names.error()};
            return visit_(failed) != WalkControl::Stop;
        }
        if (options_.sort_by_name)
            std::ranges::sort(*names, [](const Listed& a, const Listed& b) { return a.name < b.name; });
        const ChildPaths child_path(windows);
        for (auto& listed : *names) {
            WalkEntry entry;
            entry.path = child_path(listed.name);
            entry.name = std::move(listed.name);
            entry.kind = listed.kind;
            entry.depth = depth;
            if (options_.metadata) {
                auto m = folder.metadata(host, entry.name, options_.stored_attributes);
                if (m) entry.metadata = std::move(*m);
                else entry.error = m.error();
            }
            bool into = entry.kind == EntryKind::Folder;
            if (entry.kind == EntryKind::Link && options_.follow == FollowLinks::Yes) {
                struct stat st {};
                into = ::stat(host_child(host, entry.name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            }
            auto control = visit_(entry);
            if (control == WalkControl::Stop) return false;
            if (!into || control == WalkControl::SkipFolder || depth >= options_.max_depth) continue;
            std::string child = host_child(host, entry.name);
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
        // One descriptor serves the listing and the entries' metadata.
        FolderHandle folder;
        auto names = list_folder(host, windows, folder);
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

// One folder of a walk that lists ahead: read on whichever thread claims it first, visited in
// the serial walk's order by the calling thread. A folder owns its subfolders; the link up is
// weak, so what the visitor leaves behind (skipped, or after a stop) is freed with its folder.
struct AheadFolder {
    enum State : int { kIdle, kClaimed, kRead };

    std::string host;
    std::string windows;
    std::size_t depth = 0;  //!< of its entries
    std::weak_ptr<AheadFolder> parent;  //!< empty for the walk's root
    bool is_root = false;
    dev_t dev = 0;
    ino_t ino = 0;
    //! Where the serial walk reaches it: the entry indexes on the way down from the root, so
    //! that ordering these lexicographically is the order of the visits.
    std::vector<std::uint32_t> order;
    std::atomic<int> state{kIdle};
    std::atomic<bool> skipped{false};      //!< the visitor skipped it: nothing below is read
    std::optional<Win32Error> error;        //!< it could not be listed
    std::exception_ptr failure;             //!< reading it threw: rethrown when it is visited
    std::vector<WalkEntry> entries;
    std::vector<std::shared_ptr<AheadFolder>> children;  //!< per entry: its folder when descended
    //! Called with the count of entries read ahead once the visitor reaches the folder or it is
    //! freed unvisited.
    std::function<void(std::size_t)>* release = nullptr;

    AheadFolder() = default;
    AheadFolder(const AheadFolder&) = delete;
    AheadFolder& operator=(const AheadFolder&) = delete;
    ~AheadFolder() { reached(); }

    void reached()
    {
        if (release) (*release)(entries.size());
        release = nullptr;
    }

    //! Calls `step` on this folder and each one above it until it answers true; true when one
    //! did, or when a folder above is gone (then the visitor will never reach this one).
    template <class Step>
    bool up(Step&& step) const
    {
        if (step(*this)) return true;
        std::shared_ptr<AheadFolder> above;
        for (const AheadFolder* f = this; !f->is_root; f = above.get()) {
            auto next = f->parent.lock();
            if (!next || step(*next)) return true;
            above = std::move(next);
        }
        return false;
    }
    //! The visitor will never reach it: it or a folder above was skipped, or left behind.
    bool dropped() const
    {
        return up([](const AheadFolder& f) { return f.skipped.load(std::memory_order_relaxed); });
    }
    //! A folder above (or this one) is the given folder; also true for a folder left behind.
    bool has_ancestor(dev_t d, ino_t i) const
    {
        return up([&](const AheadFolder& f) { return f.dev == d && f.ino == i; });
    }
};

// Folders waiting to be read, the one the visitor reaches first on top.
struct VisitedLater {
    bool operator()(const std::shared_ptr<AheadFolder>& a, const std::shared_ptr<AheadFolder>& b) const
    {
        return a->order > b->order;
    }
};

//! The serial walk with its reads done ahead. A few long-lived readers on the pool take the
//! unread folders in the order the visitor will reach them and sleep (on a condition variable,
//! never spinning) while nothing is left to read or enough is read ahead. The visitor reads a
//! folder itself when it gets there first, and while it waits for one it reads the next.
class AheadWalker {
public:
    AheadWalker(const WalkOptions& options, const std::function<WalkControl(const WalkEntry&)>& visit,
                std::shared_ptr<AheadFolder> root)
        : options_(options), visit_(visit), root_(std::move(root))
    {
        release_ = [this](std::size_t count) { released(count); };
    }
    AheadWalker(const AheadWalker&) = delete;
    AheadWalker& operator=(const AheadWalker&) = delete;
    // Pool tasks refer to this walker: none may outlive it, also when the visitor throws.
    ~AheadWalker() { finish(); }

    void run()
    {
        // The readers and the wait for them stay apart from other work on the pool: a thread
        // waiting here takes on no unrelated task, yet can still run a reader nobody started.
        tbb::this_task_arena::isolate([&] {
            const int threads = tbb::this_task_arena::max_concurrency();
            const int readers = std::clamp(threads - 1, 0, kMaxReaders);
            readers_ = readers;
            for (int i = 0; i < readers; ++i) group_.run([this] { reader(); });
            (void)visit_folder(root_);
            finish();
        });
    }

private:
    void finish()
    {
        decltype(pending_) left;  // freed outside the lock: freeing a folder may take it
        {
            std::lock_guard lock(mutex_);
            stop_.store(true);
            std::swap(left, pending_);
        }
        wake_.notify_all();
        group_.wait();
    }

    // Returns false when the visitor asked to stop.
    bool visit_folder(const std::shared_ptr<AheadFolder>& folder)
    {
        if (claim(*folder)) read(folder);
        else await(*folder);
        folder->reached();
        if (folder->failure) std::rethrow_exception(folder->failure);
        if (folder->error) {
            WalkEntry failed{folder->windows, path_file_name(folder->windows), EntryKind::Folder, folder->depth - 1,
                             std::nullopt, folder->error};
            if (visit_(failed) != WalkControl::Stop) return true;
            stop_ = true;
            return false;
        }
        // Entries come from the readers without their paths: built here, in one reused buffer,
        // they cost no allocation, and none freed on another thread than the one that made it.
        const ChildPaths child_path(folder->windows);
        for (std::size_t i = 0; i < folder->entries.size(); ++i) {
            WalkEntry& read = folder->entries[i];
            child_path.into(seen_.path, read.name);
            seen_.name.swap(read.name);
            seen_.kind = read.kind;
            seen_.depth = read.depth;
            seen_.metadata = read.metadata;
            seen_.error = read.error;
            auto control = visit_(seen_);
            if (control == WalkControl::Stop) {
                stop_ = true;
                return false;
            }
            auto child = std::move(folder->children[i]);
            if (!child) continue;
            if (control == WalkControl::SkipFolder) {
                child->skipped = true;
                continue;
            }
            if (!visit_folder(child)) return false;
        }
        return true;
    }

    static bool claim(AheadFolder& folder)
    {
        int idle = AheadFolder::kIdle;
        return folder.state.compare_exchange_strong(idle, AheadFolder::kClaimed, std::memory_order_acq_rel);
    }

    // Waits for a reader to finish a folder, reading the next unread folders meanwhile rather
    // than sitting idle.
    void await(AheadFolder& folder)
    {
        while (folder.state.load(std::memory_order_acquire) != AheadFolder::kRead) {
            if (auto next = take(false)) {
                if (claim(*next)) read(next);
                continue;
            }
            int state = folder.state.load(std::memory_order_acquire);
            while (state != AheadFolder::kRead) {
                folder.state.wait(state, std::memory_order_acquire);
                state = folder.state.load(std::memory_order_acquire);
            }
        }
    }

    // The next folder to read, if any (a reader also waits for room under the budget).
    std::shared_ptr<AheadFolder> take(bool within_budget)
    {
        std::lock_guard lock(mutex_);
        if (pending_.empty() || (within_budget && ahead_.load() >= kAheadEntries)) return nullptr;
        auto next = pending_.top();
        pending_.pop();
        return next;
    }

    void reader()
    {
        std::unique_lock lock(mutex_);
        while (!stop_.load(std::memory_order_relaxed)) {
            // Counted as sleeping before the budget is looked at, so that a release in between
            // sees the sleeper and wakes it.
            sleeping_.fetch_add(1);
            if (pending_.empty() || ahead_.load() >= kAheadEntries) {
                wake_.wait(lock);
                sleeping_.fetch_sub(1);
                continue;
            }
            sleeping_.fetch_sub(1);
            auto next = pending_.top();
            pending_.pop();
            lock.unlock();
            if (claim(*next)) read(next);
            next.reset();  // a folder left behind is freed outside the lock
            lock.lock();
        }
    }

    // Entries read ahead went to the visitor, or were dropped: readers asleep for want of room
    // go on once half the budget is free again.
    void released(std::size_t count)
    {
        if (count == 0) return;
        const std::size_t now = ahead_.fetch_sub(count) - count;
        if (now < kAheadEntries / 2 && now + count >= kAheadEntries / 2 && sleeping_.load() > 0) {
            std::lock_guard lock(mutex_);
            wake_.notify_all();
        }
    }

    // Lists one folder and reads its entries' metadata, as the serial walk does, and puts its
    // subfolders up for reading. A folder below one the visitor skipped is left unread: it is
    // never visited.
    void read(const std::shared_ptr<AheadFolder>& folder)
    {
        try {
            if (!folder->dropped() && !stop_.load(std::memory_order_relaxed)) {
                list(folder);
                offer(*folder);
            }
        } catch (...) {
            folder->failure = std::current_exception();
        }
        folder->state.store(AheadFolder::kRead, std::memory_order_release);
        folder->state.notify_all();
    }

    void offer(const AheadFolder& folder)
    {
        if (readers_ == 0) return;  // only the visitor reads, in its own order
        std::size_t offered = 0;
        {
            std::lock_guard lock(mutex_);
            if (stop_.load(std::memory_order_relaxed)) return;
            for (const auto& child : folder.children)
                if (child) {
                    pending_.push(child);
                    ++offered;
                }
        }
        if (offered == 0 || sleeping_.load() == 0) return;
        if (offered == 1) wake_.notify_one();
        else wake_.notify_all();
    }

    void list(const std::shared_ptr<AheadFolder>& parent)
    {
        AheadFolder& folder = *parent;
        FolderHandle handle;
        auto names = list_folder(folder.host, folder.windows, handle);
        if (!names) {
            folder.error = names.error();
            return;
        }
        if (options_.sort_by_name)
            std::ranges::sort(*names, [](const Listed& a, const Listed& b) { return a.name < b.name; });
        const ChildPaths child_path(folder.windows);
        folder.entries.resize(names->size());
        folder.children.resize(names->size());
        const bool deeper = folder.depth < options_.max_depth;
        for (std::size_t i = 0; i < names->size(); ++i) {
            auto& listed = (*names)[i];
            WalkEntry& entry = folder.entries[i];  // its path is the visitor's to build
            entry.name = std::move(listed.name);
            entry.kind = listed.kind;
            entry.depth = folder.depth;
            if (options_.metadata) {
                auto m = handle.metadata(folder.host, entry.name, options_.stored_attributes);
                if (m) entry.metadata = std::move(*m);
                else entry.error = m.error();
            }
            if (!deeper) continue;
            bool into = entry.kind == EntryKind::Folder;
            const bool follow = options_.follow == FollowLinks::Yes;
            if (!into && !(follow && entry.kind == EntryKind::Link)) continue;
            std::string child_host = host_child(folder.host, entry.name);
            struct stat st {};
            if (follow) {
                // The folder a link leads to, and the cut of a loop back to a folder above.
                if (::stat(child_host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
                if (folder.has_ancestor(st.st_dev, st.st_ino)) continue;
            }
            auto child = std::make_shared<AheadFolder>();
            child->parent = parent;
            child->host = std::move(child_host);
            child->windows = child_path(entry.name);
            child->depth = folder.depth + 1;
            child->dev = st.st_dev;
            child->ino = st.st_ino;
            child->order.reserve(folder.order.size() + 1);
            child->order = folder.order;
            child->order.push_back(static_cast<std::uint32_t>(i));
            folder.children[i] = std::move(child);
        }
        ahead_.fetch_add(folder.entries.size());
        folder.release = &release_;
    }

    // Entries read and not yet reached by the visitor, beyond which the readers wait.
    static constexpr std::size_t kAheadEntries = 1 << 13;
    // Readers beside the visitor. Each more one buys less time for more processor time
    // (threads contend in the kernel and hand their reads across caches): two keep a walk well
    // ahead of a one-thread peer at about a quarter more processor time than the serial walk.
    static constexpr int kMaxReaders = 2;

    const WalkOptions& options_;
    const std::function<WalkControl(const WalkEntry&)>& visit_;
    std::function<void(std::size_t)> release_;
    WalkEntry seen_;  //!< what the visitor is shown, one entry at a time
    std::atomic<std::size_t> ahead_{0};
    int readers_ = 0;
    std::atomic<int> sleeping_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::priority_queue<std::shared_ptr<AheadFolder>, std::vector<std::shared_ptr<AheadFolder>>, VisitedLater> pending_;
    tbb::task_group group_;
    std::shared_ptr<AheadFolder> root_;  // freed first: its folders release into the counts above
};

}  // namespace

std::expected<void, Win32Error> walk(std::string_view root, const WalkOptions& options,
                                     const std::function<WalkControl(const WalkEntry&)>& visit)
{
    auto host = TRY(detail::resolve("metadata", root));
    auto meta = TRY(detail::host_metadata(AT_FDCWD, host, options.follow, options.stored_attributes));
    const WalkEntry entry = walk_root_entry(root, meta, options);
    if (!walks_below_root(visit(entry), meta, options)) return {};
    if (options.list_ahead) {
        auto folder = std::make_shared<AheadFolder>();
        folder->host = host;
        folder->windows = std::string(root);
        folder->depth = 1;
        folder->is_root = true;
        struct stat st {};
        if (options.follow == FollowLinks::Yes && ::stat(host.c_str(), &st) == 0) {
            folder->dev = st.st_dev;
            folder->ino = st.st_ino;
        }
        AheadWalker(options, visit, std::move(folder)).run();
        return {};
    }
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
    std::vector<WalkEntry> top{walk_root_entry(root, meta, options)};
    if (filter) filter(top);
    if (top.empty()) return {};
    if (!walks_below_root(visit(top[0]), meta, options)) return {};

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
