// The command table: every command the interface may call, its kind and the argument keys it
// reads, in reading order. The dispatcher is built from it; bodies are registered against it.
#pragma once
#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>

namespace tolvaskern::commands {

//! Sync commands run inside the dispatch call on the caller's thread; async ones as a task.
enum class CommandKind { Sync, Async };

//! The JSON an argument accepts (see commands/args.h for the readers).
enum class ArgumentType {
    String,       //!< a JSON string
    U64,          //!< an integer 0..2^64-1
    U32,          //!< an integer 0..2^32-1
    U8,           //!< an integer 0..255
    Bool,         //!< true or false
    StringArray,  //!< an array whose elements are all strings
    Record,       //!< an object decoded as the record named by `record_type`
    RecordArray,  //!< an array of such objects
};

//! Optional arguments may be missing or null.
enum class Presence { Required, Optional };

struct ArgumentEntry {
    constexpr ArgumentEntry() = default;
    constexpr ArgumentEntry(std::string_view key, ArgumentType type, Presence presence = Presence::Required,
                           std::string_view record_type = {})
        : key(key), type(type), presence(presence), record_type(record_type)
    {
    }

    std::string_view key;
    ArgumentType type = ArgumentType::String;
    Presence presence = Presence::Required;
    std::string_view record_type;  //!< for Record and RecordArray
};

//! A short fixed-capacity list, so the whole table is constant data.
class ArgumentList {
public:
    static constexpr std::size_t kCapacity = 6;
    constexpr ArgumentList() = default;
    constexpr ArgumentList(std::initializer_list<ArgumentEntry> list)
    {
        for (const auto& a : list) items_[count_++] = a;
    }
    constexpr const ArgumentEntry* begin() const { return items_.data(); }
    constexpr const ArgumentEntry* end() const { return items_.data() + count_; }
    constexpr std::size_t size() const { return count_; }
    constexpr bool empty() const { return count_ == 0; }
    constexpr const ArgumentEntry& operator[](std::size_t i) const { return items_[i]; }

private:
    std::array<ArgumentEntry, kCapacity> items_{};
    std::size_t count_ = 0;
};

struct CommandEntry {
    std::string_view name;
    CommandKind kind = CommandKind::Sync;
    ArgumentList arguments;
};

//! All commands, in the byte order of their names.
std::span<const CommandEntry> command_table();

//! The member of a record argument that holds its long string list (a deletion's paths), which
//! a transport may read straight into strings; empty for records without one.
std::string_view record_string_list(std::string_view record_type);

}  // namespace tolvaskern::commands
