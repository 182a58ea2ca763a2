#include "cleaner/user_folders.h"

#include "platform/fs.h"

namespace tolvaskern::cleaner {

std::expected<std::string, TemporaryRefusal> judge_user_folder(const ProtectedTable& table, std::string_view text)
{
    auto canonical = canonical_path(text);
    if (!canonical) return std::unexpected(TemporaryRefusal::NotAPlace);
    if (auto refusal = table.temporary_refusal(*canonical)) return std::unexpected(*refusal);
    // A link or junction on the way (or at the folder itself) leads the walk elsewhere: that
    // place is judged too.
    if (auto leads_to = platform::final_path(*canonical)) {
        auto target = canonical_path(*leads_to);
        if (!target) return std::unexpected(TemporaryRefusal::NotAPlace);
        if (auto refusal = table.temporary_refusal(*target)) return std::unexpected(*refusal);
    }
    return std::move(*canonical);
}

std::string_view temporary_refusal_code(TemporaryRefusal refusal)
{
    switch (refusal) {
    case TemporaryRefusal::NotAPlace: return "not_a_place";
    case TemporaryRefusal::DriveRoot: return "drive_root";
    case TemporaryRefusal::ProfileOrAbove: return "profile_root";
    case TemporaryRefusal::UserDataFolder: return "user_folder";
    case TemporaryRefusal::OwnFolder: return "own_folder";
    case TemporaryRefusal::ProtectedPlace: return "protected_place";
    case TemporaryRefusal::OtherAccount: return "other_account";
    case TemporaryRefusal::OutsideOwnProfile: return "outside_profile";
    }
    return "not_a_place";
}

std::string_view temporary_refusal_text(TemporaryRefusal refusal)
{
    switch (refusal) {
    case TemporaryRefusal::NotAPlace: return "不是磁盘上的位置";
    case TemporaryRefusal::DriveRoot: return "是磁盘根目录";
    case TemporaryRefusal::ProfileOrAbove: return "是用户配置文件夹或其上级文件夹";
    case TemporaryRefusal::UserDataFolder: return "位于用户文件夹（文档、桌面等）中";
    case TemporaryRefusal::OwnFolder: return "包含或位于本程序的数据文件夹";
    case TemporaryRefusal::ProtectedPlace: return "是受保护的位置或包含受保护的位置";
    case TemporaryRefusal::OtherAccount: return "位于其他账户的配置文件夹中";
    case TemporaryRefusal::OutsideOwnProfile: return "以管理员身份运行时不在当前用户的配置文件夹中";
    }
    return "";
}

}  // namespace tolvaskern::cleaner
