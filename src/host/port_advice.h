// What a start from the Start menu says when no port for the interface is free: the usual one
// (or the user's own, interface_port.h) and every port the user might take instead. The user is
// told, in the language of the Windows interface, which program holds the first when the system
// can say, and what to do: close that program, or restart the computer, then start again. A user
// who starts the program from a shortcut cannot pass --port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tolvaskern::host {

//! The interface's languages; Simplified Chinese is the default and the fallback.
enum class AdviceLanguage {
    SimplifiedChinese,
    TraditionalChinese,
    English,
    Japanese,
};

//! The language for a Windows UI language identifier (a LANGID: primary language in the low ten
//! bits, sub-language above them). Chinese of Taiwan, Hong Kong, Macao and the neutral
//! Traditional form is Traditional; every other Chinese is Simplified; a language the interface
//! does not speak falls back to Simplified Chinese, as the interface does.
AdviceLanguage advice_language_for(std::uint16_t language_id);

//! The one of a text's four forms that is in `language`.
template <typename Text>
const Text& in_language(AdviceLanguage language, const Text& simplified, const Text& traditional, const Text& english,
                        const Text& japanese)
{
    switch (language) {
    case AdviceLanguage::TraditionalChinese: return traditional;
    case AdviceLanguage::English: return english;
    case AdviceLanguage::Japanese: return japanese;
    case AdviceLanguage::SimplifiedChinese: break;
    }
    return simplified;
}

//! The program listening on the port, as far as the system tells: its process id, and its file
//! name when the process could be asked (empty when not).
struct PortHolder {
    std::uint32_t process_id = 0;
    std::string program;
};

//! The message-box text, all in one language.
std::string port_taken_advice(AdviceLanguage language, std::uint16_t port, const std::optional<PortHolder>& holder);

}  // namespace tolvaskern::host
