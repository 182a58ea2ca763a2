// A folder for a tool the program starts that writes files by path (reg.exe export, pnputil's
// export): made fresh in TEMP for one run, writable by nothing less trusted than the program, the
// way to it held while the tool is handed its path (the final one, no link left on it), what the
// tool wrote read back through the folder's handle (never through a link or a file with a second
// name), and removed afterwards through the deletion engine's own-entry road. Where a held folder
// can still be renamed (Linux), a TEMP that another account could redirect is refused; so is, on
// both, a TEMP whose final path Win32 would read as another (a name ending in a dot).
#pragma once
#include "platform/open_folder.h"
#include "support/os_error.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tolvaskern::cleaner {

class ToolFolder {
public:
    //! Makes "tolvaskern_tool_<pid>_<random>" new in the temporary folder, as
    //! OpenFolder::create_private_child_folder() makes it, and holds it and the folders on the
    //! way to it (OpenFolder::hold_for_tool()) so that its path text keeps leading there; 448 when
    //! another account could redirect that way, or when Win32 would read that text as another
    //! path (platform::win32_reads_as_written()), and nothing is left in TEMP. A name already taken
    //! (by anything, a link included) is never used; a few are tried, then that name's 183 is the
    //! answer.
    static std::expected<ToolFolder, Win32Error> make();

    ToolFolder(ToolFolder&& other) noexcept;
    ToolFolder& operator=(ToolFolder&&) noexcept = delete;
    ToolFolder(const ToolFolder&) = delete;
    ToolFolder& operator=(const ToolFolder&) = delete;
    //! Removes the folder when discard() was not called; a failure is only logged.
    ~ToolFolder();

    //! The folder's path, to hand to a tool: TEMP's final path joined with its name.
    const std::string& path() const { return path_; }
    //! The path of `name` in it, to hand to a tool.
    std::string path_of(std::string_view name) const;
    //! The folder itself, for what the tool wrote in it.
    const platform::OpenFolder& folder() const { return *folder_; }

    //! The whole file `name` the tool wrote, read through the folder's handle: 681 when it is a
    //! link, 5 when it is a folder or has a second name (OpenFolder::read_child()).
    std::expected<std::string, Win32Error> read(std::string_view name) const;

    //! Removes the folder with what the tool left in it, links removed and never followed.
    std::expected<void, Win32Error> discard();

private:
    ToolFolder(platform::OpenFolder parent, std::string name, platform::OpenFolder folder, platform::HeldPath held);

    platform::OpenFolder parent_;
    std::string name_;
    std::string path_;
    std::optional<platform::OpenFolder> folder_;
    std::optional<platform::HeldPath> held_;
    bool removed_ = false;
};

}  // namespace tolvaskern::cleaner
