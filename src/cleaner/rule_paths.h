// The forms of a requested path that the safety rules judge, and the places no engine may
// remove whole.
//
// The rule tables read raw text, so one place has many spellings: "\\?\C:\Windows",
// "c:/windows", "C:\\Windows\\", "C:\Temp\..\Windows". Every engine therefore judges two forms
// and refuses when either is refused:
//  - the normalised form: "/" as "\", no "\\?\" or "\\.\" prefix, single separators, no trailing
//    separator except the root's; anything that is then not a plain drive path (relative, UNC,
//    device, a "." or ".." component, a ":" after the drive) is refused outright;
//  - the resolved form: where the path really leads, its parent resolved through links and
//    junctions with names as stored; the last component is kept, because a link named in a
//    request is removed as a link and never followed.
#pragma once
#include "platform/open_folder.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::cleaner {

//! The normalised form, or nothing when the text is not a plain drive path.
std::optional<std::string> normalise_rule_path(std::string_view text);

struct RuleForms {
    std::string normalised;  //!< also the text the engines delete
    std::string resolved;    //!< equal to `normalised` when nothing on the way is a link
};

//! Both forms, or nothing when the text is malformed or leads somewhere that cannot be named
//! (outside every drive). A missing parent leaves the resolved form equal to the normalised one.
std::optional<RuleForms> rule_forms(std::string_view text);

//! A file or link named in a request, reached through its folder's open handle.
struct FolderEntryForms {
    const platform::OpenFolder* folder = nullptr;
    std::string name;  //!< the last component, spelled as stored
    platform::EntryState state;
    RuleForms forms;   //!< what rule_forms() gives for the path, with the folder resolved once
};

//! Resolves each folder once for a run of paths: the folder of the last path stays open, and a
//! file or link in it is looked at relative to it. A path whose folder differs in any way (another
//! drive, another spelling, a link on the way) opens and resolves its own. Not thread-safe.
class FolderCursor {
public:
    //! The entry, or nothing when the path must take the full per-path way: malformed text, a
    //! drive root or a folder, a name not spelled exactly as stored, a folder that cannot be opened
    //! or named.
    std::optional<FolderEntryForms> find(std::string_view text);

private:
    std::string key_;
    bool opened_ = false;
    std::optional<platform::OpenFolder> folder_;
};

//! Why a folder may not be removed whole: it is, or contains, a protected place.
struct ContainedPlace {
    enum class Kind {
        DriveRoot,    //!< "X:\"
        ProfileRoot,  //!< "C:\Users\<name>" or this machine's USERPROFILE
        Place,        //!< a key folder of a profile, a known folder or a protected-prefix entry
    };
    Kind kind = Kind::Place;
    std::string place;  //!< the protected place the path is or contains
};

//! The places of this machine that no engine removes whole: drive roots; profile roots and, in a
//! profile, AppData, AppData\Local, LocalLow, Roaming and the key folders (Desktop, Documents,
//! Downloads, Pictures, Music, Videos); the known folders the machine names; the protected-prefix
//! entries. A path is refused when it is one of them or contains one. Built once per run.
class ProtectedPlaces {
public:
    static ProtectedPlaces for_this_machine();

    //! The protected place a normalised path is or contains, if any.
    std::optional<ContainedPlace> contained_in(std::string_view normalised) const;

private:
    std::vector<std::string> places_;         // compare keys of absolute places
    std::vector<std::string> profile_roots_;  // compare keys of this machine's profiles
    std::vector<std::string> profile_parents_;  // compare keys of folders holding profiles ("c:\users")
};

//! The first refusal among both forms: the contained place of either form.
std::optional<ContainedPlace> contained_place(const ProtectedPlaces& places, const RuleForms& forms);

}  // namespace tolvaskern::cleaner
