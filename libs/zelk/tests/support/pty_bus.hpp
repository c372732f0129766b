#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelk::testing {

// What the simulated bus answers to one frame. The echo and the reply go out
// in one write, as the bus line delivers them back to back.
struct BusResponse {
    enum class Echo {
        Exact,      // the frame as sent
        Changed,    // one byte altered, as by a collision on the line
        Missing,    // no echo at all (an adapter that suppresses it)
        Truncated,  // the frame without its last byte, and nothing after it
    };
    Echo echo = Echo::Exact;
    // The module's reply after the echo; empty for a silent module.
    std::vector<std::uint8_t> reply;
    // Wait this long after the frame before writing anything.
    std::chrono::milliseconds delay{0};

    static BusResponse reply_after(Echo echo, std::vector<std::uint8_t> reply = {},
                                   std::chrono::milliseconds delay = {}) {
        BusResponse response;
        response.echo = echo;
        response.reply = std::move(reply);
        response.delay = delay;
        return response;
    }
    // The exact echo followed by `reply`.
    static BusResponse reply_with(std::vector<std::uint8_t> reply, std::chrono::milliseconds delay = {}) {
        return reply_after(Echo::Exact, std::move(reply), delay);
    }
};

// A serial bus on a pty pair. The code under test opens `port_name()` (the
// pty's slave side) like a serial port; a thread on the master side reads
// each frame sent to it, records it and writes the response that the
// responder gives. A pty has no modem lines and no baud rate: timing follows
// the reader's timeouts only.
//
// A frame is complete when the byte after an end byte (0xB8..0xBF) arrives,
// or when the line has been idle for `frame_gap` with bytes pending (raw
// messages that do not end like a frame).
class PtyBus {
public:
    using Responder = std::function<BusResponse(const std::vector<std::uint8_t>& frame)>;

    static constexpr auto frame_gap = std::chrono::milliseconds{30};

    // A bus whose module stays silent (exact echo, no reply) until told otherwise.
    PtyBus();
    ~PtyBus();
    PtyBus(const PtyBus&) = delete;
    PtyBus& operator=(const PtyBus&) = delete;

    // Device path of the slave side, e.g. /dev/pts/7.
    const std::string& port_name() const { return port_name_; }

    // Every following frame is answered by `responder` (called on the bus thread).
    void respond_with(Responder responder);
    // Every following frame gets the exact echo and then `reply`.
    void reply_with(std::vector<std::uint8_t> reply);
    // Every following frame gets the echo mode and reply of `response`.
    void respond(BusResponse response);

    // Bytes put on the line now, unasked (noise, a late reply).
    void inject(const std::vector<std::uint8_t>& bytes);

    // The frames received so far, in order.
    std::vector<std::vector<std::uint8_t>> frames() const;
    // Waits until at least `count` frames were received; false on timeout.
    bool wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const;

    // The echo that `mode` makes of `frame`.
    static std::vector<std::uint8_t> echo_of(const std::vector<std::uint8_t>& frame, BusResponse::Echo mode);

private:
    void run();
    void answer(const std::vector<std::uint8_t>& frame);
    void write_all(const std::vector<std::uint8_t>& bytes);

    int master_ = -1;
    int slave_ = -1;  // kept open so the master never sees a hang-up between users
    int wake_[2] = {-1, -1};
    std::string port_name_;

    mutable std::mutex mutex_;
    mutable std::condition_variable frames_changed_;
    Responder responder_;
    std::vector<std::vector<std::uint8_t>> frames_;

    std::thread thread_;
};

// How long a test lets the code under test wait for each byte of a simulated
// line where it needs the simulator's answer. The kernel hands a pty's bytes
// on only when the simulator and the reader get a core, which a loaded
// machine may hold back far longer than the line's 19 to 55 ms. An exchange
// still ends with its last byte, so the wait costs time only where a message
// ends in silence.
inline constexpr std::chrono::milliseconds simulator_answer_wait{1000};

// While it lives, every port a serial transport of this process opens waits
// `wait` for each byte instead of its baud rate's timeout; afterwards ports
// get their rate's timeout again.
class SimulatedLineWait {
public:
    explicit SimulatedLineWait(std::chrono::milliseconds wait = simulator_answer_wait);
    ~SimulatedLineWait();
    SimulatedLineWait(const SimulatedLineWait&) = delete;
    SimulatedLineWait& operator=(const SimulatedLineWait&) = delete;
};

// A name for a pty's device that no other pty can take over: a symbolic
// link in a directory of its own, like the link udev makes for an adapter
// (/dev/serial/by-id/...), which goes when the adapter goes. The kernel
// hands a freed pty number to the next pty of any process at once, so a
// test that lets a pty go while the code under test may still open its
// name must use this name, or it may open another test's pty.
class PortLink {
public:
    // A link that points nowhere yet.
    PortLink();
    ~PortLink();
    PortLink(const PortLink&) = delete;
    PortLink& operator=(const PortLink&) = delete;

    const std::string& path() const { return path_; }
    // Points the link at `device`, in one step.
    void point_to(const std::string& device);
    // Removes the link: opening `path()` now fails.
    void remove();

private:
    std::string dir_;
    std::string path_;
};

// Whether this process has `device` open; a device whose node was removed
// (a pty whose other side closed) counts too.
bool is_open_here(const std::string& device);
// How many descriptors of this process have `device` open: a PtyBus keeps
// one of its own on its port.
std::size_t open_count_here(const std::string& device);

}  // namespace zelk::testing
