/*
 * Looks up headers and query parameters in a request and fills in a response, either with a whole
 * body or with callbacks that the server runs later to stream one.
 */
#include "host/http_server.h"

#include <utility>

namespace tolvaskern::host::http {

namespace {

template <typename Map>
std::string first_value(const Map& map, std::string_view key)
{
    // equal_range() keeps insertion order among equal keys, so the earliest value wins. A missing
    // key and an empty value both give "".
    auto [first, last] = map.equal_range(std::string(key));
    return first == last ? std::string() : first->second;
}

bool has_line_break(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

bool Request::has_header(std::string_view name) const
{
    return headers.find(std::string(name)) != headers.end();
}

std::string Request::header(std::string_view name) const
{
    return first_value(headers, name);
}

bool Request::has_param(std::string_view name) const
{
    return params.find(std::string(name)) != params.end();
}

std::string Request::param(std::string_view name) const
{
    return first_value(params, name);
}

void Response::set_header(std::string name, std::string value)
{
    if (has_line_break(name) || has_line_break(value))
        return;
    // The multimap keeps earlier entries, so setting a name twice leaves both headers in the
    // answer.
    headers.emplace(std::move(name), std::move(value));
}

void Response::set_content(std::string content, std::string type)
{
    body = std::move(content);
    content_type = std::move(type);
}

void Response::stream(std::string type, ChunkProvider chunks, std::function<void(bool finished)> on_released)
{
    content_type = std::move(type);
    provider = std::move(chunks);
    released = std::move(on_released);
}

}  // namespace tolvaskern::host::http
