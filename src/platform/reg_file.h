// .reg text ("Windows Registry Editor Version 5.00"): reading, writing, and applying it to a
// registry store. Shared by the reg.exe stand-in and by test fixtures that fill a store.
#pragma once
#include "platform/registry.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::platform {

inline constexpr std::string_view kRegFileHeader = "Windows Registry Editor Version 5.00";

struct RegFileValue {
    std::string name;     //!< empty = the default value ("@")
    bool remove = false;  //!< "name"=-
    ValueType type = ValueType::None;
    std::vector<std::uint8_t> data;
    friend bool operator==(const RegFileValue&, const RegFileValue&) = default;
};

struct RegFileSection {
    std::string key;      //!< as written, e.g. "HKEY_CURRENT_USER\Software\A"
    bool remove = false;  //!< [-KEY]
    std::vector<RegFileValue> values;
    friend bool operator==(const RegFileSection&, const RegFileSection&) = default;
};

//! Text bytes of a .reg file to UTF-8: UTF-16LE after an FF FE mark, else UTF-8 (an EF BB BF mark
//! skipped). Fails for an odd UTF-16 byte count or invalid UTF-8.
std::expected<std::string, std::string> decode_reg_bytes(std::string_view bytes);
//! UTF-8 text as a .reg file's bytes: FF FE, then UTF-16LE.
std::string encode_reg_bytes(std::string_view text);

//! Parses .reg text (header line first). Lines end as Windows' reg.exe ends them: at CR LF, at LF
//! and at a CR alone. Errors name the line: "line 7: ...".
std::expected<std::vector<RegFileSection>, std::string> parse_reg_text(std::string_view text);

//! Whether comment lines (";...") count as a hazard: the program's writer never writes one.
enum class RegComments { Allowed, Refused };
//! What in .reg text two readers may read differently, found at its line (numbered as
//! parse_reg_text() numbers them).
struct RegTextHazard {
    enum class Kind {
        LoneCarriageReturn,  //!< a CR followed by more than further CRs and LF: reg.exe on Windows
                             //!< ends a line there, a reader splitting at LF does not
        Nul,                 //!< where readers of text stop
        Comment,             //!< a line parse_reg_text() skips, which no writer of ours writes back
    };
    Kind kind;
    std::size_t line = 0;
};
//! The first hazard in `text`, or nothing.
std::optional<RegTextHazard> find_reg_text_hazard(std::string_view text, RegComments comments);

//! Sections as .reg text in the one form of this writer: header, "[KEY]" or "[-KEY]", each value
//! as format_reg_value() writes it ("name"=- for a removal), an empty line after each section,
//! CR LF line ends. What it writes parses back to the same sections.
std::string format_reg_text(const std::vector<RegFileSection>& sections);

//! One value as its .reg line(s), without the final CR LF; long hex data is wrapped with ",\"
//! and a two-space indent as regedit wraps it.
std::string format_reg_value(const RegValue& value);

//! The .reg text of a key and everything below it, header included, CR LF line ends. Section
//! names use the key's long root name and the path as the key was opened.
std::expected<std::string, Win32Error> export_reg_text(const RegKey& key);

//! Applies parsed sections to a store, all or nothing. `view` applies to every key; keys are
//! named with any root spelling parse_hive accepts.
std::expected<void, Win32Error> import_reg_sections(RegistryStore& store,
                                                    const std::vector<RegFileSection>& sections, View view);
//! Parses and applies .reg text; for fixtures (a parse error is reported as 13).
std::expected<void, Win32Error> load_reg_text(RegistryStore& store, std::string_view text,
                                              View view = View::Bit64);

//! Fills the current machine's store (profile `registry`) from .reg text with the rights of the
//! system account, HKCU being the profile user's hive. For fixtures that set a machine up: it
//! passes every key's security, which nothing but set-up may do.
std::expected<void, Win32Error> load_machine_registry(std::string_view text, View view = View::Bit64);

}  // namespace tolvaskern::platform
