// File records to entries, and entries back to full paths.
#include "ntfs/mft_bytes.h"
#include "ntfs/mft_core.h"
#include "support/parallel.h"
#include "support/text.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstring>
#include <stdexcept>

namespace tolvaskern::ntfs {

using detail::le16;
using detail::le32;
using detail::le64;

namespace {

constexpr std::uint64_t kFirstUserRecord = 26;  // 0..25: metadata files and the root
constexpr std::uint64_t kRootRecord = 5;
constexpr std::uint16_t kInUse = 0x01;
constexpr std::uint16_t kDirectory = 0x02;
constexpr std::uint32_t kReparsePoint = 0x400;
constexpr std::uint8_t kDosNamespace = 2;
constexpr std::uint64_t kSecondsFrom1601To1970 = 11644473600ULL;

//! UTF-16LE to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string decode_name(const std::uint8_t* units, std::size_t count)
{
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t u = le16(units + 2 * i);
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
            const char16_t low = le16(units + 2 * (i + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                text::append_utf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (low - 0xDC00));
                ++i;
            } else {
                text::append_utf8(out, 0xFFFD);
            }
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            text::append_utf8(out, 0xFFFD);
        } else {
            text::append_utf8(out, u);
        }
    }
    return out;
}

}  // namespace

bool accept_mft_record(std::span<std::uint8_t> record, std::uint64_t bytes_per_sector, std::uint64_t record_no)
{
    if (record.size() < 24 || record_no < kFirstUserRecord) return false;
    if (le32(record.data()) != detail::kFileSignature) return false;
    if ((le16(record.data() + 0x16) & kInUse) == 0) return false;
    return detail::apply_update_sequence(record, bytes_per_sector);
}

std::optional<MftEntry> parse_mft_record(std::span<const std::uint8_t> record, std::uint64_t record_no)
{
    const std::uint64_t length = record.size();
    const std::uint8_t* r = record.data();
    if (length < 24) return std::nullopt;
    const std::uint16_t flags = le16(r + 0x16);
    if ((flags & kInUse) == 0) return std::nullopt;

    MftEntry entry;
    entry.record_no = record_no;
    entry.is_dir = (flags & kDirectory) != 0;
    bool have_name = false;
    std::uint8_t name_space = 0;
    bool have_size = false;
    std::uint64_t data_size = 0;
    std::uint32_t attributes = 0;

    std::uint64_t o = le16(r + 0x14);
    while (o + 16 <= length) {
        const std::uint32_t type = le32(r + o);
        if (type == 0xFFFFFFFF) break;
        const std::uint64_t attribute_length = le32(r + o + 4);
        if (attribute_length == 0 || o + attribute_length > length) return std::nullopt;
        const bool resident = r[o + 8] == 0;
        if (type == 0x10 || type == 0x30) {
            if (o + 0x16 <= length) {
                const std::uint64_t v = o + le16(r + o + 0x14);
                if (type == 0x10 && v + 0x24 <= length) {
                    const std::uint64_t seconds = le64(r + v + 0x08) / 10000000ULL;
                    entry.modified = seconds >= kSecondsFrom1601To1970
                                         ? static_cast<std::int64_t>(seconds - kSecondsFrom1601To1970)
                                         : 0;
                    attributes = le32(r + v + 0x20);
                } else if (type == 0x30 && v + 8 <= length && v + 0x41 < length) {
                    const std::uint64_t units = r[v + 0x40];
                    const std::uint8_t candidate_space = r[v + 0x41];
                    if (units != 0 && v + 0x42 + 2 * units <= length &&
                        (!have_name || (name_space == kDosNamespace && candidate_space != kDosNamespace))) {
                        entry.name = decode_name(r + v + 0x42, units);
                        entry.parent_no = le64(r + v) & 0x0000FFFFFFFFFFFFULL;
                        name_space = candidate_space;
                        have_name = true;
                    }
                }
            }
        } else if (type == 0x80 && r[o + 9] == 0 && !have_size) {
            if (!resident && o + 0x38 <= length) {
                data_size = le64(r + o + 0x30);
                have_size = true;
            } else if (resident && o + 0x14 <= length) {
                data_size = le32(r + o + 0x10);
                have_size = true;
            }
        }
        o += attribute_length;
    }
    if ((attributes & kReparsePoint) != 0 || !have_name) return std::nullopt;
    entry.size = have_size && !entry.is_dir ? data_size : 0;
    entry.has_data = have_size;
    return entry;
}

namespace {

//! What a path walk needs of one record.
struct PathLink {
    std::uint64_t parent_no;
    std::string_view name;
};

//! The one path walk behind both tables. `find` answers a record's link or nothing;
//! `first_visit` is true the first time a walk (numbered by `walk`) passes a record.
template <typename Find, typename FirstVisit>
MftPathMap walk_paths(char letter, const std::unordered_set<std::uint64_t>& wanted, Find find,
                      FirstVisit first_visit)
{
    MftPathMap paths;
    paths.reserve(wanted.size() * 2 + 1);
    paths.emplace(kRootRecord, std::string{letter} + ":\\");
    // Iterative on purpose: folders may nest thousands deep, and a corrupt table can loop.
    // Walk up to the first resolved ancestor, then form the paths back down.
    std::vector<std::pair<std::uint64_t, std::string_view>> chain;  // record number, name
    std::uint32_t walk = 0;
    for (const std::uint64_t target : wanted) {
        chain.clear();
        ++walk;
        std::uint64_t current = target;
        const std::string* base = nullptr;
        while (true) {
            if (auto found = paths.find(current); found != paths.end()) {
                base = &found->second;
                break;
            }
            if (!first_visit(current, walk)) break;  // a parent cycle
            const std::optional<PathLink> link = find(current);
            if (!link) break;  // a missing or metadata record
            chain.emplace_back(current, link->name);
            current = link->parent_no;
        }
        if (base == nullptr) continue;
        std::string path = *base;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            if (path.empty() || path.back() != '\\') path.push_back('\\');
            path += it->second;
            paths.emplace(it->first, path);
        }
    }
    return paths;
}

}  // namespace

MftPathMap rebuild_mft_paths(const std::vector<MftEntry>& entries, char letter,
                             const std::unordered_set<std::uint64_t>& wanted)
{
    // Record numbers are dense (positions in the table), so a vector indexed by number is the
    // index; only a table of scattered numbers falls back to a hash map.
    std::uint64_t highest = 0;
    for (const auto& entry : entries) highest = std::max(highest, entry.record_no);
    const bool dense = highest / 4 <= entries.size() + 1024;
    std::vector<const MftEntry*> by_number;
    std::unordered_map<std::uint64_t, const MftEntry*> scattered;
    if (dense) {
        by_number.assign(entries.empty() ? 0 : highest + 1, nullptr);
        for (const auto& entry : entries) by_number[entry.record_no] = &entry;
    } else {
        scattered.reserve(entries.size());
        for (const auto& entry : entries) scattered[entry.record_no] = &entry;
    }
    auto find = [&](std::uint64_t record_no) -> std::optional<PathLink> {
        const MftEntry* entry = nullptr;
        if (dense) {
            if (record_no < by_number.size()) entry = by_number[record_no];
        } else if (auto found = scattered.find(record_no); found != scattered.end()) {
            entry = found->second;
        }
        if (entry == nullptr) return std::nullopt;
        return PathLink{entry->parent_no, entry->name};
    };
    std::vector<std::uint32_t> visited_in(by_number.size(), 0);  // the walk that last passed
    std::unordered_set<std::uint64_t> visiting;
    std::uint32_t visiting_walk = 0;
    auto first_visit = [&](std::uint64_t record_no, std::uint32_t walk) {
        if (!dense) {
            if (walk != visiting_walk) {
                visiting.clear();
                visiting_walk = walk;
            }
            return visiting.insert(record_no).second;
        }
        if (record_no >= visited_in.size()) return true;  // no entry: the walk ends there
        if (visited_in[record_no] == walk) return false;
        visited_in[record_no] = walk;
        return true;
    };
    return walk_paths(letter, wanted, find, first_visit);
}

MftFolderPaths::MftFolderPaths(const std::vector<MftEntry>& entries, char letter)
{
    // A read of the table lists records in rising order, so the last number is the highest; a
    // hand-made or corrupt list that is not in order, or whose numbers lie far apart, takes
    // the map.
    const std::size_t count = entries.size();
    const std::uint64_t highest = std::max(kRootRecord, count ? entries.back().record_no : 0);
    std::atomic<bool> in_order = highest / 4 <= count + 1024 && count < kBroken - 2;
    // Both tables are cleared on all cores as they are filled: a million records' worth of
    // zeroes is a large part of the work otherwise.
    std::unique_ptr<std::uint32_t[]> by_number;  // 1 + the entry's index, 0 for none
    if (in_order) {
        by_number = std::make_unique_for_overwrite<std::uint32_t[]>(highest + 1);
        parallel::for_each_range(count, 65536, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                const std::uint64_t number = entries[i].record_no;
                const std::uint64_t after = i == 0 ? 0 : entries[i - 1].record_no + 1;
                if (number > highest || number < after) {
                    in_order = false;
                    return;
                }
                std::fill(by_number.get() + after, by_number.get() + number, 0);
                by_number[number] = static_cast<std::uint32_t>(i + 1);
            }
        });
        const std::uint64_t filled = count ? entries.back().record_no + 1 : 0;
        if (filled <= highest) std::fill(by_number.get() + filled, by_number.get() + highest + 1, 0);
    }
    if (!in_order) {
        std::unordered_set<std::uint64_t> wanted;
        for (const auto& entry : entries)
            if (!entry.is_dir) wanted.insert(entry.parent_no);
        scattered_ = rebuild_mft_paths(entries, letter, wanted);
        return;
    }
    slot_count_ = highest + 1;
    slot_ = std::make_unique_for_overwrite<std::uint32_t[]>(slot_count_);
    parallel::for_each_range(slot_count_, 1 << 18, [&](std::size_t begin, std::size_t end) {
        std::fill(slot_.get() + begin, slot_.get() + end, kNone);
    });
    text_ = std::string{letter} + ":\\";
    spans_.push_back({0, text_.size()});
    slot_[kRootRecord] = 1;

    // The folders files name, gathered on all cores: a folder's files mostly lie together, so
    // a run of them gives one number.
    constexpr std::size_t kGatherBlock = 65536;
    std::vector<std::vector<std::uint64_t>> folders((count + kGatherBlock - 1) / kGatherBlock);
    parallel::for_each_index(folders.size(), [&](std::size_t block) {
        std::uint64_t last = kRootRecord;
        const std::size_t end = std::min(count, (block + 1) * kGatherBlock);
        for (std::size_t i = block * kGatherBlock; i < end; ++i) {
            const auto& file = entries[i];
            if (file.is_dir || file.parent_no == last) continue;
            last = file.parent_no;
            folders[block].push_back(last);
        }
    });

    std::size_t named = 0;
    for (const auto& block : folders) named += block.size();
    spans_.reserve(named + 1024);
    text_.reserve(named * 48);
    std::vector<std::pair<std::uint64_t, std::string_view>> chain;  // record number, name
    for (const auto& block : folders)
    for (const std::uint64_t folder : block) {
        std::uint64_t current = folder;
        if (current < slot_count_ && slot_[current] != kNone) continue;  // settled by a file before
        // Up to the first settled ancestor, iteratively: folders may nest thousands deep, and a
        // corrupt table can loop. Records on the way are marked while the walk passes them.
        chain.clear();
        std::uint32_t base = kBroken;
        while (current < slot_count_) {
            const std::uint32_t seen = slot_[current];
            if (seen == kPassing) break;  // a parent cycle
            if (seen != kNone) {
                base = seen;
                break;
            }
            const std::uint32_t at = by_number[current];
            if (at == 0) break;  // a missing or metadata record
            slot_[current] = kPassing;
            chain.emplace_back(current, entries[at - 1].name);
            current = entries[at - 1].parent_no;
        }
        if (base == kBroken) {
            // Every record on the way leads to the same end: none of them has a path.
            for (const auto& link : chain) slot_[link.first] = kBroken;
            if (folder < slot_count_) slot_[folder] = kBroken;
            continue;
        }
        Span span = spans_[base - 1];
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const bool separator = span.length == 0 || text_[span.offset + span.length - 1] != '\\';
            const Span next{text_.size(), span.length + (separator ? 1 : 0) + it->second.size()};
            text_.reserve(next.offset + next.length);  // the copy below reads from the buffer itself
            text_.append(text_.data() + span.offset, span.length);
            if (separator) text_.push_back('\\');
            text_.append(it->second);
            spans_.push_back(next);
            slot_[it->first] = static_cast<std::uint32_t>(spans_.size());
            span = next;
        }
    }
}

std::optional<std::string_view> MftFolderPaths::find(std::uint64_t record_no) const
{
    if (scattered_) {
        auto found = scattered_->find(record_no);
        if (found == scattered_->end()) return std::nullopt;
        return std::string_view(found->second);
    }
    if (record_no >= slot_count_ || slot_[record_no] == kNone || slot_[record_no] >= kPassing) return std::nullopt;
    const Span& span = spans_[slot_[record_no] - 1];
    return std::string_view(text_).substr(span.offset, span.length);
}

void MftLinkTable::add(std::uint64_t record_no, std::uint64_t parent_no, std::string_view name)
{
    if (record_no > UINT32_MAX || (!links_.empty() && record_no <= links_.back().record_no) || name.size() >= 1024 ||
        parent_no >> 48 != 0)
        throw std::length_error("MFT link out of range");
    if (blocks_.empty() || kBlockBytes - used_ < name.size()) {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockBytes));
        used_ = 0;
    }
    std::memcpy(blocks_.back().get() + used_, name.data(), name.size());
    links_.push_back(Link{static_cast<std::uint32_t>(record_no), static_cast<std::uint32_t>(parent_no),
                          static_cast<std::uint32_t>(blocks_.size() - 1),
                          static_cast<std::uint32_t>(used_ << 10 | name.size()),
                          static_cast<std::uint16_t>(parent_no >> 32)});
    used_ += name.size();
}

void MftLinkTable::clear()
{
    std::vector<Link>().swap(links_);
    std::vector<std::unique_ptr<char[]>>().swap(blocks_);
    used_ = 0;
}

MftPathMap MftLinkTable::rebuild_paths(char letter, const std::unordered_set<std::uint64_t>& wanted,
                                      const Fetch& fetch) const
{
    std::unordered_map<std::uint64_t, std::optional<MftEntry>> fetched;  // names stay put on rehash
    // Links are in record order: a binary search finds one, and no index by number is built.
    auto find = [&](std::uint64_t record_no) -> std::optional<PathLink> {
        auto at = std::lower_bound(links_.begin(), links_.end(), record_no,
                                   [](const Link& link, std::uint64_t number) { return link.record_no < number; });
        if (record_no > UINT32_MAX || at == links_.end() || at->record_no != record_no) {
            if (!fetch) return std::nullopt;
            auto [kept, added] = fetched.try_emplace(record_no);
            if (added) kept->second = fetch(record_no);
            if (!kept->second) return std::nullopt;
            return PathLink{kept->second->parent_no, kept->second->name};
        }
        const std::uint64_t parent = std::uint64_t{at->parent_high} << 32 | at->parent_low;
        const char* name = blocks_[at->block].get() + (at->offset_and_length >> 10);
        return PathLink{parent, std::string_view(name, at->offset_and_length & 0x3FF)};
    };
    std::unordered_set<std::uint64_t> visiting;
    std::uint32_t visiting_walk = 0;
    auto first_visit = [&](std::uint64_t record_no, std::uint32_t walk) {
        if (walk != visiting_walk) {
            visiting.clear();
            visiting_walk = walk;
        }
        return visiting.insert(record_no).second;
    };
    return walk_paths(letter, wanted, find, first_visit);
}

}  // namespace tolvaskern::ntfs
