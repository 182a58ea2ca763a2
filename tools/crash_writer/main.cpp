// crash_writer <kind> <target>: writes one kind of stored file through the program's own code,
// over and over, until it is killed. Crash tests kill it with SIGKILL at random moments and
// then check what it left. Paths are Windows paths of the machine in TOLVASKERN_MACHINE.
//
//   replace <file>        replace_file with stored_content(1), stored_content(2), ...
//   sessions <folder>     write_new_file of "<folder>\session-<k>.json", each stored_content(k)
//   config <folder>       save_data_dir_config("<folder>\dir-<k>")
//   whitelist <file>      save_leftover_whitelist with k entries "C:\Keep\<i>"
//   registry <db>         on the registry store at a host path: a .reg import creating
//                         HKCU\Software\Crash (kRegistryValues values, kRegistrySubkeys subkeys),
//                         then a .reg import deleting the tree
//
// The line "written <k>" on standard output follows each completed write.
#include "crash_writer.h"

#include "data_dir/data_dir.h"
#include "platform/fs.h"
#include "platform/reg_file.h"
#include "platform/registry.h"
#include "scanner/leftovers/leftovers_whitelist.h"

#include <fmt/format.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

using namespace tolvaskern;

void written(std::uint64_t k)
{
    std::printf("written %llu\n", static_cast<unsigned long long>(k));
    std::fflush(stdout);
}

int fail(std::string_view what)
{
    std::cerr << "crash_writer: " << what << "\n";
    return 1;
}

int run(const std::string& kind, const std::string& target)
{
    for (std::uint64_t k = 1;; ++k) {
        if (kind == "replace") {
            if (!platform::replace_file(target, crash_test::stored_content(k, crash_test::kContentBytes)))
                return fail("replace_file failed");
        } else if (kind == "sessions") {
            const auto path = fmt::format("{}\\session-{}.json", target, k);
            if (!platform::write_new_file(path, crash_test::stored_content(k, crash_test::kContentBytes / 8)))
                return fail("write_new_file failed");
        } else if (kind == "config") {
            if (auto saved = data_dir::save_data_dir_config(fmt::format("{}\\dir-{}", target, k)); !saved)
                return fail(saved.error());
        } else if (kind == "whitelist") {
            std::vector<scanner::LeftoverWhitelistEntry> entries;
            for (std::uint64_t i = 0; i < k % 500; ++i)
                entries.push_back({fmt::format("C:\\Keep\\{}", i), "2026-12-14T00:00:00Z"});
            if (auto saved = scanner::save_leftover_whitelist(target, entries); !saved) return fail(saved.error());
        } else if (kind == "registry") {
            static auto store = platform::RegistryStore::open(target, platform::Token{"S-1-5-21-1000-2000-3000-1001", true, false});
            if (!store) return fail("cannot open the registry store");
            if (!platform::load_reg_text(**store, crash_test::registry_import_text(k)))
                return fail("import failed");
            written(k);
            if (!platform::load_reg_text(**store, crash_test::registry_delete_text()))
                return fail("delete failed");
        } else {
            return fail("unknown kind " + kind);
        }
        written(k);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) return fail("usage: crash_writer <kind> <target>");
    return run(argv[1], argv[2]);
}
