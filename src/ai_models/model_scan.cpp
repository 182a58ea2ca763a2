/*
 * Runs the AI model scan and shapes its result for JSON and progress events. discover_ai_models
 * gathers up to four known sources in parallel and removes duplicates. When asked to and elevated,
 * it hands the folders those sources cover to the deep discovery and appends what comes back. The
 * combined list is de-duplicated again, then merged by source name, and only then are deletability
 * and totals worked out, since both need the final list. One ModelKeyCache serves both
 * de-duplication passes and the merge; it has no lock and is used only outside the parallel loops.
 */
#include "ai_models/model_scan.h"

#include "ai_models/delete_model.h"
#include "ai_models/mft_discovery.h"
#include "ai_models/model_sources.h"
#include "ai_models/recognition.h"
#include "host/app.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "platform/win_path.h"
#include "support/parallel.h"
#include "support/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace tolvaskern::ai_models {
namespace {

// The instant must not lie in the future: a negative difference would wrap to a huge value in the
// unsigned cast.
std::uint64_t elapsed_ms(Instant since)
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

void emit_progress(const host::App* app, Instant start, Instant stage_start, std::string_view stage,
                   std::string_view message, std::optional<char> drive)
{
    if (!app) return;
    json payload;
    payload["stage"] = stage;
    payload["message"] = message;
    payload["elapsed_ms"] = elapsed_ms(start);
    payload["stage_elapsed_ms"] = elapsed_ms(stage_start);
    // The key is present in every event: a one-letter string for a drive's stage, null for a stage
    // of the whole scan.
    payload["drive_label"] = drive ? json(std::string(1, *drive)) : json(nullptr);
    (void)app->emit(std::string(kProgressEvent), payload);
}

// A lower rank wins when two sources list the same file. The match is exact and case-sensitive, so
// any other spelling falls to 4 with the remaining families.
int source_rank(std::string_view name)
{
    if (name == "Ollama") return 0;
    if (name == "ComfyUI") return 1;
    if (name == "HuggingFace") return 2;
    if (name == "LM Studio") return 3;
    return 4;
}

void sort_models(std::vector<AiModelEntry>& models)
{
    std::stable_sort(models.begin(), models.end(),
                     [](const AiModelEntry& a, const AiModelEntry& b) { return a.size > b.size; });
}

// Orders by the source's own total_size, not by a sum over its models. Sources of equal size keep
// the order they came in.
void sort_sources(std::vector<AiModelSource>& sources)
{
    std::stable_sort(sources.begin(), sources.end(),
                     [](const AiModelSource& a, const AiModelSource& b) { return a.total_size > b.total_size; });
}

}  // namespace

json to_json(const AiModelEntry& entry)
{
    return {{"name", text::lossy_utf8(entry.name)}, {"size", entry.size}, {"path", text::lossy_utf8(entry.path)},
            {"deletable", entry.deletable}};
}

json to_json(const AiModelSource& source)
{
    json models = json::array();
    for (const auto& model : source.models) models.push_back(to_json(model));
    return {{"name", text::lossy_utf8(source.name)},
            {"path", text::lossy_utf8(source.path)},
            {"total_size", source.total_size},
            {"model_count", source.model_count},
            {"models", std::move(models)}};
}

json to_json(const AiModelPhase& phase)
{
    return {{"stage", phase.stage}, {"label", phase.label}, {"duration_ms", phase.duration_ms}};
}

// The nested arrays are built first through the overloads above and then moved into the object.
json to_json(const AiModelScanResult& result)
{
    json sources = json::array();
    for (const auto& source : result.sources) sources.push_back(to_json(source));
    json warnings = json::array();
    for (const auto& warning : result.warnings) warnings.push_back(text::lossy_utf8(warning));
    json phases = json::array();
    for (const auto& phase : result.phase_durations) phases.push_back(to_json(phase));
    return {{"total_size", result.total_size},
            {"total_model_count", result.total_model_count},
            {"source_count", result.source_count},
            {"sources", std::move(sources)},
            {"warnings", std::move(warnings)},
            {"scan_duration_ms", result.scan_duration_ms},
            {"discovery_mode", result.discovery_mode},
            {"phase_durations", std::move(phases)}};
}

void emit_ai_models_progress(const host::App* app, Instant start, Instant stage_start, std::string_view stage,
                             std::string_view message)
{
    emit_progress(app, start, stage_start, stage, message, std::nullopt);
}

void emit_drive_progress(const host::App* app, Instant start, Instant stage_start, char drive,
                         std::string_view stage, std::string_view message)
{
    emit_progress(app, start, stage_start, stage, message, drive);
}

void push_phase_duration(std::vector<AiModelPhase>& phases, std::string stage, std::string label, Instant stage_start)
{
    phases.push_back({std::move(stage), std::move(label), elapsed_ms(stage_start)});
}

// When the path cannot be resolved, the key is the lower-cased spelling as given, so two spellings
// of one unresolvable path yield two keys.
std::string normalize_model_path_key(std::string_view path)
{
    auto canonical = platform::final_path(path);
    return text::to_lower(text::lossy_utf8(canonical ? std::string_view(*canonical) : path));
}

// What is learned depends on the path alone, so one cache entry can serve different sources and
// model names; those are added only when the key is put together at the end. The cache is looked
// up by the path's exact spelling, so two spellings of one file take two entries that can still
// hold the same text.
std::string model_dedupe_key(std::string_view source_name, std::string_view model_name, std::string_view path,
                             ModelKeyCache* cache)
{
    const auto learn = [&] {
        // An entry that is not itself a link resolves as its folder does: the folder's canonical
        // form is asked once for all the models in it.
        auto meta = platform::file_metadata(path, platform::FollowLinks::No);
        auto parent = platform::path_parent(path);
        // A link must not take the folder shortcut. If C:\a\x.bin links to D:\b\y.bin, joining
        // folder and name would give c:\a\x.bin, while resolving the whole path gives d:\b\y.bin,
        // the key the target itself has. Calls without a cache, entries whose metadata cannot be
        // read and paths without a parent also go to the full resolution below.
        if (cache && meta && !meta->is_link() && parent && !parent->empty()) {
            auto folder = cache->folders.find(*parent);
            if (folder == cache->folders.end()) {
                // A failure is stored as an empty string, so the folder is not asked again; each
                // model in it then resolves its own whole path.
                auto canonical = platform::final_path(*parent);
                folder = cache->folders.emplace(*parent, canonical ? *canonical : std::string()).first;
            }
            if (!folder->second.empty())
                return ModelKeyCache::Known{
                    text::to_lower(text::lossy_utf8(platform::join_path(folder->second, platform::path_file_name(path)))),
                    meta->is_file() || model_file_threshold(path).has_value()};
        }
        return ModelKeyCache::Known{normalize_model_path_key(path),
                                    model_file_threshold(path).has_value() || platform::is_regular_file(path)};
    };
    ModelKeyCache::Known fresh;
    const ModelKeyCache::Known* known = nullptr;
    if (cache) {
        auto found = cache->paths.find(std::string(path));
        // learn() adds to the folders map only, never to paths, so it cannot disturb the map being
        // filled here.
        if (found == cache->paths.end()) found = cache->paths.emplace(std::string(path), learn()).first;
        known = &found->second;
    } else {
        fresh = learn();
        known = &fresh;
    }
    // An existing file listed by two sources gets one key and counts once. A model folder keeps
    // source and name in its key, so two models that share a folder, or two sources that list it,
    // stay separate.
    if (known->file_key) return known->text;
    return fmt::format("{}::{}::{}", source_name, model_name, known->text);
}

bool compare_model_sources(const AiModelSource& a, const AiModelSource& b)
{
    return source_rank(a.name) < source_rank(b.name);
}

// The first holder of a key keeps the model, so the rank sort must come before the loop. It is
// needed on every call because the output is ordered by size. The sort is stable, so among equal
// ranks the source that was passed in earlier wins.
std::vector<AiModelSource> dedupe_model_entries(std::vector<AiModelSource> sources, ModelKeyCache* cache)
{
    std::stable_sort(sources.begin(), sources.end(), compare_model_sources);
    std::unordered_set<std::string> seen;
    std::vector<AiModelSource> kept;
    for (auto& source : sources) {
        std::vector<AiModelEntry> models;
        for (auto& model : source.models)
            if (seen.insert(model_dedupe_key(source.name, model.name, model.path, cache)).second)
                models.push_back(std::move(model));
        // A source whose models all went to others is dropped here, and its total_size goes with
        // it.
        if (models.empty()) continue;
        sort_models(models);
        source.model_count = models.size();
        source.models = std::move(models);
        kept.push_back(std::move(source));
    }
    sort_sources(kept);
    return kept;
}

// The first source of a name is taken over whole; later ones add only models whose key is new. The
// set of keys spans all names, so a file already held under another name is not added either.
std::vector<AiModelSource> group_model_sources(std::vector<AiModelSource> sources, ModelKeyCache* cache)
{
    std::unordered_set<std::string> seen;
    std::vector<AiModelSource> output;
    for (auto& source : sources) {
        auto same = std::ranges::find_if(output, [&](const AiModelSource& s) { return s.name == source.name; });
        if (same == output.end()) {
            // Keys are taken before the source is moved into the output, which would leave its
            // models empty.
            for (const auto& model : source.models) seen.insert(model_dedupe_key(source.name, model.name, model.path, cache));
            output.push_back(std::move(source));
            continue;
        }
        for (auto& model : source.models)
            if (seen.insert(model_dedupe_key(source.name, model.name, model.path, cache)).second)
                same->models.push_back(std::move(model));
        sort_models(same->models);
        same->model_count = same->models.size();
        // Room is what still fits below the maximum. With 5 left, adding 10 gives the maximum
        // instead of wrapping round to 4; adding 3 is a plain sum.
        const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - same->total_size;
        same->total_size = source.total_size > room ? std::numeric_limits<std::uint64_t>::max()
                                                    : same->total_size + source.total_size;
    }
    sort_sources(output);
    return output;
}

std::vector<CoveredPath> build_covered_paths(const std::vector<AiModelSource>& sources)
{
    std::unordered_set<std::string> seen;
    std::vector<CoveredPath> covered;
    // Folders are compared by canonical key but stored as first spelled, under the first source
    // that offers them. D:\m\a.bin and D:\m\b.bin therefore yield one entry, D:\m.
    const auto offer = [&](const std::string& source_name, const std::string& path) {
        if (path.empty() || !seen.insert(normalize_model_path_key(path)).second) return;
        covered.push_back({source_name, path});
    };
    for (const auto& source : sources) {
        if (source.name == kUnclassifiedFamily) continue;
        offer(source.name, source.path);
        for (const auto& model : source.models) {
            auto parent = platform::path_parent(model.path);
            // For a model that is itself a folder this covers the folder above it, and so its
            // neighbours too. A path without a parent stands for itself.
            offer(source.name, parent ? *parent : model.path);
        }
    }
    return covered;
}

AiModelScanResult discover_ai_models(bool enable_deep, const host::App* app)
{
    const Instant start = std::chrono::steady_clock::now();
    AiModelScanResult result;

    Instant stage_start = std::chrono::steady_clock::now();
    emit_ai_models_progress(app, start, stage_start, "config", "正在读取 AI 平台配置和已知模型目录");
    ModelSourceOutput outputs[4];
    // Each index writes only its own slot, so no lock is needed, and reading the slots in order
    // afterwards keeps sources and warnings independent of which scan ends first.
    parallel::for_each_index(4, [&](std::size_t i) {
        switch (i) {
        case 0: outputs[0] = scan_ollama_models(); break;
        case 1: outputs[1] = scan_lmstudio_models(); break;
        case 2: outputs[2] = scan_comfyui_models(); break;
        default: outputs[3] = scan_huggingface_cache(); break;
        }
    });
    std::vector<AiModelSource> sources;
    for (auto& output : outputs) {
        if (output.source) sources.push_back(std::move(*output.source));
        result.warnings.insert(result.warnings.end(), output.warnings.begin(), output.warnings.end());
    }
    push_phase_duration(result.phase_durations, "config", "配置与平台目录扫描", stage_start);

    stage_start = std::chrono::steady_clock::now();
    emit_ai_models_progress(app, start, stage_start, "dedupe", "正在合并配置层结果并建立覆盖路径");
    ModelKeyCache keys;
    sources = dedupe_model_entries(std::move(sources), &keys);
    push_phase_duration(result.phase_durations, "dedupe", "配置结果去重", stage_start);

    if (enable_deep) {
        // Without elevation the scan goes on with the known sources, and discovery_mode stays
        // "quick" even though the deep scan was asked for.
        if (!platform::is_process_elevated()) {
            result.warnings.emplace_back(kElevationWarning);
        } else {
            auto deep = run_deep_discovery(build_covered_paths(sources), start, app);
            // Deep sources go after the known ones, so at equal rank the stable sort lets the
            // known source keep a shared file.
            for (auto& source : deep.sources) sources.push_back(std::move(source));
            result.warnings.insert(result.warnings.end(), deep.warnings.begin(), deep.warnings.end());
            result.phase_durations.insert(result.phase_durations.end(), deep.phases.begin(), deep.phases.end());
            result.discovery_mode = "deep";
        }
    }

    stage_start = std::chrono::steady_clock::now();
    emit_ai_models_progress(app, start, stage_start, "summary", "正在汇总 AI 模型空间结果");
    result.sources = group_model_sources(dedupe_model_entries(std::move(sources), &keys), &keys);
    // Asked of the text the page will send back, by the rule the delete itself applies.
    std::vector<AiModelEntry*> models;
    // The pointers are valid only while the lists stay put: nothing may sort, add or move models
    // between here and the end of the parallel loop.
    for (auto& source : result.sources)
        for (auto& model : source.models) models.push_back(&model);
    parallel::for_each_index(models.size(), [&](std::size_t i) {
        models[i]->deletable = deletable_model(text::lossy_utf8(models[i]->path)).has_value();
    });
    // Adds up each source's own figure, so the total can differ from the sum of the listed models
    // once duplicates have dropped out.
    for (const auto& source : result.sources) {
        result.total_size += source.total_size;
        result.total_model_count += source.model_count;
    }
    result.source_count = result.sources.size();
    push_phase_duration(result.phase_durations, "summary", "结果汇总", stage_start);
    result.scan_duration_ms = elapsed_ms(start);
    return result;
}

}  // namespace tolvaskern::ai_models
