/*
 * Judges a path by its text alone, without touching the disk. Both public functions split the text
 * into a PathParts and run through a fixed list of rules, and the first rule that matches gives
 * the answer. The order of the rules is therefore part of the result: moving one changes the label
 * or level of each path that fits several.
 */
#include "scanner/large_files/big_files_engine/file_labels.h"

#include "support/text.h"

#include <initializer_list>

namespace tolvaskern::scanner {

namespace {

//! The lower-cased path, its last component and that component's extension.
struct PathParts {
    std::string path;
    std::string name;
    std::string extension;

    // "C:\Temp\Old.LOG" gives the name "old.log" and the extension "log". The path keeps its
    // trailing separators; they are cut off only to find the name.
    explicit PathParts(std::string_view text) : path(text::to_lower(text))
    {
        std::string_view trimmed = path;
        while (!trimmed.empty() && (trimmed.back() == '\\' || trimmed.back() == '/')) trimmed.remove_suffix(1);
        const auto separator = trimmed.find_last_of("\\/");
        name = trimmed.substr(separator == std::string_view::npos ? 0 : separator + 1);
        const auto dot = name.rfind('.');
        // A name without a dot is its own extension, so a file called just "log" matches the
        // extension "log". "a.tar.gz" has the extension "gz".
        extension = dot == std::string::npos ? name : name.substr(dot + 1);
    }

    bool extension_in(std::initializer_list<std::string_view> list) const
    {
        for (auto e : list)
            if (extension == e) return true;
        return false;
    }
    bool name_in(std::initializer_list<std::string_view> list) const
    {
        for (auto n : list)
            if (name == n) return true;
        return false;
    }
    // Most patterns carry a separator on both sides and so match a whole folder name: "\temp\" is
    // found in "c:\temp\a" but not in "c:\template\a".
    bool contains(std::initializer_list<std::string_view> folders) const
    {
        for (auto f : folders)
            if (path.find(f) != std::string::npos) return true;
        return false;
    }
};

}  // namespace

std::string file_source_label(std::string_view text)
{
    const PathParts p(text);
    // The kind of file wins over its folder, and the folder over the media kinds.
    if (p.extension_in({"vmdk", "vhdx", "vdi", "vhd"})) return "虚拟机磁盘";
    // Ahead of the folder rules, so "D:\Downloads\app.dmp" is labelled a memory dump and not a
    // download.
    if (p.extension_in({"dmp"}) || p.name == "memory.dmp") return "内存转储";
    if (p.extension_in({"iso", "img"})) return "光盘镜像";
    if (p.extension_in({"db", "sqlite", "mdf", "ldf", "accdb", "mdb"})) return "数据库文件";
    if (p.extension_in({"zip", "rar", "7z", "tar", "gz", "bz2", "xz", "zst", "cab"})) return "压缩包";
    if (p.extension_in({"log"})) return "日志文件";
    if (p.contains({"\\windows\\temp\\", "\\appdata\\local\\temp\\"})) return "系统临时文件";
    if (p.contains({"\\windows\\softwaredistribution\\"})) return "Windows 更新缓存";
    if (p.contains({"\\steam\\"})) return "Steam 游戏文件";
    if (p.contains({"\\wechat files\\"})) return "微信文件";
    if (p.contains({"\\chrome\\", "\\google\\chrome\\"})) return "Chrome 浏览器";
    if (p.contains({"\\edge\\", "\\microsoft\\edge\\"})) return "Edge 浏览器";
    if (p.contains({"\\firefox\\"})) return "Firefox 浏览器";
    if (p.contains({"\\downloads\\"})) return "下载文件";
    if (p.contains({"\\desktop\\"})) return "桌面文件";
    if (p.contains({"\\recycle"}) || p.name.starts_with("$r")) return "回收站";
    if (p.extension_in({"mp4", "mkv", "avi", "mov", "wmv"})) return "视频文件";
    if (p.extension_in({"mp3", "wav", "flac", "aac"})) return "音频文件";
    if (p.extension_in({"jpg", "jpeg", "png", "gif", "bmp"})) return "图片文件";
    return "未知来源";
}

// Rules for what Windows needs come first, so a later and milder rule cannot lower them:
// "C:\Windows\System32\a.log" is 5, although logs alone are 1.
std::uint8_t file_risk_level(std::string_view text)
{
    const PathParts p(text);
    if (p.contains({"\\windows\\system32\\", "\\windows\\syswow64\\", "\\windows\\winsxs\\"})) return 5;
    if (p.name_in({"bootmgr", "pagefile.sys", "hiberfil.sys", "swapfile.sys", "ntoskrnl.exe"})) return 5;
    if (p.extension == "sys" && p.contains({"\\system32\\", "\\syswow64\\", "\\drivers\\"})) return 5;
    // Before the Windows-folder rule: the update download cache is safe to drop.
    if (p.contains({"\\windows\\softwaredistribution\\download\\"})) return 1;
    if (p.contains({"\\program files\\", "\\program files (x86)\\"}) && p.extension_in({"exe", "dll", "ocx", "msi"}))
        return 4;
    // Temporary folders under Windows go on to the rules below: "C:\Windows\Temp\a.log" ends at 1,
    // but "C:\Windows\Temp\a.pdf" stops at the document rule with 3.
    if (p.contains({"\\windows\\"}) && !p.contains({"\\temp\\"})) return 4;
    if (p.extension_in({"db", "mdf", "ldf", "mdb", "vdi", "vhd", "doc", "xls", "ppt", "pdf", "vmdk", "vhdx", "docx",
                        "xlsx", "pptx", "accdb", "sqlite"}))
        return 3;
    // Media come after documents and before the folder rules, so a film in a cache folder is 2 and
    // not 1.
    if (p.extension_in({"mp4", "mkv", "avi", "mov", "wmv", "flv", "m4v", "mp3", "wav", "webm", "flac"})) return 2;
    if (p.contains({"\\downloads\\", "\\desktop\\"})) return 2;
    if (p.contains({"\\temp\\", "\\tmp\\", "\\cache\\"})) return 1;
    if (p.extension_in({"log", "tmp", "bak", "old", "dmp"})) return 1;
    // An unrecognised file gets the middle level, so it is not presented as harmless.
    return 3;
}

}  // namespace tolvaskern::scanner
