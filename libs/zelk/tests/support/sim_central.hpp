#pragma once

// A simulated network central unit for tests: a TCP server on 127.0.0.1 with
// a port chosen by the system, served by its own thread and io_context.
//
// It greets every connection with "ZELK", answers the login "01", the
// central unit's own commands "21"-"24", "26", "28", "32", "35" and the bus
// frame tunnel "27" (through virtual modules that answer read, write, bit,
// range and type-enquiry frames, and carry out without answer a frame to
// station 0 of their group or to every module), and records every request it
// receives.
// Fault switches make it silent, slow, stale, wrong or rude.
//
// Its replies are built here from the message and frame layouts, byte by
// byte, and never by the code under test.
//
//     zelk::sim::SimCentral central;              // listening and serving
//     central.add_module(zelk::sim::VirtualModule{});   // 00:01, a GZ5
//     NetTransport transport(ex, {make_address("127.0.0.1"), central.port()});
//     ...
//     EXPECT_EQ(central.received("27").size(), 1);
//
// Every member function may be called from any thread while the simulator
// serves; the callbacks (responder, bus handler) run on the simulator's own
// thread.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk::sim {

using Bytes = std::vector<std::uint8_t>;

// One request as the simulator read it off the wire.
struct ReceivedMessage {
    std::size_t connection = 0;  // 1 for the first connection accepted, 2 for the next, ...
    std::string code;            // "01", "21", ..., "35"
    std::vector<Bytes> fields;   // the fields after the code; fields[0] is the counter
    Bytes raw;                   // the whole message, checksum included
    bool checksum_ok = false;

    // Field i as text ("7", "300").
    std::string field(std::size_t i) const;
    // The counter field as a number (-1 when it is not one).
    int counter() const;
};

// What the central unit reports for one bus frame ("27").
// The status is a raw byte of the message: bit 0 silent, 1 shorted, 2 double
// addressing, 3 failed sending, with bit 6 set so that it is never taken for
// a control byte (0x01, 0x02).
struct BusAnswer {
    std::uint8_t status = 0x40;
    Bytes frame;  // the module's raw reply
};

// A module on the simulated bus. Parameters not in a map read as 0.
struct VirtualModule {
    std::uint8_t group = 0;
    std::uint8_t station = 1;
    // Answer to a type enquiry (data 05), and to an extended enquiry (data
    // 05 05) when no extended fields are given.
    std::string type_text = "GZ5 V3.90:0AF";
    // Answer to an extended enquiry: the fields joined by zero bytes.
    std::optional<std::vector<std::string>> extended_fields;
    std::map<std::uint16_t, std::uint16_t> ram;
    std::map<std::uint16_t, std::uint16_t> eeprom;
    // EEPROM words the module keeps: a write to one is answered with the
    // value it holds, which stays.
    std::set<std::uint16_t> kept_eeprom;
};

// The central unit itself.
struct CentralConfig {
    std::string ident_text = "NW7 V1.33.0";  // first text of "28"
    std::string ident_second = "ZELK Net";   // second text of "28"
    std::uint8_t group = 0;                  // its own bus address ("35"; "21"-"24" and "26" there)
    std::uint8_t station = 63;
    std::uint8_t bus_handle = 7;             // given at login
    std::string bus_status = "0000";         // text of "32"
    std::map<std::uint16_t, std::uint16_t> ram;
    std::map<std::uint16_t, std::uint16_t> eeprom;
    // Answers of "26" by (group, station), before every other rule: a text
    // answers with flag "F", no value with flag "T". Without an entry the
    // central unit's own address answers `ident_text`, a virtual module its
    // `type_text`, and any other address "T".
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::optional<std::string>> addr_texts;
};

struct Faults {
    bool no_greeting = false;                          // accept, then send nothing at all
    std::optional<std::array<std::uint8_t, 4>> greeting;  // another greeting than "ZELK"
    bool silent = false;                               // read requests, answer none
    std::chrono::milliseconds reply_delay{0};          // wait this long before each answer
    int stale_replies = 0;                             // before each answer, this many answers carrying earlier counters
    bool wrong_counter = false;                        // answer with the request's counter + 1 only
    bool bad_checksum = false;                         // spoil the checksum byte of each answer
    Bytes garbage_before;                              // sent before each answer
    std::optional<std::uint8_t> gen_msg_status;        // status byte of every "27" answer (see BusAnswer)
    bool close_on_request = false;                     // close the connection when a request arrives
};

class SimCentral {
public:
    // Returns the bytes to send for a request instead of the normal answer
    // (an empty list sends nothing), or no value to answer normally. Faults
    // other than the delay do not apply to what it returns.
    using Responder = std::function<std::optional<Bytes>(const ReceivedMessage&)>;
    // Answers a bus frame instead of the virtual modules, or no value to let
    // them answer.
    using BusHandler = std::function<std::optional<BusAnswer>(const Bytes& frame, bool no_reply)>;
    // True for a request at which the link drops: the connection closes
    // instead of answering, as a central unit whose network link goes.
    using LinkDropper = std::function<bool(const ReceivedMessage&)>;

    // Listens on 127.0.0.1, port 0, and serves on its own thread.
    SimCentral();
    // Listens on a loopback address and a port of the caller's choice (0: the
    // system picks), as a central unit that moved to another address does.
    SimCentral(const std::string& bind_address, std::uint16_t port);
    // Stops serving and closes every connection.
    ~SimCentral();

    SimCentral(const SimCentral&) = delete;
    SimCentral& operator=(const SimCentral&) = delete;

    std::string host() const;
    std::uint16_t port() const;

    void set_central(CentralConfig config);
    CentralConfig central() const;

    // Adds the module, or replaces the one at its address.
    void add_module(VirtualModule module);
    std::optional<VirtualModule> module(std::uint8_t group, std::uint8_t station) const;

    void set_faults(Faults faults);
    Faults faults() const;

    void set_responder(Responder responder);
    void set_bus_handler(BusHandler handler);
    void set_link_dropper(LinkDropper dropper);

    // Every request received, in order of arrival; or those of one command.
    std::vector<ReceivedMessage> received() const;
    std::vector<ReceivedMessage> received(std::string_view code) const;
    void clear_received();
    // Waits until at least `count` requests have been received.
    bool wait_received(std::size_t count, std::chrono::milliseconds timeout) const;

    std::size_t connections_accepted() const;
    std::size_t open_connections() const;
    // Closes every open connection, as a central unit does when it restarts;
    // returns once they are closed. The simulator goes on listening. With
    // `abort` the peer sees a reset instead of an orderly end of stream.
    void close_connections(bool abort = false);

    // The answer that a virtual module gives for a frame, as "27" relays it.
    // Public so that tests of other transports can reuse the modules.
    BusAnswer answer_frame(const Bytes& frame, bool no_reply);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The bus frame that a "27" request relays (C0, selector, data, end byte,
// checksum), or no value for another request.
std::optional<Bytes> relayed_frame(const ReceivedMessage& message);

// Helpers for writing expected bytes in tests.
Bytes bytes_of(std::string_view text);
// Reply of a central unit: 02, counter, 01, each field followed by 01, checksum.
Bytes net_reply(std::string_view counter, const std::vector<Bytes>& fields);
// A module's reply frame: the payload (escaped), end byte B8, checksum.
Bytes module_reply(const Bytes& payload);

}  // namespace zelk::sim
