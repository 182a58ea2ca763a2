// mock_ai_provider: an AI provider stand-in on loopback for tests. It never talks to a real
// provider. Both wire styles are served the same way: every request (any method and path, also
// an absolute-form target when it is used as a proxy) takes the next step of the script.
//
//   mock_ai_provider --script script.json --log requests.jsonl [--host 127.0.0.1]
//
// It prints "listening <port>" on its first output line once it accepts connections.
// The script is {"steps": [step, ...]}; a request beyond the last step gets a 500.
// A step:
//   {"close": true}                          close the connection without answering
//   {"close_first": true, ...}               close without answering the first time this step
//                                            is reached, answer with the rest of it the second
//   {"status": 200, "headers": {...}, "body": "..."}        a whole answer
//   {"status": 200, "chunks": [{"data": "...", "delay_ms": 5}, ...]}
//                                            chunked answer, each piece sent after its delay
//   "silence_ms": N                          after the head and the pieces, stay silent N ms
//   "repeat": {"data": "x", "count": N}      one more piece of N copies of the text (big lines)
// Every request is appended to the log as one JSON line:
//   {"method": ..., "target": ..., "headers": {lower-case name: value}, "body": ...}
#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

using json = nlohmann::ordered_json;

#ifdef _WIN32
using Socket = SOCKET;
constexpr int kSendFlags = 0;
constexpr int kShutWrite = SD_SEND;
void close_socket(Socket fd) { ::closesocket(fd); }
bool valid(Socket fd) { return fd != INVALID_SOCKET; }
#else
using Socket = int;
constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr int kShutWrite = SHUT_WR;
void close_socket(Socket fd) { ::close(fd); }
bool valid(Socket fd) { return fd >= 0; }
#endif

std::mutex state_mutex;
json steps = json::array();
std::size_t next_step = 0;
std::vector<bool> closed_once;
std::string log_path;

bool send_all(Socket fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        auto n = ::send(fd, bytes.data() + sent, static_cast<int>(bytes.size() - sent), kSendFlags);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string lower(std::string text)
{
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Status";
    }
}

std::string chunk(const std::string& data)
{
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

void serve(Socket fd)
{
    std::string received;
    char buffer[65536];
    std::size_t head_end;
    while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
        auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            close_socket(fd);
            return;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    std::istringstream head(received.substr(0, head_end));
    std::string request_line;
    std::getline(head, request_line);
    if (!request_line.empty() && request_line.back() == '\r') request_line.pop_back();
    std::istringstream parts(request_line);
    std::string method, target;
    parts >> method >> target;
    json headers = json::object();
    std::size_t length = 0;
    for (std::string line; std::getline(head, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        headers[name] = value;
        if (name == "content-length") length = std::stoul(value);
    }
    std::string body = received.substr(head_end + 4);
    while (body.size() < length) {
        auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        body.append(buffer, static_cast<std::size_t>(n));
    }

    json step;
    bool close_now = false;
    {
        std::lock_guard lock(state_mutex);
        std::ofstream(log_path, std::ios::app)
            << json{{"method", method}, {"target", target}, {"headers", headers}, {"body", body}}.dump() << "\n";
        if (next_step < steps.size()) {
            step = steps[next_step];
            if (step.value("close_first", false) && !closed_once[next_step]) {
                closed_once[next_step] = true;
                close_now = true;
            } else {
                ++next_step;
            }
        } else {
            step = {{"status", 500}, {"body", "{\"error\":{\"message\":\"script exhausted\"}}"}};
        }
    }
    if (close_now || step.value("close", false)) {
        close_socket(fd);
        return;
    }

    int status = step.value("status", 200);
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nConnection: close\r\n";
    if (step.contains("headers"))
        for (auto it = step["headers"].begin(); it != step["headers"].end(); ++it)
            out += it.key() + ": " + it.value().get<std::string>() + "\r\n";
    bool chunked = step.contains("chunks") || step.contains("repeat");
    if (chunked) {
        out += "Content-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    } else {
        std::string whole = step.value("body", "");
        out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(whole.size()) + "\r\n\r\n" + whole;
    }
    bool alive = send_all(fd, out);
    if (alive && step.contains("chunks"))
        for (const auto& piece : step["chunks"]) {
            std::this_thread::sleep_for(std::chrono::milliseconds(piece.value("delay_ms", 0)));
            if (!(alive = send_all(fd, chunk(piece.value("data", ""))))) break;
        }
    if (alive && step.contains("repeat")) {
        std::string data;
        std::string unit = step["repeat"].value("data", "x");
        for (std::size_t i = 0, n = step["repeat"].value("count", 0); i < n; ++i) data += unit;
        alive = send_all(fd, chunk(data));
        if (alive && step["repeat"].contains("then")) alive = send_all(fd, chunk(step["repeat"]["then"].get<std::string>()));
    }
    if (alive && step.contains("silence_ms")) std::this_thread::sleep_for(std::chrono::milliseconds(step["silence_ms"].get<int>()));
    if (alive && chunked) send_all(fd, "0\r\n\r\n");
    ::shutdown(fd, kShutWrite);
    close_socket(fd);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string script_path, host = "127.0.0.1";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--script") script_path = argv[i + 1];
        else if (flag == "--log") log_path = argv[i + 1];
        else if (flag == "--host") host = argv[i + 1];
    }
    if (script_path.empty() || log_path.empty()) {
        std::cerr << "usage: mock_ai_provider --script script.json --log requests.jsonl [--host 127.0.0.1]\n";
        return 2;
    }
    std::ifstream script(script_path);
    json document = json::parse(script, nullptr, false);
    if (document.is_discarded()) {
        std::cerr << "mock_ai_provider: the script is not JSON\n";
        return 2;
    }
    steps = document.value("steps", json::array());
    closed_once.assign(steps.size(), false);

#ifdef _WIN32
    WSADATA wsa;
    if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        std::cerr << "mock_ai_provider: no Winsock\n";
        return 1;
    }
#endif
    Socket listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
        std::perror("mock_ai_provider");
        return 1;
    }
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    std::cout << "listening " << ntohs(address.sin_port) << std::endl;
    while (true) {
        Socket fd = ::accept(listener, nullptr, nullptr);
        if (!valid(fd)) continue;
        std::thread(serve, fd).detach();
    }
}
