// The Win32 shell layer: the recycle bin through the shell's own calls, refusals that keep an
// item where it is, change notification and indirect strings.
#include "platform/shell.h"

#include "platform/explorer.h"
#include "platform/machine.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <objbase.h>
#include <exdisp.h>
#include <shellapi.h>
#include <sherrors.h>
#include <shobjidl.h>

#include "platform/win32/recycle_operation.h"
#include "platform/win32/under_wine.h"
#include "support/fixture_machine.h"
#include "support/json.h"
#include "support/test_paths.h"
#include "support/text.h"
#include "support/tool_log.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace tolvaskern::platform {
namespace {

//! The error of a failed call; 0 when it succeeded.
template <class Result>
Win32Error error_of(const Result& result)
{
    return result ? 0 : result.error();
}

std::wstring wide(std::string_view utf8)
{
    const auto units = text::utf8_to_utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

using testing_win32::under_wine;

//! Wine's recycle bin is the desktop's trash of the Unix home (XDG_DATA_HOME, else the home's
//! ".local/share"): only a home of the test run's own may receive the files these tests throw away.
bool wine_home_is_private()
{
    const char* home = std::getenv("WINEHOMEDIR");  // the Unix home, as Wine names it to Windows programs
    const char* data = std::getenv("XDG_DATA_HOME");
    const bool home_ours = home && std::string_view(home).find("\\build-win\\wine\\") != std::string_view::npos;
    const bool data_ours = data == nullptr || std::string_view(data).find("/build-win/wine/") != std::string_view::npos;
    return home_ours && data_ours;
}

//! A fresh folder under the temporary folder, removed with its contents afterwards.
class ScratchFolder {
public:
    ScratchFolder()
    {
        wchar_t temp[MAX_PATH];
        const DWORD n = GetTempPathW(MAX_PATH, temp);
        path_ = text::utf16_to_utf8(std::u16string(temp, temp + n)) + "tolvaskern-shell-" +
                std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
        CreateDirectoryW(wide(path_).c_str(), nullptr);
    }
    ~ScratchFolder()
    {
        std::wstring from = wide(path_);
        from.append(2, L'\0');
        SHFILEOPSTRUCTW op{};
        op.wFunc = FO_DELETE;
        op.pFrom = from.c_str();
        op.fFlags = FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
        SHFileOperationW(&op);
    }
    const std::string& path() const { return path_; }
    std::string file(std::string_view name, std::string_view content) const
    {
        const std::string full = path_ + "\\" + std::string(name);
        HANDLE h = CreateFileW(wide(full).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        CloseHandle(h);
        return full;
    }
    std::string folder(std::string_view name) const
    {
        const std::string full = path_ + "\\" + std::string(name);
        CreateDirectoryW(wide(full).c_str(), nullptr);
        return full;
    }

private:
    std::string path_;
};

bool exists(const std::string& path)
{
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::int64_t items_in_bin()
{
    SHQUERYRBINFO info{};
    info.cbSize = sizeof info;
    if (FAILED(SHQueryRecycleBinW(nullptr, &info))) return -1;
    return info.i64NumItems;
}

//! Skips a test that would throw files into the trash of someone's real home.
#define SKIP_UNLESS_THE_BIN_IS_OURS()                                                                       \
    if (under_wine() && !wine_home_is_private())                                                            \
    GTEST_SKIP() << "Wine: the recycle bin is the Unix trash, and the home is not the test run's own"

TEST(Win32RecycleBin, FileMovesIntoTheBinAndTheBinEmpties)
{
    SKIP_UNLESS_THE_BIN_IS_OURS();
    ScratchFolder scratch;
    const std::string file = scratch.file("report.txt", "twelve bytes");
    auto recycled = move_to_recycle_bin(file);
    ASSERT_TRUE(recycled.has_value()) << "error " << recycled.error();
    EXPECT_FALSE(exists(file));
    EXPECT_EQ(recycled->size, 12u);
    EXPECT_GE(items_in_bin(), 1);
    if (under_wine()) {
        EXPECT_TRUE(recycled->info_path.empty()) << "Wine keeps its bin outside the drive";
    } else {
        EXPECT_TRUE(exists(recycled->info_path)) << recycled->info_path;
        EXPECT_TRUE(exists(recycled->content_path)) << recycled->content_path;
    }

    // From a thread in the multithreaded apartment, where the shell's file operation cannot run.
    const std::string second = scratch.file("from-mta.txt", "x");
    std::expected<RecycledItem, Win32Error> from_mta;
    std::thread([&] {
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        from_mta = move_to_recycle_bin(second);
        if (SUCCEEDED(com)) CoUninitialize();
    }).join();
    EXPECT_TRUE(from_mta.has_value()) << "error " << from_mta.error();
    EXPECT_FALSE(exists(second));

    const char letter = scratch.path()[0];
    ASSERT_TRUE(empty_recycle_bin(letter).has_value());
    EXPECT_EQ(items_in_bin(), 0);
    // Emptying an empty bin succeeds; the shell's own call answers E_INVALIDARG for it.
    EXPECT_TRUE(empty_recycle_bin(letter).has_value());
    EXPECT_EQ(shell_empty_recycle_bin(std::string(1, letter) + ":\\", kSherbNoConfirmation), kEInvalidArg);
    EXPECT_TRUE(empty_all_recycle_bins().has_value());
}

TEST(Win32RecycleBin, FolderRecordsTheSizeOfItsFiles)
{
    SKIP_UNLESS_THE_BIN_IS_OURS();
    ScratchFolder scratch;
    const std::string folder = scratch.folder("project");
    scratch.file("project\\a.bin", std::string(1000, 'a'));
    scratch.folder("project\\sub");
    scratch.file("project\\sub\\b.bin", std::string(234, 'b'));
    auto recycled = move_to_recycle_bin(folder);
    ASSERT_TRUE(recycled.has_value()) << "error " << recycled.error();
    EXPECT_FALSE(exists(folder));
    EXPECT_EQ(recycled->size, 1234u);

    auto emptied = empty_recycle_bin(scratch.path()[0]);
    if (!under_wine()) {
        EXPECT_TRUE(emptied.has_value());
        EXPECT_EQ(items_in_bin(), 0);
        return;
    }
    // Wine's shell erases only files from its trash and still answers S_OK: the folder left
    // behind is reported, not passed off as an empty bin. Clear it by its Unix path.
    EXPECT_EQ(error_of(emptied), win32::kDirNotEmpty);
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    std::string trash = std::string("Z:") + data;
    std::replace(trash.begin(), trash.end(), '/', '\\');
    for (const char* part : {"\\Trash\\files\\project", "\\Trash\\info\\project.trashinfo"}) {
        std::wstring from = wide(trash + part);
        from.append(2, L'\0');
        SHFILEOPSTRUCTW op{};
        op.wFunc = FO_DELETE;
        op.pFrom = from.c_str();
        op.fFlags = FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
        EXPECT_EQ(SHFileOperationW(&op), 0) << part;
    }
    EXPECT_EQ(items_in_bin(), 0);
}

TEST(Win32RecycleBin, WithoutABinTheItemStaysRatherThanBeingDeleted)
{
    if (!under_wine()) GTEST_SKIP() << "needs a bin that can be taken away: Wine's trash folder";
    SKIP_UNLESS_THE_BIN_IS_OURS();
    // With no folder its trash can live in, Wine's shell deletes for good what it was asked to
    // recycle. Take the whole data folder away for a moment.
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    std::string folder = std::string("Z:") + data;
    std::replace(folder.begin(), folder.end(), '/', '\\');
    const std::wstring away = wide(folder + ".away");
    ASSERT_TRUE(MoveFileW(wide(folder).c_str(), away.c_str()));
    ScratchFolder scratch;
    const std::string file = scratch.file("keep.txt", "keep");
    const auto moved = move_to_recycle_bin(file);
    const bool kept = exists(file);
    ASSERT_TRUE(MoveFileW(away.c_str(), wide(folder).c_str()));
    EXPECT_FALSE(moved.has_value());
    EXPECT_TRUE(kept);
}

//! True where the shell's IFileOperation only answers E_NOTIMPL (Wine's).
bool file_operation_is_a_stub()
{
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    bool stub = true;
    IFileOperation* operation = nullptr;
    const CLSID file_operation = {0x3ad05575, 0x8857, 0x4850, {0x92, 0x77, 0x11, 0xb8, 0x5b, 0xdb, 0x8e, 0x09}};
    if (SUCCEEDED(CoCreateInstance(file_operation, nullptr, CLSCTX_ALL, __uuidof(IFileOperation),
                                   reinterpret_cast<void**>(&operation)))) {
        stub = operation->SetOperationFlags(FOF_ALLOWUNDO) == E_NOTIMPL;
        operation->Release();
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return stub;
}

TEST(Win32RecycleBin, ADeletionForGoodIsRefusedWhateverTheShellAnswers)
{
    win::RecycleSink recycling;
    EXPECT_EQ(recycling.PreDeleteItem(TSF_DELETE_RECYCLE_IF_POSSIBLE, nullptr), S_OK);
    EXPECT_TRUE(win::recycle_outcome(recycling, S_OK, false).has_value());

    // Without the recycle flag the shell is about to delete for good: the sink stops it, and
    // however the shell then reports the operation, the caller hears that the bin cannot take it.
    win::RecycleSink nuking;
    EXPECT_TRUE(FAILED(nuking.PreDeleteItem(TSF_NORMAL, nullptr)));
    for (const HRESULT answer : {S_OK, COPYENGINE_E_USER_CANCELLED, E_ABORT})
        for (const bool aborted : {false, true})
            EXPECT_EQ(error_of(win::recycle_outcome(nuking, answer, aborted)), win32::kNotSupported)
                << std::hex << answer << " aborted " << aborted;

    // A failure reported for the item wins over an operation that answered S_OK.
    struct Case {
        HRESULT reported;
        Win32Error expected;
    };
    for (const Case& c : {Case{COPYENGINE_E_SHARING_VIOLATION_SRC, win32::kSharingViolation},
                          Case{COPYENGINE_E_ACCESS_DENIED_SRC, win32::kAccessDenied},
                          Case{COPYENGINE_E_RECYCLE_SIZE_TOO_BIG, win32::kNotSupported},
                          Case{COPYENGINE_E_RECYCLE_BIN_NOT_FOUND, win32::kNotSupported},
                          Case{HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), win32::kFileNotFound},
                          Case{E_FAIL, win32::kGenFailure}}) {
        win::RecycleSink failing;
        ASSERT_EQ(failing.PreDeleteItem(TSF_DELETE_RECYCLE_IF_POSSIBLE, nullptr), S_OK);
        failing.PostDeleteItem(TSF_DELETE_RECYCLE_IF_POSSIBLE, nullptr, c.reported, nullptr);
        EXPECT_EQ(error_of(win::recycle_outcome(failing, S_OK, false)), c.expected) << std::hex << c.reported;
    }
    // Stopped by the shell with nothing vetoed or failed: cancelled, not done.
    EXPECT_EQ(error_of(win::recycle_outcome(recycling, S_OK, true)), win32::kCancelled);
}

TEST(Win32RecycleBin, AnItemTheBinCannotTakeIsNeverDeletedForGood)
{
    if (file_operation_is_a_stub())
        GTEST_SKIP() << "Wine: IFileOperation is a stub (E_NOTIMPL), so its shell cannot say it would delete for good";
    SKIP_UNLESS_THE_BIN_IS_OURS();
    // A substituted drive letter keeps no recycle bin: the shell deletes what is "recycled" there.
    ScratchFolder scratch;
    const std::string file = scratch.file("keep.txt", "keep");
    const DWORD drives = GetLogicalDrives();
    char letter = 0;
    for (char candidate = 'Q'; candidate <= 'Y' && !letter; ++candidate)
        if (!(drives & (1u << (candidate - 'A')))) letter = candidate;
    ASSERT_NE(letter, 0) << "no free drive letter";
    const std::wstring device{static_cast<wchar_t>(letter), L':'};
    const std::wstring target = wide(scratch.path());
    ASSERT_TRUE(DefineDosDeviceW(0, device.c_str(), target.c_str()));
    const std::string substituted = std::string(1, letter) + ":\\keep.txt";
    const std::int64_t before = items_in_bin();
    const auto moved = move_to_recycle_bin(substituted);
    const bool kept = exists(file);
    const std::int64_t after = items_in_bin();
    DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, device.c_str(), target.c_str());
    if (moved) {
        EXPECT_GT(after, before) << "reported as recycled, but the bin did not grow";
    } else {
        EXPECT_EQ(moved.error(), win32::kNotSupported);
        EXPECT_TRUE(kept);
    }
}

TEST(Win32RecycleBin, RefusalsLeaveTheItemInPlace)
{
    ScratchFolder scratch;
    EXPECT_EQ(error_of(move_to_recycle_bin("C:\\")), win32::kInvalidParameter);
    EXPECT_EQ(error_of(move_to_recycle_bin("relative\\name.txt")), win32::kPathNotFound);
    EXPECT_EQ(error_of(move_to_recycle_bin(scratch.path() + "\\missing.txt")), win32::kFileNotFound);
    EXPECT_EQ(error_of(move_to_recycle_bin(scratch.path() + "\\missing\\deeper.txt")), win32::kPathNotFound);
    EXPECT_EQ(error_of(move_to_recycle_bin(recycle_bin_folder('C') + "\\$RABCDEF.txt")), win32::kAccessDenied);

    // Open without delete sharing, as a program holding its file does.
    const std::string busy = scratch.file("busy.txt", "x");
    HANDLE held = CreateFileW(wide(busy).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error_of(move_to_recycle_bin(busy)), win32::kSharingViolation);
    CloseHandle(held);
    EXPECT_TRUE(exists(busy));
}

TEST(Win32RecycleBin, FolderNamesTheCurrentUser)
{
    const std::string folder = recycle_bin_folder('d');
    EXPECT_TRUE(folder.starts_with("D:\\$Recycle.Bin\\S-1-5-")) << folder;
    // A drive letter nothing is mounted on.
    const DWORD drives = GetLogicalDrives();
    for (char letter = 'Z'; letter > 'D'; --letter) {
        if (drives & (1u << (letter - 'A'))) continue;
        EXPECT_EQ(shell_empty_recycle_bin(std::string(1, letter) + ":\\", 0), hresult_from_win32(win32::kPathNotFound));
        EXPECT_EQ(error_of(empty_recycle_bin(letter)), win32::kPathNotFound);
        break;
    }
}

TEST(Win32Shell, ChangeNotificationsAreSentAndCounted)
{
    const auto before = shell_change_notification_count();
    notify_shell_change(kShcneAssocChanged, kShcnfIdList);
    EXPECT_EQ(shell_change_notification_count(), before + 1);
}

TEST(Win32Shell, IndirectStringsComeFromTheShell)
{
    // Text that is not a reference comes back as it is; a resource that is not there fails.
    EXPECT_EQ(load_indirect_string("Plain text \xc3\xa5").value_or(""), "Plain text \xc3\xa5");
    EXPECT_FALSE(load_indirect_string("@tolvaskern-no-such.dll,-1").has_value());
}

TEST(Win32Shell, RequestsToShowThingsGoToTheProfilesLogInTests)
{
    ScratchFolder scratch;
    const std::string log = scratch.path() + "\\opened.jsonl";
    const auto previous = machine();
    MachineProfile profile = *previous;
    profile.document["open_log"] = log;
    profile.document["relaunch_result"] = 5;
    install_machine(profile);
    const bool opened = open_folder("C:\\Users").has_value() && select_in_folder("C:\\Users\\a.txt").has_value() &&
                        open_with_default("https://example.com/?a=1&b=2").has_value();
    const int relaunch = relaunch_elevated("C:\\app\\tolvaskern.exe", "C:\\app");
    install_machine(*previous);
    EXPECT_TRUE(opened);
    EXPECT_EQ(relaunch, 5);

    HANDLE file = CreateFileW(wide(log).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::string text(4096, '\0');
    DWORD n = 0;
    ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    CloseHandle(file);
    text.resize(n);
    EXPECT_EQ(text,
              "{\"action\":\"open_folder\",\"target\":\"C:\\\\Users\"}\n"
              "{\"action\":\"select\",\"target\":\"C:\\\\Users\\\\a.txt\"}\n"
              "{\"action\":\"open\",\"target\":\"https://example.com/?a=1&b=2\"}\n");
}

// The handler of a link or a file is what the user's programs registered; an elevated process
// never starts it itself but hands the target to Explorer, which passes it to the user's shell.
TEST(Win32Shell, AnElevatedProcessHandsWhatItOpensToTheUsersShell)
{
    ScratchFolder scratch;
    test_support::install_tool(std::string(TOLVASKERN_BUILD_DIR) + "/test_tools/fake_tool", scratch.path() + "\\explorer.exe");
    // No program is registered for this kind of file: only a hand-over opens it.
    const std::string report = scratch.file("cleanup report.tolvaskern-none", "x");
    const auto previous = machine();
    MachineProfile profile = *previous;
    profile.elevated = true;
    profile.tools = scratch.path();
    install_machine(profile);
    const std::string link = R"(https://x/,C:\Users\me\Downloads\a.exe)";
    // A quote would end Explorer's group early: such a link is refused, nothing is started.
    const auto quoted = open_with_default(R"(https://x/",C:\Users\me\Downloads\a.exe)");
    const auto settings = open_with_default("ms-settings:storagesense");
    const auto file = open_with_default(report);
    const auto opened_link = open_with_default(link);
    install_machine(*previous);
    EXPECT_EQ(error_of(quoted), win32::kBadArguments);
    EXPECT_EQ(error_of(settings), 0u);
    EXPECT_EQ(error_of(file), 0u);
    EXPECT_EQ(error_of(opened_link), 0u);
    // Each is started on its own: the lines may come in either order.
    auto lines = test_support::wait_for_lines(scratch.path() + "\\explorer.exe.log", 3);
    std::vector<json> calls;
    for (const auto& line : lines) calls.push_back(json::parse(line));
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(json(calls), json::parse("[" + json(std::vector<std::string>{report}).dump() + "," +
                                       json(std::vector<std::string>{link}).dump() +
                                       R"(, ["ms-settings:storagesense"]])"));
    // What Explorer reads: each target whole in quotes, so the comma is the link's own.
    auto command_lines = test_support::wait_for_lines(scratch.path() + "\\explorer.exe.command-lines", 3);
    std::sort(command_lines.begin(), command_lines.end());
    EXPECT_EQ(command_lines, (std::vector<std::string>{"\"" + report + "\"", "\"" + link + "\"",
                                                       "\"ms-settings:storagesense\""}));
}

// ---- What Explorer itself reads ----

// In uuid.lib; MinGW's headers do not declare them.
extern "C" const CLSID CLSID_ShellWindows;
extern "C" const GUID SID_STopLevelBrowser;

template <class Interface>
struct ComRelease {
    void operator()(Interface* pointer) const { pointer->Release(); }
};
template <class Interface>
using Com = std::unique_ptr<Interface, ComRelease<Interface>>;

//! A COM call that hands out an interface: the interface, owned, or nothing when it failed.
template <class Interface, class Call>
Com<Interface> obtain(Call call)
{
    Interface* raw = nullptr;
    if (FAILED(call(&raw)) || !raw) return nullptr;
    return Com<Interface>(raw);
}

std::string item_path(IShellItem* item)
{
    PWSTR name = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name))) return {};
    std::string path = text::utf16_to_utf8(std::u16string(name, name + wcslen(name)));
    CoTaskMemFree(name);
    return path;
}

//! The path with every component in its long form, as Explorer names it (the temporary folder
//! may come in 8.3 form).
std::string long_path(const std::string& path)
{
    wchar_t buffer[MAX_PATH * 4];
    const DWORD n = GetLongPathNameW(wide(path).c_str(), buffer, MAX_PATH * 4);
    if (n == 0 || n >= MAX_PATH * 4) return path;
    return text::utf16_to_utf8(std::u16string(buffer, buffer + n));
}

//! A folder window of Explorer: the folder it shows and the items selected in it.
struct ExplorerWindow {
    std::string folder;
    std::vector<std::string> selected;
};

//! Explorer's folder windows whose folder path holds `mark`; closed once read.
std::vector<ExplorerWindow> take_explorer_windows(const std::string& mark)
{
    std::vector<ExplorerWindow> found;
    auto windows = obtain<IShellWindows>([](IShellWindows** out) {
        return CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_ALL, IID_IShellWindows, reinterpret_cast<void**>(out));
    });
    long count = 0;
    if (!windows || FAILED(windows->get_Count(&count))) return found;
    for (long i = 0; i < count; ++i) {
        VARIANT index{};
        index.vt = VT_I4;
        index.lVal = i;
        auto item = obtain<IDispatch>([&](IDispatch** out) { return windows->Item(index, out); });
        auto browser = item ? obtain<IWebBrowser2>([&](IWebBrowser2** out) { return item->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(out)); }) : nullptr;
        auto provider = item ? obtain<IServiceProvider>([&](IServiceProvider** out) { return item->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(out)); }) : nullptr;
        auto shell = provider ? obtain<IShellBrowser>([&](IShellBrowser** out) { return provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, reinterpret_cast<void**>(out)); }) : nullptr;
        auto view = shell ? obtain<IShellView>([&](IShellView** out) { return shell->QueryActiveShellView(out); }) : nullptr;
        auto folder_view = view ? obtain<IFolderView2>([&](IFolderView2** out) { return view->QueryInterface(IID_IFolderView2, reinterpret_cast<void**>(out)); }) : nullptr;
        auto folder = folder_view ? obtain<IShellItem>([&](IShellItem** out) { return folder_view->GetFolder(IID_IShellItem, reinterpret_cast<void**>(out)); }) : nullptr;
        if (!browser || !folder) continue;
        ExplorerWindow window{item_path(folder.get()), {}};
        if (window.folder.find(mark) == std::string::npos) continue;
        if (auto selection = obtain<IShellItemArray>([&](IShellItemArray** out) { return folder_view->GetSelection(FALSE, out); })) {
            DWORD selected = 0;
            selection->GetCount(&selected);
            for (DWORD k = 0; k < selected; ++k)
                if (auto chosen = obtain<IShellItem>([&](IShellItem** out) { return selection->GetItemAt(k, out); }))
                    window.selected.push_back(item_path(chosen.get()));
        }
        browser->Quit();
        found.push_back(std::move(window));
    }
    return found;
}

//! Explorer's windows showing the scratch folder, once one shows `folder` with `selected` (or a
//! minute has passed); all of them are closed.
std::vector<ExplorerWindow> wait_for_explorer_window(const std::string& mark, const std::string& folder,
                                                     const std::string& selected)
{
    std::vector<ExplorerWindow> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        for (auto& window : take_explorer_windows(mark)) seen.push_back(std::move(window));
        for (const auto& window : seen)
            if (window.folder == folder &&
                (selected.empty() || std::find(window.selected.begin(), window.selected.end(), selected) != window.selected.end()))
                return seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return seen;
}

// Windows' Explorer reads a comma outside quotes as the end of an object: a folder "a,b" beside a
// folder "a" and a file "b,c.txt" beside a folder "b" tell whether the quotes held.
TEST(Win32Explorer, AQuotedTargetHoldingACommaIsReadAsOneObject)
{
    SKIP_UNDER_WINE("its explorer.exe is a program of its own, not the reader of Windows' switches and objects");
    if (!desktop_present()) GTEST_SKIP() << "no desktop to show Explorer's windows on";
    ScratchFolder scratch;
    const std::string mark = scratch.path().substr(scratch.path().find_last_of('\\') + 1);
    scratch.folder("a");
    const std::string folder = long_path(scratch.folder("a,b"));
    scratch.folder("b");
    const std::string file = long_path(scratch.file("b,c.txt", "c"));
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    ASSERT_EQ(error_of(launch_explorer(ExplorerView::Open, folder)), 0u);
    auto shown = wait_for_explorer_window(mark, folder, "");
    ASSERT_EQ(error_of(launch_explorer(ExplorerView::Select, file)), 0u);
    auto selected = wait_for_explorer_window(mark, long_path(scratch.path()), file);
    if (SUCCEEDED(com)) CoUninitialize();

    std::vector<std::string> folders;
    for (const auto& window : shown) folders.push_back(window.folder);
    EXPECT_EQ(folders, std::vector<std::string>{folder});
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].selected, std::vector<std::string>{file});
}

TEST(Win32Shell, OpeningAFolderRefusesAFile)
{
    // "explore" of a file could start it: only folders are opened.
    ScratchFolder scratch;
    const std::string file = scratch.file("tool.exe", "MZ");
    EXPECT_EQ(error_of(open_folder(file)), win32::kDirectory);
    EXPECT_EQ(error_of(open_folder(scratch.path() + "\\missing")), win32::kFileNotFound);
}

}  // namespace
}  // namespace tolvaskern::platform
