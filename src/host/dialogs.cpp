/*
 * Shows file and folder pickers through a provider that can be swapped at run time, falling back
 * to scripted answers when none is set. The pick and save functions only fill in a request;
 * show_dialog chooses who answers it. One mutex guards both the provider and the scripted-answer
 * counters, and it is not held while a provider runs.
 */
#include "host/dialogs.h"

#include "platform/machine.h"
#include "platform/test_hooks.h"
#include "support/log.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace tolvaskern::host {

namespace {

constexpr std::string_view log_target = "tolvaskern_lib::host::dialogs";

std::mutex provider_mutex;
DialogProvider provider;
// How many scripted answers of each kind were used; counting starts again with a new machine.
std::shared_ptr<const platform::MachineProfile> answered_machine;
std::map<std::string, std::size_t> answers_used;

}  // namespace

std::optional<std::string> scripted_dialog_answer(const DialogRequest& request)
{
    const std::string kind = request.kind == DialogKind::Folder ? "folder"
                             : request.kind == DialogKind::Save ? "save"
                                                                : "file";
    // Without test hooks every scripted request ends here, so with no provider installed a picker
    // counts as cancelled.
    if constexpr (!platform::kTestHooks) return std::nullopt;
    auto machine = platform::machine();
    const json& document = machine->document;
    auto dialogs = document.find("dialogs");
    if (dialogs != document.end() && dialogs->is_object()) {
        auto list = dialogs->find(kind);
        if (list != dialogs->end() && list->is_array()) {
            std::lock_guard lock(provider_mutex);
            // Profiles are told apart by pointer. Holding the shared_ptr keeps the old profile
            // alive, so a new one cannot turn up at the same address and inherit its counts.
            if (answered_machine != machine) {
                answered_machine = machine;
                answers_used.clear();
            }
            auto& used = answers_used[kind];
            // For ["C:\\Data", null] the first call returns the path, the second takes null and
            // cancels, and from the third on 2 >= 2 cancels without advancing. A list that exists
            // never falls through to the environment variable, even when used up.
            if (used >= list->size())
                return std::nullopt;
            const json& answer = (*list)[used++];
            if (answer.is_string())
                return answer.get<std::string>();
            return std::nullopt;
        }
    }
    const char* fixed = std::getenv(request.kind == DialogKind::Folder ? "TOLVASKERN_DIALOG_FOLDER"
                                    : request.kind == DialogKind::Save ? "TOLVASKERN_DIALOG_SAVE"
                                                                       : "TOLVASKERN_DIALOG_FILE");
    if (fixed && *fixed)
        return std::string(fixed);
    return std::nullopt;
}

void set_dialog_provider(DialogProvider replacement)
{
    std::lock_guard lock(provider_mutex);
    provider = std::move(replacement);
}

std::optional<std::string> show_dialog(const DialogRequest& request)
{
    DialogProvider current;
    {
        // The provider is copied and the lock released before the call: scripted_dialog_answer
        // takes the same non-recursive mutex and would deadlock, and a picker may stay open for a
        // long time.
        std::lock_guard lock(provider_mutex);
        current = provider;
    }
    LOG_DEBUG(log_target, "dialog opened: {}", request.title);
    return current ? current(request) : scripted_dialog_answer(request);
}

std::optional<std::string> pick_folder(std::string title, std::string start_folder)
{
    return show_dialog({DialogKind::Folder, std::move(title), {}, std::move(start_folder), {}});
}

std::optional<std::string> pick_file(std::string title, std::vector<DialogFilter> filters, std::string start_folder)
{
    return show_dialog({DialogKind::File, std::move(title), std::move(filters), std::move(start_folder), {}});
}

std::optional<std::string> save_file(std::string title, std::string proposed_name, std::vector<DialogFilter> filters)
{
    return show_dialog({DialogKind::Save, std::move(title), std::move(filters), {}, std::move(proposed_name)});
}

}  // namespace tolvaskern::host
