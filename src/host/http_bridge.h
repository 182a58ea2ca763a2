// The HTTP bridge: serves the interface to a browser on 127.0.0.1 only. A random token,
// printed in the URL, is exchanged for an HttpOnly SameSite=Strict session cookie that every
// later request must carry (in an elevated run each address once, AddressUse); Host and Origin
// are checked on every request so that neither DNS rebinding nor another site's page can reach
// the commands.
// Calls are POSTs to /_bridge/invoke, events a server-sent stream at /_bridge/events, the
// interface's files and the asset protocol (/_asset/) plain GETs.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace tolvaskern::host {

//! How long a start waits for its bridge to answer before it gives up: a loaded machine starts the
//! server's threads late.
inline constexpr std::chrono::seconds bridge_answer_wait{15};

//! Fixed, because the browser keeps the interface's local storage per origin: a port that
//! changed with each start would lose the user's settings. A user who finds it held by another
//! program keeps a port of their own instead (interface_port.h).
inline constexpr std::uint16_t default_bridge_port = 17666;

//! How often an address's token buys the session.
enum class AddressUse {
    //! At every request: a program of the user's that reads the address gains nothing the user's
    //! own rights would not give it.
    EveryTime,
    //! Once, by the window the address was made for: the address also lands where the user's
    //! unelevated programs read (a browser's history, a command line), and the session of an
    //! elevated run would hand them an administrator's rights. Every window gets an address of
    //! its own (HttpBridge::new_url()).
    Once,
};

//! Once in an elevated run, else EveryTime.
AddressUse address_use_for_this_run();

struct BridgeOptions {
    std::uint16_t port = default_bridge_port;  //!< 0: any free port (tests)
    std::string token;                          //!< empty: a random one
    //! How often a quiet event stream is written to: a page that went away is noticed at a write.
    std::chrono::milliseconds keep_alive{5000};
    AddressUse address_use = AddressUse::EveryTime;
};

class HttpBridge {
public:
    explicit HttpBridge(BridgeOptions options = {});
    ~HttpBridge();
    HttpBridge(const HttpBridge&) = delete;
    HttpBridge& operator=(const HttpBridge&) = delete;

    //! Binds 127.0.0.1 and starts serving on a thread of its own.
    std::expected<void, std::string> start();
    //! Ends open event streams and stops serving; safe to call twice and from any thread.
    void stop();
    //! Blocks until stop() has been called (by a signal handler's thread, a test or an exit call).
    void wait();

    //! A page counts as open while it holds its event stream. From this call on the bridge stops
    //! itself once no page has been open for `idle`; until the first page arrives it waits
    //! `first_page` instead. Call once, after start().
    void stop_when_unwatched(std::chrono::milliseconds first_page, std::chrono::milliseconds idle);
    //! A new page is on its way: the wait for a first page starts again.
    void expect_page();

    //! Whether the bridge answers on its address now, as a window given that address would reach
    //! it: a GET of a path that needs no token (no address's token is spent), answered with this
    //! bridge's own mark, so that another program answering there does not count. Asked again
    //! until `within` has passed while the connection fails; the sentence says why it does not.
    std::expected<void, std::string> check_answering(std::chrono::milliseconds within);
    //! Why the bridge stopped when nobody stopped it (its listener ended); none otherwise.
    std::optional<std::string> fault() const;

    //! After a failed start(): whether the port could not be bound (another program holds it, or
    //! the system reserves it) rather than the server not being made.
    bool port_unavailable() const;
    std::uint16_t port() const;
    //! The first address's token.
    const std::string& token() const;
    //! The first address to open: http://127.0.0.1:<port>/?token=<token>
    std::string url() const;
    //! The address for one more window: under AddressUse::Once with a token of its own, which
    //! buys the session once; url() otherwise.
    std::string new_url();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvaskern::host
