/*
 * Finds a process's largest viewable top-level window over XCB, then on a worker thread sends it
 * _NET_WM_PING client messages on a fixed schedule and records each ping's due, sent and answered
 * times. The constructor must come first: it connects, selects notify events on the root where
 * answers arrive, and resolves the atoms and window that send and takeAnswers use. start launches
 * run, which alternates sending due pings with polling the connection's descriptor, and stop joins
 * it. pings_ is shared between that thread and callers of pings under mutex_, and a ping's serial
 * is its 1-based index there. judge turns a recorded span into percentiles, misses and up to three
 * longest stalls.
 */
#include "fixed_rate_pinger.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tolvane::bench {
namespace {

// Interned with only_if_exists 0, so the server creates the atom if needed; a failed request gives
// XCB_NONE.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    auto* reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return value;
}

// Asks for one 32-bit CARDINAL; the value length is in bytes, so 4 means exactly that one value
// was present, and a missing or differently typed property reads as not ours.
bool ownedBy(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t pidAtom, pid_t pid) {
    auto* property = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    const bool ours = property && xcb_get_property_value_length(property) == 4 &&
                      *static_cast<const std::uint32_t*>(xcb_get_property_value(property)) ==
                          static_cast<std::uint32_t>(pid);
    std::free(property);
    return ours;
}

// Width times height of a mapped, viewable window, else 0: a 1280 x 900 window gives 1152000. Both
// replies are freed whatever they hold.
int viewableArea(xcb_connection_t* connection, xcb_window_t window) {
    auto* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    auto* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    const int area = geometry ? geometry->width * geometry->height : 0;
    std::free(geometry);
    return viewable ? area : 0;
}

// Only the root's direct children are examined. The strict comparison keeps the first of
// equal-sized windows, and a zero area never beats the starting 0, so XCB_NONE comes back when
// nothing of the process is viewable.
xcb_window_t largestViewableWindowOf(xcb_connection_t* connection, xcb_window_t root, pid_t pid) {
    const xcb_atom_t pidAtom = atom(connection, "_NET_WM_PID");
    auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (!tree) return XCB_NONE;
    xcb_window_t best = XCB_NONE;
    int bestArea = 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        if (!ownedBy(connection, children[i], pidAtom, pid)) continue;
        if (const int area = viewableArea(connection, children[i]); area > bestArea) {
            best = children[i];
            bestArea = area;
        }
    }
    std::free(tree);
    return best;
}

double milliseconds(FixedRatePinger::Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Takes a copy, so sorting leaves the caller's values alone, and rounds to the nearest rank: of 5
// values, share 0.5 gives index 2.5 truncated to 2, and share 0.99 gives 4.46, index 4, the
// largest.
double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

}  // namespace

FixedRatePinger::FixedRatePinger(const std::string& display, pid_t pid, std::chrono::milliseconds period)
    : period_(period) {
    int screenNumber = 0;
    connection_ = xcb_connect(display.c_str(), &screenNumber);
    // On a failed connection root_ and window_ stay 0, so found() is false; the connection object
    // is still kept for the destructor to disconnect.
    if (xcb_connection_has_error(connection_)) return;
    auto iterator = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // Steps to the screen the display name chose, so the root and its windows are that screen's.
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&iterator);
    root_ = iterator.data->root;
    protocols_ = atom(connection_, "WM_PROTOCOLS");
    ping_ = atom(connection_, "_NET_WM_PING");
    // The answer goes to the root window with a mask a window manager
    // selects there: Qt sends it with StructureNotify|SubstructureRedirect,
    // other toolkits with SubstructureNotify|SubstructureRedirect. Only one
    // client may select SubstructureRedirect (it would hold every window's
    // mapping), so both notify masks, never the redirect.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    // Looked up once; a window the process maps later is not seen.
    window_ = largestViewableWindowOf(connection_, root_, pid);
}

FixedRatePinger::~FixedRatePinger() {
    // The thread is joined before the connection it uses is closed.
    stop();
    if (connection_) xcb_disconnect(connection_);
}

bool FixedRatePinger::found() const { return window_ != XCB_NONE; }

void FixedRatePinger::start() {
    // Set before the thread exists, so run's loop holds on its first check; stop ends it within
    // one poll wait, at most a period.
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void FixedRatePinger::stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
}

// A copy taken under the lock, safe to read while run keeps appending.
std::vector<FixedRatePinger::Ping> FixedRatePinger::pings() const {
    std::lock_guard lock(mutex_);
    return pings_;
}

void FixedRatePinger::send(std::uint32_t serial) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window_;
    event.type = protocols_;
    event.data.data32[0] = ping_;
    // Qt sends the answer to the root with these words unchanged, so the serial in data32[3] ties
    // it back to its ping.
    event.data.data32[1] = XCB_CURRENT_TIME;
    event.data.data32[2] = window_;
    event.data.data32[3] = serial;  // comes back in the answer
    xcb_send_event(connection_, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // Flushed at once so the sending time recorded in run holds, rather than the message waiting
    // in the output buffer.
    xcb_flush(connection_);
}

void FixedRatePinger::takeAnswers() {
    while (xcb_generic_event_t* received = xcb_poll_for_event(connection_)) {
        const auto now = Clock::now();
        // The top bit marks events delivered by SendEvent, as answers are; it is masked off before
        // comparing the type.
        if ((received->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(received);
            const std::uint32_t serial = message->data.data32[3];
            std::lock_guard lock(mutex_);
            // Serials count from 1, one per ping in order.
            if (message->data.data32[0] == ping_ && serial >= 1 && serial <= pings_.size() &&
                !pings_[serial - 1].answered) {
                pings_[serial - 1].answered = now;
            }
        }
        std::free(received);
    }
}

void FixedRatePinger::run() {
    // The instrument must not wait behind the stand-in on its processors:
    // real-time where the system allows it, else it reports its lateness.
    sched_param priority{};
    priority.sched_priority = 10;
    // Records whether SCHED_FIFO priority 10 was granted; on refusal the thread runs at its normal
    // priority.
    realtime_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
    const int fd = xcb_get_file_descriptor(connection_);
    auto due = Clock::now();
    while (running_ && !xcb_connection_has_error(connection_)) {
        auto now = Clock::now();
        if (now >= due) {
            std::uint32_t serial = 0;
            {
                std::lock_guard lock(mutex_);
                // Recorded before sending, so an answer arriving at once finds its entry; the new
                // size is the 1-based serial.
                pings_.push_back({due, now, std::nullopt});
                serial = static_cast<std::uint32_t>(pings_.size());
            }
            send(serial);
            // A late pinger does not send a burst to catch up: the slots it
            // slept through are skipped, and its lateness is reported.
            while (due <= now) due += period_;
        }
        // xcb may already hold answers read off the socket, which poll would not report; they are
        // drained first.
        takeAnswers();
        now = Clock::now();
        // Truncated to whole milliseconds: 19.7 ms left waits 19, and the loop then re-polls with
        // 0 until due.
        const auto wait = std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count());
        pollfd events{fd, POLLIN, 0};
        (void)::poll(&events, 1, static_cast<int>(wait));
        takeAnswers();
    }
}

PingFigures judge(const std::vector<FixedRatePinger::Ping>& pings, FixedRatePinger::Clock::time_point from,
                  FixedRatePinger::Clock::time_point to, std::chrono::milliseconds missLimit) {
    PingFigures figures;
    std::vector<double> delays;
    std::vector<PingFigures::Stall> stalls;
    std::size_t over16 = 0;
    for (const auto& ping : pings) {
        // Pings are judged by sending time, both ends included.
        if (ping.sent < from || ping.sent > to) continue;
        ++figures.pings;
        figures.worstSendLag = std::max(figures.worstSendLag, milliseconds(ping.sent - ping.due));
        const double delay = ping.answered ? milliseconds(*ping.answered - ping.sent) : 0;
        const double at = std::chrono::duration<double>(ping.sent - from).count();
        // Each judged ping is a stall candidate: its delay capped at the limit, or the limit
        // itself when unanswered.
        stalls.push_back({ping.answered ? std::min(delay, static_cast<double>(missLimit.count()))
                                        : static_cast<double>(missLimit.count()),
                          at});
        if (!ping.answered || delay > static_cast<double>(missLimit.count())) {
            ++figures.misses;
            ++over16;
            figures.worst = std::max(figures.worst, static_cast<double>(missLimit.count()));
            continue;
        }
        delays.push_back(delay);
        over16 += delay > 16 ? 1 : 0;
        figures.worst = std::max(figures.worst, delay);
    }
    std::stable_sort(stalls.begin(), stalls.end(),
                     [](const auto& a, const auto& b) { return a.milliseconds > b.milliseconds; });
    for (const auto& stall : stalls) {
        if (figures.longest.size() == 3) break;
        const bool apart = std::all_of(figures.longest.begin(), figures.longest.end(),
                                       [&](const auto& kept) { return std::abs(kept.at - stall.at) >= 1.0; });
        if (apart) figures.longest.push_back(stall);
    }
    // Read before the misses are appended, so the median is of answers within the limit only.
    figures.p50 = percentile(delays, 0.5);
    // A miss stands above every answer: the 99th percentile is read over
    // all judged pings, the misses counted at the limit.
    for (std::size_t i = 0; i < figures.misses; ++i) delays.push_back(static_cast<double>(missLimit.count()));
    // With 100 pings and 2 misses, index 0.99 * 99 + 0.5 truncates to 98, a miss at the limit.
    figures.p99 = percentile(delays, 0.99);
    figures.over16Share =
        figures.pings ? static_cast<double>(over16) / static_cast<double>(figures.pings) : 0;
    return figures;
}

}  // namespace tolvane::bench
