// Tool definitions, specifications, native call reading and the call filters.
#include "ai/tools.h"

#include "support/json_reader.h"
#include "support/text.h"

#include <algorithm>
#include <array>

namespace tolvaskern::ai {

namespace {

// Describes the assistant's four tools to a model and turns the model's calls back into AiToolCall
// values. On the way out, tool_definition pairs a description with a parameter schema, and the two
// spec functions wrap that pair in the shape of their wire style. On the way back, the two parse
// functions read whole calls and accept any name, while streamed pieces are checked against this
// list. The shared data is all constant. Each tool name stands both here and in tool_definition,
// so a new tool has to be added in both places.
constexpr std::array<std::string_view, 4> kToolNames = {"read_items", "read_item_detail", "select_items",
                                                        "propose_delete"};

// The texts the model reads, byte for byte ("**" and "⚠️" included).
constexpr std::string_view kReadItemsDescription =
    "读取模块数据的下一页明细。⚠️ 这是**只读**操作：用户问「这个分类里有什么」「具体是哪些文件」时直接调用。"
    "⚠️ 一次只返回一页：请看末尾写明的「第 N 到 M 条，共 X 条」，没看到全部就不要下「全部都…」这类结论；"
    "需要更多就再调一次并加大 offset。";
// The line breaks and the runs of spaces sit inside the literal and reach the model, so
// reindenting this text changes the prompt.
constexpr std::string_view kReadItemDetailDescription =
    "读取单个条目的完整信息（完整路径、大小、时间等）。\n"
    "             ⚠️ 只读操作，任何时候都可以调用。\n"
    "             item_id 用完整路径即可：可以来自摘要、read_items 的结果，**也可以是用户在自己问题里给出的那个路径**"
    "（例如行内「咨询 AI 助手」按钮带过来的路径）—— 不确定就先用 read_items 找一下。";
constexpr std::string_view kSelectItemsDescription =
    "⚠️ 仅在用户明确要求勾选时使用（例如\"帮我勾上可安全删除的\"）。用户问\"这是什么、有什么用、能不能删\"属于提问，"
    "**不要调用本工具**，先回答问题。作用：把指定的项加入勾选，只改变勾选状态、不会删除任何东西；删除仍由用户在界面上确认。";
constexpr std::string_view kProposeDeleteDescription =
    "⚠️ 仅在用户明确要求删除时使用（例如\"帮我删掉回收站\"）。用户问\"能不能删\"属于询问、不是指令，"
    "**不要调用本工具**，只回答并说明风险。作用：申请删除指定的项；不会立即删除，界面会弹确认由用户决定。";

SortedJson property(std::string_view type, std::string_view description)
{
    return {{"type", type}, {"description", description}};
}

SortedJson string_array_property(std::string_view description)
{
    // The double braces around the item type make it an object, {"type": "string"}; with single
    // braces the JSON library would build the array ["type", "string"].
    return {{"type", "array"}, {"description", description}, {"items", {{"type", "string"}}}};
}

SortedJson schema(SortedJson properties, std::vector<std::string> required)
{
    return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

// Trims every repetition of `c` at both ends.
std::string_view trim_char(std::string_view text, char c)
{
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

// Text that does not parse becomes {}, so a call with damaged arguments still goes through. Text
// that parses is returned whatever its kind: "[1]" gives an array, so callers can't count on an
// object.
json parse_arguments_or_empty(std::string_view text)
{
    auto parsed = json_reader::parse(text);
    return parsed ? std::move(*parsed) : json::object();
}

}  // namespace

json to_json(const AiToolCall& call)
{
    return {{"callId", call.call_id}, {"name", call.name}, {"arguments", call.arguments}};
}

// The description is a view of a constant with static storage, so it stays valid after the return;
// the schema is built anew on each call.
std::optional<ToolDefinition> tool_definition(std::string_view name)
{
    // The required list is empty, so a call with {} fits the schema. The default of 30 and the
    // limit of 100 are told to the model in words only; the schema has no key for them.
    if (name == "read_items")
        return ToolDefinition{
            kReadItemsDescription,
            schema({{"target_id", property("string", "要读取的分类 id（摘要里 [id: xxx] 中的 xxx）。模块只有一条主列表时**留空即可**。")},
                    {"offset", property("integer", "从第几条开始，默认 0")},
                    {"limit", property("integer", "这一页读多少条，默认 30、上限 100")}},
                   {})};
    if (name == "read_item_detail")
        return ToolDefinition{kReadItemDetailDescription,
                              schema({{"item_id", property("string", "条目 id（通常就是完整路径）")}}, {"item_id"})};
    if (name == "select_items")
        return ToolDefinition{
            kSelectItemsDescription,
            schema({{"ids", string_array_property("要勾选的项 id；必须是摘要里给出的 [id: xxx] 中的 xxx")}}, {"ids"})};
    if (name == "propose_delete")
        return ToolDefinition{
            kProposeDeleteDescription,
            schema({{"ids", string_array_property("要删除的项 id；必须是摘要里给出的 [id: xxx] 中的 xxx")}}, {"ids"})};
    return std::nullopt;
}

std::optional<SortedJson> openai_tool_spec(std::string_view name)
{
    auto definition = tool_definition(name);
    if (!definition) return std::nullopt;
    return SortedJson{{"type", "function"},
                      {"function",
                       {{"name", name}, {"description", definition->description}, {"parameters", definition->parameters}}}};
}

std::optional<SortedJson> anthropic_tool_spec(std::string_view name)
{
    auto definition = tool_definition(name);
    if (!definition) return std::nullopt;
    return SortedJson{{"name", name}, {"description", definition->description}, {"input_schema", definition->parameters}};
}

std::optional<AiToolCall> parse_openai_tool_call(const json& call)
{
    if (!call.is_object()) return std::nullopt;
    auto function = call.find("function");
    if (function == call.end() || !function->is_object()) return std::nullopt;
    auto name = function->find("name");
    if (name == function->end() || !name->is_string()) return std::nullopt;
    std::string arguments = "{}";
    // Only a string is read here, because this style sends the arguments as JSON text. A missing
    // value or one of another kind leaves "{}".
    if (auto it = function->find("arguments"); it != function->end() && it->is_string()) arguments = it->get<std::string>();
    AiToolCall out;
    // The id is optional, unlike the name: without a string id the call is kept with an empty
    // call_id.
    if (auto id = call.find("id"); id != call.end() && id->is_string()) out.call_id = id->get<std::string>();
    out.name = name->get<std::string>();
    out.arguments = parse_arguments_or_empty(arguments);
    return out;
}

std::optional<AiToolCall> parse_anthropic_tool_use(const json& block)
{
    if (!block.is_object()) return std::nullopt;
    auto id = block.find("id");
    auto name = block.find("name");
    if (id == block.end() || !id->is_string() || name == block.end() || !name->is_string()) return std::nullopt;
    AiToolCall out;
    out.call_id = id->get<std::string>();
    out.name = name->get<std::string>();
    // The input is already a JSON value and is taken as it is, with no text to parse; without it
    // the empty object from AiToolCall stays.
    if (auto input = block.find("input"); input != block.end()) out.arguments = *input;
    return out;
}

void retain_offered_tool_calls(std::vector<AiToolCall>& calls, const std::vector<std::string>& offered)
{
    std::erase_if(calls, [&](const AiToolCall& call) {
        // The read-only tools pass even when the offered list is empty. With only select_items
        // offered, the calls read_items, propose_delete, select_items become read_items,
        // select_items.
        if (call.name == "read_items" || call.name == "read_item_detail") return false;
        return std::find(offered.begin(), offered.end(), call.name) == offered.end();
    });
}

std::vector<AiToolCall> collect_known_tool_calls(std::map<std::uint64_t, StreamToolPiece> pieces)
{
    std::vector<AiToolCall> calls;
    // The map iterates by ascending key, so pieces that arrived as 2, 0 come out as 0, 2. It is
    // the function's own copy, which is why the strings can be moved out.
    for (auto& [index, piece] : pieces) {
        if (std::find(kToolNames.begin(), kToolNames.end(), piece.name) == kToolNames.end()) continue;
        calls.push_back({std::move(piece.id), std::move(piece.name), parse_arguments_or_empty(piece.arguments)});
    }
    return calls;
}

json split_id_list(std::string_view text)
{
    json ids = json::array();
    auto take = [&](std::string_view piece) {
        piece = text::trim_unicode_white_space(piece);
        // The order matters for nested quotes: "'a'" loses both pairs and gives a, while '"a"'
        // loses only the outer single quotes and keeps the double ones.
        piece = trim_char(piece, '"');
        piece = trim_char(piece, '\'');
        // Empty pieces are dropped, so "a,,b" gives two ids and an empty text gives an empty
        // array.
        if (!piece.empty()) ids.push_back(std::string(piece));
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t width = 0;
        if (text[i] == '\n' || text[i] == ',') width = 1;
        else if (text.substr(i, 3) == "\xEF\xBC\x8C") width = 3;  // U+FF0C
        if (width == 0) {
            ++i;
            continue;
        }
        take(text.substr(start, i - start));
        // The whole separator is skipped: in "a，b" it starts at 1 and is three bytes wide, so the
        // next piece starts at 4.
        i += width;
        start = i;
    }
    // The last piece has no separator after it; without this call it would be lost, as would a
    // text holding a single id.
    take(text.substr(start));
    return ids;
}

bool is_known_tool(std::string_view name)
{
    return std::find(kToolNames.begin(), kToolNames.end(), name) != kToolNames.end();
}

}  // namespace tolvaskern::ai
