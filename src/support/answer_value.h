// What a command or plugin answers: a JSON tree, or, for answers large by nature (file lists of
// a scan), the compact text a JsonWriter wrote straight from the records. Transports write the
// text as it is; nothing parses it back on the way out. The largest answers may instead be
// written only when sent, piece by piece, so their whole text is never held at once.
#pragma once
#include "support/json.h"
#include "support/json_writer.h"

#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tolvaskern {

class AnswerValue {
public:
    AnswerValue() = default;  // null
    AnswerValue(json value) : tree_(std::move(value)) {}
    //! Anything a tree is made from: a string, a number, nullptr, ...
    template <class T>
        requires(!std::same_as<std::remove_cvref_t<T>, AnswerValue> && !std::same_as<std::remove_cvref_t<T>, json> &&
                 std::constructible_from<json, T>)
    AnswerValue(T&& value) : tree_(std::forward<T>(value))
    {
    }

    //! An answer already written as compact JSON (by a JsonWriter, or dump_compact()).
    static AnswerValue compact_text(std::string text)
    {
        AnswerValue answer;
        answer.text_ = std::move(text);
        answer.is_text_ = true;
        return answer;
    }

    //! Writes a large answer straight into its text: `write(JsonWriter&)` writes one value.
    template <class Write>
    static AnswerValue write(Write&& write, std::size_t expected_size = 0)
    {
        std::string text;
        text.reserve(expected_size);
        JsonWriter writer(text);
        std::forward<Write>(write)(writer);
        return compact_text(std::move(text));
    }

    //! Writes one value when the answer is sent: `write(JsonWriter&, drain)` may call drain()
    //! between items to hand the text written so far to the transport. What it reads must stay
    //! valid as long as a copy of the answer lives.
    using Stream = std::function<void(JsonWriter& out, const std::function<void()>& drain)>;
    static AnswerValue streamed(Stream write)
    {
        AnswerValue answer;
        answer.stream_ = std::make_shared<const Stream>(std::move(write));
        return answer;
    }

    bool is_text() const { return is_text_; }
    bool is_streamed() const { return stream_ != nullptr; }
    //! Hands the compact text to `piece` in one or more parts (a streamed answer in parts of
    //! about 64 KiB; any other in one).
    void send(const std::function<void(std::string_view)>& piece) const
    {
        if (!stream_) {
            if (is_text_) piece(text_);
            else piece(dump_compact(tree_));
            return;
        }
        constexpr std::size_t kPiece = 64 * 1024;
        std::string buffer;
        buffer.reserve(2 * kPiece);
        JsonWriter writer(buffer);
        (*stream_)(writer, [&] {
            if (buffer.size() < kPiece) return;
            piece(buffer);
            buffer.clear();
        });
        if (!buffer.empty()) piece(buffer);
    }
    //! The written text; only for a written answer (is_text()).
    std::string_view text() const { return text_; }

    //! Appends the compact text, byte for byte what dump_compact() writes for the value.
    void append_compact(std::string& out) const
    {
        if (stream_) {
            JsonWriter writer(out);
            (*stream_)(writer, [] {});
        } else if (is_text_) out.append(text_);
        else out.append(dump_compact(tree_));
    }
    //! The same with every character from U+007F up escaped (text safe inside a script).
    void append_ascii(std::string& out) const
    {
        if (stream_) append_ascii_json(out, compact());
        else if (is_text_) append_ascii_json(out, text_);
        else out.append(tree_.dump(-1, ' ', true, json::error_handler_t::replace));
    }
    std::string compact() const
    {
        std::string out;
        append_compact(out);
        return out;
    }

    //! The value as a tree; a written answer is parsed back (tests, and callers that inspect it).
    json to_json() const& { return stream_ ? json::parse(compact()) : is_text_ ? json::parse(text_) : tree_; }
    json to_json() && { return stream_ ? json::parse(compact()) : is_text_ ? json::parse(text_) : std::move(tree_); }
    operator json() const& { return to_json(); }
    operator json() && { return std::move(*this).to_json(); }

private:
    json tree_;
    std::string text_;
    bool is_text_ = false;
    std::shared_ptr<const Stream> stream_;
};

}  // namespace tolvaskern
