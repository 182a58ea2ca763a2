// What a start without flags says when its interface's server does not answer on the address a
// window would be given, or stops answering while the run goes on: no window is left showing a
// page that cannot load, and the run ends. In the language of the Windows interface, as the
// other boxes of a start from a shortcut.
#pragma once

#include "host/port_advice.h"

#include <cstdint>
#include <string>

namespace tolvaskern::host {

//! When the server was found not answering.
enum class UnreachableWhen {
    BeforeTheWindow,  //!< at the start, or before a second start's window: nothing was opened
    WhileRunning,     //!< it stopped accepting connections while the interface was open
};

//! The message-box text, all in one language.
std::string interface_unreachable_advice(AdviceLanguage language, std::uint16_t port, UnreachableWhen when);

}  // namespace tolvaskern::host
