// The folders the program keeps its files in (the data folder, the AI data folder), judged where
// they lead each time they are used, as their setters judge a new choice: a stored choice an
// earlier version accepted, one written by hand, or a folder later made a link to a protected
// place is never a home for files the program clears by name.
#pragma once
#include "cleaner/chosen_folder.h"
#include "cleaner/guarded_delete.h"
#include "platform/open_folder.h"
#include "support/json.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tolvaskern::data_dir {

enum class OwnFolder {
    Data,    //!< judged as set_data_directory judges a new one
    AiData,  //!< judged as set_ai_data_dir judges a new one
};

//! Why `folder` may not hold the program's files now, judged where it leads; nothing when it
//! may.
std::optional<cleaner::FolderRefusal> own_folder_refusal(std::string_view folder, OwnFolder which);

//! The refusal as the user reads it, naming the folder ("数据目录", "AI 数据目录").
std::string own_folder_refusal_text(std::string_view folder, OwnFolder which, const cleaner::FolderRefusal& refusal);

//! The interface's name of a refusal: "not_full", "bad_name", "unknown", "admin_share", "protected".
std::string_view refusal_kind_name(cleaner::FolderRefusal::Kind kind);

//! A stored folder choice that was refused and is not used: the program keeps its default
//! folder and leaves the file for the user to correct.
struct StoredFolderRefusal {
    std::string folder;  //!< as stored
    std::string file;    //!< the file that names it
    cleaner::FolderRefusal refusal;
    //! The stored text as a full path, as this process opens it (see stored_folder_full_form());
    //! nothing when the folder it is relative to cannot be told.
    std::optional<std::string> full;
};
//! {"folder", "file", "kind"}.
json to_json(const StoredFolderRefusal& refused);

//! The stored data folder this process's resolution refused, if any; cleared when the user
//! chooses a folder.
std::optional<StoredFolderRefusal> stored_data_dir_refusal();

//! The data folder this run chose but could not use, when it fell back to another (a portable
//! copy whose folder could not be opened or written uses the installed edition's): the user's
//! whitelist may lie there, so it still counts. Nothing when the run uses its chosen folder;
//! cleared when the user chooses another folder.
std::optional<std::string> data_dir_left_this_run();

//! Why the data folder in use is refused now, if it is.
std::optional<cleaner::FolderRefusal> data_dir_in_use_refusal();
//! Why a housekeeping road may not act in its folder now: refused where it leads (`code` 0), or
//! not opened or made (`code` is the system's; 2 or 3 when it is not there).
struct HousekeepingRefusal {
    std::string sentence;
    Win32Error code = 0;
    //! The folder is not there: nothing in it to clear.
    bool missing() const { return code == win32::kFileNotFound || code == win32::kPathNotFound; }
};
//! The data folder in use, judged now: opened once, judged on where its handle is (its final
//! path) as well as on its text, and answered open, for a clearing or housekeeping run to act
//! through; otherwise the sentence, and everything is left as it is. With MissingFolders::Create
//! a missing folder is made (for its user alone) once its text passed.
std::expected<platform::OpenFolder, HousekeepingRefusal>
data_dir_for_housekeeping(cleaner::MissingFolders missing = cleaner::MissingFolders::Fail);
//! The AI data folder in use, judged now, answered open as data_dir_for_housekeeping() answers.
//! One inside the data folder needs the data folder to pass as well (a data folder made a link to
//! the Desktop takes its "ai" folder along) and is entered from it without following a link.
std::expected<platform::OpenFolder, HousekeepingRefusal>
ai_data_dir_for_housekeeping(cleaner::MissingFolders missing = cleaner::MissingFolders::Fail);

namespace detail {
//! Test seam: called with the folder's path each time a housekeeping folder was judged and is
//! handed to its road, before the road acts.
extern void (*housekeeping_judged_hook)(std::string_view folder);
}  // namespace detail

}  // namespace tolvaskern::data_dir
