#include "scanner/junk/scan_engine.h"

#include "cleaner/guarded_delete.h"
#include "cleaner/safety_constants.h"
#include "platform/fs.h"
#include "platform/win_path.h"
#include "support/format_size.h"
#include "scanner/junk/recycle_bin.h"
#include "support/log.h"
#include "support/text.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace tolvaskern::scanner {
namespace {

constexpr const char* kLogTarget = "tolvaskern_lib::scanner::scan_engine";

constexpr std::string_view kProtectedFragments[] = {
    "system32", "syswow64", "winsxs", "assembly", "\\windows\\servicing", "\\windows\\installer",
    "\\windows\\logs\\cbs", "\\program files", "\\program files (x86)",
    "\\programdata\\microsoft\\windows defender", "\\users\\default",
};
constexpr std::string_view kSystemExtensions[] = {"manifest", "sys", "dll", "exe", "msi", "cat", "mum"};

constexpr std::string_view kWebviewMarkers[] = {"\\appdata\\local\\packages\\", "\\ebwebview\\"};
constexpr std::string_view kWebviewStorage[] = {
    "\\ebwebview\\default\\", "\\local storage\\", "\\indexeddb\\", "\\session storage\\", "\\databases\\",
    "\\file system\\", "\\shared_proto_db\\", "\\shared dictionary\\", "\\autofillaimodelcache\\",
    "\\autofillstrikedatabase\\", "\\budgetdatabase\\", "\\browsingtopicssitedata", "\\browsingtopicsstate",
    "\\bookmarkmergedsurfaceordering",
};

bool contains(std::string_view text, std::string_view fragment) { return text.find(fragment) != text.npos; }

std::string lowered_text(std::string_view path) { return text::to_lower(text::lossy_utf8(path)); }

// lowered_text into a buffer a walk reuses for every entry: ASCII (nearly every path) is
// lowered in one pass without allocating, the rest through the full Unicode lowering.
// Answers whether the path was ASCII.
bool lower_into(std::string& out, std::string_view path)
{
    out.resize(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            out = lowered_text(path);
            return false;
        }
        out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return true;
}

// The two skip tests on a path already lower-cased, so a walk lowers each entry once.
bool protected_lowered(const std::string& text, std::string_view path)
{
    for (auto fragment : kProtectedFragments) {
        if (contains(text, fragment) && !cleaner::is_exempt_system_cache_path(text)) return true;
    }
    if (!contains(text, "\\windows\\")) return false;
    const auto extension = text::to_lower(platform::path_extension(text::lossy_utf8(path)));
    if (extension.empty()) return false;
    return std::find(std::begin(kSystemExtensions), std::end(kSystemExtensions), extension) !=
           std::end(kSystemExtensions);
}

bool webview_lowered(const std::string& text)
{
    if (std::none_of(std::begin(kWebviewMarkers), std::end(kWebviewMarkers),
                     [&](std::string_view marker) { return contains(text, marker); }))
        return false;
    return std::any_of(std::begin(kWebviewStorage), std::end(kWebviewStorage),
                       [&](std::string_view fragment) { return contains(text, fragment); });
}

void set_modified_time(JunkFile& file, const platform::FileMetadata& metadata)
{
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(metadata.last_write_time.time_since_epoch()).count();
    file.modified_time = seconds > 0 ? seconds : 0;
}

// A walked file: the same record as junk_file_from, its name taken from the listing when that is
// plainly the path's last component, so the path is not parsed again.
JunkFile walked_junk_file(const platform::WalkEntry& entry, bool ascii, CleanupCategory category)
{
    const std::string_view path = entry.path;
    const std::string_view name = entry.name;
    const bool plain_name = !name.empty() && name != "." && name != ".." &&
                            name.find_first_of("\\/") == std::string_view::npos && path.size() > name.size() &&
                            path.ends_with(name) && path[path.size() - name.size() - 1] == '\\';
    JunkFile file;
    file.path = ascii ? std::string(path) : text::lossy_utf8(path);
    if (plain_name) {
        file.name = ascii ? std::string(name) : text::lossy_utf8(name);
    } else {
        auto parsed = platform::path_file_name(file.path);
        file.name = parsed.empty() ? "未知" : std::move(parsed);
    }
    file.size = entry.metadata->size;
    set_modified_time(file, *entry.metadata);
    file.category = category;
    return file;
}

JunkFile junk_file_from(std::string_view path, const platform::FileMetadata& metadata, CleanupCategory category)
{
    JunkFile file;
    file.path = text::lossy_utf8(path);
    auto name = platform::path_file_name(file.path);
    file.name = name.empty() ? "未知" : name;
    file.size = metadata.size;
    set_modified_time(file, metadata);
    file.category = category;
    return file;
}

// The canonical extended-length form of an expanded path: the final path as the file system
// spells it, behind "\\?\" (or "\\?\UNC\" for a network path).
std::string canonical_root(const std::string& path)
{
    auto final = platform::final_path(path);
    if (!final) return path;
    if (final->starts_with("\\\\?\\")) return *final;
    if (final->starts_with("\\\\")) return "\\\\?\\UNC\\" + final->substr(2);
    return "\\\\?\\" + *final;
}

// Roots are equal when their prefixes and components are equal, case-sensitively.
std::string root_key(const std::string& root)
{
    auto parsed = platform::parse_path(root);
    std::string key = parsed.prefix_text;
    for (const auto& component : parsed.components) key += '\\' + component;
    return key;
}

std::vector<std::string> gather_roots(CleanupCategory category, const ScanConfig& config)
{
    std::vector<std::string> roots;
    std::vector<std::string> keys;
    auto table = config.table;
    if (!table) table = std::make_shared<const cleaner::ProtectedTable>(cleaner::ProtectedTable::for_this_machine());
    for (const auto& path_template : category_scan_paths(category)) {
        for (const auto& expanded : expand_scan_paths(path_template, table.get())) {
            auto root = canonical_root(expanded);
            auto key = root_key(root);
            if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
                LOG_DEBUG(kLogTarget, "跳过重复路径: {}", expanded);
                continue;
            }
            keys.push_back(std::move(key));
            roots.push_back(std::move(root));
        }
    }
    return roots;
}

// A category's files as they are found, in less room than their records (on a large folder the
// memory first touched is much of the cost): the paths side by side in a few large blocks, the
// name kept as where it starts in the path, or apart in the rare case that it is not the path's
// tail. A deque never moves what it holds, so nothing regrows; the answer is written straight
// from here, and records are made only for callers that ask for them (sorted_files()).
struct FoundFile {
    static constexpr std::uint32_t kNoOddName = UINT32_MAX;
    const char* path = nullptr;
    std::uint32_t path_size = 0;
    std::uint32_t name_start = 0;
    std::uint32_t odd_name = kNoOddName;  // index into FoundFiles::odd_names
    std::uint64_t size = 0;
    std::int64_t modified_time = 0;

    std::string_view path_text() const { return {path, path_size}; }
};

class PathArena {
public:
    // A copy of the text that lives as long as the arena.
    const char* keep(std::string_view text)
    {
        if (text.size() > kBlockSize) return blocks_.emplace_back(copy_of(text)).get() + 0;
        if (blocks_.empty() || kBlockSize - used_ < text.size()) {
            // Big blocks come from fresh pages: only what is written is touched.
            current_ = blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(kBlockSize)).get();
            used_ = 0;
        }
        char* at = current_ + used_;
        std::copy(text.begin(), text.end(), at);
        used_ += text.size();
        return at;
    }
    void clear()
    {
        blocks_.clear();
        current_ = nullptr;
        used_ = 0;
    }

private:
    static constexpr std::size_t kBlockSize = std::size_t{1} << 20;
    static std::unique_ptr<char[]> copy_of(std::string_view text)
    {
        auto block = std::make_unique_for_overwrite<char[]>(text.size());
        std::copy(text.begin(), text.end(), block.get());
        return block;
    }
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* current_ = nullptr;
    std::size_t used_ = 0;
};

struct FoundFiles {
    std::deque<FoundFile> files;
    std::vector<std::string> odd_names;
    PathArena paths;
    std::uint64_t total_size = 0;
};

std::string_view name_of(const FoundFiles& found, const FoundFile& file)
{
    if (file.odd_name != FoundFile::kNoOddName) return found.odd_names[file.odd_name];
    return file.path_text().substr(file.name_start);
}

// Walked files carry no original path and are never folders: only these fields differ.
void add_file(FoundFiles& found, std::string_view path, std::string_view name, std::uint64_t size,
              std::int64_t modified_time)
{
    if (path.size() >= FoundFile::kNoOddName) return;  // no path of a file system is this long
    found.total_size += size;
    FoundFile kept;
    kept.size = size;
    kept.modified_time = modified_time;
    if (!name.empty() && path.ends_with(name)) {
        kept.name_start = static_cast<std::uint32_t>(path.size() - name.size());
    } else {
        kept.odd_name = static_cast<std::uint32_t>(found.odd_names.size());
        found.odd_names.emplace_back(name);
    }
    kept.path = found.paths.keep(path);
    kept.path_size = static_cast<std::uint32_t>(path.size());
    found.files.push_back(kept);
}

void add_file(FoundFiles& found, const JunkFile& file)
{
    add_file(found, file.path, file.name, file.size, file.modified_time);
}

// A walked file without a record in between: an ASCII path whose listed name is plainly its last
// component is kept as it is; anything else goes through walked_junk_file.
void add_walked(FoundFiles& found, const platform::WalkEntry& entry, bool ascii, CleanupCategory category)
{
    const std::string_view path = entry.path;
    const std::string_view name = entry.name;
    const bool plain_name = !name.empty() && name != "." && name != ".." &&
                            name.find_first_of("\\/") == std::string_view::npos && path.size() > name.size() &&
                            path.ends_with(name) && path[path.size() - name.size() - 1] == '\\';
    if (!ascii || !plain_name) {
        add_file(found, walked_junk_file(entry, ascii, category));
        return;
    }
    JunkFile times;  // only for the modified time's rule
    set_modified_time(times, *entry.metadata);
    add_file(found, path, name, entry.metadata->size, times.modified_time);
}

// Where a file stands in sort_junk_files order: size, then the path's bytes. The eight bytes
// after the prefix every path shares decide most ties on the path without leaving this record.
struct SortKey {
    std::uint64_t size;
    std::uint64_t next_bytes;  // big-endian, zero past the end
    const FoundFile* file;
};

std::uint64_t bytes_at(std::string_view path, std::size_t at)
{
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 8; ++i)
        key = (key << 8) | (at + i < path.size() ? static_cast<unsigned char>(path[at + i]) : 0u);
    return key;
}

// The files in sort_junk_files order; keys are sorted rather than the entries themselves.
std::vector<SortKey> sorted_order(const FoundFiles& found)
{
    std::size_t shared = found.files.empty() ? 0 : found.files.front().path_size;
    for (const auto& file : found.files) {
        const auto first = found.files.front().path_text();
        const auto path = file.path_text();
        shared = std::min(shared, path.size());
        shared = static_cast<std::size_t>(
            std::mismatch(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(shared), path.begin()).first -
            first.begin());
    }
    std::vector<SortKey> order;
    order.reserve(found.files.size());
    for (const auto& file : found.files) order.push_back({file.size, bytes_at(file.path_text(), shared), &file});
    std::sort(order.begin(), order.end(), [](const SortKey& a, const SortKey& b) {
        if (a.size != b.size) return a.size > b.size;
        if (a.next_bytes != b.next_bytes) return a.next_bytes < b.next_bytes;
        return a.file->path_text() < b.file->path_text();  // compares bytes as unsigned char
    });
    return order;
}

// The records in sort_junk_files order, each made once in an exactly sized list.
std::vector<JunkFile> sorted_files(FoundFiles& found, CleanupCategory category)
{
    const auto order = sorted_order(found);
    std::vector<JunkFile> sorted(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const FoundFile& from = *order[i].file;
        JunkFile& file = sorted[i];
        file.path = from.path_text();
        file.name = name_of(found, from);
        file.size = from.size;
        file.modified_time = from.modified_time;
        file.category = category;
    }
    found.files.clear();
    found.odd_names.clear();
    found.paths.clear();
    return sorted;
}

// Room for a category's answer text as to_answer reserves it: untouched room costs nothing.
std::size_t found_text_size(const JunkCategory& header, const FoundFiles& found)
{
    std::size_t size = 512 + 2 * (header.display_name.size() + header.description.size());
    for (const auto& file : found.files) size += 192 + 2 * (file.path_size + name_of(found, file).size());
    return size;
}

// One category written straight from its store, byte for byte what write_json writes for the
// record sorted_files() would make.
void write_found(JsonWriter& out, const JunkCategory& header, const FoundFiles& found,
                 const std::vector<SortKey>& order)
{
    write_json(out, header, [&](JsonWriter& files) {
        for (const auto& key : order) {
            const FoundFile& file = *key.file;
            json_row::write_object(files, junk_file_row(file.path_text(), name_of(found, file), file.size, nullptr,
                                                        file.modified_time, false, header.category));
        }
    });
}

void walk_root(const std::string& root, CleanupCategory category, std::size_t max_depth,
               const std::vector<std::string_view>& patterns, FoundFiles& found)
{
    std::string lowered;  // reused for every entry
    const bool take_all = std::find(patterns.begin(), patterns.end(), "*") != patterns.end();
    platform::WalkOptions options;
    options.max_depth = max_depth;
    options.follow = platform::FollowLinks::No;
    // The listing's own metadata serves regular files: for them following links changes nothing.
    options.metadata = true;
    options.stored_attributes = false;  // only sizes and times are kept
    options.list_ahead = true;
    (void)platform::walk(root, options, [&](const platform::WalkEntry& entry) {
        if (entry.error) return platform::WalkControl::Continue;
        const bool ascii = lower_into(lowered, entry.path);
        if (protected_lowered(lowered, entry.path) || webview_lowered(lowered)) {
            return entry.kind == platform::EntryKind::Folder ? platform::WalkControl::SkipFolder
                                                             : platform::WalkControl::Continue;
        }
        if (entry.depth == 0 || entry.kind == platform::EntryKind::Folder || entry.kind == platform::EntryKind::Link)
            return platform::WalkControl::Continue;
        if (!take_all) {
            auto name = platform::path_file_name(entry.path);
            if (name.empty()) return platform::WalkControl::Continue;
            bool matched = std::any_of(patterns.begin(), patterns.end(),
                                       [&](std::string_view pattern) { return matches_name_pattern(name, pattern); });
            if (!matched) return platform::WalkControl::Continue;
        }
        if (entry.kind == platform::EntryKind::File && entry.metadata)
            add_walked(found, entry, ascii, category);
        else if (auto file = read_junk_file_metadata(entry.path, category))
            add_file(found, *file);
        return platform::WalkControl::Continue;
    });
}

}  // namespace

bool is_protected_system_path(std::string_view path) { return protected_lowered(lowered_text(path), path); }

bool is_webview_storage_path(std::string_view path) { return webview_lowered(lowered_text(path)); }

std::optional<JunkFile> read_junk_file_metadata(std::string_view path, CleanupCategory category)
{
    auto metadata = platform::file_metadata(path, platform::FollowLinks::Yes);
    if (!metadata) {
        LOG_DEBUG(kLogTarget, "无法获取文件元数据 {}: {}", path, describe_os_error(metadata.error()));
        return std::nullopt;
    }
    return junk_file_from(path, *metadata, category);
}

namespace {

// A category other than the recycle bin, its files kept in `found` unsorted.
JunkCategory scan_into(CleanupCategory category, const ScanConfig& config, FoundFiles& found)
{
    auto record = category_display_info(category);
    const auto patterns = category_glob_patterns(category);
    for (const auto& root : gather_roots(category, config)) {
        LOG_DEBUG(kLogTarget, "扫描路径: {}", root);
        auto metadata = platform::file_metadata(root, platform::FollowLinks::Yes);
        if (!metadata) {
            LOG_DEBUG(kLogTarget, "路径不存在: {}", root);
            continue;
        }
        if (!metadata->is_folder()) {
            // A template that names a file (the memory dump) is taken whole, unfiltered.
            if (auto file = read_junk_file_metadata(root, category)) add_file(found, *file);
            continue;
        }
        walk_root(root, category, config.max_depth, patterns, found);
    }
    record.total_size = found.total_size;
    record.file_count = found.files.size();
    return record;
}

}  // namespace

JunkCategory scan_category_files(CleanupCategory category, const ScanConfig& config)
{
    if (category == CleanupCategory::RecycleBin) {
        auto record = category_display_info(category);
        scan_recycle_bin(category, record);
        sort_junk_files(record.files);
        return record;
    }
    FoundFiles found;
    auto record = scan_into(category, config, found);
    record.files = sorted_files(found, category);
    return record;
}

AnswerValue scan_category_answer(CleanupCategory category, const ScanConfig& config)
{
    if (category == CleanupCategory::RecycleBin) return to_answer(scan_category_files(category, config));
    FoundFiles found;
    const auto header = scan_into(category, config, found);
    const auto order = sorted_order(found);
    return AnswerValue::write([&](JsonWriter& out) { write_found(out, header, found, order); },
                              found_text_size(header, found));
}

namespace {

// A category as its thread left it: the record, and either its files or, when the answer is to
// be written from the store, the store and its order.
struct ScannedCategory {
    JunkCategory record;
    std::unique_ptr<FoundFiles> found;
    std::vector<SortKey> order;
};

ScannedCategory scan_one(CleanupCategory category, const ScanConfig& config, bool keep_store)
{
    ScannedCategory scanned;
    if (category == CleanupCategory::RecycleBin || !keep_store) {
        scanned.record = scan_category_files(category, config);
        return scanned;
    }
    scanned.found = std::make_unique<FoundFiles>();
    scanned.record = scan_into(category, config, *scanned.found);
    scanned.order = sorted_order(*scanned.found);
    return scanned;
}

// Every category of the config at once, one operating-system thread each; `categories` in the
// order their threads finished, the records of `result` left without them.
std::vector<ScannedCategory> scan_parallel(const ScanConfig& config, bool keep_store, JunkScanResult& result)
{
    const auto start = std::chrono::steady_clock::now();
    LOG_INFO(kLogTarget, "开始并行扫描，共 {} 个分类", config.categories.size());

    // One table for every category: the user's folders are judged alike in each.
    auto table = config.table;
    if (!table) table = std::make_shared<const cleaner::ProtectedTable>(cleaner::ProtectedTable::for_this_machine());
    if (std::find(config.categories.begin(), config.categories.end(), CleanupCategory::WindowsTemp) !=
        config.categories.end())
        result.refused_temp_folders = refused_temp_folders(*table);

    std::mutex mutex;
    std::vector<ScannedCategory> finished;
    std::vector<std::thread> threads;
    threads.reserve(config.categories.size());
    // Threads already running must be joined before a failed start leaves this frame.
    struct JoinAll {
        std::vector<std::thread>& threads;
        ~JoinAll()
        {
            for (auto& thread : threads)
                if (thread.joinable()) thread.join();
        }
    } join_all{threads};
    for (auto category : config.categories) {
        threads.emplace_back([&, category] {
            // A category that throws loses only its own record.
            try {
                auto scanned = scan_one(category, ScanConfig{{category}, config.max_depth, table}, keep_store);
                const auto& record = scanned.record;
                LOG_INFO(kLogTarget, "分类 {} 扫描完成: {} 个文件, {}", record.display_name, record.file_count,
                         format_size(record.total_size));
                std::lock_guard lock(mutex);
                finished.push_back(std::move(scanned));
            } catch (const std::exception& error) {
                LOG_ERROR(kLogTarget, "分类 {} 扫描线程异常: {}", category_display_name(category), error.what());
            } catch (...) {
                LOG_ERROR(kLogTarget, "分类 {} 扫描线程异常", category_display_name(category));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    result.scan_timestamp = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    {
        std::lock_guard lock(mutex);
        for (const auto& scanned : finished) {
            result.total_size += scanned.record.total_size;
            result.total_file_count += scanned.record.file_count;
        }
    }
    result.scan_duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    LOG_INFO(kLogTarget, "扫描完成，共发现 {} 个文件，总大小 {}，耗时 {}ms", result.total_file_count,
             format_size(result.total_size), result.scan_duration_ms);
    return finished;  // every thread was joined above
}

}  // namespace

JunkScanResult scan_categories_parallel(const ScanConfig& config)
{
    JunkScanResult result;
    for (auto& scanned : scan_parallel(config, false, result)) result.categories.push_back(std::move(scanned.record));
    return result;
}

AnswerValue scan_categories_answer(const ScanConfig& config, JunkScanResult& result)
{
    result = JunkScanResult{};
    const auto scanned = scan_parallel(config, true, result);
    std::size_t size = 128;
    for (const auto& category : scanned) {
        if (category.found) size += found_text_size(category.record, *category.found);
        else size += to_answer(category.record).text().size();  // recycled items: few
    }
    return AnswerValue::write(
        [&](JsonWriter& out) {
            write_json(out, result, [&](JsonWriter& categories) {
                for (const auto& category : scanned) {
                    if (category.found) write_found(categories, category.record, *category.found, category.order);
                    else write_json(categories, category.record);
                }
            });
        },
        size);
}

}  // namespace tolvaskern::scanner
