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

class ProtectedPlaces;
class ProtectedTable;

//! What the safety rules can still say about the files and links directly in one folder, worked
//! out once from the folder's text: for most folders nothing but the entry's own name can make a
//! rule or a protected place refuse it, so each entry costs a look at its name.
class FolderRules {
public:
    //! Nothing when the folder's text alone does not settle it (a drive root, text that is not
    //! ASCII, a protected prefix reaching to or below it, a protected place or profile near it):
    //! its entries then take the full rules.
    static std::optional<FolderRules> of(const ProtectedPlaces& places, std::string_view normalised_folder);

    //! True when no basic rule, enhanced rule or protected place can refuse the entry `name` of
    //! this folder. False only says the full rules must decide.
    bool passes(std::string_view name) const;

private:
    bool windows_ = false;  // "\windows\" is in the folder's text
};

//! A file or link named in a request, reached through its folder's open handle.
struct FolderEntryForms {
    const platform::OpenFolder* folder = nullptr;
    std::string name;  //!< the last component, spelled as stored
    platform::EntryState state;
    RuleForms forms;   //!< what rule_forms() gives for the path, with the folder resolved once
    //! No rule and no protected place can refuse it, as its folder's verdict and its name show
    //! (the protected table's too when the cursor has one); false when the full rules must decide.
    bool clean = false;
};

//! Resolves each folder once for a run of paths: the folder of the last path stays open, and a
//! file or link in it is looked at relative to it. A path whose folder differs in any way (another
//! drive, another spelling, a link on the way) opens and resolves its own. Not thread-safe.
class FolderCursor {
public:
    //! Without places no entry is ever `clean`.
    FolderCursor() = default;
    //! Judges each folder once against these places (which must outlive the cursor).
    explicit FolderCursor(const ProtectedPlaces& places) : places_(&places) {}
    //! Judges each folder once against the places and the protected table as well.
    FolderCursor(const ProtectedPlaces& places, const ProtectedTable& table) : places_(&places), table_(&table) {}

    //! The entry, or nothing when the path must take the full per-path way: malformed text, a
    //! drive root or a folder, a name not spelled exactly as stored, a folder that cannot be opened
    //! or named. The entry is the cursor's own, valid until the next find(): its text buffers are
    //! reused from path to path.
    const FolderEntryForms* find(std::string_view text);

private:
    bool open_folder(std::string key);
    //! Fills `found_` for the entry `found_.name` whose normalised text is `found_.forms.normalised`.
    const FolderEntryForms* entry();

    const ProtectedPlaces* places_ = nullptr;
    const ProtectedTable* table_ = nullptr;
    bool table_clears_ = false;  // the table refuses no entry of the folder (both its forms)
    std::string key_;
    bool opened_ = false;
    std::optional<platform::OpenFolder> folder_;
    // The request text before the last separator that led to `key_`: a later path with the same
    // text there and a plain name needs no normalising of its folder part.
    std::string raw_parent_;
    bool raw_known_ = false;
    std::optional<std::string> resolved_key_;  // the folder's real place, when not `key_` itself
    std::optional<FolderRules> rules_, resolved_rules_;
    FolderEntryForms found_;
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
    //! True when contained_in() finds nothing for any entry directly in the folder whose folded
    //! text this is; false when an entry's name could matter.
    bool clears_entries_of(std::string_view folded_folder) const;

private:
    std::vector<std::string> places_;         // compare keys of absolute places
    std::vector<std::string> profile_roots_;  // compare keys of this machine's profiles
    std::vector<std::string> profile_parents_;  // compare keys of folders holding profiles ("c:\users")
};

//! The components of a path below its root, split at "\" (empty ones kept).
std::vector<std::string_view> split_components(std::string_view rest);

//! The first refusal among both forms: the contained place of either form.
std::optional<ContainedPlace> contained_place(const ProtectedPlaces& places, const RuleForms& forms);

//! True when both forms lie in the cleanup scope (where a file in use may be scheduled for
//! deletion at restart).
bool in_cleanup_scope(const RuleForms& forms);

}  // namespace tolvaskern::cleaner
