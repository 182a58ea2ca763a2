// The nine chat-app detectors and the helpers they share. Each reads the scanner's folders (and
// the registry under HKEY_CURRENT_USER, read only) and returns the folders worth walking.
#pragma once
#include "scanner/social/core.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::scanner::social {

std::vector<ScanTarget> detect_wechat_targets(SocialScanner& scanner);
std::vector<ScanTarget> detect_qq_targets(SocialScanner& scanner);
std::vector<ScanTarget> detect_ntqq_targets(SocialScanner& scanner);
std::vector<ScanTarget> detect_dingtalk_targets(SocialScanner& scanner);
std::vector<ScanTarget> detect_feishu_targets(SocialScanner& scanner);
std::vector<ScanTarget> detect_wxwork_targets(SocialScanner& scanner);
std::vector<ScanTarget> detect_telegram_targets(SocialScanner& scanner);
std::vector<ScanTarget> detect_line_targets(SocialScanner& scanner);
std::vector<ScanTarget> detect_whatsapp_targets(SocialScanner& scanner);

// Bounded drive search (WeChat and QQ).

//! Folders examined per find_dir_bounded() call before it gives up.
inline constexpr std::size_t kFolderSearchBudget = 20000;
//! A folder named `name` (ASCII case ignored) at most two levels below `start`, or `start` itself.
//! `budget` is there for tests; the detectors use the default.
std::optional<std::string> find_dir_bounded(SocialScanner& scanner, std::string_view start, std::string_view name,
                                            std::size_t budget = kFolderSearchBudget);
//! True when the last component is one of the system folders the drive-root searches skip.
bool is_excluded_system_dir(std::string_view path);

// WeChat.

enum class WechatDirKind { Wechat4Account, Wechat3Account, Neither };
WechatDirKind classify_wechat_dir(std::string_view dir);
bool is_wechat3_account_dir(std::string_view dir);
void add_wechat3_account_targets(std::string_view account, std::vector<ScanTarget>& targets);
void add_wechat4_account_targets(std::string_view account, std::vector<ScanTarget>& targets);

// QQ and NTQQ.

std::vector<std::string> find_qq_install_dir(const std::vector<std::string>& drive_roots);
bool is_qq_install_dir(std::string_view dir);
bool is_qq_account_dir(std::string_view dir);
void add_qq_account_targets(std::string_view account, std::vector<ScanTarget>& targets);
void add_ntqq_targets(std::string_view root, std::vector<ScanTarget>& targets);
bool is_ntqq_user_dir(std::string_view dir);

// Packaged (store) editions and the fixed subfolders of the other apps.

//! Folders under `base`\Packages whose lower-cased names contain one of the patterns.
std::vector<std::string> find_uwp_package_dirs(std::string_view base, const std::vector<std::string>& patterns);
void add_lark_targets(std::string_view root, std::string_view app_name, std::vector<ScanTarget>& targets);
void add_line_targets(std::string_view root, std::vector<ScanTarget>& targets);
void add_whatsapp_targets(std::string_view root, std::vector<ScanTarget>& targets);

//! A registry install value without surrounding white space, then without surrounding quotes.
std::string trim_install_value(std::string_view value);

}  // namespace tolvaskern::scanner::social
