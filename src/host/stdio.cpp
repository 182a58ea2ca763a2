#include "host/stdio.h"

#include "commands/dispatcher.h"
#include "host/app.h"
#include "support/json_reader.h"
#include "support/log.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvaskern::host {
namespace {

constexpr const char* kTarget = "tolvaskern_lib::host::stdio";

// Lines from several threads (answers from tasks, events) never interleave.
class LineWriter {
public:
    explicit LineWriter(std::ostream& out) : out_(out) {}

    void write(const json& message)
    {
        auto line = dump_compact(message);
        line.push_back('\n');
        write_line(line);
    }

    //! An answer line: the head, the value's own text (a large answer is neither copied nor
    //! parsed; a streamed one is written in pieces as it is made), the tail.
    void write_answer(const std::string& head, const AnswerValue& value)
    {
        if (!value.is_text() && !value.is_streamed()) {
            std::string line = head;
            value.append_compact(line);
            line += "}\n";
            write_line(line);
            return;
        }
        std::lock_guard lock(mutex_);
        out_.write(head.data(), static_cast<std::streamsize>(head.size()));
        value.send([&](std::string_view piece) { out_.write(piece.data(), static_cast<std::streamsize>(piece.size())); });
        out_.write("}\n", 2);
        out_.flush();
    }

    //! A whole line, its newline included.
    void write_line(const std::string& line)
    {
        std::lock_guard lock(mutex_);
        out_.write(line.data(), static_cast<std::streamsize>(line.size()));
        out_.flush();
    }

private:
    std::ostream& out_;
    std::mutex mutex_;
};

// Counts calls that have not answered yet, so end of input can wait for them.
class Outstanding {
public:
    void add()
    {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    void finish()
    {
        std::lock_guard lock(mutex_);
        if (--count_ == 0) idle_.notify_all();
    }
    void wait_idle()
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t count_ = 0;
};

json stdio_answer(const json& id, bool ok, json value)
{
    json message = json::object();
    message["id"] = id;
    message[ok ? "ok" : "err"] = std::move(value);
    return message;
}

// What an answer line holds before its value: with the value and "}" it is the same bytes as
// the dump of stdio_answer().
std::string stdio_answer_head(const json& id, bool ok)
{
    std::string head = "{\"id\":";
    head += dump_compact(id);
    head += ok ? ",\"ok\":" : ",\"err\":";
    return head;
}

std::string request_error(std::string_view reason)
{
    return "invalid request: " + std::string(reason);
}

// One call's answer: written once; a call whose every responder copy is dropped without an
// answer (a bug) still gets an error, so end of input never waits for it forever.
class PendingCall {
public:
    PendingCall(std::shared_ptr<LineWriter> writer, std::shared_ptr<Outstanding> outstanding, json id)
        : writer_(std::move(writer)), outstanding_(std::move(outstanding)), id_(std::move(id))
    {
    }
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;

    ~PendingCall()
    {
        if (!answered_.load()) {
            LOG_ERROR(kTarget, "调用未应答即被丢弃: {}", dump_compact(id_));
            answer(false, AnswerValue(json("call dropped without an answer")));
        }
    }

    void answer(bool ok, const AnswerValue& value)
    {
        if (answered_.exchange(true)) {
            LOG_ERROR(kTarget, "同一调用被应答了两次: {}", dump_compact(id_));
            return;
        }
        writer_->write_answer(stdio_answer_head(id_, ok), value);
        outstanding_->finish();
    }

private:
    std::shared_ptr<LineWriter> writer_;
    std::shared_ptr<Outstanding> outstanding_;
    json id_;
    std::atomic<bool> answered_{false};
};

// A call to a command that takes its string lists as read (a deletion of 100,000 paths): the
// lists go straight into strings, never into a tree. Only the plain form is read here: "cmd"
// before an object "args" whose lists (an argument, or the member of an object argument) hold
// only strings. Anything else, every fault included, answers nothing and the line goes the
// whole-tree way, which answers as it always did.
struct ListCall {
    json id;
    std::string name;
    commands::Arguments args;
};

struct ReadList {
    std::string key, member;
    std::vector<std::string> strings;
};

bool read_strings(json_reader::StreamReader& reader, std::size_t most_strings, std::vector<std::string>& strings)
{
    if (!reader.begin_array()) return false;
    strings.reserve(most_strings);  // pages of capacity never used are never touched
    for (;;) {
        auto next = reader.next_element();
        if (!next) return false;
        if (!*next) return true;
        auto text = reader.read_string();
        if (!text) return false;
        strings.push_back(std::move(*text));
    }
}

// An object's members into `tree`, its string lists read aside into `lists`. `record` names the
// argument the object is, when it is a record argument rather than the arguments themselves.
bool read_members(json_reader::StreamReader& reader, const std::vector<commands::ListKey>& list_keys,
                  std::string_view record, std::size_t most_strings, json& tree, std::vector<ReadList>& lists)
{
    if (!reader.begin_object()) return false;
    tree = json::object();
    std::string key;
    for (;;) {
        auto more = reader.next_member(key);
        if (!more) return false;
        if (!*more) return true;
        const bool is_list = std::ranges::any_of(list_keys, [&](const commands::ListKey& list) {
            return record.empty() ? list.key == key && list.member.empty() : list.key == record && list.member == key;
        });
        const bool holds_list = record.empty() && std::ranges::any_of(list_keys, [&](const commands::ListKey& list) {
            return list.key == key && !list.member.empty();
        });
        if (is_list) {
            ReadList list{record.empty() ? key : std::string(record), record.empty() ? std::string() : key, {}};
            if (!read_strings(reader, most_strings, list.strings)) return false;
            tree.emplace(key, nullptr);  // keeps the member's place
            lists.push_back(std::move(list));
        } else if (holds_list) {
            json inner;
            if (!read_members(reader, list_keys, key, most_strings, inner, lists)) return false;
            tree.emplace(key, std::move(inner));
        } else {
            auto value = reader.read_value();
            if (!value) return false;
            tree.emplace(key, std::move(*value));
        }
    }
}

bool read_list_arguments(json_reader::StreamReader& reader, const std::vector<commands::ListKey>& list_keys,
                         std::size_t most_strings, commands::Arguments& args)
{
    json tree;
    std::vector<ReadList> lists;
    if (!read_members(reader, list_keys, {}, most_strings, tree, lists)) return false;
    args = commands::Arguments(std::move(tree));
    for (auto& list : lists) {
        if (list.member.empty()) args.set_list(std::move(list.key), std::move(list.strings));
        else args.set_list(std::move(list.key), std::move(list.member), std::move(list.strings));
    }
    return true;
}

std::optional<ListCall> read_list_call(std::string_view line)
{
    json_reader::StreamReader reader(line);
    if (!reader.begin_object()) return std::nullopt;
    ListCall call;
    std::vector<commands::ListKey> list_keys;
    bool named = false;
    std::string key;
    for (;;) {
        auto more = reader.next_member(key);
        if (!more) return std::nullopt;
        if (!*more) break;
        if (key == "cmd") {
            auto name = reader.read_value();
            if (!name || !name->is_string()) return std::nullopt;
            call.name = name->get<std::string>();
            list_keys = commands::registry().list_keys(call.name);
            if (list_keys.empty()) return std::nullopt;
            named = true;
        } else if (key == "args") {
            // Each string takes two quotes: half of them bounds every list's length.
            if (!named || !read_list_arguments(reader, list_keys, std::ranges::count(line, '"') / 2, call.args))
                return std::nullopt;
        } else {
            auto value = reader.read_value();
            if (!value) return std::nullopt;
            if (key == "id") call.id = std::move(*value);
        }
    }
    if (!named || !reader.finish()) return std::nullopt;
    return call;
}

}  // namespace

int run_stdio(std::istream& in, std::ostream& out, RouteFunction route_call)
{
    // Only the product's own routing takes lists read aside; a caller's route sees whole trees.
    const bool product_route = !route_call;
    if (!route_call)
        route_call = [](const std::string& name, json args, Responder respond) {
            route(name, std::move(args), std::move(respond), Origin::Stdio);
        };
    // Shared with answers and the event sink, which may outlive a blocked caller only until
    // wait_idle() returns; shared ownership keeps that safe even so.
    auto writer = std::make_shared<LineWriter>(out);
    // A stream tied to the output flushes it before every read, from this thread and outside the
    // writer's lock, racing the answers written by tasks: lines came out twice or cut short.
    std::ostream* previous_tie = in.tie(nullptr);
    auto outstanding = std::make_shared<Outstanding>();

    int sink = app().add_sink([writer](const std::string& event, const json& payload) -> std::expected<void, std::string> {
        json message = json::object();
        message["event"] = event;
        message["payload"] = payload;
        writer->write(message);
        return {};
    });

    std::string line;
    // A deletion's request line runs to megabytes. Address space reserved up front spares the
    // copies of doubling and their page faults; pages never written are never touched.
    line.reserve(std::size_t{16} << 20);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        if (product_route) {
            if (auto call = read_list_call(line)) {
                outstanding->add();
                auto pending = std::make_shared<PendingCall>(writer, outstanding, std::move(call->id));
                route(call->name, std::move(call->args),
                      [pending](bool ok, AnswerValue value) { pending->answer(ok, value); }, Origin::Stdio);
                continue;
            }
        }
        auto request = json_reader::parse(line);
        if (!request) {
            writer->write(stdio_answer(nullptr, false, request_error(request.error())));
            continue;
        }
        if (!request->is_object()) {
            writer->write(stdio_answer(nullptr, false, request_error(json_reader::invalid_type(*request, "a map"))));
            continue;
        }
        json id = request->contains("id") ? (*request)["id"] : json(nullptr);
        auto name = json_reader::field(*request, "cmd", json_reader::read_string);
        if (!name) {
            writer->write(stdio_answer(id, false, request_error(name.error())));
            continue;
        }
        // Missing or null arguments are an empty object, as a call without arguments sends.
        json args = request->contains("args") ? std::move((*request)["args"]) : json::object();
        if (args.is_null()) args = json::object();

        outstanding->add();
        auto call = std::make_shared<PendingCall>(writer, outstanding, std::move(id));
        route_call(*name, std::move(args), [call](bool ok, AnswerValue value) { call->answer(ok, value); });
    }

    outstanding->wait_idle();
    app().remove_sink(sink);
    in.tie(previous_tie);
    return 0;
}

}  // namespace tolvaskern::host
