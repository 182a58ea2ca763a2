// Commands of the AI assistant: provider profiles, the AI data folder, chat history and chat
// attachments. Every changing profile command answers a fresh view, loaded after the lock is
// released, so the plain key never leaves the back end.
#include "commands/registration.h"

#include "ai/client.h"
#include "ai/config.h"
#include "ai/session.h"
#include "commands/args.h"
#include "commands/dispatcher.h"
#include "data_dir/local_data.h"
#include "host/app.h"
#include "support/tasks.h"
#include "support/try.h"

#include <fmt/format.h>

namespace tolvaskern::commands {

namespace {

using Result = std::expected<json, std::string>;

// Runs a changing store operation; its saved configuration is dropped for a fresh view.
template <typename Operation>
Result answer_view(Operation operation)
{
    // An operation that fails returns its error from here, so the view is loaded only after a
    // change that succeeded. The operation has returned by the time the view loads, and whatever
    // value it gave is dropped.
    TRY(operation());
    return ai::ai_config_view();
}

// Turns a typed outcome of the AI client into a command's answer. An error text passes through
// unchanged. A list of strings becomes a JSON array directly, and any other type needs a `to_json`
// overload, so an exchange with a new result type has to bring one.
template <typename T>
Result to_result(std::expected<T, std::string> outcome)
{
    if (!outcome) return std::unexpected(std::move(outcome).error());
    // The choice is made at compile time, and the branch not taken is never instantiated. With a
    // plain `if`, a list of strings would also have to compile against `to_json`. Two strings in
    // the list give an array of two strings.
    if constexpr (std::is_same_v<T, std::vector<std::string>>) return json(std::move(*outcome));
    else return to_json(*outcome);
}

// Runs a provider exchange on the blocking pool; a throwing exchange becomes `failed`.
template <typename Exchange>
Result run_exchange(std::string_view failed, Exchange exchange)
{
    // The task writes through a reference to this local, so the frame has to stay alive until the
    // exchange is over. The null is only a starting value, replaced once the exchange returns.
    Result result = json(nullptr);
    auto task = tasks::run_blocking([&] { result = exchange(); });
    // Two kinds of failure are kept apart. A task that broke off is reported through the `failed`
    // text, with the task's error in its `{}`. An error the exchange returned normally is already
    // in `result` and goes out as it stands. `fmt::runtime` is needed because the format arrives
    // as a parameter, so its placeholders are checked only when it is used.
    if (!task) return std::unexpected(fmt::format(fmt::runtime(failed), task.error()));
    return result;
}

}  // namespace

// Each body reads its arguments before it touches a store, and the first bad one ends the call, so
// a rejected call changes nothing. The command name is repeated in every reader call, where it
// serves only the error text, so a rename has to change both places.
void register_ai_commands()
{
    // The local-data page lists and clears the history under the same folder as this store.
    data_dir::set_ai_data_dir_resolver(&ai::ai_data_dir);

    register_command("list_ai_providers", [](const json&) -> Result {
        json presets = json::array();
        for (const auto& preset : ai::provider_presets()) presets.push_back(to_json(preset));
        return presets;
    });
    register_command("get_ai_config", [](const json&) -> Result { return ai::ai_config_view(); });
    register_command("save_ai_profile", [](const json& arguments) -> Result {
        auto profile = TRY(args::read_record(arguments, "save_ai_profile", "profile", ai::decode_ai_profile));
        // The lambda borrows the local profile. That holds because `answer_view` calls it before
        // returning, and calls it once, so moving the profile out is fine.
        return answer_view([&] { return ai::upsert_ai_profile(std::move(profile)); });
    });
    register_command("delete_ai_profile", [](const json& arguments) -> Result {
        auto id = TRY(args::read_string(arguments, "delete_ai_profile", "profileId"));
        return answer_view([&] { return ai::remove_ai_profile(id); });
    });
    register_command("clear_ai_profile_key", [](const json& arguments) -> Result {
        auto id = TRY(args::read_string(arguments, "clear_ai_profile_key", "profileId"));
        return answer_view([&] { return ai::clear_profile_key(id); });
    });
    register_command("set_active_ai_profile", [](const json& arguments) -> Result {
        auto id = TRY(args::read_string(arguments, "set_active_ai_profile", "profileId"));
        return answer_view([&] { return ai::activate_profile(id); });
    });
    register_command("set_ai_data_dir", [](const json& arguments) -> Result {
        auto folder = TRY(args::read_string(arguments, "set_ai_data_dir", "dataDir"));
        return answer_view([&] { return ai::update_ai_data_dir(std::move(folder)); });
    });

    register_command("load_ai_session", [](const json& arguments) -> Result {
        auto module_id = TRY(args::read_string(arguments, "load_ai_session", "moduleId"));
        auto date = TRY(args::read_string(arguments, "load_ai_session", "date"));
        auto messages = TRY(ai::load_ai_session(module_id, date));
        // Starting from an array rather than a null value makes a day without messages answer
        // `[]`.
        json list = json::array();
        for (const auto& message : messages) list.push_back(to_json(message));
        return list;
    });
    register_command("append_ai_session_message", [](const json& arguments) -> Result {
        auto module_id = TRY(args::read_string(arguments, "append_ai_session_message", "moduleId"));
        auto date = TRY(args::read_string(arguments, "append_ai_session_message", "date"));
        auto message =
            TRY(args::read_record(arguments, "append_ai_session_message", "message", ai::decode_ai_session_message));
        TRY(ai::append_ai_session_message(module_id, date, message));
        // Success answers null, not the updated history. A caller that wants the stored messages
        // has to load them again.
        return json(nullptr);
    });
    register_command("clear_ai_session", [](const json& arguments) -> Result {
        auto module_id = TRY(args::read_string(arguments, "clear_ai_session", "moduleId"));
        auto date = TRY(args::read_string(arguments, "clear_ai_session", "date"));
        TRY(ai::clear_ai_session(module_id, date));
        return json(nullptr);
    });
    register_command("clear_ai_module_session", [](const json& arguments) -> Result {
        auto module_id = TRY(args::read_string(arguments, "clear_ai_module_session", "moduleId"));
        TRY(ai::clear_ai_module_session(module_id));
        return json(nullptr);
    });
    register_command("load_ai_session_range", [](const json& arguments) -> Result {
        auto module_id = TRY(args::read_string(arguments, "load_ai_session_range", "moduleId"));
        auto end_date = TRY(args::read_string(arguments, "load_ai_session_range", "endDate"));
        // The limit is a required argument here. Leaving it out is an error, and no default takes
        // its place.
        auto max_messages = TRY(args::read_u64(arguments, "load_ai_session_range", "maxMessages"));
        return to_json(TRY(ai::load_ai_session_range(module_id, end_date, max_messages)));
    });

    register_command("save_ai_attachment", [](const json& arguments) -> Result {
        auto data = TRY(args::read_string(arguments, "save_ai_attachment", "dataBase64"));
        auto media_type = TRY(args::read_string(arguments, "save_ai_attachment", "mediaType"));
        // The unwrapped value converts to JSON as the whole answer, without a record around it,
        // while an error leaves with its text unchanged.
        return TRY(ai::save_ai_attachment(data, media_type));
    });
    register_command("read_ai_attachment", [](const json& arguments) -> Result {
        auto name = TRY(args::read_string(arguments, "read_ai_attachment", "name"));
        return TRY(ai::read_ai_attachment(name));
    });

    // Talking to the provider: each body reads its own arguments on its task and waits for
    // the blocking HTTP exchange on the blocking pool.
    register_command("test_ai_connection", [](const json&) -> Result {
        return run_exchange("AI 连接测试任务异常: {}", [] { return to_result(ai::test_ai_connection()); });
    });
    register_command("ai_chat", [](const json& arguments) -> Result {
        auto request = TRY(args::read_record(arguments, "ai_chat", "request", ai::decode_ai_chat_request));
        return run_exchange("AI 对话任务异常: {}", [&] { return to_result(ai::ai_chat(request)); });
    });
    register_command("ai_chat_stream", [](const json& arguments) -> Result {
        auto request = TRY(args::read_record(arguments, "ai_chat_stream", "request", ai::decode_ai_chat_request));
        // Read after the request, in the order the command table lists them, so a call with both
        // arguments bad reports `request`.
        auto stream_id = TRY(args::read_string(arguments, "ai_chat_stream", "streamId"));
        return run_exchange("AI 对话任务异常: {}", [&] {
            // The stream answers in two ways. Events go to the interface through the host while
            // the exchange runs, and the final outcome becomes the command's own answer. What
            // `emit` returns is passed back to the streaming code. The request and the stream id
            // are borrowed from this frame, which waits for the task.
            return to_result(ai::ai_chat_stream(request, stream_id, [](const std::string& event, const json& payload) {
                return host::app().emit(event, payload);
            }));
        });
    });
}

}  // namespace tolvaskern::commands
