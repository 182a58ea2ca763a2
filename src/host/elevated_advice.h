// What an elevated start without flags says when it cannot show its interface in an Edge app
// window of its own: it hands its address to no browser that runs with the user's rights (the
// user's programs could read the address there and drive the elevated run), so the box says why
// nothing opens and offers the start with the user's own rights instead.
#pragma once

#include "host/port_advice.h"

#include <string>

namespace tolvaskern::host {

//! The box's question, answered Yes (start without administrator rights) or No, in one language.
std::string elevated_without_edge_question(AdviceLanguage language);

}  // namespace tolvaskern::host
