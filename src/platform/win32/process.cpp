// Child processes on Windows: CreateProcessW with a quoted command line and no shell, pipes
// drained on threads of their own, and a job object per child so that a deadline or a kill ends
// everything the child started.
#include "platform/process.h"
#include "platform/win32/win_text.h"

#include "platform/env.h"
#include "platform/machine.h"
#include "platform/program_names.h"
#include "platform/security.h"
#include "platform/system_info.h"
#include "platform/test_hooks.h"
#include "support/log.h"
#include "support/text.h"
#include "support/try.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cwchar>
#include <memory>

namespace tolvaskern::platform {

namespace {

constexpr const char* kTarget = "tolvaskern_lib::platform::process";
using program_names::ends_with_ignoring_case;
using program_names::name_candidates;
using program_names::is_windows_absolute;
using program_names::file_name_of;

Win32Error last_error()
{
    const DWORD code = GetLastError();
    return code == 0 ? win32::kGenFailure : static_cast<Win32Error>(code);
}

using win::narrow;
using win::wide;

//! An owned kernel handle.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ~Handle() { reset(); }
    HANDLE get() const { return handle_; }
    HANDLE release() { return std::exchange(handle_, nullptr); }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset()
    {
        if (handle_) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

bool is_file(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

//! A candidate name in a folder; the file system matches names without regard to case.
std::optional<std::string> find_in_folder(std::string folder, const std::vector<std::string>& names)
{
    if (folder.empty()) return std::nullopt;
    std::replace(folder.begin(), folder.end(), '/', '\\');
    if (!folder.ends_with('\\')) folder += '\\';
    for (const auto& name : names)
        if (auto path = folder + name; is_file(path)) return path;
    return std::nullopt;
}

std::string parent_folder(const std::string& path)
{
    const auto cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::string system_folder(UINT (*query)(LPWSTR, UINT))
{
    wchar_t buffer[MAX_PATH + 1];
    const UINT n = query(buffer, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return {};
    return narrow(std::wstring_view(buffer, n));
}

UINT windows_folder(LPWSTR buffer, UINT size) { return GetWindowsDirectoryW(buffer, size); }
UINT system32_folder(LPWSTR buffer, UINT size) { return GetSystemDirectoryW(buffer, size); }

//! The entries of an environment block ("NAME=value" each, then an empty one).
std::vector<std::wstring> block_entries(const wchar_t* block)
{
    std::vector<std::wstring> entries;
    for (const wchar_t* p = block; p && *p; p += wcslen(p) + 1) entries.emplace_back(p);
    return entries;
}

//! The system's environment (the machine's variables, nothing of the user's). A build with the
//! test seams also hands on the variables that name the machine profile and the stand-ins' log
//! filter, so a stand-in reads the machine we do.
std::expected<std::vector<std::wstring>, Win32Error> system_environment()
{
    auto variables = machine_environment();
    if (!variables) return std::unexpected(variables.error());
    std::vector<std::wstring> entries;
    for (const auto& [name, value] : *variables) entries.push_back(wide(name + "=" + value));
    if constexpr (kTestHooks) {
        for (const wchar_t* name : {L"TOLVASKERN_MACHINE", L"TOLVASKERN_TOOL_LOG"}) {
            const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
            if (size == 0) continue;
            std::wstring value(size, L'\0');
            value.resize(GetEnvironmentVariableW(name, value.data(), size));
            entries.push_back(std::wstring(name) + L"=" + value);
        }
    }
    return entries;
}

//! The environment for CreateProcessW, sorted by name as the block must be, with the requested
//! entries replacing or added to (names compared without case, as Windows does) ours, or in an
//! elevated run the system's: ours came from the user's environment, which any program the user
//! runs can change, and would decide what a tool started with administrator rights loads
//! (COR_ENABLE_PROFILING, COMPlus_*, PSExecutionPolicyPreference, ...).
std::expected<std::wstring, Win32Error> environment_block(const ProcessOptions& options, bool elevated)
{
    auto name_of = [](std::wstring_view entry) {
        // "=C:=C:\dir" entries carry the per-drive folders: their name starts after the first '='.
        return entry.substr(0, entry.find(L'=', 1));
    };
    auto same_name = [](std::wstring_view a, std::wstring_view b) {
        return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                    TRUE) == CSTR_EQUAL;
    };
    std::vector<std::wstring> extra;
    for (const auto& [name, value] : options.environment) extra.push_back(wide(name + "=" + value));
    std::vector<std::wstring> base;
    if (elevated) {
        auto system = system_environment();
        if (!system) {
            LOG_WARN(kTarget, "no system environment (error {}): no tool is started elevated", system.error());
            return std::unexpected(system.error());
        }
        base = std::move(*system);
    } else if (LPWCH inherited = GetEnvironmentStringsW()) {
        base = block_entries(inherited);
        FreeEnvironmentStringsW(inherited);
    }
    std::vector<std::wstring> entries;
    for (auto& entry : base) {
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::wstring& e) {
            return same_name(name_of(e), name_of(entry));
        });
        if (!replaced) entries.push_back(std::move(entry));
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    std::stable_sort(entries.begin(), entries.end(), [&](const std::wstring& a, const std::wstring& b) {
        const auto x = name_of(a), y = name_of(b);
        return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()),
                                    TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const auto& entry : entries) {
        block += entry;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

//! The handles a child inherits, and nothing else: other threads may be starting children of
//! their own, and a pipe end one of them inherited by accident would keep our reads from ending.
class InheritList {
public:
    explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles))
    {
        std::sort(handles_.begin(), handles_.end());
        handles_.erase(std::unique(handles_.begin(), handles_.end()), handles_.end());
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_ = std::make_unique<char[]>(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            storage_.reset();
            return;
        }
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            DeleteProcThreadAttributeList(list);
            storage_.reset();
        }
    }
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;
    ~InheritList()
    {
        if (storage_) DeleteProcThreadAttributeList(get());
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const
    {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    }

private:
    std::vector<HANDLE> handles_;
    std::unique_ptr<char[]> storage_;
};

Handle open_null_device(DWORD access)
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return Handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                              nullptr));
}

//! A pipe whose write end the child inherits and whose read end stays ours alone.
std::expected<std::pair<Handle, Handle>, Win32Error> child_output_pipe()
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return std::unexpected(last_error());
    std::pair<Handle, Handle> pipe{Handle(read_end), Handle(write_end)};
    if (!SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0)) return std::unexpected(last_error());
    return pipe;
}

struct Spawned {
    Handle process;
    DWORD id = 0;
    Handle job;  //!< empty when the child could not be put in one
    Handle out;  //!< read ends; empty when output is discarded
    Handle err;
};

enum class Capture { Pipes, Discard };

//! The arguments as the C runtime reads them back, joined by spaces: what follows the program.
std::string quoted_arguments(const std::vector<std::string>& arguments)
{
    std::string line;
    for (const auto& argument : arguments) line += (line.empty() ? "" : " ") + quote_windows_argument(argument);
    return line;
}

//! Starts the program with `tail` after its quoted path, as it is.
std::expected<Spawned, Win32Error> spawn(std::string_view program, std::string_view tail,
                                         const ProcessOptions& options, Capture capture)
{
    auto path = resolve_program(program);
    if (!path) {
        LOG_DEBUG(kTarget, "program not found: {}", program);
        return std::unexpected(path.error());
    }
    // CreateProcessW runs a batch file through cmd.exe, which parses the arguments again by its
    // own rules: the argument vector would no longer reach anything unchanged.
    if (ends_with_ignoring_case(*path, ".bat") || ends_with_ignoring_case(*path, ".cmd")) {
        LOG_WARN(kTarget, "refusing to run the batch file {}: cmd.exe would reinterpret its arguments", *path);
        return std::unexpected(win32::kBadExeFormat);
    }
    if (tail.find('\0') != std::string_view::npos) return std::unexpected(win32::kInvalidParameter);

    // The program is always quoted: argv[0] is parsed without escapes, and a path holds no quote.
    std::wstring command_line = L"\"" + wide(*path) + L"\"";
    if (!tail.empty()) command_line += L" " + wide(tail);
    const std::wstring application = wide(*path);
    const std::wstring folder = wide(options.working_directory);
    // Empty: the child inherits ours.
    std::wstring environment;
    if (const bool elevated = is_process_elevated(); elevated || !options.environment.empty())
        environment = TRY(environment_block(options, elevated));

    Spawned child;
    Handle input = open_null_device(GENERIC_READ);
    Handle out_write, err_write;
    if (capture == Capture::Pipes) {
        auto out = child_output_pipe();
        if (!out) return std::unexpected(out.error());
        auto err = child_output_pipe();
        if (!err) return std::unexpected(err.error());
        child.out = std::move(out->first);
        out_write = std::move(out->second);
        child.err = std::move(err->first);
        err_write = std::move(err->second);
    } else {
        // Never let a detached child write into our own stdout (the stdio transport uses it).
        out_write = open_null_device(GENERIC_WRITE);
    }
    if (!input || !out_write) return std::unexpected(last_error());
    const HANDLE error_target = err_write ? err_write.get() : out_write.get();
    InheritList inherit({input.get(), out_write.get(), error_target});

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = out_write.get();
    startup.StartupInfo.hStdError = error_target;
    startup.lpAttributeList = inherit.get();

    // A captured child starts suspended so it is in its job before it can start anything.
    if (capture == Capture::Pipes) {
        child.job = Handle(CreateJobObjectW(nullptr, nullptr));
        if (!child.job) LOG_DEBUG(kTarget, "no job object for {}: error {}", program, GetLastError());
    }
    DWORD flags = options.creation_flags | CREATE_UNICODE_ENVIRONMENT | (child.job ? CREATE_SUSPENDED : 0);
    // A tool whose output is collected is a console tool nobody should see: started from the GUI
    // program it would open a console window of its own for as long as it runs.
    if (capture == Capture::Pipes) flags |= CREATE_NO_WINDOW;
    if (inherit.get()) flags |= EXTENDED_STARTUPINFO_PRESENT;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                        environment.empty() ? nullptr : const_cast<wchar_t*>(environment.c_str()),
                        folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info)) {
        const Win32Error error = last_error();
        LOG_DEBUG(kTarget, "start of {} failed: error {}", *path, error);
        return std::unexpected(error);
    }
    child.process = Handle(info.hProcess);
    child.id = info.dwProcessId;
    Handle thread(info.hThread);
    if (child.job && !AssignProcessToJobObject(child.job.get(), info.hProcess)) {
        LOG_DEBUG(kTarget, "pid {} is not in a job (error {}): a kill ends it alone", info.dwProcessId,
                  GetLastError());
        child.job.reset();
    }
    if (flags & CREATE_SUSPENDED) ResumeThread(thread.get());
    LOG_DEBUG(kTarget, "started pid {} (flags {:#x}): {} {}", info.dwProcessId, flags, quote_windows_argument(program),
              tail);
    return child;
}

//! Ends a child and, through its job, everything it started.
void kill_tree(HANDLE job, HANDLE process)
{
    if (job) TerminateJobObject(job, 1);
    TerminateProcess(process, 1);
}

std::uint32_t exit_code_of(HANDLE process)
{
    DWORD code = 1;
    if (!GetExitCodeProcess(process, &code)) return 1;
    return code;
}

//! One output pipe drained into a string on a thread of its own.
struct Drain {
    HANDLE pipe = nullptr;
    std::string* sink = nullptr;
    std::atomic<bool> stop{false};

    static DWORD WINAPI run(LPVOID self)
    {
        auto* drain = static_cast<Drain*>(self);
        char buffer[65536];
        while (!drain->stop.load()) {
            DWORD n = 0;
            // A failure is the end: ERROR_BROKEN_PIPE once every writer has gone, or a cancel.
            if (!ReadFile(drain->pipe, buffer, sizeof buffer, &n, nullptr)) break;
            drain->sink->append(buffer, n);
        }
        return 0;
    }
};

}  // namespace

std::expected<std::string, Win32Error> current_executable_path()
{
    auto path = current_exe_path();
    if (path && path->starts_with("\\\\?\\") && !path->starts_with("\\\\?\\UNC\\")) path->erase(0, 4);
    return path;
}

std::expected<std::string, Win32Error> resolve_program(std::string_view program)
{
    if (program.empty()) return std::unexpected(win32::kFileNotFound);
    const auto names = name_candidates(file_name_of(program));
    if constexpr (kTestHooks) {
        // A test's fake tool first, then the stand-ins built beside the test executables.
        if (auto found = find_in_folder(machine()->tools, names)) return *found;
        if (auto exe = current_exe_path())
            if (auto found = find_in_folder(parent_folder(*exe) + "\\tools", names)) return *found;
    }
    if (is_windows_absolute(program)) {
        std::string path(program);
        std::replace(path.begin(), path.end(), '/', '\\');
        if (is_file(path)) return path;
        return std::unexpected(win32::kFileNotFound);
    }
    if (program.find_first_of("\\/") != std::string_view::npos) return std::unexpected(win32::kFileNotFound);
    // A bare name comes from the system's own folders only, which only administrators can write:
    // System32 (and PowerShell's folder in it), then the Windows folder, as full paths. Neither
    // the current folder nor PATH is searched: PATH holds folders the user can write to, and a
    // file put there would run with the rights of a program that may run as administrator.
    const std::string system32 = system_folder(system32_folder);
    const std::vector<std::string> folders{system32, system32.empty() ? system32 : system32 + "\\WindowsPowerShell\\v1.0",
                                           system_folder(windows_folder)};
    for (const auto& folder : folders)
        if (auto found = find_in_folder(folder, names)) return *found;
    return std::unexpected(win32::kFileNotFound);
}

std::expected<ProcessOutput, Win32Error> run_process(std::string_view program,
                                                     const std::vector<std::string>& arguments,
                                                     const ProcessOptions& options)
{
    auto child = spawn(program, quoted_arguments(arguments), options, Capture::Pipes);
    if (!child) return std::unexpected(child.error());

    ProcessOutput output;
    // Both pipes drain at once, so a child that fills stderr while we wait on stdout never blocks.
    Drain drains[2];
    drains[0].pipe = child->out.get();
    drains[0].sink = &output.stdout_bytes;
    drains[1].pipe = child->err.get();
    drains[1].sink = &output.stderr_bytes;
    Handle threads[2];
    for (int k = 0; k < 2; ++k) {
        threads[k] = Handle(CreateThread(nullptr, 0, &Drain::run, &drains[k], 0, nullptr));
        if (!threads[k]) {
            const Win32Error error = last_error();
            kill_tree(child->job.get(), child->process.get());
            // The pipes break once the child is gone, which ends a drain already started.
            if (k == 1) WaitForSingleObject(threads[0].get(), INFINITE);
            return std::unexpected(error);
        }
    }

    // The child, and whatever holds its pipes open, must finish by the deadline.
    DWORD timeout = INFINITE;
    if (options.deadline)
        timeout = static_cast<DWORD>(std::clamp<std::int64_t>(options.deadline->count(), 0, INFINITE - 1));
    const HANDLE waits[3] = {child->process.get(), threads[0].get(), threads[1].get()};
    const DWORD waited = WaitForMultipleObjects(3, waits, TRUE, timeout);
    if (waited == WAIT_TIMEOUT) {
        output.timed_out = true;
        kill_tree(child->job.get(), child->process.get());
        LOG_DEBUG(kTarget, "pid {} killed at its deadline", child->id);
    }
    // A pipe held by a process outside the job never breaks: cancel the reads until both drains end.
    const HANDLE drain_threads[2] = {threads[0].get(), threads[1].get()};
    DWORD grace = output.timed_out ? 2000 : INFINITE;
    while (WaitForMultipleObjects(2, drain_threads, TRUE, grace) == WAIT_TIMEOUT) {
        for (int k = 0; k < 2; ++k) {
            drains[k].stop = true;
            CancelSynchronousIo(threads[k].get());
        }
        grace = 100;
    }
    // Never leave while a drain still writes into `output`, whatever the wait above answered.
    for (const auto& thread : threads) WaitForSingleObject(thread.get(), INFINITE);
    WaitForSingleObject(child->process.get(), output.timed_out ? 5000 : INFINITE);
    output.exit_code = output.timed_out ? 1u : exit_code_of(child->process.get());
    program_names::finish_output(output, options.decoding, child->id);
    return output;
}

void PipeReader::close()
{
    if (fd_ != -1) CloseHandle(reinterpret_cast<HANDLE>(fd_));
    fd_ = -1;
}

std::expected<std::size_t, Win32Error> PipeReader::read(char* buffer, std::size_t size)
{
    if (fd_ == -1) return std::unexpected(win32::kInvalidHandle);
    if (size == 0) return 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(fd_), buffer, chunk, &n, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
            return std::unexpected(static_cast<Win32Error>(error));
        }
        // A zero-length write reaches a pipe's reader as a zero-length read: not the end.
        if (n > 0) return static_cast<std::size_t>(n);
    }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), process_(std::exchange(other.process_, 0)),
      job_(std::exchange(other.job_, 0)), reaped_(other.reaped_), exit_code_(other.exit_code_),
      stdout_(std::move(other.stdout_)), stderr_(std::move(other.stderr_))
{
}

ChildProcess::~ChildProcess()
{
    // Windows keeps no zombies: dropping the handles lets the child run on, as a dropped one does.
    if (process_) CloseHandle(reinterpret_cast<HANDLE>(process_));
    if (job_) CloseHandle(reinterpret_cast<HANDLE>(job_));
}

std::expected<std::optional<std::uint32_t>, Win32Error> ChildProcess::try_wait()
{
    if (reaped_) return exit_code_;
    if (!process_) return std::unexpected(win32::kInvalidHandle);
    const DWORD waited = WaitForSingleObject(reinterpret_cast<HANDLE>(process_), 0);
    if (waited == WAIT_TIMEOUT) return std::nullopt;
    if (waited != WAIT_OBJECT_0) return std::unexpected(last_error());
    reaped_ = true;
    exit_code_ = exit_code_of(reinterpret_cast<HANDLE>(process_));
    return exit_code_;
}

std::expected<std::uint32_t, Win32Error> ChildProcess::wait()
{
    if (reaped_) return exit_code_;
    if (!process_) return std::unexpected(win32::kInvalidHandle);
    if (WaitForSingleObject(reinterpret_cast<HANDLE>(process_), INFINITE) != WAIT_OBJECT_0)
        return std::unexpected(last_error());
    reaped_ = true;
    exit_code_ = exit_code_of(reinterpret_cast<HANDLE>(process_));
    return exit_code_;
}

std::expected<void, Win32Error> ChildProcess::kill()
{
    if (reaped_) return std::unexpected(win32::kAccessDenied);  // as TerminateProcess on an ended process
    if (!process_) return std::unexpected(win32::kInvalidHandle);
    const auto process = reinterpret_cast<HANDLE>(process_);
    if (job_) TerminateJobObject(reinterpret_cast<HANDLE>(job_), 1);
    if (!TerminateProcess(process, 1)) {
        const Win32Error error = last_error();
        // Already ended (by the job, or on its own) but not yet waited for: nothing left to end.
        if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return std::unexpected(error);
    }
    return {};
}

std::expected<ChildProcess, Win32Error> start_process(std::string_view program,
                                                      const std::vector<std::string>& arguments,
                                                      const ProcessOptions& options)
{
    auto spawned = spawn(program, quoted_arguments(arguments), options, Capture::Pipes);
    if (!spawned) return std::unexpected(spawned.error());
    ChildProcess child;
    child.pid_ = static_cast<int>(spawned->id);
    child.process_ = reinterpret_cast<std::intptr_t>(spawned->process.release());
    child.job_ = reinterpret_cast<std::intptr_t>(spawned->job.release());
    child.stdout_.emplace(reinterpret_cast<std::intptr_t>(spawned->out.release()));
    child.stderr_.emplace(reinterpret_cast<std::intptr_t>(spawned->err.release()));
    return child;
}

namespace {

std::expected<void, Win32Error> launch_with_tail(std::string_view program, std::string_view tail,
                                                 const ProcessOptions& options)
{
    auto child = spawn(program, tail, options, Capture::Discard);
    if (child) return {};  // closing the handles leaves nothing behind on Windows
    constexpr Win32Error kElevationRequired = 740;  // ERROR_ELEVATION_REQUIRED, which MinGW's headers lack
    if (child.error() != kElevationRequired) return std::unexpected(child.error());
    // A program whose manifest asks for more rights than this process has (the task manager
    // asks for the highest the user has) is started by the shell, which asks the user first, as
    // a start from Explorer would. It gets the full path found above: the shell searches nothing.
    auto path = resolve_program(program);
    if (!path) return std::unexpected(path.error());
    const std::wstring parameters = wide(tail);
    const std::wstring file = wide(*path);
    const std::wstring folder = wide(options.working_directory);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpFile = file.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    const bool started = ShellExecuteExW(&info);
    const Win32Error error = started ? 0 : last_error();
    if (SUCCEEDED(com)) CoUninitialize();
    LOG_DEBUG(kTarget, "{} needs elevation; the shell {} it", *path, started ? "started" : "could not start");
    if (!started) return std::unexpected(error);
    return {};
}

}  // namespace

std::expected<void, Win32Error> launch_detached(std::string_view program,
                                                const std::vector<std::string>& arguments,
                                                const ProcessOptions& options)
{
    return launch_with_tail(program, quoted_arguments(arguments), options);
}

std::expected<void, Win32Error> launch_detached_verbatim(std::string_view program, std::string_view command_line,
                                                         const ProcessOptions& options)
{
    return launch_with_tail(program, command_line, options);
}

Win32Error restart_current_process()
{
    auto exe = current_exe_path();
    if (!exe) return exe.error();
    // The command line as this process received it, so the new instance parses the same vector.
    std::wstring command_line = GetCommandLineW();
    // The standard handles go to the new instance (the stdio transport may run on them).
    std::vector<HANDLE> handles;
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = GetStdHandle(which);
        if (handle && handle != INVALID_HANDLE_VALUE && SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
            handles.push_back(handle);
    }
    InheritList inherit(handles);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.StartupInfo.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.StartupInfo.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.lpAttributeList = inherit.get();
    const bool inherits = !handles.empty() && inherit.get();
    PROCESS_INFORMATION info{};
    LOG_INFO(kTarget, "restarting {}", narrow(command_line));
    if (!CreateProcessW(wide(*exe).c_str(), command_line.data(), nullptr, nullptr, inherits ? TRUE : FALSE,
                        CREATE_UNICODE_ENVIRONMENT | (inherits ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr, nullptr,
                        &startup.StartupInfo, &info))
        return last_error();
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    std::fflush(nullptr);
    ExitProcess(0);
}

}  // namespace tolvaskern::platform
