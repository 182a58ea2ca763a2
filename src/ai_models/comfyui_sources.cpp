// The ComfyUI and LM Studio model sources, the model-folder scan they share, and ComfyUI's
// configuration readers.
#include "ai_models/model_sources.h"

#include "ai_models/recognition.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/win_path.h"
#include "support/text.h"

#include <fmt/format.h>

#include <algorithm>

namespace tolvaskern::ai_models {
namespace {

using platform::join_path;

// One walked entry as a model: a package folder, or a recognised model file of any size.
std::optional<AiModelEntry> model_entry_from_walk(std::uint64_t minimum, const platform::WalkEntry& entry)
{
    // `minimum` is checked for files only. A package counts as soon as its measured size is above
    // zero, so an empty one is not listed.
    const std::string name = platform::path_file_name(entry.path);
    if (entry.kind == platform::EntryKind::Folder) {
        if (!is_model_package_dir(entry.path)) return std::nullopt;
        const std::uint64_t size = model_package_size(entry.path);
        if (size == 0) return std::nullopt;
        return AiModelEntry{text::is_valid_utf8(name) ? name : std::string("未命名模型包"), size, entry.path};
    }
    // The threshold serves as a yes or no here: it tells whether the file name is recognised, and
    // its value is not compared with the size.
    if (entry.kind != platform::EntryKind::File || !model_file_threshold(entry.path)) return std::nullopt;
    // Links are followed, so the size is that of the file a link leads to.
    auto meta = platform::file_metadata(entry.path, platform::FollowLinks::Yes);
    if (!meta || !meta->is_file() || meta->size < minimum) return std::nullopt;
    return AiModelEntry{text::is_valid_utf8(name) ? name : std::string("未命名模型"), meta->size, entry.path};
}

// Takes off the whole run at both ends, not one matching pair, so a quote left open on one side
// goes too.
std::string_view strip_run(std::string_view text, char c)
{
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

}  // namespace

// Returns the models at and below `folder`, largest first. A folder that cannot be looked at gives
// an empty list, and one that cannot be listed gives at most an entry for itself.
std::vector<AiModelEntry> scan_model_folder(std::string_view folder)
{
    std::vector<AiModelEntry> entries;
    // The start folder is followed when it is a link; links below it are not.
    auto root = platform::file_metadata(folder, platform::FollowLinks::Yes);
    if (!root) return entries;
    platform::WalkEntry start;
    start.path = std::string(folder);
    start.name = platform::path_file_name(folder);
    start.kind = root->kind;
    // The start itself is tested first, since it may be a package folder or a single model file.
    if (auto entry = model_entry_from_walk(0, start)) entries.push_back(std::move(*entry));
    if (root->is_folder()) {
        auto listing = platform::list_folder(folder);
        if (listing) {
            platform::WalkOptions options;
            options.follow = platform::FollowLinks::No;
            for (const auto& child : *listing) {
                // Each child becomes the root of its own walk at depth 0, where the callback does
                // not test names. Without this check a folder to be skipped would be walked when
                // it lies directly under the start.
                if (is_model_walk_skip_name(child.name)) continue;
                (void)platform::walk(join_path(folder, child.name), options, [&](const platform::WalkEntry& entry) {
                    // An entry that could not be read is passed over and the walk goes on, so one
                    // bad folder does not lose the rest.
                    if (entry.error) return platform::WalkControl::Continue;
                    if (entry.depth > 0 && is_model_walk_skip_name(entry.name)) return platform::WalkControl::SkipFolder;
                    if (auto model = model_entry_from_walk(0, entry)) entries.push_back(std::move(*model));
                    return platform::WalkControl::Continue;
                });
            }
        }
    }
    // The stable sort leaves entries of equal size in the order the walk found them.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const AiModelEntry& a, const AiModelEntry& b) { return a.size > b.size; });
    return entries;
}

// An absolute value replaces the base altogether: with base C:\cfg, the value D:\AI stays D:\AI,
// while "ai" is placed under C:\cfg.
std::string resolve_config_path(std::string_view base, std::string_view value)
{
    if (platform::is_absolute_path(value)) return std::string(value);
    return join_path(base, value);
}

// Depth-first search for the first string stored under "basePath", at whatever level. An earlier
// key is searched to the bottom before the next one is looked at:
// {"a":{"basePath":"X"},"basePath":"Y"} gives X.
std::optional<std::string> find_base_path(const nlohmann::json& value)
{
    if (value.is_array()) {
        for (const auto& element : value)
            if (auto found = find_base_path(element)) return found;
        return std::nullopt;
    }
    if (value.is_object()) {
        // nlohmann::json keeps its keys in a std::map: ascending byte order.
        for (const auto& [key, child] : value.items()) {
            if (key == "basePath" && child.is_string()) return child.get<std::string>();
            if (auto found = find_base_path(child)) return found;
        }
    }
    return std::nullopt;
}

// Reads the file line by line as `key: value` pairs; indentation and section nesting play no part.
// A base_path line governs the lines below it until the next one, and entries before the first are
// ignored. An unreadable file or one that is not UTF-8 gives an empty list.
std::vector<std::string> read_model_paths_yaml(std::string_view config_folder, std::string_view file)
{
    std::vector<std::string> roots;
    auto content = platform::read_file(file);
    if (!content || !text::is_valid_utf8(*content)) return roots;
    std::optional<std::string> base;
    std::string_view rest = *content;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = text::trim_unicode_white_space(line);
        if (line.empty() || line.front() == '#') continue;
        // The first colon splits the line, so the drive colon in `base_path: D:\ComfyUI` stays in
        // the value.
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = text::trim_unicode_white_space(line.substr(0, colon));
        std::string_view value = text::trim_unicode_white_space(line.substr(colon + 1));
        value = strip_run(value, '"');
        // Once the quotes are off, trailing separators go as well, so `models/checkpoints/` ends
        // in the name `checkpoints` for the comparison with the key further down.
        value = strip_run(value, '\'');
        while (!value.empty() && value.back() == '/') value.remove_suffix(1);
        while (!value.empty() && value.back() == '\\') value.remove_suffix(1);

        if (key == "base_path") {
            base = resolve_config_path(config_folder, value);
            continue;
        }
        if (!base) continue;
        if (key == "models") {
            roots.push_back(resolve_config_path(*base, value));
            continue;
        }
        const bool category = std::ranges::find(kComfyuiModelCategories, key) != std::end(kComfyuiModelCategories);
        if (!category || value.empty()) continue;
        std::string resolved = resolve_config_path(*base, value);
        // The caller appends category names to a root, so a value that already ends in its
        // category is shortened to the parent. With base D:\ComfyUI, `checkpoints:
        // models/checkpoints` yields the models folder; keeping the full path would make the scan
        // look for checkpoints inside checkpoints.
        if (text::to_lower_ascii(platform::path_file_name(resolved)) == text::to_lower_ascii(key)) {
            if (auto parent = platform::path_parent(resolved)) roots.push_back(std::move(*parent));
        } else {
            roots.push_back(std::move(resolved));
        }
    }
    // Applies when base_path stands alone, with no usable folder line in the file. With several
    // base_path lines the last one counts.
    if (roots.empty() && base) roots.push_back(join_path(*base, "models"));
    return roots;
}

// Collects possible roots from the profile folders, the desktop configuration, the drives and the
// extra path files, then scans the category folders under those that remain. Places are added here
// without a check; existing_unique_paths sorts them out before use.
ModelSourceOutput scan_comfyui_models()
{
    std::vector<std::string> model_roots;
    std::vector<std::string> installations;
    // Fills both lists, as an installation is a models folder to scan and also a place where
    // extra_model_paths.yaml may lie.
    const auto add_installation = [&](const std::string& folder) {
        model_roots.push_back(join_path(folder, "models"));
        installations.push_back(folder);
    };

    if (auto profile = platform::known_folder_path(platform::KnownFolder::Profile)) {
        add_installation(join_path(*profile, "ComfyUI"));
        add_installation(join_path(join_path(*profile, "Desktop"), "ComfyUI"));
        add_installation(join_path(join_path(*profile, "Documents"), "ComfyUI"));
    }

    if (auto appdata = platform::get_env("APPDATA")) {
        const std::string config = join_path(*appdata, "ComfyUI");
        if (auto content = platform::read_file(join_path(config, "config.json"))) {
            try {
                if (auto value = find_base_path(nlohmann::json::parse(*content)))
                    model_roots.push_back(join_path(resolve_config_path(config, *value), "models"));
            } catch (const std::exception&) {
                // An unparsable desktop configuration is passed over.
            }
        }
        // Read whether or not config.json was usable; a missing file adds nothing.
        auto extra = read_model_paths_yaml(config, join_path(config, "extra_models_config.yaml"));
        model_roots.insert(model_roots.end(), extra.begin(), extra.end());
    }

    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        const std::string root = fmt::format("{}:\\", letter);
        if (!platform::file_metadata(root, platform::FollowLinks::Yes)) continue;
        if (auto listing = platform::list_folder(root)) {
            for (const auto& entry : *listing) {
                if (entry.kind != platform::EntryKind::Folder) continue;
                // A prefix match that ignores ASCII case, so `ComfyUI_windows_portable` is found.
                // The portable package keeps the program in an inner ComfyUI folder, hence that
                // one is tried first.
                if (!text::to_lower_ascii(text::lossy_utf8(entry.name)).starts_with("comfyui")) continue;
                const std::string folder = join_path(root, entry.name);
                const std::string inner = join_path(folder, "ComfyUI");
                if (platform::is_folder(join_path(inner, "models")))
                    add_installation(inner);
                else if (platform::is_folder(join_path(folder, "models")))
                    add_installation(folder);
            }
        }
        add_installation(join_path(root, "ComfyUI"));
    }

    // Has to wait until the drives are done, because `installations` is complete only then.
    for (const auto& folder : existing_unique_paths(installations)) {
        auto extra = read_model_paths_yaml(folder, join_path(folder, "extra_model_paths.yaml"));
        model_roots.insert(model_roots.end(), extra.begin(), extra.end());
    }

    std::vector<AiModelEntry> models;
    std::optional<std::string> largest_root;
    std::uint64_t largest_total = 0;
    const auto roots = existing_unique_paths(model_roots);
    for (const auto& root : roots) {
        std::uint64_t root_total = 0;
        for (const auto category : kComfyuiModelCategories) {
            const std::string folder = join_path(root, category);
            if (!platform::is_folder(folder)) continue;
            for (auto& entry : scan_model_folder(folder)) {
                entry.name = fmt::format("{} / {}", category, entry.name);
                root_total += entry.size;
                models.push_back(std::move(entry));
            }
        }
        // The strict comparison keeps the earlier root on a tie, and a root without models cannot
        // become the largest.
        if (root_total > largest_total) {
            largest_total = root_total;
            largest_root = root;
        }
    }
    // The source points at the root with the most bytes, failing that at the first root, and is
    // empty when there is none.
    std::string source_path = largest_root ? *largest_root : (roots.empty() ? std::string() : roots.front());
    ModelSourceOutput output;
    output.source = make_model_source("ComfyUI", std::move(source_path), std::move(models));
    return output;
}

ModelSourceOutput scan_lmstudio_models()
{
    std::vector<std::string> candidates;
    if (auto profile = platform::known_folder_path(platform::KnownFolder::Profile)) {
        candidates.push_back(join_path(join_path(*profile, ".lmstudio"), "models"));
        candidates.push_back(join_path(join_path(join_path(*profile, ".cache"), "lm-studio"), "models"));
    }
    const auto folders = existing_unique_paths(candidates);
    std::vector<AiModelEntry> models;
    // Entries are appended folder by folder; the order by size holds within one folder, not across
    // the two.
    for (const auto& folder : folders) {
        auto found = scan_model_folder(folder);
        models.insert(models.end(), found.begin(), found.end());
    }
    ModelSourceOutput output;
    output.source = make_model_source("LM Studio", folders.empty() ? std::string() : folders.front(), std::move(models));
    return output;
}

}  // namespace tolvaskern::ai_models
