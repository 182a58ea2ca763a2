// The dialog plugin: folder and file pickers for the back end's own commands (the interface
// may not open dialogs itself). The window installs native pickers; everywhere else (the
// HTTP bridge, stdio, tests) scripted answers stand in:
//   - the machine profile's "dialogs" object: {"folder": ["C:\\Data", null], "file": [...],
//     "save": [...]},
//     answers taken in order, null meaning the user cancelled, an exhausted list cancelling;
//   - else TOLVASKERN_DIALOG_FOLDER / TOLVASKERN_DIALOG_FILE / TOLVASKERN_DIALOG_SAVE, the same
//     answer every time;
//   - else every picker is cancelled.
// A Windows build as packaged has no scripted answers (platform/test_hooks.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvaskern::host {

struct DialogFilter {
    std::string name;                     //!< e.g. "图片"
    std::vector<std::string> extensions;  //!< without dots, e.g. "png"
};

enum class DialogKind {
    Folder,  //!< choose an existing folder
    File,    //!< choose an existing file
    Save,    //!< name a file to write (it may exist)
};

struct DialogRequest {
    DialogKind kind = DialogKind::Folder;
    std::string title;
    std::vector<DialogFilter> filters;  //!< files only
    std::string start_folder;           //!< empty: the picker's own choice
    std::string proposed_name;          //!< save only: the file name offered
};

//! Shows a picker and waits for it; nullopt when the user cancels.
using DialogProvider = std::function<std::optional<std::string>(const DialogRequest&)>;

//! Replaces the provider (the window installs native pickers; null restores the scripted one).
void set_dialog_provider(DialogProvider provider);

//! Shows a picker through the current provider. Blocks the calling thread: call it from a task.
std::optional<std::string> show_dialog(const DialogRequest& request);

std::optional<std::string> pick_folder(std::string title, std::string start_folder = {});
std::optional<std::string> pick_file(std::string title, std::vector<DialogFilter> filters,
                                     std::string start_folder = {});

//! Asks where to save a file; the proposed name is offered and may be changed.
std::optional<std::string> save_file(std::string title, std::string proposed_name, std::vector<DialogFilter> filters);

//! The stand-in provider described above (exposed for tests).
std::optional<std::string> scripted_dialog_answer(const DialogRequest& request);

}  // namespace tolvaskern::host
