// The walk of one scan target and the classification of each file it finds: category, risk
// level and whether it may be deleted, decided by fixed substring and extension lists.
#pragma once
#include "scanner/social/social_records.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvaskern::scanner::social {

struct SocialClassification {
    SocialCategory category = SocialCategory::TempCache;
    SocialRiskLevel risk_level = SocialRiskLevel::None;
    bool deletable = true;
};

//! Classifies one file by its full path and the category its scan target was given. The first
//! rule that applies decides; chat databases are recognised before anything else.
SocialClassification classify_social_file(std::string_view path, SocialCategory target_category);

//! Folders deeper than this below a target are not listed.
inline constexpr std::uint64_t kMaxSocialWalkDepth = 15;

//! Lists `directory` and everything below it (links neither followed nor listed, folders inside
//! a skip root left out) and classifies every file. The upper three levels are walked on the
//! data-parallel pool; the items always come in listing order (a folder's own files, then each
//! subfolder's items). Returns the items and the number of folders listed.
std::pair<std::vector<SocialFileItem>, std::uint64_t> collect_social_files(
    const std::string& directory, const std::string& app_name, SocialCategory target_category,
    std::uint64_t depth, const std::vector<std::string>& skip_roots);

}  // namespace tolvaskern::scanner::social
