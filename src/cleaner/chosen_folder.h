// A folder the user chooses for the program's files (the data folder, the AI data folder) is
// judged as the folder the program will really use, with the guard's parser and protected table:
// the program later clears what it keeps there by name, so a protected place itself is no home
// for it. Every spelling that reaches one is judged as that place: an administrative share of a
// drive of this machine ("\\localhost\C$\x"), a short name ("DOCUME~1"), a link or junction
// (judged by its target also while the target is missing). An administrative share of a server
// not known as this machine is refused: it may be this machine by a name no text tells.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::cleaner {

class ProtectedTable;

//! Why a chosen folder is refused.
struct FolderRefusal {
    enum class Kind {
        NotFull,    //!< relative ("..\x"), drive-relative ("C:x"), root-relative ("\x") or empty
        BadName,    //!< a name no folder has: a stream suffix ("x::$DATA"), ":", "*", "?", only dots
        Unknown,    //!< leads to no folder of a drive or of another machine's share (a volume or
                    //!< device path without a drive, a share of this machine other than a drive's,
                    //!< a chain of links longer than the judgement follows)
        AdminShare, //!< an administrative share ("C$", "ADMIN$") of a server not known as this
                    //!< machine: it may be this machine by another name
        Protected,  //!< the protected table refuses it (`place`)
    };
    Kind kind = Kind::NotFull;
    std::string place;
};

//! A chosen folder as the program will use it.
struct ChosenFolder {
    //! The path to use and compare by: the drive form of an administrative share of this
    //! machine, else the text as given.
    std::string path;
    //! The canonical drive forms it is judged by: as written, and where it really leads (the
    //! final path of its deepest existing folder, the rest of the names below it). Empty for a
    //! share of another machine.
    std::vector<std::string> judged;
};

//! Reads a chosen folder: a full path of a drive or of another machine's share, each name one a
//! folder may have, resolved to where it really leads.
std::expected<ChosenFolder, FolderRefusal> resolve_chosen_folder(std::string_view text);
//! The protected place the chosen folder is (or holds), if any.
std::optional<std::string> chosen_folder_hit(const ChosenFolder& folder, const ProtectedTable& table);
//! resolve_chosen_folder() and chosen_folder_hit() together.
std::expected<ChosenFolder, FolderRefusal> judge_chosen_folder(std::string_view text, const ProtectedTable& table);

//! The refusal as the user reads it: `subject` names the folder ("AI 数据目录"), `shown` is the
//! folder as the user gave it.
std::string chosen_folder_refusal_text(std::string_view subject, std::string_view shown, const FolderRefusal& refusal);

}  // namespace tolvaskern::cleaner
