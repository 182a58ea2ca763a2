// The shared routines of the model sources, and the HuggingFace and Ollama sources.
#include "ai_models/model_sources.h"

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/win_path.h"
#include "support/os_error.h"
#include "support/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace tolvaskern::ai_models {
namespace {

// An environment value that takes part: set and valid Unicode, used untrimmed.
std::optional<std::string> unicode_env(std::string_view name)
{
    auto value = platform::get_env(name);
    if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

// Stable, so entries of equal size keep the order in which they were found.
void sort_largest_first(std::vector<AiModelEntry>& entries)
{
    std::stable_sort(entries.begin(), entries.end(),
                     [](const AiModelEntry& a, const AiModelEntry& b) { return a.size > b.size; });
}

// "models--org--name" -> "org/name": every "--" after the prefix, left to right, no overlap.
std::string huggingface_model_name(std::string_view folder_name)
{
    // The caller must already have checked the 8-character prefix "models--"; substr() throws on a
    // shorter name.
    std::string_view rest = folder_name.substr(8);
    std::string name;
    for (std::size_t i = 0; i < rest.size();) {
        // Near the end compare() sees fewer than two characters, so a last single "-" is copied as
        // it is. Three hyphens in a row, as in "a---b", become "a/-b".
        if (rest.compare(i, 2, "--") == 0) {
            name += '/';
            i += 2;
        } else {
            name += rest[i++];
        }
    }
    return name;
}

// The largest snapshot: each snapshot sums the files (or the blobs its links name) directly in it.
std::uint64_t largest_snapshot_size(const std::string& model_folder)
{
    // Snapshots of one model can link to the same blobs, so adding them up could count a blob
    // twice; the maximum avoids that. A missing snapshots folder gives 0, which makes the caller
    // measure the model folder instead.
    const std::string snapshots = platform::join_path(model_folder, "snapshots");
    auto listing = platform::list_folder(snapshots);
    if (!listing) return 0;
    std::uint64_t largest = 0;
    for (const auto& snapshot : *listing) {
        const std::string snapshot_path = platform::join_path(snapshots, snapshot.name);
        auto files = platform::list_folder(snapshot_path);
        if (!files) continue;
        std::uint64_t size = 0;
        for (const auto& file : *files)
            size += linked_file_size(platform::join_path(snapshot_path, file.name)).value_or(0);
        largest = std::max(largest, size);
    }
    return largest;
}

// Links are followed here, and anything missing, unreadable or not a regular file counts as 0.
std::uint64_t regular_file_size(const std::string& path)
{
    auto meta = platform::file_metadata(path, platform::FollowLinks::Yes);
    return meta && meta->is_file() ? meta->size : 0;
}

}  // namespace

bool is_model_walk_skip_name(std::string_view name)
{
    return name == ".git" || name == "target" || name == "node_modules" || name == "$RECYCLE.BIN" ||
           name == "System Volume Information";
}

std::string lower_path_text(std::string_view path) { return text::to_lower(text::lossy_utf8(path)); }

std::optional<std::string> existing_canonical_path(std::string_view path)
{
    if (!platform::file_metadata(path, platform::FollowLinks::Yes)) return std::nullopt;
    auto canonical = platform::final_path(path);
    return canonical ? *canonical : std::string(path);
}

std::vector<std::string> existing_unique_paths(const std::vector<std::string>& paths)
{
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    for (const auto& path : paths) {
        auto canonical = existing_canonical_path(path);
        if (!canonical) continue;
        // The lower-cased text serves as the key alone; the kept path retains its canonical
        // spelling. Order matters to the callers, as the first usable path becomes the one shown
        // for the source.
        if (seen.insert(lower_path_text(*canonical)).second) kept.push_back(std::move(*canonical));
    }
    return kept;
}

std::uint64_t folder_size_limited(std::string_view path, std::size_t depth, std::uint64_t& remaining)
{
    // Callers start at depth 0, so items down to level 12 are measured and deeper ones add
    // nothing. The budget is passed by reference, so sibling folders draw on the same count and a
    // large early one leaves less for those after it.
    if (depth > kFolderSizeMaxDepth || remaining == 0) return 0;
    auto meta = platform::file_metadata(path, platform::FollowLinks::No);
    // Stopping at a link keeps a junction to a parent folder from being walked again, and keeps
    // linked data from being counted here.
    if (!meta || meta->is_link()) return 0;
    if (!meta->is_folder()) return meta->size;
    auto listing = platform::list_folder(path);
    if (!listing) return 0;
    std::uint64_t total = 0;
    for (const auto& entry : *listing) {
        if (remaining == 0) return total;
        // The entry is paid for before its name is tested, so skipped names use up budget too.
        // With 3 left, a folder of 10 entries returns the sum of the first three at most.
        --remaining;
        if (is_model_walk_skip_name(entry.name)) continue;
        total += folder_size_limited(platform::join_path(path, entry.name), depth + 1, remaining);
    }
    return total;
}

std::optional<std::uint64_t> linked_file_size(std::string_view path)
{
    using platform::FollowLinks;
    auto meta = platform::file_metadata(path, FollowLinks::No);
    if (!meta) return std::nullopt;
    if (meta->is_link()) {
        auto target = platform::read_link_target(path);
        if (!target) return std::nullopt;
        std::string resolved = *target;
        // A relative target is meant from the folder that holds the link, not from the working
        // directory. For "snapshots\abc\model.bin" pointing to "..\..\blobs\x", the base is
        // "snapshots\abc".
        if (!platform::is_absolute_path(resolved)) {
            auto parent = platform::path_parent(path);
            if (!parent) return std::nullopt;
            resolved = platform::join_path(*parent, resolved);
        }
        auto target_meta = platform::file_metadata(resolved, FollowLinks::No);
        // One hop is followed and no more: a target that is itself a link gives nothing, so a loop
        // of links cannot hold up the scan.
        if (!target_meta || target_meta->is_folder() || target_meta->is_link()) return std::nullopt;
        return target_meta->size;
    }
    if (meta->is_folder()) return std::nullopt;
    return meta->size;
}

std::uint64_t model_package_size(std::string_view folder)
{
    std::uint64_t total = 0;
    platform::WalkOptions options;
    options.follow = platform::FollowLinks::No;
    // The sum below reads each entry's size from its metadata, so the walk has to be asked for it.
    options.metadata = true;
    (void)platform::walk(folder, options, [&](const platform::WalkEntry& entry) {
        // An entry with an error is passed over and the walk goes on, so a partly readable package
        // gives a partial sum.
        if (!entry.error && entry.metadata && entry.metadata->is_file()) total += entry.metadata->size;
        return platform::WalkControl::Continue;
    });
    return total;
}

std::optional<AiModelSource> make_model_source(std::string name, std::string path, std::vector<AiModelEntry> entries)
{
    if (entries.empty()) return std::nullopt;
    sort_largest_first(entries);
    AiModelSource source;
    source.name = std::move(name);
    source.path = std::move(path);
    // The total and the count are taken from the list before it is moved into the source; moving
    // it first would leave nothing to add up.
    for (const auto& entry : entries) source.total_size += entry.size;
    source.model_count = entries.size();
    source.models = std::move(entries);
    return source;
}

ModelSourceOutput scan_huggingface_cache()
{
    struct Candidate {
        std::string hub;
        std::string root;
    };
    std::vector<Candidate> candidates;
    // The order sets precedence: the first candidate that exists supplies the path shown for the
    // source. The first two variables name the hub itself, so hub and root are equal; for the
    // others the root is the folder above the hub, and its size takes in what lies beside the hub.
    if (auto value = unicode_env("HF_HUB_CACHE")) candidates.push_back({*value, *value});
    if (auto value = unicode_env("HUGGINGFACE_HUB_CACHE")) candidates.push_back({*value, *value});
    if (auto value = unicode_env("HF_HOME")) candidates.push_back({platform::join_path(*value, "hub"), *value});
    if (auto profile = platform::known_folder_path(platform::KnownFolder::Profile)) {
        const std::string root = platform::join_path(platform::join_path(*profile, ".cache"), "huggingface");
        candidates.push_back({platform::join_path(root, "hub"), root});
    }

    std::vector<Candidate> kept;
    std::unordered_set<std::string> seen_hubs;
    for (auto& candidate : candidates) {
        auto hub = existing_canonical_path(candidate.hub);
        // Two settings that lead to one hub must not list its models twice. The earlier candidate
        // stays with its own root, even when the later one has a wider root.
        if (!hub || !seen_hubs.insert(lower_path_text(*hub)).second) continue;
        kept.push_back({std::move(*hub), std::move(candidate.root)});
    }
    const std::string source_path = kept.empty() ? std::string() : kept.front().root;

    std::vector<AiModelEntry> models;
    for (const auto& candidate : kept) {
        // The existence check above also lets a file through, so the folder test is still needed.
        if (!platform::is_folder(candidate.hub)) continue;
        auto listing = platform::list_folder(candidate.hub);
        if (!listing) continue;
        for (const auto& entry : *listing) {
            const std::string& name = entry.name;
            // Other folders of the hub are not listed as models, but their size still enters the
            // cache total below.
            if (!text::is_valid_utf8(name) || name.size() < 8 || !name.starts_with("models--")) continue;
            const std::string model_folder = platform::join_path(candidate.hub, name);
            if (!platform::is_folder(model_folder)) continue;
            std::uint64_t size = largest_snapshot_size(model_folder);
            if (size == 0) {
                // Links that cannot be followed: count the cache's own blob files once instead.
                std::uint64_t remaining = kFolderSizeEntryBudget;
                // Each model gets a fresh budget, so one huge folder does not starve the models
                // after it.
                size = folder_size_limited(model_folder, 0, remaining);
            }
            // A model folder without any measurable content, such as one holding nothing but empty
            // folders, is left out.
            if (size == 0) continue;
            models.push_back({huggingface_model_name(name), size, model_folder});
        }
    }

    std::uint64_t cache_total = 0;
    std::unordered_set<std::string> seen_roots;
    for (const auto& candidate : kept) {
        // Different hubs can share a root: with HF_HUB_CACHE and HF_HOME both set to "D:\hf", the
        // hubs are "D:\hf" and "D:\hf\hub", but the root is "D:\hf" twice. It is measured once.
        if (!seen_roots.insert(lower_path_text(candidate.root)).second) continue;
        std::uint64_t remaining = kFolderSizeEntryBudget;
        cache_total += folder_size_limited(candidate.root, 0, remaining);
    }

    ModelSourceOutput output;
    output.source = make_model_source("HuggingFace", source_path, std::move(models));
    // The cache as a whole (datasets and spaces too) when that is more than its models.
    if (output.source) output.source->total_size = std::max(output.source->total_size, cache_total);
    return output;
}

namespace {

// "registry.ollama.ai\library\llama3\8b" -> "llama3:8b"; "hf.co\user\repo\Q4" -> "user/repo:Q4".
std::string ollama_model_name(const std::string& manifests, const std::string& manifest)
{
    std::string relative = manifest;
    // When the manifest does not lie below the manifests folder, its full path is split instead.
    if (platform::path_starts_with(manifest, manifests) && manifest.size() > manifests.size())
        relative = manifest.substr(manifests.size());
    std::vector<std::string> parts;
    for (auto& part : platform::path_components(relative))
        if (!part.empty() && part != "\\" && part != "/") parts.push_back(std::move(part));
    // The four parts are registry, namespace, model and tag; parts after the fourth are ignored.
    // With fewer, the file name stands in, or a fixed label when that name is empty or not valid
    // Unicode.
    if (parts.size() < 4) {
        const std::string file = platform::path_file_name(manifest);
        return !file.empty() && text::is_valid_utf8(file) ? file : std::string("Ollama 模型");
    }
    const auto piece = [](const std::string& part) { return text::lossy_utf8(part); };
    if (parts[1] == "library") return fmt::format("{}:{}", piece(parts[2]), piece(parts[3]));
    return fmt::format("{}/{}:{}", piece(parts[1]), piece(parts[2]), piece(parts[3]));
}

// The blob a digest names, when it is "sha256:" and at least one more character.
std::optional<std::string> blob_of(const nlohmann::ordered_json& digest, const std::string& blobs)
{
    if (!digest.is_string()) return std::nullopt;
    const auto& text = digest.get_ref<const std::string&>();
    if (text.size() < 7 || !text.starts_with("sha256:")) return std::nullopt;
    // The manifest writes a colon, which a Windows file name cannot hold, so the blob file uses a
    // hyphen: "sha256:ab12" becomes "sha256-ab12" in the blobs folder.
    return platform::join_path(blobs, "sha256-" + text.substr(7));
}

std::string short_blob_id(const std::string& file_name)
{
    std::string id = text::is_valid_utf8(file_name) ? file_name : std::string("ollama-blob");
    while (id.starts_with("sha256-")) id.erase(0, 7);
    // Cut at a character count, never inside a UTF-8 sequence.
    std::size_t bytes = 0;
    // Each pass takes one lead byte and the continuation bytes after it, so
    // "sha256-0123456789abcdef" ends up as "0123456789ab". A shorter name is kept whole.
    for (std::size_t chars = 0; bytes < id.size() && chars < kOllamaShortIdChars; ++chars) {
        ++bytes;
        while (bytes < id.size() && (static_cast<unsigned char>(id[bytes]) & 0xC0) == 0x80) ++bytes;
    }
    return id.substr(0, bytes);
}

}  // namespace

ModelSourceOutput scan_ollama_models()
{
    std::vector<std::string> candidates;
    if (auto value = unicode_env("OLLAMA_MODELS")) candidates.push_back(*value);
    if (auto profile = platform::known_folder_path(platform::KnownFolder::Profile))
        candidates.push_back(platform::join_path(platform::join_path(*profile, ".ollama"), "models"));

    ModelSourceOutput output;
    // Shared by all roots and filled in two steps: first the blobs that manifests name, then the
    // orphans listed. The source total is summed from this set at the end, so a blob missing from
    // it would not be counted.
    std::set<std::string> referenced;
    // Blobs shared by several manifests are measured once.
    std::unordered_map<std::string, std::uint64_t> sizes;
    const auto blob_size = [&sizes](const std::string& blob) {
        // The slot is created with 0 and filled on first sight, so a blob that is missing is
        // remembered as 0 and not looked up again.
        auto [slot, added] = sizes.try_emplace(blob, 0);
        if (added) slot->second = regular_file_size(blob);
        return slot->second;
    };
    std::vector<AiModelEntry> entries;
    std::optional<std::string> source_path;
    for (const auto& root : existing_unique_paths(candidates)) {
        const std::string manifests = platform::join_path(root, "manifests");
        const std::string blobs = platform::join_path(root, "blobs");
        // A store needs both folders: without manifests every blob would look unrecorded, and
        // without blobs no model has a size.
        if (!platform::is_folder(manifests) || !platform::is_folder(blobs)) continue;
        if (!source_path) source_path = root;

        std::vector<AiModelEntry> root_models;
        bool ended = false;
        platform::WalkOptions options;
        options.follow = platform::FollowLinks::No;
        (void)platform::walk(manifests, options, [&](const platform::WalkEntry& entry) {
            // An entry the walk itself cannot read is passed over, unlike a manifest file that
            // fails to read or parse, which ends the walk of this root.
            if (entry.error || entry.kind != platform::EntryKind::File) return platform::WalkControl::Continue;
            auto content = platform::read_file(entry.path);
            std::optional<std::string> failure;
            if (!content) failure = fmt::format("读取 Ollama manifest 失败：{}，{}", text::lossy_utf8(entry.path),
                                                describe_os_error(content.error()));
            else if (!text::is_valid_utf8(*content))
                failure = fmt::format("读取 Ollama manifest 失败：{}，{}", text::lossy_utf8(entry.path),
                                      "stream did not contain valid UTF-8");
            nlohmann::ordered_json manifest;
            if (!failure) {
                try {
                    // parse() throws on malformed JSON. Catching it here turns the error into a
                    // warning, so the scan never fails because of one file.
                    manifest = nlohmann::ordered_json::parse(*content);
                } catch (const std::exception& error) {
                    failure = fmt::format("解析 Ollama manifest 失败：{}，{}", text::lossy_utf8(entry.path), error.what());
                }
            }
            if (failure) {
                output.warnings.push_back(std::move(*failure));
                ended = true;
                return platform::WalkControl::Stop;
            }
            // A set, so a digest that appears twice in one manifest adds to the model's size once.
            std::set<std::string> own;
            const auto take = [&](const nlohmann::ordered_json& holder) {
                // The lookup on a const object requires the key to exist, hence the contains()
                // test first.
                if (!holder.is_object() || !holder.contains("digest")) return;
                if (auto blob = blob_of(holder["digest"], blobs)) {
                    own.insert(*blob);
                    referenced.insert(*blob);
                }
            };
            // Layers and config are each optional, and a part of an unexpected shape is ignored. A
            // manifest with neither sums to 0 and is not listed.
            if (manifest.is_object() && manifest.contains("layers") && manifest["layers"].is_array())
                for (const auto& layer : manifest["layers"]) take(layer);
            if (manifest.is_object() && manifest.contains("config")) take(manifest["config"]);
            std::uint64_t size = 0;
            for (const auto& blob : own) size += blob_size(blob);
            // The entry's path is the store root, not the manifest, so models of one store share
            // the same path.
            if (size > 0) root_models.push_back({ollama_model_name(manifests, entry.path), size, root});
            return platform::WalkControl::Continue;
        });
        // One bad manifest drops the whole model list of this root, including entries already
        // collected. The blob pass below and the other roots still run.
        if (ended) root_models.clear();

        // This pass must follow the manifest walk, since a blob counts as unrecorded when no
        // manifest read so far has named it.
        std::vector<AiModelEntry> orphans;
        // The listing carries each regular file's length: no further query per blob.
        if (auto listing = platform::list_folder_sized(blobs)) {
            for (const auto& file : *listing) {
                if (file.kind != platform::EntryKind::File) continue;
                const std::string path = platform::join_path(blobs, file.name);
                // The lookup compares exact text, so this path must be built as blob_of() builds
                // it, by joining the same blobs folder and the file name. Blobs below 1 MiB are
                // ignored.
                if (referenced.contains(path) || file.size < kOrphanBlobMinSize) continue;
                referenced.insert(path);
                // Storing the listed length lets the final total use it without asking the file
                // system again.
                sizes.emplace(path, file.size);
                orphans.push_back({fmt::format("未记录权重的 blob · {}", short_blob_id(file.name)), file.size, path});
            }
        }
        sort_largest_first(orphans);
        entries.insert(entries.end(), root_models.begin(), root_models.end());
        entries.insert(entries.end(), orphans.begin(), orphans.end());
    }
    // Warnings still reach the caller when no model was found.
    if (entries.empty()) return output;

    // Each root added its models and then its orphans, so the joined list needs a sort of its own.
    // make_model_source() does not fit here because it adds up the entries: two 5 GiB models
    // sharing a 4 GiB blob would give 10 GiB, while the store holds 6 GiB.
    sort_largest_first(entries);
    AiModelSource source;
    source.name = "Ollama";
    source.path = source_path.value_or(std::string());
    source.model_count = entries.size();
    source.models = std::move(entries);
    // A blob shared by several models counts once here, in full in each model.
    for (const auto& blob : referenced) source.total_size += blob_size(blob);
    output.source = std::move(source);
    return output;
}

}  // namespace tolvaskern::ai_models
