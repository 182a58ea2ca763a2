// Child processes: starting Windows tools by argument vector, capturing and decoding their output,
// waiting with a deadline, and fire-and-forget launches.
//
// Programs never run through a shell: the argument vector reaches the child unchanged. The Windows
// command line (standard quoting) is built only for logs and display.
//
// Tool lookup, for a name such as "reg.exe", "explorer" or "C:\Windows\System32\pnputil.exe":
//   1. the profile's `tools` folder (so a test's fake wins), by the file name with and without ".exe";
//   2. a `tools` folder beside the running executable (the stand-ins built with the program);
//   3. an absolute Windows path as given, through the drive map; a host path as given;
//   4. a bare name: on Linux PATH, by the file name with and without ".exe"; on Windows only the
//      system's own folders (System32, its PowerShell folder, the Windows folder), never PATH or
//      the current folder.
// Steps 1 and 2 are test seams (platform/test_hooks.h): a Windows build as packaged skips them.
// A program that is not found fails to start with 2 (ERROR_FILE_NOT_FOUND). Windows refuses a
// batch file with 193 (ERROR_BAD_EXE_FORMAT): cmd.exe would parse its arguments again.
//
// The environment: an unelevated run's children inherit ours. An elevated run's own environment
// came from the user's, which every program the user runs can write, so its children get the
// system's instead (the machine's variables, never HKCU\Environment nor ours): on Windows what
// CreateEnvironmentBlock gives without a user; on the simulated machine the machine's folders
// (SystemRoot, SystemDrive, ProgramFiles, ProgramData, ALLUSERSPROFILE) and the values of the key
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment, beside the host
// variables the simulation itself runs on (TOLVASKERN_MACHINE, PATH, HOME, the locale, the
// desktop session). A system environment that cannot be made fails the start with its error.
// The requested entries come on top in both cases.
#pragma once
#include "support/os_error.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvaskern::platform {

//! How captured bytes become text.
enum class OutputDecoding {
    //! The console rule: UTF-16 by byte-order mark or by the zero-byte test, else valid UTF-8,
    //! else the OEM code page, the ANSI code page, UTF-8 (first that converts), else lossy UTF-8.
    Console,
    //! UTF-16 by byte-order mark or zero-byte test, else lossy UTF-8 (no code pages).
    Utf16OrUtf8,
    //! Lossy UTF-8: every invalid sequence becomes U+FFFD.
    Utf8Lossy,
    //! No decoding: the text fields hold the bytes as captured.
    Raw,
};

//! CREATE_NO_WINDOW and DETACHED_PROCESS: passed to CreateProcessW on Windows, no effect on Linux.
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;
inline constexpr std::uint32_t kDetachedProcess = 0x00000008;

struct ProcessOptions {
    //! Windows creation flags (no-window etc.); recorded in the debug log only. On Windows
    //! run_process and start_process add CREATE_NO_WINDOW whatever is given: their tools are
    //! console programs whose output is collected, never shown.
    std::uint32_t creation_flags = 0;
    //! Give up waiting after this long, kill the child (and its process group, or on Windows its
    //! job object) and report timed_out.
    std::optional<std::chrono::milliseconds> deadline;
    OutputDecoding decoding = OutputDecoding::Console;
    //! Working folder as Windows path text (or a host path starting with "/"); empty = inherited.
    std::string working_directory;
    //! Extra environment entries for the child (NAME, value), over the inherited environment (the
    //! system's in an elevated run, see above).
    std::vector<std::pair<std::string, std::string>> environment;
};

struct ProcessOutput {
    //! The child's exit code; 1 after a kill at the deadline; 128 + signal when a signal ended it.
    std::uint32_t exit_code = 0;
    //! True when the deadline passed and the child was killed.
    bool timed_out = false;
    std::string stdout_text;   //!< decoded by the chosen policy
    std::string stderr_text;
    std::string stdout_bytes;  //!< as captured
    std::string stderr_bytes;
};

//! GetModuleFileNameW(NULL): the running executable, as a Windows path when it lies on a mapped
//! drive, else as its host path (the program itself may live outside the simulated machine).
std::expected<std::string, Win32Error> current_executable_path();

//! Finds the host executable for a program name or path (lookup order above); 2 when missing.
std::expected<std::string, Win32Error> resolve_program(std::string_view program);

//! Starts the program with stdin from /dev/null, drains stdout and stderr concurrently and waits
//! for its exit (or the deadline). Fails only when the child cannot be started.
std::expected<ProcessOutput, Win32Error> run_process(std::string_view program,
                                                     const std::vector<std::string>& arguments,
                                                     const ProcessOptions& options = {});

//! One end of a child's output pipe, owned: reads block until data, end of file or an error.
class PipeReader {
public:
    //! Takes ownership of a file descriptor (Linux) or a pipe HANDLE (Windows); -1 = none.
    explicit PipeReader(std::intptr_t handle = -1) : fd_(handle) {}
    PipeReader(PipeReader&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    PipeReader& operator=(PipeReader&& other) noexcept;
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    ~PipeReader();

    bool is_open() const { return fd_ != -1; }
    //! Reads up to `size` bytes; 0 at end of file.
    std::expected<std::size_t, Win32Error> read(char* buffer, std::size_t size);
    void close();

private:
    std::intptr_t fd_;
};

//! A running child whose caller reads its pipes on threads of its own and decides when to wait.
//! A child dropped before it was waited for is reaped in the background, never left a zombie.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    //! The process id (what tasklist and taskkill name it by).
    std::uint32_t id() const { return static_cast<std::uint32_t>(pid_); }
    //! The output pipes; each can be taken once, later calls give nothing.
    std::optional<PipeReader> take_stdout();
    std::optional<PipeReader> take_stderr();
    //! The exit code when the child has ended, nothing while it runs; never blocks.
    std::expected<std::optional<std::uint32_t>, Win32Error> try_wait();
    //! Waits for the end without a deadline and answers the exit code.
    std::expected<std::uint32_t, Win32Error> wait();
    //! Ends the child and everything it started (its process group; on Windows its job object).
    std::expected<void, Win32Error> kill();

private:
    friend std::expected<ChildProcess, Win32Error> start_process(std::string_view, const std::vector<std::string>&,
                                                                const ProcessOptions&);
    int pid_ = -1;
    //! Windows: the process HANDLE and the job object that holds it and what it starts.
    std::intptr_t process_ = 0;
    std::intptr_t job_ = 0;
    bool reaped_ = false;
    std::uint32_t exit_code_ = 0;
    std::optional<PipeReader> stdout_;
    std::optional<PipeReader> stderr_;
};

//! Starts the program with stdin from /dev/null and both output streams on pipes, and returns at
//! once. Fails only when the child cannot be started.
std::expected<ChildProcess, Win32Error> start_process(std::string_view program,
                                                      const std::vector<std::string>& arguments,
                                                      const ProcessOptions& options = {});

//! Starts the program and returns at once; the child's output goes to /dev/null and a background
//! waiter reaps it, so no zombie is left. Fails only when the child cannot be started.
//! On Windows a program that asks for elevation (740) is handed, by its full path, to the shell,
//! which asks the user as Explorer would.
std::expected<void, Win32Error> launch_detached(std::string_view program,
                                                const std::vector<std::string>& arguments,
                                                const ProcessOptions& options = {});

//! launch_detached for a program that reads its command line by rules of its own (explorer.exe):
//! `command_line` follows the program's quoted path as it is, never quoted again. Linux has no
//! command line: the child gets that text as its one argument (none when it is empty).
std::expected<void, Win32Error> launch_detached_verbatim(std::string_view program, std::string_view command_line,
                                                         const ProcessOptions& options = {});

//! Starts the running executable afresh with the arguments this process was started with, in
//! place of this process (what a restart of the application does). Returns only on failure.
Win32Error restart_current_process();

//! The standard Windows quoting of one argument: an argument that is empty or holds a space or tab
//! is enclosed in double quotes; a double quote is written as \" with the backslashes before it
//! doubled, and backslashes before the closing quote are doubled.
std::string quote_windows_argument(std::string_view argument);
//! The program and the quoted arguments joined by single spaces.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& arguments);

// ---- Output decoding (pure apart from the code-page lookup) ----

//! UTF-16 code units from bytes (little- or big-endian pairs, a final odd byte dropped) to UTF-8,
//! unpaired surrogates replaced by U+FFFD.
enum class ByteOrder { LittleEndian, BigEndian };
std::string decode_utf16(std::string_view bytes, ByteOrder order);
bool is_valid_utf8(std::string_view bytes);
//! UTF-8 with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
//! What a Windows tool said went wrong, for a sentence the user reads: its "ERROR: ..." line when
//! it printed one, else its whole standard error; trimmed either way. Anything else a tool writes
//! there (log records with their source paths) stays out of the sentence.
std::string tool_error_text(std::string_view standard_error);
//! The UTF-16 byte order the bytes are in by their mark (mark stripped from `bytes`) or by the
//! zero-byte test on an even count of at least four bytes; nothing when they are not UTF-16.
std::optional<ByteOrder> detect_utf16(std::string_view& bytes);
//! Converts bytes of a Windows code page (437, 936, 1252, 65001, ...) to UTF-8; an unconvertible
//! byte becomes U+FFFD. Nothing when the code page is unknown or the result is empty.
std::optional<std::string> decode_code_page(std::string_view bytes, std::uint32_t code_page);
//! The console (OEM) and ANSI code pages: the profile's "oem_code_page" / "ansi_code_page",
//! else derived from the locale (LC_ALL, LC_CTYPE, LANG). Windows: GetOEMCP() and GetACP().
std::uint32_t oem_code_page();
std::uint32_t ansi_code_page();
//! Code pages for a locale name such as "zh_CN.UTF-8" (OEM, ANSI).
std::pair<std::uint32_t, std::uint32_t> code_pages_for_locale(std::string_view locale);
//! Decodes captured bytes by a policy.
std::string decode_output(std::string_view bytes, OutputDecoding decoding);

}  // namespace tolvaskern::platform
