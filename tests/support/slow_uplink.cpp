#include "support/slow_uplink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include <nlohmann/json.hpp>

#include "client/tolvane_urls.h"
#include "platform/bundle_info.h"

namespace tolvane::test {

namespace {

using Clock = std::chrono::steady_clock;

// The largest TLS record payload (16 KiB) plus its 5-byte header; once this much has arrived
// without a whole hello, the relay stops waiting.
constexpr std::size_t kLongestHello = 16 * 1024 + 5;
// Small, so that the program's kernel sees its bytes acknowledged only as
// fast as the relay takes them (the kernel doubles it, and keeps a minimum).
constexpr int kReceiveBuffer = 4096;
// Each relay pass waits in poll at most this long, and the wait for quiet samples the counter at
// this pace.
constexpr auto kTick = std::chrono::milliseconds(5);

std::size_t byteAt(std::string_view text, std::size_t at) { return static_cast<unsigned char>(text[at]); }

// Reads a big-endian 16-bit value, as TLS writes its lengths; `at` and `at + 1` must lie inside
// `text`.
std::size_t twoBytesAt(std::string_view text, std::size_t at) { return byteAt(text, at) << 8 | byteAt(text, at + 1); }

// The relay sockets are non-blocking so one loop can serve both sides; EAGAIN then just means
// nothing yet.
void setNonBlocking(int socket) { ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK); }

int connectToLoopback(int port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

// One byte chunk on its way to the stand-in, and when it may arrive.
struct Queued {
    Clock::time_point due;
    std::string bytes;
};

}  // namespace

// 0x16 is the TLS handshake record type; any other first byte can never grow into a hello, so it
// counts as complete at once. Otherwise the record needs its 5 header bytes plus the length in
// bytes 3 and 4; e.g. a length of 0x0200 needs 517 bytes.
bool helloIsComplete(std::string_view hello) {
    if (hello.empty()) return false;
    if (hello[0] != 0x16 || hello.size() >= kLongestHello) return true;
    return hello.size() >= 5 && hello.size() >= 5 + twoBytesAt(hello, 3);
}

std::optional<std::string> serverNameOfHello(std::string_view hello) {
    // Parsing stops at the end of the first record, so a name that lies only in a later record is
    // not found.
    if (hello.size() < 5 || hello[0] != 0x16) return std::nullopt;
    const std::size_t end = std::min(hello.size(), 5 + twoBytesAt(hello, 3));
    std::size_t at = 5;
    // Each field's length is checked with has() before the field is read, so a truncated hello
    // returns nothing instead of reading past its end.
    const auto has = [&](std::size_t bytes) { return at + bytes <= end; };
    // Handshake type 1 (ClientHello), its length, the version and random.
    if (!has(4) || byteAt(hello, at) != 1) return std::nullopt;
    // 4 handshake header bytes, 2 version bytes and 32 random bytes.
    at += 4 + 2 + 32;
    if (!has(1)) return std::nullopt;
    at += 1 + byteAt(hello, at);  // the session id
    if (!has(2)) return std::nullopt;
    at += 2 + twoBytesAt(hello, at);  // the cipher suites
    if (!has(1)) return std::nullopt;
    at += 1 + byteAt(hello, at);  // the compression methods
    if (!has(2)) return std::nullopt;
    // Skips the extensions' total length; the loop walks the extensions up to the record's end
    // instead.
    at += 2;
    while (has(4)) {
        const std::size_t type = twoBytesAt(hello, at);
        const std::size_t length = twoBytesAt(hello, at + 2);
        at += 4;
        if (!has(length)) return std::nullopt;
        // server_name: a list's length, then a name's type (0) and length.
        if (type == 0 && length >= 5 && byteAt(hello, at + 2) == 0) {
            const std::size_t nameLength = twoBytesAt(hello, at + 3);
            if (5 + nameLength > length) return std::nullopt;
            return std::string(hello.substr(at + 5, nameLength));
        }
        at += length;
    }
    return std::nullopt;
}

// A forward rate of 0 would select queue mode, so a buffering proxy's rate is raised to at least
// 1; queueBytes is 0 because that mode does not use it.
SlowUplink::SlowUplink(int standinPort, std::uint64_t bytesPerSecond, BufferingProxy proxy)
    : SlowUplink(standinPort, bytesPerSecond, 0, std::max<std::uint64_t>(proxy.forwardBytesPerSecond, 1)) {}

SlowUplink::SlowUplink(int standinPort, std::uint64_t bytesPerSecond, std::uint64_t queueBytes)
    : SlowUplink(standinPort, bytesPerSecond, queueBytes, 0) {}

SlowUplink::SlowUplink(int standinPort, std::uint64_t bytesPerSecond, std::uint64_t queueBytes,
                       std::uint64_t forwardRate)
    : standinPort_(standinPort),
      rate_(std::max<std::uint64_t>(bytesPerSecond, 1)),
      queueBytes_(queueBytes),
      forwardRate_(forwardRate) {
    // If any step below fails, port_ stays 0 and no acceptor thread starts; the destructor then
    // only closes the socket.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before listening, so accepted connections start with it.
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // A zero port lets the kernel pick one, which getsockname then reads back.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

SlowUplink::~SlowUplink() {
    // Both loops test this on every pass; their polls time out after 50 ms or one tick, so the
    // joins end promptly.
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    // The acceptor is joined first, so no thread can be added while the relays are joined under
    // the lock.
    std::lock_guard lock(threadsMutex_);
    for (auto& thread : threads_) thread.join();
    if (listener_ >= 0) ::close(listener_);
}

void SlowUplink::aimPrograms() const {
    // Copies the current bundle keys, points the inside port at the relay, and rebuilds the URLs
    // from the new bundle.
    nlohmann::json keys = mainBundle().keys();
    keys["TOLVANE_INSIDE_PORT"] = std::to_string(port_);
    setMainBundle(BundleInfo(keys));
    TolvaneURLs::reloadForTesting();
}

bool SlowUplink::waitUntilCarriedAndQuiet(std::uint64_t bytes, std::chrono::milliseconds quiet,
                                          std::chrono::seconds limit) const {
    const auto end = Clock::now() + limit;
    std::uint64_t last = carried_.load();
    // Quiet is timed from the first sample that saw the latest count, so with a 200 ms quiet the
    // count must stay the same for about 40 samples.
    auto changed = Clock::now();
    while (Clock::now() < end) {
        std::this_thread::sleep_for(kTick);
        const auto now = carried_.load();
        if (now != last) {
            last = now;
            changed = Clock::now();
        } else if (now >= bytes && Clock::now() - changed >= quiet) {
            return true;
        }
    }
    return false;
}

void SlowUplink::acceptLoop() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 50 ms poll lets the loop notice stopping_ even when no connection arrives.
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const int program = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (program < 0) continue;
        std::lock_guard lock(threadsMutex_);
        // The relay thread owns the accepted socket and closes it.
        threads_.emplace_back([this, program] { relay(program); });
    }
}

// Moves one connection's bytes both ways until both sides are done; see the
// header for what the slow link does to the program's bytes.
void SlowUplink::relay(int program) {
    const int service = connectToLoopback(standinPort_);
    if (service < 0) {
        ::close(program);
        return;
    }
    setNonBlocking(program);
    setNonBlocking(service);
    std::string hello;
    bool decided = false, slow = false;
    std::deque<Queued> toService;
    std::string toProgram;
    bool programDone = false, programGone = false, serviceShut = false, serviceDone = false;
    // Counts every byte this connection has queued, the hello included; it sets the queue delay in
    // queue mode.
    std::uint64_t mine = 0;
    // The bytes the slow link may take right now.
    double allowance = 0;
    auto forwardFree = Clock::now();  // when a buffering proxy's onward link is free
    auto last = Clock::now();
    char buffer[64 * 1024];

    const auto enqueue = [&](std::string bytes, Clock::time_point now) {
        mine += bytes.size();
        auto due = now;
        // Buffering proxy: chunks leave one after another at forwardRate_, each starting when the
        // previous one would have finished. E.g. at 1000 B/s, two 500-byte chunks taken at t are
        // due at t+0.5 s and t+1 s, however many bytes are held.
        if (slow && forwardRate_ > 0) {
            carried_ += bytes.size();
            const double sending = static_cast<double>(bytes.size()) / static_cast<double>(forwardRate_);
            forwardFree = std::max(forwardFree, now) +
                          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sending));
            due = forwardFree;
        } else if (slow) {
            carried_ += bytes.size();
            const double waiting = static_cast<double>(std::min(mine, queueBytes_)) / static_cast<double>(rate_);
            due += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(waiting));
        }
        toService.push_back({due, std::move(bytes)});
    };

    while (!stopping_) {
        const auto now = Clock::now();
        // The allowance refills at rate_ per second but is capped at a twentieth of a second's
        // worth plus one, so a pause lets no burst through; e.g. at 20000 B/s the cap is 1001
        // bytes.
        allowance = std::min(allowance + static_cast<double>(rate_) * std::chrono::duration<double>(now - last).count(),
                             static_cast<double>(rate_) / 20 + 1);
        last = now;
        // From the program: as it comes until the hello is read, then at the
        // link's rate on the slow link.
        if (!programDone) {
            // Reads are unmetered until the hello is decided and on fast connections; with less
            // than one byte of allowance, want is 0 and nothing is read this pass.
            const std::size_t want = decided && slow ? static_cast<std::size_t>(allowance) : sizeof buffer;
            // -1 here only means no read was made; the error branch below also requires want > 0.
            const auto got = want > 0 ? ::recv(program, buffer, std::min(want, sizeof buffer), 0) : -1;
            if (got > 0) {
                if (decided && slow) allowance -= static_cast<double>(got);
                if (decided) {
                    enqueue(std::string(buffer, static_cast<std::size_t>(got)), now);
                } else {
                    hello.append(buffer, static_cast<std::size_t>(got));
                    if (helloIsComplete(hello)) {
                        decided = true;
                        // A hello with no server name gives an empty string, so the connection is
                        // fast.
                        slow = serverNameOfHello(hello).value_or("").starts_with("upload.");
                        // The hello goes through enqueue too, so on a slow link it is counted and
                        // delayed like the later bytes.
                        enqueue(std::move(hello), now);
                    }
                }
            } else if (got == 0 || (want > 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                // An end or a reset: what the link carries goes on.
                programDone = true;
            }
        }
        // To the stand-in: what is due.
        while (!toService.empty() && toService.front().due <= now) {
            // After a partial send the rest stays at the front so order holds, and the next pass
            // retries it.
            auto& front = toService.front();
            const auto sent = ::send(service, front.bytes.data(), front.bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (sent < 0) {
                toService.clear();
                break;
            }
            front.bytes.erase(0, static_cast<std::size_t>(sent));
            if (!front.bytes.empty()) break;
            toService.pop_front();
        }
        if (programDone && toService.empty() && !serviceShut) {
            ::shutdown(service, SHUT_WR);
            serviceShut = true;
        }
        // From the stand-in, to the program while it is there.
        if (!serviceDone) {
            const auto got = ::recv(service, buffer, sizeof buffer, 0);
            if (got > 0) {
                if (!programGone) toProgram.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                serviceDone = true;
            }
        }
        if (!toProgram.empty()) {
            const auto sent = ::send(program, toProgram.data(), toProgram.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                toProgram.erase(0, static_cast<std::size_t>(sent));
            } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                programGone = true;
                toProgram.clear();
            }
        }
        // The program is told the end only after all replies have gone out; the loop ends once the
        // program's side is finished too.
        if (serviceDone && toProgram.empty()) {
            ::shutdown(program, SHUT_WR);
            if (programDone || programGone) break;
        }
        // On a slow connection the program socket is not polled for input, so readable data does
        // not make the loop spin; it wakes on the tick and refills the allowance.
        pollfd ready[2] = {{program, static_cast<short>(programDone || (decided && slow) ? 0 : POLLIN), 0},
                           {service, static_cast<short>(serviceDone ? 0 : POLLIN), 0}};
        ::poll(ready, 2, static_cast<int>(kTick.count()));
    }
    ::close(program);
    ::close(service);
}

}  // namespace tolvane::test
