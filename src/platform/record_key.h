// Keys below HKEY_LOCAL_MACHINE\SOFTWARE\tolvaskern where the program keeps what an elevated run
// must trust: the data folder is writable by every program the user runs unelevated, these keys
// by Administrators and SYSTEM alone. Each holder names its own key and writes its own values.
#pragma once
#include "platform/registry.h"
#include "platform/security.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tolvaskern::platform {

//! Whether nobody but Administrators and SYSTEM owns a key holding `descriptor` or may change it;
//! entries that reach only subkeys do not count, since a record is the key's own values.
bool only_administrators_write(const SecurityDescriptor& descriptor);

struct CreatedRecordKey {
    RegKey key;
    //! The key was one that others could write: what it held may be theirs, and is gone.
    bool cleared = false;
};

//! Creates or opens `path` below HKEY_LOCAL_MACHINE (64-bit view) with every right and gives it a
//! descriptor of its own, not inherited: Administrators own it, they and SYSTEM alone write it,
//! users may read it. A key that others could write or own beforehand first loses its values and
//! subkeys. Needs an elevated run.
std::expected<CreatedRecordKey, Win32Error> create_record_key(std::string_view path);

//! Why a record key is not believed.
struct RecordKeyRefusal {
    Win32Error code = 0;            //!< the system's error; 0 when the key opened
    bool others_may_write = false;  //!< someone besides Administrators and SYSTEM may change or own it
};

//! Opens `path` below HKEY_LOCAL_MACHINE (64-bit view) with `access`; nothing when it does not
//! exist. Refused when its descriptor lets anyone but Administrators and SYSTEM change or own it.
std::expected<std::optional<RegKey>, RecordKeyRefusal> open_record_key(std::string_view path, AccessMask access);

//! Why a record key is not believed, as its holders say it.
std::string describe_record_key_refusal(const RecordKeyRefusal& refusal);

}  // namespace tolvaskern::platform
