/*
 * Plays a central unit over TCP: one background thread accepts connections, cuts each byte stream
 * into requests, records them and sends back answers. A request goes from serve to an optional
 * responder, otherwise to answer, which passes relayed bus frames on to answer_frame and
 * module_payload; net_reply then wraps the resulting fields. Tests change settings and read the
 * record from their own threads under one mutex. The sockets are left to the background thread, so
 * functions that need them post work there and wait for it.
 */
#include "support/sim_central.hpp"

#include "support/answer_promptly.hpp"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace zelk::sim {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::uint8_t stx = 0x02;
constexpr std::uint8_t soh = 0x01;
constexpr std::uint8_t ok_status = 0x40;
constexpr std::uint8_t silent_status = 0x41;
constexpr std::uint8_t failed_sending_status = 0x48;

// Number of 0x01 bytes in a request of each command, code field included.
std::optional<std::size_t> request_separators(std::string_view code) {
    // A request carries no length, so serve finds its end by counting separators. The first one
    // closes the code and each further one closes a field: "21" has 6, which gives fields 0 to 4
    // with the parameter last, and "22" has one more for the value.
    if (code == "01") return 4;
    if (code == "21" || code == "23") return 6;
    if (code == "22" || code == "24") return 7;
    if (code == "26") return 5;
    if (code == "27") return 8;
    if (code == "28" || code == "32" || code == "35") return 2;
    return std::nullopt;
}

// The sum of the bytes modulo 256, with 1 and 2 replaced by 3 so that a checksum can't be taken
// for a separator or a start byte. A sum of 0x101 wraps to 1 and is sent as 3.
std::uint8_t net_checksum(const Bytes& bytes) {
    std::uint8_t sum = 0;
    for (auto b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    return (sum == 1 || sum == 2) ? 3 : sum;
}

std::optional<unsigned> parse_unsigned(const Bytes& text) {
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (auto c : text) {
        // The limit is tested before the next digit is added, so the largest result is 1000009 and
        // the arithmetic can't overflow. Callers narrow the value to the width they need.
        if (c < '0' || c > '9' || value > 100000) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

int hex_value(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Empty text gives an empty list, not a missing value, so a caller that needs at least one byte
// has to test for that itself.
std::optional<Bytes> from_hex(const Bytes& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = hex_value(text[i]);
        int lo = hex_value(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

void append_hex(Bytes& out, std::uint8_t byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out.push_back(static_cast<std::uint8_t>(digits[byte >> 4]));
    out.push_back(static_cast<std::uint8_t>(digits[byte & 0x0F]));
}

// High byte first and always four digits: 300 becomes "012C".
void append_word_hex(Bytes& out, std::uint16_t word) {
    append_hex(out, static_cast<std::uint8_t>(word >> 8));
    append_hex(out, static_cast<std::uint8_t>(word & 0xFF));
}

Bytes to_hex(const Bytes& bytes) {
    Bytes out;
    for (auto b : bytes) append_hex(out, b);
    return out;
}

Bytes decimal(unsigned value) { return bytes_of(std::to_string(value)); }

// What a module does with the data of one request frame: its reply payload,
// or no value when it would not answer.
std::optional<Bytes> module_payload(VirtualModule& module, const Bytes& data) {
    // The two enquiries are matched before the parameter syntax because 0x05 is not a hex digit,
    // and the parsing below would refuse them.
    if (data == Bytes{0x05}) {
        return bytes_of(module.type_text);
    }
    if (data == Bytes{0x05, 0x05}) {
        if (!module.extended_fields) return bytes_of(module.type_text);
        Bytes out;
        for (std::size_t i = 0; i < module.extended_fields->size(); ++i) {
            if (i > 0) out.push_back(0x00);
            auto field = bytes_of((*module.extended_fields)[i]);
            out.insert(out.end(), field.begin(), field.end());
        }
        return out;
    }
    // Parameter access: a run of hex digits, optionally "L", "S" or "R" and
    // one hex digit.
    std::size_t run = 0;
    while (run < data.size() && hex_value(data[run]) >= 0) ++run;
    std::optional<std::uint8_t> suffix;
    int suffix_digit = -1;
    if (run < data.size()) {
        // L, S and R are not hex digits, so the run stops at them. Exactly two characters must
        // then remain, the letter and its digit; anything else gets no answer.
        if (run + 2 != data.size()) return std::nullopt;
        suffix = data[run];
        suffix_digit = hex_value(data[run + 1]);
        if (suffix_digit < 0) return std::nullopt;
    }
    auto bytes = from_hex(Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(run)));
    if (!bytes || bytes->empty()) return std::nullopt;
    // The top bit of the first byte separates writes from reads. Together with the number of bytes
    // it decides below whether the header has one byte or two.
    bool write = ((*bytes)[0] & 0x80) != 0;

    std::uint16_t param = 0;
    bool eeprom = false;
    std::size_t header_len = 0;
    // Short header: bit 7 is the write flag, bit 6 selects EEPROM and the low six bits are the
    // parameter, 0 to 63. So 45 reads EEPROM parameter 5 and C5 starts a write to it.
    auto one_byte = [&] {
        param = (*bytes)[0] & 0x3F;
        eeprom = ((*bytes)[0] & 0x40) != 0;
        header_len = 1;
    };
    // Long header: once the write flag is masked off, bit 14 selects EEPROM and 14 bits are left
    // for the parameter. C123 becomes 0x4123, which is EEPROM parameter 0x123.
    auto two_bytes = [&] {
        std::uint16_t word = static_cast<std::uint16_t>(((*bytes)[0] << 8) | (*bytes)[1]) & 0x7FFF;
        eeprom = word >= 0x4000;
        param = static_cast<std::uint16_t>(word - (eeprom ? 0x4000 : 0));
        header_len = 2;
    };
    std::optional<std::uint16_t> value;
    if (!write) {
        if (bytes->size() == 1) one_byte();
        else if (bytes->size() == 2) two_bytes();
        else return std::nullopt;
        if (suffix && *suffix != 'L') return std::nullopt;
    } else if (suffix) {
        // A bit write has no value bytes, so its length is that of the header alone, as with a
        // read.
        if (*suffix != 'S' && *suffix != 'R') return std::nullopt;
        if (bytes->size() == 1) one_byte();
        else if (bytes->size() == 2) two_bytes();
        else return std::nullopt;
    } else {
        // A plain write has two value bytes after the header, hence 3 or 4 bytes in all. "85012C"
        // writes 0x012C, or 300, to RAM parameter 5.
        if (bytes->size() == 3) one_byte();
        else if (bytes->size() == 4) two_bytes();
        else return std::nullopt;
        // Must follow the header lambda, which sets header_len to the position of the value's high
        // byte.
        value = static_cast<std::uint16_t>(((*bytes)[header_len] << 8) | (*bytes)[header_len + 1]);
    }
    // A reference into the module itself, so writes last beyond this call. No lock is taken here;
    // answer_frame holds the mutex around the call.
    auto& memory = eeprom ? module.eeprom : module.ram;
    Bytes payload;
    if (!write) {
        // The digit after L is the number of words less one: "05L3" reads parameters 5 to 8.
        // Looking up with find means that reading an absent parameter doesn't create it.
        int count = suffix ? suffix_digit + 1 : 1;
        for (int i = 0; i < count; ++i) {
            auto found = memory.find(static_cast<std::uint16_t>(param + i));
            append_word_hex(payload, found == memory.end() ? 0 : found->second);
        }
    } else if (suffix) {
        // An absent word is created as 0 before its bit is changed. "85S3" sets mask 0x0008 in RAM
        // parameter 5 and "85R3" clears it; the reply is the whole word after the change.
        auto& word = memory[param];
        auto mask = static_cast<std::uint16_t>(1u << suffix_digit);
        word = *suffix == 'S' ? static_cast<std::uint16_t>(word | mask) : static_cast<std::uint16_t>(word & ~mask);
        append_word_hex(payload, word);
    } else if (eeprom && module.kept_eeprom.contains(param)) {
        append_word_hex(payload, memory[param]);
    } else {
        memory[param] = *value;
        append_word_hex(payload, *value);
    }
    return payload;
}

}  // namespace

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The counter goes out as the text given, and the checksum covers everything before it, start byte
// included. Counter "7" with the field "F" gives 02 37 01 46 01 and the checksum 81.
Bytes net_reply(std::string_view counter, const std::vector<Bytes>& fields) {
    Bytes out{stx};
    out.insert(out.end(), counter.begin(), counter.end());
    out.push_back(soh);
    for (const auto& field : fields) {
        out.insert(out.end(), field.begin(), field.end());
        out.push_back(soh);
    }
    out.push_back(net_checksum(out));
    return out;
}

Bytes module_reply(const Bytes& payload) {
    Bytes out;
    for (auto b : payload) {
        // A byte of 0x80 or more is sent as B0 and its low seven bits, so payload data can't look
        // like the end byte: B8 becomes B0 38.
        if (b >= 0x80) {
            out.push_back(0xB0);
            out.push_back(static_cast<std::uint8_t>(b & 0x7F));
        } else {
            out.push_back(b);
        }
    }
    out.push_back(0xB8);
    // The sum runs over the escaped bytes and the end byte, then is inverted and cut to seven
    // bits. For the payload "0000" it is 0x178, kept as 0x78, which gives the checksum 07.
    std::uint8_t sum = 0;
    for (auto b : out) sum = static_cast<std::uint8_t>(sum + b);
    out.push_back(static_cast<std::uint8_t>(~sum & 0x7F));
    return out;
}

// An index past the end gives an empty string, so tests can ask for a field that a short request
// doesn't have.
std::string ReceivedMessage::field(std::size_t i) const {
    if (i >= fields.size()) return {};
    return std::string(fields[i].begin(), fields[i].end());
}

int ReceivedMessage::counter() const {
    if (fields.empty()) return -1;
    auto value = parse_unsigned(fields[0]);
    return value ? static_cast<int>(*value) : -1;
}

struct SimCentral::Impl {
    // Declared first so that it is destroyed last; the work guard and the acceptor below refer to
    // it.
    asio::io_context io;
    // Keeps run() from returning while the simulator is meant to live. The destructor releases it.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    tcp::acceptor acceptor{io};
    std::string host;
    std::uint16_t port = 0;
    std::thread thread;

    // Touched on the simulator's thread only. A connection's coroutine owns
    // its socket; this list only finds the open ones.
    std::list<std::weak_ptr<tcp::socket>> sockets;

    // Guards the members from central down to accepted. It is mutable so that const getters can
    // lock it.
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    CentralConfig central;
    std::map<std::pair<std::uint8_t, std::uint8_t>, VirtualModule> modules;
    Faults faults;
    Responder responder;
    BusHandler bus_handler;
    LinkDropper link_dropper;
    std::vector<ReceivedMessage> record;
    std::size_t accepted = 0;

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> serve(std::shared_ptr<tcp::socket> socket, std::size_t connection);
    // Both this and answer lock the mutex themselves. It is not recursive, so neither may be
    // called while it is held.
    BusAnswer answer_frame(const Bytes& frame, bool no_reply);
    // The normal answer's fields, or no value for no answer.
    std::optional<std::vector<Bytes>> answer(const ReceivedMessage& message);
};

asio::awaitable<void> SimCentral::Impl::accept_loop() {
    for (;;) {
        // The coroutine started below holds the lasting reference. The list gets a weak one, so a
        // finished connection closes its socket by itself.
        auto socket = std::make_shared<tcp::socket>(io);
        error_code ec;
        co_await acceptor.async_accept(*socket, asio::redirect_error(asio::use_awaitable, ec));
        // A closed acceptor ends the loop. Other accept errors cost just that one attempt, and
        // listening goes on.
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
            continue;
        }
        // Sends small answers at once instead of letting TCP hold them back to join them with
        // later data.
        socket->set_option(tcp::no_delay(true), ec);
        std::size_t connection;
        {
            std::lock_guard lock(mutex);
            connection = ++accepted;
        }
        // Entries of finished connections are dropped here, so the list doesn't grow with each
        // reconnect.
        sockets.remove_if([](const auto& s) { return s.expired(); });
        sockets.push_back(socket);
        asio::co_spawn(io, serve(socket, connection), asio::detached);
    }
}

// Returning ends the connection. The mutex is released before each co_await; held across one, it
// could block another coroutine that runs on the same thread.
asio::awaitable<void> SimCentral::Impl::serve(std::shared_ptr<tcp::socket> socket, std::size_t connection) {
    error_code ec;
    Faults start_faults;
    {
        std::lock_guard lock(mutex);
        // The greeting follows the faults set when the connection starts. Faults for answers are
        // copied again at each request, so a test can change them on an open connection.
        start_faults = faults;
    }
    if (!start_faults.no_greeting) {
        std::array<std::uint8_t, 4> greeting = start_faults.greeting.value_or(std::array<std::uint8_t, 4>{'Z', 'E', 'L', 'K'});
        co_await asio::async_write(*socket, asio::buffer(greeting), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
    }

    // Bytes carry over between reads, since a request may arrive in pieces and one read may bring
    // several. What is pending is parsed before more is read.
    Bytes pending;
    std::array<std::uint8_t, 512> chunk{};
    for (;;) {
        // Parse one request out of what has arrived, reading more as needed.
        auto start = std::find(pending.begin(), pending.end(), stx);
        // Drops whatever comes before a start byte, or everything when there is none.
        pending.erase(pending.begin(), start);
        std::optional<ReceivedMessage> message;
        if (pending.size() >= 3) {
            std::string code(pending.begin() + 1, pending.begin() + 3);
            auto separators = request_separators(code);
            if (!separators) {
                // Not a request we know: skip its start byte and look again.
                pending.erase(pending.begin());
                continue;
            }
            std::size_t seen = 0;
            std::size_t end = 0;
            for (std::size_t i = 3; i < pending.size(); ++i) {
                if (pending[i] == soh && ++seen == *separators) {
                    end = i + 1;
                    break;
                }
            }
            // end is the index of the checksum byte, which must have arrived too. "28" with
            // counter "5" is 02 32 38 01 35 01 and a checksum: the second separator is at index 5,
            // so end is 6 and seven bytes are needed.
            if (end != 0 && end < pending.size()) {
                ReceivedMessage m;
                m.connection = connection;
                m.code = code;
                m.raw.assign(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(end + 1));
                Bytes body(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(end));
                // The result is recorded for tests to check; the request goes on to be answered
                // either way.
                m.checksum_ok = net_checksum(body) == pending[end];
                Bytes field;
                // Starts behind the start byte, the two code characters and the byte after them,
                // which makes the counter field 0. The last separator is at end - 1, so no field
                // is left half collected.
                for (std::size_t i = 4; i < end; ++i) {
                    if (pending[i] == soh) {
                        m.fields.push_back(field);
                        field.clear();
                    } else {
                        field.push_back(pending[i]);
                    }
                }
                pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(end + 1));
                message = std::move(m);
            }
        }
        if (!message) {
            auto n = co_await socket->async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
            // End of stream arrives as an error too, so this is also the way out when the peer
            // closes.
            if (ec) co_return;
            pending.insert(pending.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
            continue;
        }

        Faults now;
        Responder respond;
        LinkDropper drop;
        {
            // Everything needed for this request is copied under the lock. The callbacks then run
            // without it and may themselves use setters and getters that lock it.
            std::lock_guard lock(mutex);
            record.push_back(*message);
            now = faults;
            respond = responder;
            drop = link_dropper;
        }
        // Signalled before the answer is built, so a test woken by wait_received may run before
        // the reply has been sent.
        arrived.notify_all();

        if (now.close_on_request || (drop && drop(*message))) {
            socket->close(ec);
            co_return;
        }
        std::optional<Bytes> scripted;
        // An empty list still counts as scripted: nothing is sent, and the normal answer is not
        // worked out, so no memory changes.
        if (respond) scripted = respond(*message);

        Bytes out;
        if (scripted) {
            out = std::move(*scripted);
        } else if (!now.silent) {
            auto fields = answer(*message);
            if (fields) {
                int counter = message->counter();
                out = now.garbage_before;
                // Counts down so that the oldest counter goes first: for request 5 and two stale
                // replies the counters are 3, 4 and then 5. Adding 256 keeps the value positive,
                // so the one before 0 is 255.
                for (int i = now.stale_replies; i > 0; --i) {
                    auto stale = net_reply(std::to_string((counter + 256 - i) % 256), *fields);
                    out.insert(out.end(), stale.begin(), stale.end());
                }
                // The normal reply echoes the counter text as it was received. The wrong one is
                // calculated and wraps from 255 to 0.
                auto reply = now.wrong_counter ? net_reply(std::to_string((counter + 1) % 256), *fields)
                                               : net_reply(message->field(0), *fields);
                // Flipping one bit makes the byte differ from the right checksum whatever its
                // value. Stale replies sent before it keep their valid ones.
                if (now.bad_checksum) reply.back() ^= 0x80;
                out.insert(out.end(), reply.begin(), reply.end());
            }
        }
        // The wait also applies when nothing will be sent. This connection reads no further
        // request meanwhile, while other connections carry on.
        if (now.reply_delay.count() > 0) {
            asio::steady_timer timer(io, now.reply_delay);
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        if (!out.empty()) {
            co_await asio::async_write(*socket, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
        }
    }
}

BusAnswer SimCentral::Impl::answer_frame(const Bytes& frame, bool no_reply) {
    BusHandler handler;
    {
        std::lock_guard lock(mutex);
        // Copied so that the handler runs without the lock. A handler that returns no value leaves
        // the frame to the modules.
        handler = bus_handler;
    }
    if (handler) {
        if (auto scripted = handler(frame, no_reply)) return *scripted;
    }
    // C0, selector, data, end byte BC, checksum.
    if (frame.size() < 4 || frame.front() != 0xC0 || frame[frame.size() - 2] != 0xBC) return {silent_status, {}};
    std::uint8_t sum = 0;
    // Leaves out the leading C0 and the checksum itself but includes the end byte. For C0 01 05 BC
    // the sum is C2, so the checksum must be 3D.
    for (std::size_t i = 1; i + 1 < frame.size(); ++i) sum = static_cast<std::uint8_t>(sum + frame[i]);
    if (static_cast<std::uint8_t>(~sum & 0x7F) != frame.back()) return {silent_status, {}};
    std::uint8_t group = 0;
    std::uint8_t station = 0;
    std::size_t data_start = 2;
    // With bit 0x40 set, the selector holds the group and the next byte the station: 42 05 is
    // group 2, station 5. Without it, the selector is the station and the group is 0.
    if (frame[1] & 0x40) {
        group = static_cast<std::uint8_t>(frame[1] - 0x40);
        station = frame[2];
        data_start = 3;
    } else {
        station = frame[1];
    }
    Bytes data(frame.begin() + static_cast<std::ptrdiff_t>(data_start), frame.end() - 2);
    std::lock_guard lock(mutex);
    if (station == 0) {
        // A call to many: 00 calls the modules of group 0, 40 00 every
        // module, 40 + g, 00 those of group g. Each carries it out; none
        // answers, or the answers would collide.
        const bool everyone = frame[1] == 0x40;
        for (auto& [addr, module] : modules) {
            if (everyone || addr.first == group) module_payload(module, data);
        }
        return {no_reply ? ok_status : silent_status, {}};
    }
    auto found = modules.find({group, station});
    std::optional<Bytes> payload;
    // The module carries out the frame before no_reply is looked at, so a write takes effect even
    // when its answer is not wanted.
    if (found != modules.end()) payload = module_payload(found->second, data);
    // Without a reply asked for, the central unit does not wait for one.
    if (no_reply) return {ok_status, {}};
    if (!payload) return {silent_status, {}};
    return {ok_status, module_reply(*payload)};
}

std::optional<std::vector<Bytes>> SimCentral::Impl::answer(const ReceivedMessage& m) {
    const auto& code = m.code;
    // Handled before the lock below is taken, because answer_frame locks the same mutex.
    if (code == "27") {
        bool no_reply = m.fields.size() > 5 && m.fields[5] == Bytes{0x41};
        auto frame = relayed_frame(m);
        // A frame field that is not valid hex doesn't reach the bus and is reported as failed
        // sending.
        BusAnswer bus = frame ? answer_frame(*frame, no_reply) : BusAnswer{failed_sending_status, {}};
        std::lock_guard lock(mutex);
        // Replaces the status alone: the module has already acted on the frame, and its reply is
        // still passed on.
        if (faults.gen_msg_status) bus.status = *faults.gen_msg_status;
        // The status is one raw byte, but the frame goes as hex text, so no byte in it can be
        // mistaken for a separator.
        return std::vector<Bytes>{Bytes{bus.status}, to_hex(bus.frame)};
    }

    std::lock_guard lock(mutex);
    // These four commands need no bus address, so they are answered before one is parsed.
    if (code == "01") return std::vector<Bytes>{decimal(central.bus_handle)};
    if (code == "28") return std::vector<Bytes>{bytes_of(central.ident_text), bytes_of(central.ident_second)};
    if (code == "32") return std::vector<Bytes>{bytes_of(central.bus_status)};
    if (code == "35") return std::vector<Bytes>{decimal(central.station), decimal(central.group)};

    auto group = m.fields.size() > 2 ? parse_unsigned(m.fields[2]) : std::nullopt;
    auto station = m.fields.size() > 3 ? parse_unsigned(m.fields[3]) : std::nullopt;
    // A missing or unreadable address leaves the request without an answer, unlike an unknown
    // address, which is answered with the flag "T".
    if (!group || !station) return std::nullopt;
    std::pair<std::uint8_t, std::uint8_t> addr{static_cast<std::uint8_t>(*group), static_cast<std::uint8_t>(*station)};
    bool own = addr == std::pair{central.group, central.station};

    if (code == "26") {
        if (auto text = central.addr_texts.find(addr); text != central.addr_texts.end()) {
            if (!text->second) return std::vector<Bytes>{Bytes{}, bytes_of("T")};
            return std::vector<Bytes>{bytes_of(*text->second), bytes_of("F")};
        }
        if (own) return std::vector<Bytes>{bytes_of(central.ident_text), bytes_of("F")};
        if (auto module = modules.find(addr); module != modules.end()) {
            return std::vector<Bytes>{bytes_of(module->second.type_text), bytes_of("F")};
        }
        return std::vector<Bytes>{Bytes{}, bytes_of("T")};
    }

    auto param = m.fields.size() > 4 ? parse_unsigned(m.fields[4]) : std::nullopt;
    if (!param) return std::nullopt;
    // "21" and "22" work on RAM, "23" and "24" on EEPROM.
    bool eeprom = code == "23" || code == "24";
    auto& memory = eeprom ? central.eeprom : central.ram;
    if (code == "21" || code == "23") {
        // A read answers with a value and a flag, a write below with the flag alone. Both work
        // only for the central unit's own address; modules are reached through "27".
        if (!own) return std::vector<Bytes>{bytes_of("0"), bytes_of("T")};
        auto found = memory.find(static_cast<std::uint16_t>(*param));
        return std::vector<Bytes>{decimal(found == memory.end() ? 0 : found->second), bytes_of("F")};
    }
    if (code == "22" || code == "24") {
        auto value = m.fields.size() > 5 ? parse_unsigned(m.fields[5]) : std::nullopt;
        if (!value) return std::nullopt;
        if (!own) return std::vector<Bytes>{bytes_of("T")};
        memory[static_cast<std::uint16_t>(*param)] = static_cast<std::uint16_t>(*value);
        return std::vector<Bytes>{bytes_of("F")};
    }
    return std::nullopt;
}

SimCentral::SimCentral() : SimCentral("127.0.0.1", 0) {}

// Listening starts before the constructor returns, so a client may connect at once, even before
// the thread accepts. Errors in opening, binding or listening are thrown here, while there is no
// thread to join yet.
SimCentral::SimCentral(const std::string& bind_address, std::uint16_t port) : impl_(std::make_unique<Impl>()) {
    impl_->host = bind_address;
    tcp::endpoint endpoint(asio::ip::make_address(bind_address), port);
    impl_->acceptor.open(endpoint.protocol());
    // Must come before bind to have an effect; it lets a test listen again on a port that was in
    // use shortly before.
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    // Read back after bind, since port 0 is replaced there by the one the system chose.
    impl_->port = impl_->acceptor.local_endpoint().port();
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([impl = impl_.get()] {
        zelk::testing::answer_promptly();
        impl->io.run();
    });
}

// Closing is posted because the acceptor and the sockets belong to the simulator's thread.
SimCentral::~SimCentral() {
    // Closing everything ends every coroutine, and with them the thread's run.
    asio::post(impl_->io, [impl = impl_.get()] {
        error_code ignored;
        impl->acceptor.close(ignored);
        for (auto& weak : impl->sockets) {
            if (auto socket = weak.lock()) socket->close(ignored);
        }
        impl->work.reset();
    });
    // Must finish before the members are destroyed, as the coroutines use them until they end. One
    // that is waiting out a reply_delay completes that wait first.
    impl_->thread.join();
}

// Host and port need no lock: they are set before the thread starts and don't change afterwards.
std::string SimCentral::host() const { return impl_->host; }

std::uint16_t SimCentral::port() const { return impl_->port; }

void SimCentral::set_central(CentralConfig config) {
    std::lock_guard lock(impl_->mutex);
    impl_->central = std::move(config);
}

CentralConfig SimCentral::central() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->central;
}

void SimCentral::add_module(VirtualModule module) {
    std::lock_guard lock(impl_->mutex);
    // The key is taken before the module is moved into the map.
    auto key = std::pair{module.group, module.station};
    impl_->modules.insert_or_assign(key, std::move(module));
}

std::optional<VirtualModule> SimCentral::module(std::uint8_t group, std::uint8_t station) const {
    std::lock_guard lock(impl_->mutex);
    auto found = impl_->modules.find({group, station});
    if (found == impl_->modules.end()) return std::nullopt;
    // Returns a copy, so a test sees the state at this moment and can't change the module through
    // it.
    return found->second;
}

// Takes effect at the next request, and for the greeting at the next connection.
void SimCentral::set_faults(Faults faults) {
    std::lock_guard lock(impl_->mutex);
    impl_->faults = std::move(faults);
}

Faults SimCentral::faults() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->faults;
}

void SimCentral::set_responder(Responder responder) {
    std::lock_guard lock(impl_->mutex);
    impl_->responder = std::move(responder);
}

void SimCentral::set_bus_handler(BusHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->bus_handler = std::move(handler);
}

void SimCentral::set_link_dropper(LinkDropper dropper) {
    std::lock_guard lock(impl_->mutex);
    impl_->link_dropper = std::move(dropper);
}

// Field 6 is the last one of a "27" request. A frame that is not valid hex also gives no value.
std::optional<Bytes> relayed_frame(const ReceivedMessage& message) {
    if (message.code != "27" || message.fields.size() <= 6) return std::nullopt;
    return from_hex(message.fields[6]);
}

std::vector<ReceivedMessage> SimCentral::received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->record;
}

std::vector<ReceivedMessage> SimCentral::received(std::string_view code) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<ReceivedMessage> out;
    for (const auto& m : impl_->record) {
        if (m.code == code) out.push_back(m);
    }
    return out;
}

// Starts the count for wait_received afresh; the number of accepted connections stays.
void SimCentral::clear_received() {
    std::lock_guard lock(impl_->mutex);
    impl_->record.clear();
}

bool SimCentral::wait_received(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    // The condition is tested before waiting, so requests that came earlier count as well. The
    // result is false if the timeout passes first.
    return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->record.size() >= count; });
}

std::size_t SimCentral::connections_accepted() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accepted;
}

// Blocks until the simulator's thread has done the count, so a callback running on that thread
// must not call it; it would wait for itself. The same holds for close_connections.
std::size_t SimCentral::open_connections() const {
    std::promise<std::size_t> count;
    auto result = count.get_future();
    // Capturing locals by reference works because this function doesn't return before the handler
    // has set the result.
    asio::post(impl_->io, [&] {
        std::size_t open = 0;
        for (auto& weak : impl_->sockets) {
            auto socket = weak.lock();
            if (socket && socket->is_open()) ++open;
        }
        count.set_value(open);
    });
    return result.get();
}

void SimCentral::close_connections(bool abort) {
    std::promise<void> done;
    auto finished = done.get_future();
    asio::post(impl_->io, [&] {
        error_code ignored;
        for (auto& weak : impl_->sockets) {
            if (auto socket = weak.lock()) {
                if (abort) {
                    // A linger time of zero makes the close below send a reset, so it has to be
                    // set first.
                    socket->set_option(asio::socket_base::linger(true, 0), ignored);
                } else {
                    socket->shutdown(tcp::socket::shutdown_both, ignored);
                }
                // The connection's pending read or write then ends with an error, which ends its
                // coroutine.
                socket->close(ignored);
            }
        }
        done.set_value();
    });
    finished.get();
}

BusAnswer SimCentral::answer_frame(const Bytes& frame, bool no_reply) { return impl_->answer_frame(frame, no_reply); }

}  // namespace zelk::sim
