// Folders that a variable of the user's names as temporary or cache (TEMP, TMP, LOCALAPPDATA,
// APPDATA): any program the user runs sets them, so such a folder is emptied only when it is a
// folder of its own that holds nothing the program protects, and, elevated, only inside the
// user's own profile as the machine records it. The one judgement the junk scan and the
// protected table's temporary places share.
#pragma once
#include "cleaner/guarded_delete.h"

#include <expected>
#include <string>
#include <string_view>

namespace tolvaskern::cleaner {

//! The canonical folder when `text` names a temporary or cache folder of its own, else why not.
//! Judged as the text spells it ("\\?\" and "/" spellings read as Windows reads them) and, when
//! it exists, where it truly leads (a link or junction on the way followed): either refusing
//! refuses it.
std::expected<std::string, TemporaryRefusal> judge_user_folder(const ProtectedTable& table, std::string_view text);

//! The refusal's code on the wire: "not_a_place", "drive_root", "profile_root", "user_folder",
//! "own_folder", "protected_place", "other_account", "outside_profile".
std::string_view temporary_refusal_code(TemporaryRefusal refusal);
//! The refusal as the records say it.
std::string_view temporary_refusal_text(TemporaryRefusal refusal);

}  // namespace tolvaskern::cleaner
