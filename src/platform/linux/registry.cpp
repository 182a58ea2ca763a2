// The registry store and its keys. One file on purpose: the key handles and the store share the
// internals in StoreAccess (key lookup through views and the merged HKCR, security checks,
// SQL), which would otherwise have to move into a header of their own.
#include "platform/registry.h"

#include "platform/machine.h"
#include "platform/reg_file.h"
#include "support/log.h"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include <fmt/format.h>

namespace tolvaskern::platform {
namespace {

// Keeps a Windows-style registry in an SQLite file: a key is a row that points to its parent's id,
// and a value is a row that points to its key's id. A path is split, redirected for the 32-bit
// view, followed from one or two starting keys and checked against the key's security descriptor;
// the result is a RegKey that carries ids and granted rights. Later calls on the handle test those
// rights and work by id. Store and handles share one connection and one mutex, which must be held
// whenever StoreAccess is used. Changes of several rows run in nestable transactions that roll
// back unless committed.
constexpr std::string_view kLog = "tolvaskern_lib::platform::registry";
constexpr Win32Error kBadPathname = 161;        // ERROR_BAD_PATHNAME
constexpr Win32Error kRegistryCorrupt = 1015;   // ERROR_REGISTRY_CORRUPT
constexpr Win32Error kRegistryIoFailed = 1016;  // ERROR_REGISTRY_IO_FAILED
constexpr Win32Error kSharingViolation = 32;    // ERROR_SHARING_VIOLATION
// Writers wait for one another (reg.exe imports beside the program); a check of whether the
// store can be read at all waits once, briefly, so a locked store is an answer, not a hang.
constexpr int kWriterWaitMs = 10000;
constexpr int kProbeWaitMs = 2000;
// Row ids start at 1, so 0 is free to serve both as the parent of the hive roots and as the answer
// for a key that was not found.
constexpr std::int64_t kNoKey = 0;

// Default security of the hive roots, close to a fresh Windows installation's.
constexpr std::string_view kMachineRootSddl =
    "O:SYG:SYD:PAI(A;CI;KR;;;BU)(A;CI;KA;;;BA)(A;CI;KA;;;SY)(A;CIIO;KA;;;CO)";
constexpr std::string_view kUsersRootSddl = "O:SYG:SYD:PAI(A;CI;KR;;;BU)(A;CI;KA;;;BA)(A;CI;KA;;;SY)";

// Case-insensitive names compare by their simple upper-case form, as the registry does.
std::string fold(std::string_view name)
{
    // The result is stored in the folded columns and compared there by SQL, so a change to this
    // rule would make existing rows unreachable. The mapping is one code point to one: Straße
    // folds to STRAßE, not to STRASSE.
    std::string out;
    out.reserve(name.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(name.size());
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        // U8_NEXT reports a malformed sequence as a negative value and still moves on. Names that
        // differ only in such bytes may therefore fold to the same text and count as one name.
        if (c < 0) c = 0xFFFD;
        c = u_toupper(c);
        char buffer[4];
        std::int32_t n = 0;
        UBool error = false;
        U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), n, 4, c, error);
        (void)error;  // Four bytes always hold one code point.
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

bool same_name(std::string_view a, std::string_view b) { return fold(a) == fold(b); }

// Where the 32-bit view sends a path below a hive (components relative to the hive's root;
// for HKU the first component is the user's SID).
std::vector<std::string> redirect_32(Hive hive, std::vector<std::string> parts)
{
    auto insert_at = [&](std::size_t index) {
        // A path that already names WOW6432Node at this place is left alone, so spelling it out in
        // the 32-bit view does not insert it twice.
        if (parts.size() > index && !same_name(parts[index], "WOW6432Node"))
            parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(index), "WOW6432Node");
    };
    auto classes_clsid = [&](std::size_t software) {
        // <software>\Classes\CLSID\... → <software>\Classes\WOW6432Node\CLSID\...
        if (parts.size() > software + 2 && same_name(parts[software], "Software") &&
            same_name(parts[software + 1], "Classes") && same_name(parts[software + 2], "CLSID"))
            insert_at(software + 2);
    };
    switch (hive) {
    case Hive::LocalMachine:
        // HKLM\SOFTWARE\Vendor becomes HKLM\SOFTWARE\WOW6432Node\Vendor. SOFTWARE alone has no
        // second component and stays shared by both views, as does everything outside SOFTWARE.
        if (parts.size() >= 2 && same_name(parts[0], "SOFTWARE")) {
            // Below Classes only CLSID is split between the views; a path such as
            // SOFTWARE\Classes\.txt is the same key in both.
            if (same_name(parts[1], "Classes")) classes_clsid(0);
            else insert_at(1);
        }
        break;
    case Hive::CurrentUser: classes_clsid(0); break;
    // The SID takes index 0 here, so the Software component is looked for at index 1.
    case Hive::Users: classes_clsid(1); break;
    case Hive::ClassesRoot:
        // HKCR paths start below Classes already, so CLSID\{x} becomes WOW6432Node\CLSID\{x}.
        if (!parts.empty() && same_name(parts[0], "CLSID")) insert_at(0);
        break;
    }
    return parts;
}

// A prepared statement that finalises itself.
class Statement {
public:
    // A failed prepare leaves stmt_ null. The bind calls then do nothing and step returns
    // SQLITE_ERROR, so callers need to check only the result of step. Columns may be read only
    // after step has returned SQLITE_ROW.
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            LOG_ERROR(kLog, "注册表语句准备失败: {}", sqlite3_errmsg(db));
            stmt_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::int64_t value)
    {
        if (stmt_) sqlite3_bind_int64(stmt_, index, value);
        return *this;
    }
    Statement& bind(int index, std::string_view text)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. Callers depend on it: they
        // bind temporaries such as fold(name), which are gone before step runs.
        if (stmt_) sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, const std::vector<std::uint8_t>& blob)
    {
        // A zero-length blob must still be a blob, not NULL.
        static const std::uint8_t empty = 0;
        if (stmt_)
            sqlite3_bind_blob(stmt_, index, blob.empty() ? &empty : blob.data(), static_cast<int>(blob.size()),
                              SQLITE_TRANSIENT);
        return *this;
    }
    //! SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
    std::int64_t integer(int column) { return sqlite3_column_int64(stmt_, column); }
    std::string text(int column)
    {
        // The text is fetched before its length, because the fetch may convert the column and
        // change its byte count. Taking the length from SQLite also keeps embedded zero bytes.
        const auto* p = sqlite3_column_text(stmt_, column);
        return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                 : std::string();
    }
    std::vector<std::uint8_t> blob(int column)
    {
        // SQLite returns a null pointer for a zero-length blob, which becomes an empty vector
        // here.
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
        return p ? std::vector<std::uint8_t>(p, p + sqlite3_column_bytes(stmt_, column)) : std::vector<std::uint8_t>();
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

//! Why the store could not be used, as the registry reports it.
Win32Error store_error(int rc)
{
    // The mask reduces an extended result code to its primary one: 517, a variant of busy, has 5
    // in its low byte and is SQLITE_BUSY.
    switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return kSharingViolation;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return kRegistryCorrupt;
    default: return kRegistryIoFailed;
    }
}

// The text may hold several statements separated by semicolons. Only success or failure comes
// back, so a caller that needs the reason asks the connection for its error code right afterwards.
bool exec(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    LOG_ERROR(kLog, "注册表数据库操作失败: {}: {}", sql, message ? message : "");
    sqlite3_free(message);
    return false;
}

}  // namespace

// Store internals that both RegistryStore and RegKey use.
struct StoreAccess {
    // A missing key is a normal answer, kNoKey, and only a database failure is an error.
    // UNIQUE(parent, folded) in the schema means that there is at most one row to find.
    static std::expected<std::int64_t, Win32Error> child(RegistryStore& store, std::int64_t parent,
                                                          std::string_view name)
    {
        Statement s(store.db_, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2");
        s.bind(1, parent).bind(2, fold(name));
        int rc = s.step();
        if (rc == SQLITE_ROW) return s.integer(0);
        if (rc == SQLITE_DONE) return kNoKey;
        return std::unexpected(kRegistryIoFailed);
    }

    // Checks no rights; create_at does that before it calls. If the parent already has a child
    // with the same folded name, the UNIQUE constraint makes the insert fail. The row id is read
    // per connection, so no other insert may come between, which the store's mutex ensures.
    static std::expected<std::int64_t, Win32Error> insert_key(RegistryStore& store, std::int64_t parent,
                                                               std::string_view name, std::string_view sddl)
    {
        Statement s(store.db_, "INSERT INTO keys(parent, name, folded, sddl) VALUES (?1, ?2, ?3, ?4)");
        s.bind(1, parent).bind(2, name).bind(3, fold(name)).bind(4, sddl);
        if (s.step() != SQLITE_DONE) return std::unexpected(kRegistryIoFailed);
        return sqlite3_last_insert_rowid(store.db_);
    }

    // A key that exists is returned as it is. It keeps its spelling and its security descriptor,
    // so opening the store again does not reset permissions that were changed in the meantime.
    static std::expected<std::int64_t, Win32Error> ensure(RegistryStore& store, std::int64_t parent,
                                                           std::string_view name, std::string_view sddl)
    {
        auto id = child(store, parent, name);
        if (!id) return std::unexpected(id.error());
        if (*id != kNoKey) return *id;
        return insert_key(store, parent, name, sddl);
    }

    //! Whether the query, given the key's id, finds a row.
    static std::expected<bool, Win32Error> finds_row(RegistryStore& store, const char* sql, std::int64_t id)
    {
        Statement s(store.db_, sql);
        s.bind(1, id);
        int rc = s.step();
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        return std::unexpected(kRegistryIoFailed);
    }

    static std::expected<bool, Win32Error> exists(RegistryStore& store, std::int64_t id)
    {
        return finds_row(store, "SELECT 1 FROM keys WHERE id = ?1", id);
    }

    //! A handle's key may have been deleted through another handle since it was opened: 1018.
    static std::expected<void, Win32Error> still_there(RegistryStore& store, std::int64_t id)
    {
        // The id is enough to tell: the table uses AUTOINCREMENT, which does not give a deleted id
        // to a later key, so an old handle cannot end up on a new key of the same name.
        auto alive = exists(store, id);
        if (!alive) return std::unexpected(alive.error());
        if (!*alive) return std::unexpected(win32::kKeyDeleted);
        return {};
    }

    static std::expected<SecurityDescriptor, Win32Error> descriptor(RegistryStore& store, std::int64_t id)
    {
        Statement s(store.db_, "SELECT sddl FROM keys WHERE id = ?1");
        s.bind(1, id);
        int rc = s.step();
        // No row means that the key was deleted after its id was obtained, which is reported
        // differently from a database failure.
        if (rc == SQLITE_DONE) return std::unexpected(win32::kKeyDeleted);
        if (rc != SQLITE_ROW) return std::unexpected(kRegistryIoFailed);
        auto parsed = parse_sddl(s.text(0));
        if (!parsed) {
            LOG_ERROR(kLog, "注册表项的安全描述符无法解析: {}", s.text(0));
            return std::unexpected(kRegistryIoFailed);
        }
        return *parsed;
    }

    static std::expected<std::int64_t, Win32Error> machine_root(RegistryStore& store)
    {
        return child(store, kNoKey, "HKEY_LOCAL_MACHINE");
    }
    static std::expected<std::int64_t, Win32Error> users_root(RegistryStore& store)
    {
        return child(store, kNoKey, "HKEY_USERS");
    }

    // A side of a hive: the key the hive's paths start from, and the components leading to the
    // hive's own root below it (HKCR's sides start at ...\Software\Classes).
    struct Side {
        std::int64_t base = kNoKey;
        std::vector<std::string> prefix;
    };

    // The order of the sides matters. For HKCR the user's classes come first, which makes them the
    // primary key in locate and lets their spelling win in listings, while create_at gives a tie
    // to the last side, the machine's.
    static std::expected<std::vector<Side>, Win32Error> sides(RegistryStore& store, Hive hive)
    {
        auto machine = machine_root(store);
        auto users = users_root(store);
        if (!machine || !users) return std::unexpected(kRegistryIoFailed);
        const std::string& user = store.token_.user_sid;
        switch (hive) {
        case Hive::LocalMachine: return std::vector<Side>{{*machine, {}}};
        case Hive::Users: return std::vector<Side>{{*users, {}}};
        case Hive::CurrentUser: return std::vector<Side>{{*users, {user}}};
        case Hive::ClassesRoot:
            return std::vector<Side>{{*users, {user, "Software", "Classes"}}, {*machine, {"SOFTWARE", "Classes"}}};
        }
        return std::unexpected(kRegistryIoFailed);
    }

    // Handles keep the logical path and the redirection is applied again on each lookup. A path
    // stored after redirection would lose the difference between what the caller asked for and
    // where the key lies.
    static std::vector<std::string> physical(Hive hive, View view, const std::vector<std::string>& logical)
    {
        return view == View::Bit32 ? redirect_32(hive, logical) : logical;
    }

    // Follows `parts` from `base`; the depth reached (number of parts found) and the key there.
    static std::expected<std::pair<std::size_t, std::int64_t>, Win32Error> walk(
        RegistryStore& store, std::int64_t base, const std::vector<std::string>& parts)
    {
        // With parts SOFTWARE, Vendor, App and only SOFTWARE present, the result is depth 1 and
        // the id of SOFTWARE. create_at continues from exactly that point, so a partial match is a
        // result and not an error.
        std::int64_t current = base;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            auto next = child(store, current, parts[i]);
            if (!next) return std::unexpected(next.error());
            if (*next == kNoKey) return std::pair{i, current};
            current = *next;
        }
        return std::pair{parts.size(), current};
    }

    static std::vector<std::string> joined(const std::vector<std::string>& a, const std::vector<std::string>& b)
    {
        std::vector<std::string> out = a;
        out.insert(out.end(), b.begin(), b.end());
        return out;
    }

    // The key ids a logical path names: [primary, merged] (merged only for HKCR when both exist).
    static std::expected<std::pair<std::int64_t, std::int64_t>, Win32Error> locate(
        RegistryStore& store, Hive hive, View view, const std::vector<std::string>& logical)
    {
        auto all_sides = sides(store, hive);
        if (!all_sides) return std::unexpected(all_sides.error());
        auto parts = physical(hive, view, logical);
        std::vector<std::int64_t> found;
        for (const auto& side : *all_sides) {
            auto full = joined(side.prefix, parts);
            auto reached = walk(store, side.base, full);
            if (!reached) return std::unexpected(reached.error());
            // Only a path that was followed to its end names a key; a partial match counts as
            // absent on this side.
            found.push_back(reached->first == full.size() ? reached->second : kNoKey);
        }
        // The first side that has the key becomes primary. If HKCR\.txt exists only for the
        // machine, with id 7, the result is 7 and kNoKey; if the user has it too, the user's id is
        // primary and 7 is merged.
        std::int64_t primary = kNoKey, merged = kNoKey;
        for (auto id : found) {
            if (id == kNoKey) continue;
            if (primary == kNoKey) primary = id;
            else merged = id;
        }
        if (primary == kNoKey) return std::unexpected(win32::kFileNotFound);
        return std::pair{primary, merged};
    }

    // The handle shares ownership of the store, so the database stays open as long as a key does;
    // this requires the store itself to be held by a shared_ptr. The granted rights are fixed
    // here, and a later change to the key's descriptor does not alter handles that are already
    // open.
    static RegKey make_key(RegistryStore& store, Hive hive, View view, std::vector<std::string> logical,
                           std::int64_t id, std::int64_t merged, AccessMask granted)
    {
        RegKey key;
        key.store_ = store.shared_from_this();
        key.hive_ = hive;
        key.view_ = view;
        key.path_ = std::move(logical);
        key.id_ = id;
        key.merged_id_ = merged;
        key.granted_ = granted;
        return key;
    }

    static std::expected<RegKey, Win32Error> open_at(RegistryStore& store, Hive hive, View view,
                                                     std::vector<std::string> logical, AccessMask access)
    {
        auto ids = locate(store, hive, view, logical);
        if (!ids) return std::unexpected(ids.error());
        // The rights come from the descriptor of the key itself. The keys above it on the path are
        // not consulted, so a key can be opened below a parent that the token may not open.
        auto sd = descriptor(store, ids->first);
        if (!sd) return std::unexpected(sd.error());
        auto granted = access_check(*sd, store.token_, access);
        if (!granted) return std::unexpected(granted.error());
        return make_key(store, hive, view, std::move(logical), ids->first, ids->second, *granted);
    }

    static std::expected<RegKey, Win32Error> create_at(RegistryStore& store, Hive hive, View view,
                                                       std::vector<std::string> logical, AccessMask access,
                                                       bool* created)
    {
        if (created) *created = false;
        // Tried before the transaction, so that opening a key that already exists does not have to
        // wait for the write lock.
        auto existing = locate(store, hive, view, logical);
        if (existing) return open_at(store, hive, view, std::move(logical), access);
        if (existing.error() != win32::kFileNotFound) return std::unexpected(existing.error());

        auto tx = store.begin_transaction();
        if (!tx) return std::unexpected(tx.error());
        auto all_sides = sides(store, hive);
        if (!all_sides) return std::unexpected(all_sides.error());
        // The sides are walked again under the write lock, because the first lookup ran without it
        // and another process may have added part of the path.
        auto parts = physical(hive, view, logical);
        // New keys go to the side whose existing part of the path reaches deepest; on a tie the
        // last side wins: HKCR writes new keys to HKLM\Software\Classes unless the user's
        // classes already hold more of the path.
        std::size_t best_side = 0, best_depth = 0;
        std::int64_t best_key = kNoKey;
        std::vector<std::string> best_full;
        for (std::size_t i = 0; i < all_sides->size(); ++i) {
            auto full = joined((*all_sides)[i].prefix, parts);
            auto reached = walk(store, (*all_sides)[i].base, full);
            if (!reached) return std::unexpected(reached.error());
            // A side whose own root is missing cannot take the key.
            std::size_t depth = reached->first;
            if (depth < (*all_sides)[i].prefix.size()) continue;
            // Depth is counted below the side's own root so that sides with prefixes of different
            // length compare fairly. For HKCR\CLSID\{x}, a user side that ends at Classes scores 0
            // and a machine side that has CLSID scores 1, so the machine side takes the key.
            std::size_t below = depth - (*all_sides)[i].prefix.size();
            if (best_key == kNoKey || below >= best_depth) {
                best_side = i, best_depth = below, best_key = reached->second, best_full = full;
            }
        }
        if (best_key == kNoKey) return std::unexpected(win32::kFileNotFound);
        std::int64_t current = best_key;
        // Starts at the first missing component. With the prefix SOFTWARE, Classes and a depth of
        // 1 below it, index 3 is next, which is {x} in SOFTWARE, Classes, CLSID, {x}.
        for (std::size_t i = (*all_sides)[best_side].prefix.size() + best_depth; i < best_full.size(); ++i) {
            auto parent_sd = descriptor(store, current);
            if (!parent_sd) return std::unexpected(parent_sd.error());
            // Checked for each level, including keys created a moment ago, whose inherited
            // descriptor may itself refuse further subkeys.
            auto may_create = access_check(*parent_sd, store.token_, access::kKeyCreateSubKey);
            if (!may_create) return std::unexpected(may_create.error());
            auto child_sd = inherit_for_new_key(*parent_sd, store.token_);
            auto id = insert_key(store, current, best_full[i], format_sddl(child_sd));
            if (!id) return std::unexpected(id.error());
            current = *id;
        }
        // The new key is opened before the commit. If the requested access is refused, the return
        // destroys the transaction and the keys just made disappear again.
        auto key = open_at(store, hive, view, std::move(logical), access);
        if (!key) return std::unexpected(key.error());
        auto committed = tx->commit();
        if (!committed) return std::unexpected(committed.error());
        // Set only after the commit, so a failed call leaves it false.
        if (created) *created = true;
        return key;
    }

    static std::expected<bool, Win32Error> has_subkeys(RegistryStore& store, std::int64_t id)
    {
        return finds_row(store, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1", id);
    }

    // The schema has no foreign keys, so the values must be deleted here or they would stay behind
    // without a key. Subkeys are not looked at: the caller has to remove them first or make sure
    // that there are none.
    static std::expected<void, Win32Error> remove_key_row(RegistryStore& store, std::int64_t id)
    {
        Statement values(store.db_, "DELETE FROM reg_values WHERE key = ?1");
        values.bind(1, id);
        if (values.step() != SQLITE_DONE) return std::unexpected(kRegistryIoFailed);
        Statement key(store.db_, "DELETE FROM keys WHERE id = ?1");
        key.bind(1, id);
        if (key.step() != SQLITE_DONE) return std::unexpected(kRegistryIoFailed);
        return {};
    }

    // The list is read to its end before it is returned, so remove_below does not delete rows from
    // a table that it is still stepping through.
    static std::expected<std::vector<std::int64_t>, Win32Error> children(RegistryStore& store, std::int64_t id)
    {
        Statement s(store.db_, "SELECT id FROM keys WHERE parent = ?1");
        s.bind(1, id);
        std::vector<std::int64_t> ids;
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) ids.push_back(s.integer(0));
        if (rc != SQLITE_DONE) return std::unexpected(kRegistryIoFailed);
        return ids;
    }

    // The tree below a key as a handle sees it, by key ids rather than names, so that nothing
    // that took a name since the handle was opened is read: the values of the handle's own key,
    // the subkeys of both of its sides (HKCR), each child taken from the side locate() would take
    // it from. Each key must grant the token KEY_READ, as opening it would.
    static std::expected<void, Win32Error> read_tree(RegistryStore& store, std::int64_t id, std::int64_t merged,
                                                     const std::string& below, std::vector<RegTreeKey>& out)
    {
        // seq gives the order in which the values were first set. Values come from the primary key
        // alone; the merged side adds only subkeys.
        Statement values(store.db_, "SELECT name, type, data FROM reg_values WHERE key = ?1 ORDER BY seq");
        values.bind(1, id);
        RegTreeKey key{below, {}};
        int rc;
        while ((rc = values.step()) == SQLITE_ROW)
            key.values.push_back(RegValue{values.text(0), static_cast<ValueType>(values.integer(1)), values.blob(2)});
        if (rc != SQLITE_DONE) return std::unexpected(kRegistryIoFailed);
        // A key is added before its subkeys, so the result lists parents first. Its path is
        // relative to the starting key, which itself has an empty path.
        out.push_back(std::move(key));
        std::map<std::string, std::string> names;  // folded → name; the first side's spelling wins
        // The primary side goes first and emplace ignores a name that is already there. The map
        // also sorts the subkeys by folded name, whatever order the rows come in.
        for (auto side : {id, merged}) {
            if (side == kNoKey) continue;
            Statement s(store.db_, "SELECT name, folded FROM keys WHERE parent = ?1");
            s.bind(1, side);
            while ((rc = s.step()) == SQLITE_ROW) names.emplace(s.text(1), s.text(0));
            if (rc != SQLITE_DONE) return std::unexpected(kRegistryIoFailed);
        }
        for (const auto& [folded, name] : names) {
            std::int64_t found[2] = {kNoKey, kNoKey};
            std::size_t count = 0;
            for (auto side : {id, merged}) {
                if (side == kNoKey) continue;
                auto kid = child(store, side, name);
                if (!kid) return std::unexpected(kid.error());
                // Filled without gaps, so found[0] is a real key even when only the merged side
                // has the name: a child with id 42 there gives 42 and kNoKey.
                if (*kid != kNoKey) found[count++] = *kid;
            }
            auto sd = descriptor(store, found[0]);
            if (!sd) return std::unexpected(sd.error());
            // One subkey that may not be read fails the whole call; it is not left out, so a
            // caller never mistakes a partial tree for a full one.
            if (auto allowed = access_check(*sd, store.token_, access::kKeyRead); !allowed)
                return std::unexpected(allowed.error());
            auto next = read_tree(store, found[0], found[1], below.empty() ? name : below + "\\" + name, out);
            if (!next) return next;
        }
        return {};
    }

    // Removes everything below `id`; each key removed must grant the token DELETE (and the
    // enumeration and query rights RegDeleteTree opens it with).
    static std::expected<void, Win32Error> remove_below(RegistryStore& store, std::int64_t id)
    {
        // The caller must hold a transaction. An error can come after some siblings are already
        // deleted, and only the rollback brings them back.
        auto kids = children(store, id);
        if (!kids) return std::unexpected(kids.error());
        for (auto kid : *kids) {
            auto sd = descriptor(store, kid);
            if (!sd) return std::unexpected(sd.error());
            auto allowed = access_check(*sd, store.token_,
                                        access::kDelete | access::kKeyEnumerateSubKeys | access::kKeyQueryValue);
            if (!allowed) return std::unexpected(allowed.error());
            // Goes to the bottom first: a row is removed when nothing points to it as a parent any
            // more.
            auto below = remove_below(store, kid);
            if (!below) return below;
            auto removed = remove_key_row(store, kid);
            if (!removed) return removed;
        }
        return {};
    }
};

// ---- RegistryStore ------------------------------------------------------------------------

RegistryStore::RegistryStore(sqlite3* db, Token token) : db_(db), token_(std::move(token)) {}

// sqlite3_close refuses while prepared statements are alive, so a Statement must not outlive the
// store. A Transaction holds only a plain pointer to the store and must end before it too.
RegistryStore::~RegistryStore() { sqlite3_close(db_); }

std::expected<std::shared_ptr<RegistryStore>, Win32Error> RegistryStore::open(const std::string& host_path,
                                                                              Token token)
{
    if (auto parent = std::filesystem::path(host_path).parent_path(); !parent.empty()) {
        std::error_code ignored;  // A missing folder shows up as the open failing below.
        std::filesystem::create_directories(parent, ignored);
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(host_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        LOG_ERROR(kLog, "打开注册表数据库失败: {}: {}", host_path, db ? sqlite3_errmsg(db) : "");
        // SQLite may hand out a connection even when opening fails, and that must be closed as
        // well; closing a null pointer does nothing.
        sqlite3_close(db);
        return std::unexpected(kRegistryIoFailed);
    }
    // The program and reg.exe open the same file: WAL lets readers run beside a writer, and the
    // busy timeout makes a writer wait for another instead of failing. Opening waits only briefly:
    // a store locked by another process must not hold every caller for the long wait.
    sqlite3_busy_timeout(db, kProbeWaitMs);
    // From here the store owns the connection, so the error returns below close it through the
    // destructor and must not close it themselves.
    std::shared_ptr<RegistryStore> store(new RegistryStore(db, std::move(token)));
    // Called directly rather than through exec because the result code is needed: it lets
    // store_error tell a locked file from one that is damaged or not a database.
    if (int rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr); rc != SQLITE_OK) {
        LOG_ERROR(kLog, "打开注册表数据库失败: {}: {}", host_path, sqlite3_errmsg(db));
        return std::unexpected(store_error(rc));
    }
    if (!exec(db,
              "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, "
              "name TEXT NOT NULL, folded TEXT NOT NULL, sddl TEXT NOT NULL, UNIQUE(parent, folded));"
              "CREATE TABLE IF NOT EXISTS reg_values(key INTEGER NOT NULL, name TEXT NOT NULL, "
              "folded TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, seq INTEGER NOT NULL, "
              "PRIMARY KEY(key, folded));"))
        return std::unexpected(store_error(sqlite3_errcode(db)));

    // The hive roots and the user's own hive exist from the start, as after logon.
    auto tx = store->begin_transaction();
    // Declared after the store and so destroyed before it: on an early return the rollback runs
    // while the connection is still open.
    if (!tx) return std::unexpected(tx.error());
    auto machine = StoreAccess::ensure(*store, kNoKey, "HKEY_LOCAL_MACHINE", kMachineRootSddl);
    auto users = StoreAccess::ensure(*store, kNoKey, "HKEY_USERS", kUsersRootSddl);
    if (!machine || !users) return std::unexpected(kRegistryIoFailed);
    auto machine_sd = *parse_sddl(kMachineRootSddl);
    const auto system = Token::local_system();
    // SOFTWARE, Classes and SYSTEM get what a key created by the system account directly below the
    // machine root would inherit.
    auto inherited = format_sddl(inherit_for_new_key(machine_sd, system));
    auto software = StoreAccess::ensure(*store, *machine, "SOFTWARE", inherited);
    if (!software || !StoreAccess::ensure(*store, *software, "Classes", inherited) ||
        !StoreAccess::ensure(*store, *machine, "SYSTEM", inherited))
        return std::unexpected(kRegistryIoFailed);
    const std::string& user = store->token_.user_sid;
    // Without a user SID there is no user hive to set up, and only the machine's keys are made.
    if (!user.empty()) {
        // Gives the user, the administrators and the system account full access, and restricted
        // code read access. The P flag keeps the entries of HKEY_USERS from being inherited on top
        // of these.
        auto user_sddl = "O:" + format_sid(user) + "G:SYD:PAI(A;CI;KA;;;" + format_sid(user) +
                         ")(A;CI;KA;;;BA)(A;CI;KA;;;SY)(A;CI;KR;;;RC)";
        auto user_sd = parse_sddl(user_sddl);
        if (!user_sd) return std::unexpected(kRegistryIoFailed);
        auto user_token = Token{user, false, false};
        auto below_user = format_sddl(inherit_for_new_key(*user_sd, user_token));
        auto hive = StoreAccess::ensure(*store, *users, user, format_sddl(*user_sd));
        if (!hive) return std::unexpected(hive.error());
        auto user_software = StoreAccess::ensure(*store, *hive, "Software", below_user);
        if (!user_software || !StoreAccess::ensure(*store, *user_software, "Classes", below_user))
            return std::unexpected(kRegistryIoFailed);
    }
    auto committed = tx->commit();
    if (!committed) return std::unexpected(committed.error());
    // Set-up is done, so later writers get the long wait. The connection was on the short one
    // until here.
    sqlite3_busy_timeout(db, kWriterWaitMs);
    return store;
}

std::expected<void, Win32Error> RegistryStore::check_readable()
{
    std::lock_guard lock(mutex_);
    sqlite3_busy_timeout(db_, kProbeWaitMs);
    // quick_check reads every page of both tables: a damaged page anywhere shows up here rather
    // than as keys that silently seem missing. It costs milliseconds on a registry-sized file.
    Statement s(db_, "PRAGMA quick_check(1)");
    int rc = s.step();
    // Copied out now, since the text belongs to the statement and the checks below need it later.
    const std::string verdict = rc == SQLITE_ROW ? s.text(0) : std::string();
    // Read before the next call on the connection, which may replace the stored error.
    const int extended = sqlite3_extended_errcode(db_);
    sqlite3_busy_timeout(db_, kWriterWaitMs);
    if (rc == SQLITE_ROW && verdict == "ok") return {};
    // quick_check reports damage as ordinary rows of text, so a row that is not "ok" is a finding
    // and not a failed query.
    if (rc == SQLITE_ROW) {
        LOG_ERROR(kLog, "注册表数据库已损坏: {}", verdict);
        return std::unexpected(kRegistryCorrupt);
    }
    LOG_ERROR(kLog, "读取注册表数据库失败: {}", sqlite3_errmsg(db_));
    // step gives the plain SQLITE_ERROR when the statement could not even be prepared. The
    // connection's own code then holds the real reason, such as a locked or damaged file.
    return std::unexpected(store_error(rc == SQLITE_ERROR ? extended : rc));
}

std::expected<RegKey, Win32Error> RegistryStore::root(Hive hive, View view)
{
    std::lock_guard lock(mutex_);
    auto ids = StoreAccess::locate(*this, hive, view, {});
    if (!ids) return std::unexpected(ids.error());
    auto sd = StoreAccess::descriptor(*this, ids->first);
    if (!sd) return std::unexpected(sd.error());
    // A refused check gives a handle without rights instead of an error. Subkeys can still be
    // opened through it, because opening checks the subkey's descriptor and not the rights of this
    // handle.
    auto granted = access_check(*sd, token_, access::kMaximumAllowed);
    return StoreAccess::make_key(*this, hive, view, {}, ids->first, ids->second, granted.value_or(0));
}

std::expected<RegKey, Win32Error> RegistryStore::open_key(Hive hive, std::string_view path, AccessMask access)
{
    std::lock_guard lock(mutex_);
    auto parts = registry_detail::split_path(path);
    if (!parts) return std::unexpected(parts.error());
    // The view is derived from the access mask alone here. A RegKey passes its own view along as
    // well when it opens a subkey.
    return StoreAccess::open_at(*this, hive, view_from_access(access), std::move(*parts), access);
}

std::expected<RegKey, Win32Error> RegistryStore::create_key(Hive hive, std::string_view path, AccessMask access,
                                                            bool* created)
{
    std::lock_guard lock(mutex_);
    auto parts = registry_detail::split_path(path);
    if (!parts) return std::unexpected(parts.error());
    return StoreAccess::create_at(*this, hive, view_from_access(access), std::move(*parts), access, created);
}

// Holds the store's mutex until the transaction object is destroyed, so no other thread can slip
// its statements into the open transaction. Callers usually hold the mutex already, which is why
// it has to be recursive.
RegistryStore::Transaction::Transaction(RegistryStore* store) : store_(store), lock_(store->mutex_) {}

RegistryStore::Transaction::Transaction(Transaction&& other) noexcept
    : store_(other.store_), lock_(std::move(other.lock_)), active_(other.active_)
{
    // The source gives up its part, so that only one of the two objects rolls back and lowers the
    // depth.
    other.active_ = false;
}

RegistryStore::Transaction::~Transaction()
{
    if (!active_) return;
    int depth = --store_->transaction_depth_;
    // The depth after the decrement is the number that the level's savepoint was given. Ending a
    // second level takes the depth from 2 to 1 and undoes t1. ROLLBACK TO leaves the savepoint on
    // SQLite's stack, so RELEASE has to follow. Levels must end in the reverse order of their
    // start.
    if (depth == 0) exec(store_->db_, "ROLLBACK");
    else exec(store_->db_, fmt::format("ROLLBACK TO t{0}; RELEASE t{0}", depth).c_str());
}

std::expected<void, Win32Error> RegistryStore::Transaction::commit()
{
    if (!active_) return {};
    // Cleared before the SQL runs: whatever the outcome, the destructor must not lower the depth a
    // second time. A repeated commit returns at the top.
    active_ = false;
    int depth = --store_->transaction_depth_;
    // Releasing an inner level only merges it into the one around it. Nothing is permanent until
    // the outermost COMMIT, and a rollback there undoes committed inner levels too.
    bool ok = depth == 0 ? exec(store_->db_, "COMMIT")
                         : exec(store_->db_, fmt::format("RELEASE t{}", depth).c_str());
    if (!ok) {
        // A COMMIT that fails can leave the transaction open in SQLite, and the next BEGIN would
        // then be refused.
        if (depth == 0) exec(store_->db_, "ROLLBACK");
        return std::unexpected(kRegistryIoFailed);
    }
    return {};
}

std::expected<RegistryStore::Transaction, Win32Error> RegistryStore::begin_transaction()
{
    // Built first because its constructor takes the mutex, which protects the depth counter read
    // below.
    Transaction tx(this);
    // The outermost level takes the write lock at once (IMMEDIATE), so a second process waits
    // in the busy handler instead of failing when it later tries to write.
    bool ok = transaction_depth_ == 0
                  ? exec(db_, "BEGIN IMMEDIATE")
                  : exec(db_, fmt::format("SAVEPOINT t{}", transaction_depth_).c_str());
    if (!ok) {
        // Nothing was begun and the depth was not raised, so the destructor must have nothing to
        // undo.
        tx.active_ = false;
        return std::unexpected(store_error(sqlite3_errcode(db_)));
    }
    ++transaction_depth_;
    return tx;
}

// ---- RegKey -------------------------------------------------------------------------------

namespace {

std::expected<void, Win32Error> need(AccessMask granted, AccessMask right)
{
    // All requested bits must be there, not just one of them: with 0x1 granted, a request for 0x9
    // is refused.
    if ((granted & right) != right) return std::unexpected(win32::kAccessDenied);
    return {};
}

}  // namespace

std::string RegKey::path() const
{
    // Built from the logical path, so a key of the 32-bit view shows no inserted WOW6432Node.
    std::string text(hive_name(hive_));
    for (const auto& part : path_) text += "\\" + part;
    return text;
}

std::expected<RegKey, Win32Error> RegKey::open(std::string_view subkey, AccessMask access) const
{
    std::lock_guard lock(store_->mutex_);
    auto parts = registry_detail::split_path(subkey);
    if (!parts) return std::unexpected(parts.error());
    if (auto alive = StoreAccess::still_there(*store_, id_); !alive) return std::unexpected(alive.error());
    // The lookup starts again at the hive with the joined path rather than at this key's id.
    // Redirection needs the whole path: with a 32-bit handle on HKLM\SOFTWARE, Vendor must lead to
    // WOW6432Node\Vendor, which is not a direct child. It also lets HKCR find both sides of the
    // subkey.
    return StoreAccess::open_at(*store_, hive_, view_from_access(access, view_),
                                StoreAccess::joined(path_, *parts), access);
}

std::expected<RegKey, Win32Error> RegKey::create(std::string_view subkey, AccessMask access, bool* created) const
{
    std::lock_guard lock(store_->mutex_);
    auto parts = registry_detail::split_path(subkey);
    if (!parts) return std::unexpected(parts.error());
    // The path alone could lead to a newer key of the same name, or the missing parents could be
    // created afresh. A handle whose key was deleted has to fail instead.
    if (auto alive = StoreAccess::still_there(*store_, id_); !alive) return std::unexpected(alive.error());
    return StoreAccess::create_at(*store_, hive_, view_from_access(access, view_),
                                  StoreAccess::joined(path_, *parts), access, created);
}

std::expected<std::vector<std::string>, Win32Error> RegKey::enum_subkeys() const
{
    if (auto ok = need(granted_, access::kKeyEnumerateSubKeys); !ok) return std::unexpected(ok.error());
    std::lock_guard lock(store_->mutex_);
    if (auto alive = StoreAccess::still_there(*store_, id_); !alive) return std::unexpected(alive.error());
    std::map<std::string, std::string> names;  // folded → name; the user side's spelling wins
    // For HKCR this joins both sides, and a name on both appears once. The map also fixes the
    // order of the result: by folded name, not by creation.
    for (auto id : {id_, merged_id_}) {
        if (id == kNoKey) continue;
        Statement s(store_->db_, "SELECT name, folded FROM keys WHERE parent = ?1");
        s.bind(1, id);
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) names.emplace(s.text(1), s.text(0));
        if (rc != SQLITE_DONE) return std::unexpected(kRegistryIoFailed);
    }
    std::vector<std::string> out;
    out.reserve(names.size());
    for (auto& [folded, name] : names) out.push_back(std::move(name));
    return out;
}

std::expected<std::vector<RegValue>, Win32Error> RegKey::enum_values() const
{
    if (auto ok = need(granted_, access::kKeyQueryValue); !ok) return std::unexpected(ok.error());
    std::lock_guard lock(store_->mutex_);
    Statement s(store_->db_, "SELECT name, type, data FROM reg_values WHERE key = ?1 ORDER BY seq");
    s.bind(1, id_);
    std::vector<RegValue> out;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW)
        out.push_back(RegValue{s.text(0), static_cast<ValueType>(s.integer(1)), s.blob(2)});
    if (rc != SQLITE_DONE) return std::unexpected(kRegistryIoFailed);
    // An empty list can mean a key without values or a key that was deleted, since no rows remain
    // in either case. This check tells them apart.
    if (auto alive = StoreAccess::still_there(*store_, id_); !alive) return std::unexpected(alive.error());
    return out;
}

std::expected<RegValue, Win32Error> RegKey::query_value(std::string_view name) const
{
    if (auto ok = need(granted_, access::kKeyQueryValue); !ok) return std::unexpected(ok.error());
    std::lock_guard lock(store_->mutex_);
    Statement s(store_->db_, "SELECT name, type, data FROM reg_values WHERE key = ?1 AND folded = ?2");
    s.bind(1, id_).bind(2, fold(name));
    int rc = s.step();
    if (rc == SQLITE_ROW) return RegValue{s.text(0), static_cast<ValueType>(s.integer(1)), s.blob(2)};
    if (rc != SQLITE_DONE) return std::unexpected(kRegistryIoFailed);
    // No row has two possible causes, and they get different errors: the value is missing, or the
    // key itself was deleted through another handle.
    auto alive = StoreAccess::exists(*store_, id_);
    if (alive && !*alive) return std::unexpected(win32::kKeyDeleted);
    return std::unexpected(win32::kFileNotFound);
}

std::expected<void, Win32Error> RegKey::set_value(std::string_view name, ValueType type,
                                                  std::vector<std::uint8_t> data) const
{
    if (auto ok = need(granted_, access::kKeySetValue); !ok) return ok;
    std::lock_guard lock(store_->mutex_);
    // Nothing in the schema ties a value to a living key, so without this check a stale handle
    // would write values that belong to no key.
    if (auto alive = StoreAccess::still_there(*store_, id_); !alive) return std::unexpected(alive.error());
    // An existing value keeps its name's spelling and its place in the enumeration.
    Statement s(store_->db_,
                "INSERT INTO reg_values(key, name, folded, type, data, seq) VALUES (?1, ?2, ?3, ?4, ?5, "
                "(SELECT COALESCE(MAX(seq), 0) + 1 FROM reg_values WHERE key = ?1)) "
                "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
    // A new value gets the highest seq of the key plus one, or 1 if it is the first. With 1, 2 and
    // 3 present and 2 deleted, the next is 4, so it is listed last.
    s.bind(1, id_).bind(2, name).bind(3, fold(name)).bind(4, static_cast<std::int64_t>(type)).bind(5, data);
    if (s.step() != SQLITE_DONE) return std::unexpected(kRegistryIoFailed);
    return {};
}

std::expected<void, Win32Error> RegKey::delete_value(std::string_view name) const
{
    if (auto ok = need(granted_, access::kKeySetValue); !ok) return ok;
    std::lock_guard lock(store_->mutex_);
    Statement s(store_->db_, "DELETE FROM reg_values WHERE key = ?1 AND folded = ?2");
    s.bind(1, id_).bind(2, fold(name));
    if (s.step() != SQLITE_DONE) return std::unexpected(kRegistryIoFailed);
    // The DELETE succeeds even when it matches nothing; the number of changed rows shows whether
    // the value was there.
    if (sqlite3_changes(store_->db_) == 0) return std::unexpected(win32::kFileNotFound);
    return {};
}

std::expected<void, Win32Error> RegKey::delete_subkey(std::string_view subkey) const
{
    std::lock_guard lock(store_->mutex_);
    // An empty name would open the handle's own key, which this call must not delete.
    if (subkey.empty()) return std::unexpected(kBadPathname);
    // Takes the mutex a second time, which works because it is recursive. DELETE is asked of the
    // subkey itself; the rights of this handle play no part.
    auto target = open(subkey, access::kDelete);
    if (!target) return std::unexpected(target.error());
    // The test for subkeys and the deletion share one write transaction, so no other process can
    // add a subkey between them.
    auto tx = store_->begin_transaction();
    if (!tx) return std::unexpected(tx.error());
    auto busy = StoreAccess::has_subkeys(*store_, target->id_);
    if (!busy) return std::unexpected(busy.error());
    if (*busy) return std::unexpected(win32::kAccessDenied);  // RegDeleteKey refuses a key with subkeys.
    if (auto removed = StoreAccess::remove_key_row(*store_, target->id_); !removed) return removed;
    return tx->commit();
}

std::expected<void, Win32Error> RegKey::delete_tree(std::string_view subkey) const
{
    std::lock_guard lock(store_->mutex_);
    constexpr AccessMask kTreeRights = access::kDelete | access::kKeyEnumerateSubKeys | access::kKeyQueryValue;
    std::int64_t id = id_;
    // An empty name empties the handle's own key of values and subkeys but keeps the key. A given
    // name removes that subkey as well.
    bool keep_top = subkey.empty();
    if (keep_top) {
        // Here no key is opened anew, so the rights must already be on the handle. In the other
        // branch open asks for them on the target.
        if (auto ok = need(granted_, kTreeRights); !ok) return ok;
    } else {
        auto target = open(subkey, kTreeRights);
        if (!target) return std::unexpected(target.error());
        id = target->id_;
    }
    auto tx = store_->begin_transaction();
    if (!tx) return std::unexpected(tx.error());
    // On failure the return destroys the transaction, and the part of the tree that was already
    // deleted comes back.
    if (auto below = StoreAccess::remove_below(*store_, id); !below) return below;
    if (keep_top) {
        Statement values(store_->db_, "DELETE FROM reg_values WHERE key = ?1");
        values.bind(1, id);
        if (values.step() != SQLITE_DONE) return std::unexpected(kRegistryIoFailed);
    } else if (auto removed = StoreAccess::remove_key_row(*store_, id); !removed) {
        return removed;
    }
    return tx->commit();
}

std::expected<std::vector<RegTreeKey>, Win32Error> RegKey::read_tree() const
{
    // These two rights cover the handle's own key. For the keys below it, the shared helper checks
    // KEY_READ on each descriptor.
    if (auto ok = need(granted_, access::kKeyEnumerateSubKeys | access::kKeyQueryValue); !ok)
        return std::unexpected(ok.error());
    std::lock_guard lock(store_->mutex_);
    if (auto alive = StoreAccess::still_there(*store_, id_); !alive) return std::unexpected(alive.error());
    std::vector<RegTreeKey> tree;
    if (auto read = StoreAccess::read_tree(*store_, id_, merged_id_, {}, tree); !read)
        return std::unexpected(read.error());
    return tree;
}

std::expected<bool, Win32Error> RegKey::delete_tree_if(
    const std::function<bool(const std::vector<RegTreeKey>&)>& accept) const
{
    constexpr AccessMask kRights =
        access::kDelete | access::kKeyEnumerateSubKeys | access::kKeyQueryValue | access::kKeySetValue;
    if (auto ok = need(granted_, kRights); !ok) return std::unexpected(ok.error());
    std::lock_guard lock(store_->mutex_);
    // The write lock is taken before the read: another process's write waits for the deletion.
    auto tx = store_->begin_transaction();
    if (!tx) return std::unexpected(tx.error());
    // Checked inside the transaction, so that another process cannot delete the key between this
    // check and the read.
    if (auto alive = StoreAccess::still_there(*store_, id_); !alive) return std::unexpected(alive.error());
    std::vector<RegTreeKey> tree;
    if (auto read = StoreAccess::read_tree(*store_, id_, merged_id_, {}, tree); !read)
        return std::unexpected(read.error());
    // The callback runs with the mutex and the write lock held, so other threads and other writing
    // processes wait until it returns. On false nothing has been changed, the transaction is
    // rolled back, and the result is a plain false and not an error.
    if (!accept(tree)) return false;
    // Only the handle's own key and what lies below it are removed. For a merged HKCR key the tree
    // shown to the callback can also contain subkeys of the other side, and those stay.
    if (auto below = StoreAccess::remove_below(*store_, id_); !below) return std::unexpected(below.error());
    if (auto removed = StoreAccess::remove_key_row(*store_, id_); !removed) return std::unexpected(removed.error());
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    return true;
}

std::expected<SecurityDescriptor, Win32Error> RegKey::security() const
{
    if (auto ok = need(granted_, access::kReadControl); !ok) return std::unexpected(ok.error());
    std::lock_guard lock(store_->mutex_);
    return StoreAccess::descriptor(*store_, id_);
}

std::expected<void, Win32Error> RegKey::set_security(std::uint32_t info, const SecurityDescriptor& descriptor) const
{
    // Each group of fields needs its own right, so a call that sets both DACL and owner needs
    // WRITE_DAC and WRITE_OWNER on the handle.
    if (info & security_info::kDacl)
        if (auto ok = need(granted_, access::kWriteDac); !ok) return ok;
    if (info & (security_info::kOwner | security_info::kGroup))
        if (auto ok = need(granted_, access::kWriteOwner); !ok) return ok;
    std::lock_guard lock(store_->mutex_);
    // The stored descriptor is the starting point, and only the parts selected by info are
    // replaced; the other fields of the argument are ignored.
    auto current = StoreAccess::descriptor(*store_, id_);
    if (!current) return std::unexpected(current.error());
    if (info & security_info::kOwner) current->owner = descriptor.owner;
    if (info & security_info::kGroup) current->group = descriptor.group;
    if (info & security_info::kDacl) current->dacl = descriptor.dacl;
    // Only this key's row changes. Subkeys keep the descriptors that they were given when created,
    // and open handles keep the rights they were granted.
    Statement s(store_->db_, "UPDATE keys SET sddl = ?2 WHERE id = ?1");
    s.bind(1, id_).bind(2, format_sddl(*current));
    if (s.step() != SQLITE_DONE) return std::unexpected(kRegistryIoFailed);
    return {};
}

// ---- The machine's registry ---------------------------------------------------------------

// Loading .reg text writes as the system would: the set-up account may touch every key.
std::expected<void, Win32Error> load_machine_registry(std::string_view text, View view)
{
    auto token = current_token();
    // Only the flag is changed. The user's SID stays, so text for HKEY_CURRENT_USER still goes to
    // the current user's hive.
    token.system = true;
    // A connection of its own with this token, closed when the function returns, so the raised
    // rights do not reach handles from other stores.
    auto store = RegistryStore::open(machine()->registry, token);
    if (!store) return std::unexpected(store.error());
    return load_reg_text(**store, text, view);
}

}  // namespace tolvaskern::platform
