// JSON for the whole back end: ordered output (field order is part of every record's contract).
#pragma once
#include <nlohmann/json.hpp>

namespace tolvaskern {
using json = nlohmann::ordered_json;
}
