// The assistant's four tools as the back end knows them: their model-facing definitions, the
// tool specification of each wire style, the reading of native tool calls, the filters that
// decide which calls reach the interface, and the inline markup some models write instead.
// The interface runs the tools; the back end never does.
#pragma once
#include "support/json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::ai {

//! Free-form JSON whose objects keep their members in byte order of their names, as the request
//! bodies and tool schemas are written on the wire.
using SortedJson = nlohmann::json;

struct AiToolCall {
    std::string call_id;  //!< the provider's id; "" when it gave none and for inline calls
    std::string name;     //!< as the model wrote it
    json arguments = json::object();
};
//! True for read_items, read_item_detail, select_items and propose_delete (exact).
bool is_known_tool(std::string_view name);

//! {"callId", "name", "arguments"}, arguments as the JSON value itself.
json to_json(const AiToolCall& call);

struct ToolDefinition {
    std::string_view description;
    SortedJson parameters;
};
//! The definition of one of the four tools; nullopt for any other name (exact match).
std::optional<ToolDefinition> tool_definition(std::string_view name);
//! {"function": {"description", "name", "parameters"}, "type": "function"}.
std::optional<SortedJson> openai_tool_spec(std::string_view name);
//! {"description", "input_schema", "name"}.
std::optional<SortedJson> anthropic_tool_spec(std::string_view name);

//! One element of an OpenAI-style message's "tool_calls"; nullopt when it has no function name.
std::optional<AiToolCall> parse_openai_tool_call(const json& call);
//! One "tool_use" content block of an Anthropic-style reply; nullopt without a string id and name.
std::optional<AiToolCall> parse_anthropic_tool_use(const json& block);

//! Keeps the calls of offered tools and of the two read-only tools, in order.
void retain_offered_tool_calls(std::vector<AiToolCall>& calls, const std::vector<std::string>& offered);

//! A tool call gathered piece by piece from a stream.
struct StreamToolPiece {
    std::string id;
    std::string name;
    std::string arguments;
};
//! The gathered calls in index order, only those naming one of the four tools.
std::vector<AiToolCall> collect_known_tool_calls(std::map<std::uint64_t, StreamToolPiece> pieces);

//! Splits at line feeds, "," and "，"; trims white space, then '"', then '\'' from each piece.
json split_id_list(std::string_view text);

//! The tool's own parameter name for a name a model wrote, or nullopt.
std::optional<std::string_view> canonical_tool_arg(std::string_view tool, std::string_view parameter);
//! The quoted value of a name="..." attribute in an opening tag's text.
std::optional<std::string> tag_name_attribute(std::string_view tag);

struct ExtractedReply {
    std::string content;
    std::vector<AiToolCall> calls;
};
//! Reads invoke and tool_call markup from a reply that brought no native call, takes it out of
//! the text, and filters every call by the offered names. Never fails.
ExtractedReply extract_inline_tool_calls(std::string text, std::vector<AiToolCall> native,
                                         const std::vector<std::string>& offered);

}  // namespace tolvaskern::ai
