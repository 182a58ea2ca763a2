/*
 * Finds model files on NTFS drives by reading the master file table instead of walking folders,
 * and groups them into sources by family. run_deep_discovery starts a thread per drive. There
 * mft_discover_drive picks records by name, rebuilds paths for those, drops excluded places and
 * folders another source covers, and checks the rest on disk. Shards below the size threshold
 * return through the group of a larger one. Each thread writes its own outcome slot, and merging
 * begins once the threads have joined.
 */
#include "ai_models/mft_discovery.h"

#include "ai_models/recognition.h"
#include "ntfs/mft_core.h"
#include "platform/fs.h"
#include "platform/win_path.h"
#include "support/log.h"
#include "support/parallel.h"
#include "support/tasks.h"
#include "support/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace tolvaskern::ai_models {
namespace {

constexpr const char* kLogTarget = "tolvaskern_lib::ai_models::mft_discovery";

// One thread's result. `phases` stands apart from `result`, so timings recorded before a failure
// are still reported.
struct DriveDiscoveryOutcome {
    char drive = 0;
    std::expected<std::vector<DiscoveredModel>, std::string> result = std::vector<DiscoveredModel>{};
    std::vector<AiModelPhase> phases;
};

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles)
{
    return std::ranges::any_of(needles, [&](std::string_view needle) { return text.find(needle) != text.npos; });
}

// For comparing only: the lossy conversion may change bytes, so the text must not be used to open
// the file.
std::string lower_lossy(std::string_view path) { return text::to_lower_ascii(text::lossy_utf8(path)); }

// Takes digits alone, with no sign or space, and refuses a number beyond 64 bits. Leading zeros
// are fine: "00002" gives 2.
std::optional<std::uint64_t> parse_digits(std::string_view digits)
{
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// An empty result means the name is not valid UTF-8. verify_model_candidate then shows a
// placeholder name, while the shard list leaves the file out.
std::string unicode_file_name(std::string_view path)
{
    std::string name = platform::path_file_name(path);
    return text::is_valid_utf8(name) ? name : std::string();
}

// Shard groups: parent folder (component by component), base, extension and total.
using ShardGroupKey = std::tuple<std::vector<std::string>, std::string, std::string, std::uint64_t>;

// The prefix goes in front of the components so that like-named folders on two drives do not share
// a group. The total in the key keeps a set of three apart from a set of five with the same base.
std::optional<ShardGroupKey> shard_group_key(const std::string& path, const ShardName& shard)
{
    auto parent = platform::path_parent(path);
    if (!parent || parent->empty()) return std::nullopt;
    auto components = platform::path_components(*parent);
    components.insert(components.begin(), platform::parse_path(*parent).prefix_text);
    return ShardGroupKey{std::move(components), shard.base, shard.extension, shard.total};
}

}  // namespace

namespace detail {
// Null by default. When set, it runs on each drive's thread before discovery, and an exception
// from it is recorded as that drive's error.
void (*drive_discovery_hook)(char drive) = nullptr;
}  // namespace detail

// Expects backslashes, since forward slashes are not converted here. The needles include the
// separators, so a folder name has to match whole; the last one, ending in a space, also takes
// folders such as "3DMark Demo".
bool is_game_library_path(std::string_view text)
{
    const std::string lower = text::to_lower_ascii(text);
    return contains_any(lower, {"\\steamapps\\", "\\steam library\\", "\\steamlibrary\\", "\\epic games\\",
                                "\\ea games\\", "\\ubisoft\\", "\\gog galaxy\\", "\\xboxgames\\", "\\3dmark\\",
                                "\\3dmark "});
}

// A folder is matched anywhere above the last component: D:\target\x.gguf is excluded, but
// D:\target as a path of its own is not, because it has no closing backslash.
bool is_excluded_model_path(std::string_view path)
{
    const std::string lower = lower_lossy(path);
    return contains_any(lower, {"\\windows\\", "\\program files\\", "\\program files (x86)\\", "\\node_modules\\",
                                "\\target\\", "\\.git\\", "\\$recycle.bin\\", "\\system volume information\\"}) ||
           is_game_library_path(lower) ||
           contains_any(lower, {"\\user data\\optguideondevicemodel\\", "\\user data\\provenancedata\\"});
}

// Asks for further evidence only with the extensions bin, dlc and plan. Any other name passes,
// even one without an extension, as the caller has already put it through model_file_threshold.
bool has_model_marker(std::string_view path)
{
    const std::string name = platform::path_file_name(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return true;
    const std::string extension = name.substr(dot + 1);
    if (extension.empty() || !text::is_valid_utf8(extension)) return true;
    const std::string lower_extension = text::to_lower_ascii(extension);
    if (lower_extension != "bin" && lower_extension != "dlc" && lower_extension != "plan") return true;

    std::string whole = lower_lossy(path);
    std::ranges::replace(whole, '/', '\\');
    // One telling folder anywhere in the path is enough, so a neutral name like data.bin passes
    // under \models\.
    if (contains_any(whole, {"\\models\\", "\\model\\", "\\checkpoints\\", "\\diffusion_models\\", "\\loras\\",
                             "\\text_encoders\\", "\\controlnet\\", "\\vae\\", "\\unet\\", "\\clip\\", "\\llm\\",
                             "\\llama\\", "\\ollama\\", "\\huggingface\\", "\\transformers\\",
                             "\\sentence-transformers\\", "\\comfyui\\", "\\stable-diffusion\\",
                             "\\stable_diffusion\\", "\\sd-webui\\", "\\kohya\\", "\\ai\\", "\\ml\\"}))
        return true;
    // Otherwise the file name must speak for itself: in C:\data, `firmware.bin` fails and
    // `model-00001-of-00002.bin` passes through "model-".
    const std::string lower_name = text::to_lower_ascii(unicode_file_name(path));
    return contains_any(lower_name, {"pytorch_model", "tf_model", "adapter_model", "diffusion_pytorch_model",
                                     "consolidated.", "consolidated-", "model-", "model_", "weights", "qwen",
                                     "deepseek", "chatglm", "baichuan", "mistral", "mixtral", "gemma", "llama",
                                     "stable-diffusion", "stable_diffusion", "text_encoder", "image_encoder"});
}

// Splits a name such as Qwen-7B-00002-of-00003.gguf from the right: extension gguf, total 3, index
// 2, base "qwen-7b". Base and extension are lower-cased so that shards differing in case fall into
// one group.
std::optional<ShardName> parse_shard_name(std::string_view name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string extension = text::to_lower_ascii(name.substr(dot + 1));
    if (extension != "gguf" && extension != "ggml" && extension != "safetensors") return std::nullopt;
    const std::string_view stem = name.substr(0, dot);
    // Searching from the end allows the base itself to contain "-of-".
    const auto of = stem.rfind("-of-");
    if (of == std::string_view::npos) return std::nullopt;
    const std::string_view before = stem.substr(0, of);
    const auto dash = before.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto index = parse_digits(before.substr(dash + 1));
    auto total = parse_digits(stem.substr(of + 4));
    // A set has at least two parts, numbered from 1, so 1-of-1, 0-of-3 and 4-of-3 are not shards.
    if (!index || !total || *total < 2 || *index < 1 || *index > *total) return std::nullopt;
    return ShardName{text::to_lower_ascii(before.substr(0, dash)), *index, *total, extension};
}

// Uses the resolved path where there is one and the written path otherwise. Covered folders and
// candidates both pass through here, so that a folder reached by two routes can still compare
// equal.
std::string path_match_text(std::string_view path)
{
    auto canonical = platform::final_path(path);
    std::string text = lower_lossy(canonical ? std::string_view(*canonical) : path);
    std::ranges::replace(text, '/', '\\');
    return text;
}

std::optional<std::string> find_covering_source(std::string_view text, const std::vector<CoveredPrefix>& prefixes)
{
    for (const auto& prefix : prefixes) {
        std::string_view folder = prefix.match_text;
        while (!folder.empty() && folder.back() == '\\') folder.remove_suffix(1);
        // The character after the folder must be a backslash: c:\models covers c:\models\a.gguf
        // but not c:\models2\a.gguf. The first matching prefix supplies the name.
        if (text == folder || (text.starts_with(folder) && text.size() > folder.size() && text[folder.size()] == '\\'))
            return prefix.source_name;
    }
    return std::nullopt;
}

std::string model_family_for_path(std::string_view path)
{
    const std::string lower = lower_lossy(path);
    if (contains_any(lower, {"\\comfyui\\"})) return "ComfyUI";
    if (contains_any(lower, {"\\diffusion_models\\", "\\checkpoints\\", "\\loras\\", "\\text_encoders\\",
                             "\\controlnet\\", "\\vae\\"}))
        return std::string(kUnclassifiedFamily);
    if (contains_any(lower, {"\\hub\\models--", "\\huggingface\\"})) return "HuggingFace";
    if (contains_any(lower, {"\\.lmstudio\\"})) return "LM Studio";
    if (contains_any(lower, {"\\.ollama\\models\\"})) return "Ollama";
    if (contains_any(lower, {"\\llama.cpp\\", "\\llama\\models\\"})) return "llama.cpp";
    return std::string(kUnclassifiedFamily);
}

// Takes the size from the file itself, not from the table, and drops a candidate that is gone or
// smaller than its threshold. It runs on several threads at once and touches nothing but its
// argument.
std::optional<DiscoveredModel> verify_model_candidate(const ModelCandidate& candidate)
{
    auto meta = platform::file_metadata(candidate.path, platform::FollowLinks::Yes);
    if (!meta || !meta->is_file() || meta->size < candidate.min_size) return std::nullopt;
    std::string name = unicode_file_name(candidate.path);
    if (name.empty()) name = "未知模型";
    return DiscoveredModel{model_family_for_path(candidate.path), {std::move(name), meta->size, candidate.path}};
}

// Finds the parts of a sharded model that were too small to be verified alone, such as a short
// last shard. A file joins when folder, base, extension and total match a verified shard, and it
// takes over that shard's family. Only the additions are returned.
std::vector<DiscoveredModel> add_shard_siblings(const std::vector<DiscoveredModel>& verified,
                                                const std::vector<ShardFile>& shard_files)
{
    struct Group {
        std::set<std::uint64_t> indices;
        std::string family;
    };
    std::map<ShardGroupKey, Group> groups;
    std::unordered_set<std::string> verified_paths;
    for (const auto& model : verified) verified_paths.insert(model.entry.path);
    for (const auto& model : verified) {
        auto shard = parse_shard_name(model.entry.name);
        if (!shard) continue;
        auto key = shard_group_key(model.entry.path, *shard);
        if (!key) continue;
        auto& group = groups[*key];
        group.indices.insert(shard->index);
        group.family = model.family;
    }
    std::vector<DiscoveredModel> siblings;
    if (groups.empty()) return siblings;
    for (const auto& file : shard_files) {
        if (verified_paths.contains(file.path)) continue;
        auto shard = parse_shard_name(file.name);
        if (!shard) continue;
        auto key = shard_group_key(file.path, *shard);
        if (!key) continue;
        auto group = groups.find(*key);
        // A part number already verified is not added a second time.
        if (group == groups.end() || group->second.indices.contains(shard->index)) continue;
        auto meta = platform::file_metadata(file.path, platform::FollowLinks::Yes);
        // The model threshold is left out on purpose here; a sibling need only be a regular file
        // that is not empty.
        if (!meta || !meta->is_file() || meta->size == 0) continue;
        siblings.push_back({group->second.family, {file.name, meta->size, file.path}});
    }
    return siblings;
}

std::optional<AiModelSource> build_family_source(const std::string& family, std::vector<AiModelEntry> entries)
{
    if (entries.empty()) return std::nullopt;
    // Has to come before `entries.front()` is read below, which stands for the largest model and
    // gives the source its path.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const AiModelEntry& a, const AiModelEntry& b) { return a.size > b.size; });
    AiModelSource source;
    source.name = family;
    for (const auto& entry : entries) source.total_size += entry.size;
    source.model_count = entries.size();
    const auto& largest = entries.front();
    // For a file the source points at the folder holding it; anything else, such as a package
    // folder, is itself the path.
    if (platform::is_regular_file(largest.path))
        source.path = platform::path_parent(largest.path).value_or(std::string());
    else
        source.path = largest.path;
    source.models = std::move(entries);
    return source;
}

std::vector<char> list_ntfs_drive_letters()
{
    std::vector<char> letters;
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (platform::is_folder(fmt::format("{}:\\", letter)) && ntfs::is_ntfs_volume(letter)) letters.push_back(letter);
    return letters;
}

// Runs one drive through four timed stages: read the table, filter names, rebuild paths, check on
// disk. `phases` grows as stages end, so the caller has them even after an error. An empty list is
// a normal result when no name or path remains.
std::expected<std::vector<DiscoveredModel>, std::string> mft_discover_drive(char drive,
                                                                             const std::vector<CoveredPath>& covered,
                                                                             Instant start, const host::App* app,
                                                                             std::vector<AiModelPhase>& phases)
{
    std::vector<DiscoveredModel> models;

    auto stage_start = std::chrono::steady_clock::now();
    emit_drive_progress(app, start, stage_start, drive, "mftEnumerate", fmt::format("正在读取 {} 盘 NTFS 主文件表", drive));
    auto volume = ntfs::open_ntfs_volume(drive);
    if (!volume) return std::unexpected(volume.error());
    // This scan reports no progress of its own while the table is read and cannot be cancelled.
    auto table = ntfs::read_mft_records(*volume, [](std::uint64_t) { return ntfs::ReadControl::Continue; });
    if (!table) return std::unexpected(table.error());
    LOG_INFO(kLogTarget, "[AiModels-MFT] {} 盘读取完成：{} 条记录，分段 {}，读盘 {}ms，解析 {}ms", drive,
             table->entries.size(), table->mft_fragments, table->mft_io_ms, table->mft_parse_ms);
    push_phase_duration(phases, "mftEnumerate",
                        fmt::format("{} 盘 MFT 读取（分段 {} · 读盘 {:.1f}s、解析 {:.1f}s）", drive, table->mft_fragments,
                                    static_cast<double>(table->mft_io_ms) / 1000.0,
                                    static_cast<double>(table->mft_parse_ms) / 1000.0),
                        stage_start);
    volume = std::unexpected(std::string());  // the device is not needed past the table

    stage_start = std::chrono::steady_clock::now();
    emit_drive_progress(app, start, stage_start, drive, "mftFilter", fmt::format("正在筛选 {} 盘大模型候选", drive));
    // `thresholds` holds recognised model names with their minimum size, `shards` the names that
    // parse as a shard, and `wanted` their union. A record may be in both, since a shard can also
    // pass on its own.
    std::unordered_map<std::uint64_t, std::uint64_t> thresholds;
    std::unordered_set<std::uint64_t> shards;
    std::unordered_set<std::uint64_t> wanted;
    for (const auto& entry : table->entries) {
        if (entry.is_dir) continue;
        if (auto threshold = model_file_threshold(entry.name)) {
            thresholds.emplace(entry.record_no, *threshold);
            wanted.insert(entry.record_no);
        }
        if (parse_shard_name(entry.name)) {
            shards.insert(entry.record_no);
            wanted.insert(entry.record_no);
        }
    }
    push_phase_duration(phases, "mftFilter", fmt::format("{} 盘候选筛选", drive), stage_start);
    if (wanted.empty()) return models;

    stage_start = std::chrono::steady_clock::now();
    emit_drive_progress(app, start, stage_start, drive, "mftPaths", fmt::format("正在重建 {} 盘模型路径", drive));
    // Needs the entries untouched, because a path is put together from the parent folders'
    // records; clearing the table has to wait until after this call.
    const auto paths = ntfs::rebuild_mft_paths(table->entries, drive, wanted);
    push_phase_duration(phases, "mftPaths", fmt::format("{} 盘路径重建", drive), stage_start);
    if (paths.empty()) return models;

    stage_start = std::chrono::steady_clock::now();
    emit_drive_progress(app, start, stage_start, drive, "mftMetadata", fmt::format("正在校验 {} 盘候选文件大小", drive));
    // The table is large and no longer needed. clear() alone keeps the capacity, so shrink_to_fit
    // asks for the memory back before the disk checks begin.
    table->entries.clear();
    table->entries.shrink_to_fit();
    // The covered folders are resolved once here and not again for each candidate.
    std::vector<CoveredPrefix> prefixes;
    prefixes.reserve(covered.size());
    for (const auto& folder : covered) prefixes.push_back({path_match_text(folder.path), folder.source_name});

    std::vector<ShardFile> shard_files;
    // has_model_marker is not asked here, because the three shard extensions pass it anyway.
    for (const auto record : shards) {
        auto path = paths.find(record);
        if (path == paths.end() || is_excluded_model_path(path->second)) continue;
        if (find_covering_source(path_match_text(path->second), prefixes)) continue;
        std::string name = unicode_file_name(path->second);
        if (name.empty()) continue;
        shard_files.push_back({path->second, std::move(name)});
    }
    std::vector<ModelCandidate> candidates;
    // The map has no fixed order, so neither do the candidates; build_family_source sorts by size
    // later.
    for (const auto& [record, threshold] : thresholds) {
        auto path = paths.find(record);
        if (path == paths.end() || is_excluded_model_path(path->second) || !has_model_marker(path->second)) continue;
        std::string match = path_match_text(path->second);
        if (find_covering_source(match, prefixes)) continue;
        candidates.push_back({path->second, threshold, std::move(match)});
    }
    // A slot per candidate lets the workers write without a lock, each to its own index, and keeps
    // the models in candidate order.
    std::vector<std::optional<DiscoveredModel>> verified_slots(candidates.size());
    parallel::for_each_index(candidates.size(),
                             [&](std::size_t i) { verified_slots[i] = verify_model_candidate(candidates[i]); });
    for (auto& slot : verified_slots)
        if (slot) models.push_back(std::move(*slot));
    // Can run only after the checks, since the shard groups are formed from the verified models.
    auto siblings = add_shard_siblings(models, shard_files);
    models.insert(models.end(), siblings.begin(), siblings.end());
    push_phase_duration(phases, "mftMetadata", fmt::format("{} 盘候选校验", drive), stage_start);
    return models;
}

DeepDiscoveryOutput run_deep_discovery(const std::vector<CoveredPath>& covered, Instant start, const host::App* app)
{
    const auto letters = list_ntfs_drive_letters();
    // Sized before the threads start and not resized afterwards, so the references they hold stay
    // valid.
    std::vector<DriveDiscoveryOutcome> outcomes(letters.size());
    {
        // The std::jthread destructors join at the end of this block, which is what makes
        // `outcomes` complete and free to read below.
        std::vector<std::jthread> threads;
        threads.reserve(letters.size());
        for (std::size_t i = 0; i < letters.size(); ++i) {
            // `i` is captured by value because the loop goes on changing it while the threads run.
            threads.emplace_back([&, i] {
                auto& outcome = outcomes[i];
                outcome.drive = letters[i];
                // A drive that fails abnormally is reported like any other drive error, not lost.
                try {
                    if (detail::drive_discovery_hook) detail::drive_discovery_hook(letters[i]);
                    outcome.result = mft_discover_drive(letters[i], covered, start, app, outcome.phases);
                } catch (...) {
                    // An exception leaving a thread function would end the whole process, so it is
                    // turned into this drive's error text.
                    outcome.result = std::unexpected(tasks::detail::current_exception_text());
                }
            });
        }
    }

    DeepDiscoveryOutput output;
    std::vector<std::string> family_order;
    std::unordered_map<std::string, std::vector<AiModelEntry>> families;
    // Goes through the drives in letter order, not in the order they finished, so warnings and
    // phases come out in the same sequence on each run.
    for (auto& outcome : outcomes) {
        output.phases.insert(output.phases.end(), outcome.phases.begin(), outcome.phases.end());
        if (!outcome.result) {
            // A failed drive becomes a warning such as "D: reason", and the models of the other
            // drives are still returned.
            output.warnings.push_back(fmt::format("{}: {}", outcome.drive, outcome.result.error()));
            continue;
        }
        for (auto& model : *outcome.result) {
            auto [slot, added] = families.try_emplace(model.family);
            // The hash map has no useful order, so first appearance is noted here. The stable sort
            // at the end then leaves families of equal size in that order.
            if (added) family_order.push_back(model.family);
            slot->second.push_back(std::move(model.entry));
        }
    }
    for (const auto& family : family_order)
        if (auto source = build_family_source(family, std::move(families[family])))
            output.sources.push_back(std::move(*source));
    std::stable_sort(output.sources.begin(), output.sources.end(),
                     [](const AiModelSource& a, const AiModelSource& b) { return a.total_size > b.total_size; });
    return output;
}

}  // namespace tolvaskern::ai_models
