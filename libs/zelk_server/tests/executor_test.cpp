// The executor's central-unit sequences against the simulated central unit,
// and the serial bus's answer for the central unit.

#include "zelk_server/zelk_handler/executor.hpp"

#include <chrono>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>

#include "support/pty_bus.hpp"
#include "support/run_async.hpp"
#include "support/sim_central.hpp"

namespace {

namespace asio = boost::asio;
namespace oneshot = zelk_server::oneshot;
using namespace std::chrono_literals;
using namespace zelk_server::zelk_handler::handler;
using zelk::devices::DeviceType;
using zelk::devices::FirmwareVersion;
using zelk::net::NetTransport;
using zelk_server::types::ParamRange;

// The reply a finished execution left on the channel.
template <class T>
Reply<T> answered(oneshot::Receiver<Reply<T>>& rx) {
    auto got = rx.try_receive();
    if (!got || !*got) {
        ADD_FAILURE() << "no answer on the reply channel";
        return std::unexpected(ZelkError::NetworkError);
    }
    return std::move(**got);
}

// The shipped limits: an answer the simulated unit gives at once may take
// a loaded machine a good part of a second, and only the unanswered cases
// wait them out.
zelk::net::NetLimits shipped_limits() { return zelk::net::NetLimits{}; }

struct CentralUnit : ::testing::Test {
    CentralUnit() {
        zelk::sim::CentralConfig config = central.central();
        config.ram = {{0, 0x4142}, {1, 0x0043}, {2, 0x4445}, {5, 0x00F0}};
        config.addr_texts[{0, 20}] = std::nullopt;           // nobody there
        config.addr_texts[{0, 21}] = "NW7 V9.99";             // the central unit's type
        config.addr_texts[{0, 23}] = "GZ5 V3.90:0AF";         // a module
        central.set_central(config);
    }

    template <class T>
    T run(asio::awaitable<T> work) {
        return zelk::sim::run_async(io, std::move(work));
    }

    // The central unit's own address cannot be found: "35" goes unanswered
    // and no unit answers at its own address.
    void hide_central_addr() {
        auto config = central.central();
        config.addr_texts[{config.group, config.station}] = std::nullopt;
        central.set_central(config);
        central.set_responder([](const zelk::sim::ReceivedMessage& m) -> std::optional<zelk::sim::Bytes> {
            if (m.code == "35") {
                return zelk::sim::Bytes{};
            }
            return std::nullopt;
        });
    }

    zelk::sim::SimCentral central;
    asio::io_context io;
    NetTransport transport{io.get_executor(),
                           asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), central.port()),
                           shipped_limits()};
};

TEST_F(CentralUnit, BusStatusFlags) {
    struct Case {
        const char* text;
        Reply<BusStatus> expected;
    } cases[] = {
        {"0100", BusStatus{false, true, false, false}},
        {"1001", BusStatus{true, false, false, true}},
        {"01001", std::unexpected(ZelkError::ZelkNetError)},
        {"01a0", std::unexpected(ZelkError::ZelkNetError)},
        {"", std::unexpected(ZelkError::ZelkNetError)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto config = central.central();
        config.bus_status = c.text;
        central.set_central(config);
        EXPECT_EQ(run(bus_status(transport)), c.expected);
    }
}

TEST_F(CentralUnit, RangesGoOneParameterAtATime) {
    EXPECT_EQ(run(read_central_param_range(transport, MemType::Ram, {0, 3}, StopCondition::NullByte)),
              (std::vector<std::uint16_t>{0x4142, 0x0043}));
    EXPECT_EQ(run(read_central_param_range(transport, MemType::Ram, {0, 3}, StopCondition::None)),
              (std::vector<std::uint16_t>{0x4142, 0x0043, 0x4445}));
    EXPECT_EQ(central.received("21").size(), 2u + 3u);

    // More values than the range, and fewer.
    EXPECT_EQ(run(write_central_param_range(transport, MemType::Ram, {10, 12}, {7, 8, 9})),
              (WriteReply<std::vector<std::uint16_t>>{{7, 8}, true}));
    EXPECT_EQ(run(write_central_param_range(transport, MemType::Ram, {20, 30}, {1, 2})),
              (WriteReply<std::vector<std::uint16_t>>{{1, 2}, true}));
    EXPECT_EQ(central.received("22").size(), 4u);
    const auto ram = central.central().ram;
    EXPECT_FALSE(ram.contains(12));
    EXPECT_FALSE(ram.contains(22));
    EXPECT_THROW(run(write_central_param_range(transport, MemType::Ram, {5, 5}, {1})), zelk::InternalError);
}

TEST_F(CentralUnit, BitWriteKeepsTheOtherBits) {
    EXPECT_EQ(run(write_central_param_bit(transport, MemType::Ram, 5, 3, true)),
              (WriteReply<std::uint16_t>{0x00F8, true}));
    EXPECT_EQ(run(write_central_param_bit(transport, MemType::Ram, 5, 4, false)),
              (WriteReply<std::uint16_t>{0x00E8, true}));
    EXPECT_EQ(central.central().ram.at(5), 0x00E8);
}

TEST_F(CentralUnit, AddressScanAnswersFromAKnownAddressWithoutTraffic) {
    transport.store_central_addr(ZelkAddr::module(0, 21));
    central.clear_received();
    EXPECT_EQ(run(is_central_addr(transport, ZelkAddr::module(0, 21))), true);
    EXPECT_EQ(run(is_central_addr(transport, ZelkAddr::module(0, 22))), false);
    EXPECT_TRUE(central.received().empty());
}

TEST_F(CentralUnit, AddressScanAsksTheBusWhenTheAddressIsUnknown) {
    hide_central_addr();
    struct Case {
        ZelkAddr addr;
        Reply<bool> expected;
    } cases[] = {
        {ZelkAddr::module(0, 20), false},  // no unit answers: no error
        {ZelkAddr::module(0, 23), false},  // another type
        {ZelkAddr::module(0, 21), true},   // the central unit's type
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.addr.fmt());
        EXPECT_EQ(run(is_central_addr(transport, c.addr)), c.expected);
    }
    ASSERT_TRUE(transport.central_addr_cache().has_value());
    EXPECT_EQ(transport.central_addr_cache()->addr, ZelkAddr::module(0, 21));
}

TEST_F(CentralUnit, TypeEnquiryOfAnotherTypeForgetsTheAddress) {
    transport.store_central_addr(ZelkAddr::module(0, 23));
    EXPECT_EQ(run(central_type_enquiry(transport)), "GZ5 V3.90:0AF");
    EXPECT_FALSE(transport.central_addr_cache().has_value());

    transport.store_central_addr(ZelkAddr::module(0, 21));
    EXPECT_EQ(run(central_type_enquiry(transport)), "NW7 V9.99");
    EXPECT_TRUE(transport.central_addr_cache().has_value());
}

TEST_F(CentralUnit, ExecutionDispatchesCentralAndModuleTasks) {
    auto cell = std::make_shared<NetTransportCell>(
        io.get_executor(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), central.port()),
        shipped_limits());
    auto cache = std::make_shared<CacheCell>();

    auto [read_tx, read_rx] = reply_channel<ReadCentralParam>();
    auto update = run(execute_task(Task{ReadCentralParam{MemType::Ram, 2, std::move(read_tx)}}, cell, cache));
    EXPECT_EQ(answered(read_rx), 0x4445);
    ASSERT_TRUE(update.has_value());
    const auto* stored = std::get_if<CentralParamResult>(&*update);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->result, 0x4445);
    EXPECT_FALSE(cell->held());

    // The central unit's own identification answers GetCentralUnit; nothing to cache.
    auto [unit_tx, unit_rx] = reply_channel<GetCentralUnit>();
    update = run(execute_task(Task{ModuleTask{GetCentralUnit{std::move(unit_tx)}}}, cell, cache));
    EXPECT_FALSE(update.has_value());
    EXPECT_EQ(answered(unit_rx), (CentralUnitReply{DeviceType::NW7, FirmwareVersion{1, 33, 0}}));

    // A requester that gave up does not stop the update.
    {
        auto [tx, rx] = reply_channel<ReadParam>();
        auto task = Task{ModuleTask{ReadParam{ZelkAddr::module(0, 1), MemType::Ram, 5, std::move(tx)}}};
        zelk::sim::VirtualModule module;
        module.ram = {{5, 0x0505}};
        central.add_module(module);
        { [[maybe_unused]] auto gone = std::move(rx); }
        update = run(execute_task(std::move(task), cell, cache));
    }
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(std::get<ParamResult>(*update).result, 0x0505);
}

// --- the serial bus's answer for the central unit ---------------------------------

zelk::serial::PortInfo usb(std::string name, std::uint16_t vendor, std::uint16_t product,
                           std::optional<std::string> text) {
    zelk::serial::UsbPortInfo info;
    info.vendor_id = vendor;
    info.product_id = product;
    info.product = std::move(text);
    return {std::move(name), zelk::serial::PortKind::Usb, info};
}

TEST(SerialCentralUnit, AnswersThePortsAdapterType) {
    zelk::testing::PtyBus pty;
    const auto& name = pty.port_name();
    struct Case {
        const char* what;
        zelk::serial::PortList ports;
        Reply<CentralUnitReply> expected;
    } cases[] = {
        {"FT232R by its text", std::vector{usb(name, 0x1111, 0x2222, "FT232R USB UART")},
         CentralUnitReply{DeviceType::Y65, std::nullopt}},
        {"FT232R by its ids", std::vector{usb(name, 0x0403, 0x6001, std::nullopt)},
         CentralUnitReply{DeviceType::Y65, std::nullopt}},
        {"another USB adapter", std::vector{usb(name, 0x1111, 0x2222, "Other")},
         CentralUnitReply{DeviceType::unknown(""), std::nullopt}},
        {"built-in port", std::vector{zelk::serial::PortInfo{name, zelk::serial::PortKind::Pci, std::nullopt}},
         CentralUnitReply{DeviceType::U58, std::nullopt}},
        {"not listed", std::vector<zelk::serial::PortInfo>{}, std::unexpected(ZelkError::CentralUnreachable)},
        {"listing fails", std::unexpected(zelk::errors::SerialError{}), std::unexpected(ZelkError::CentralUnreachable)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        asio::io_context io;
        zelk::serial::SerialTransport transport(name, 4800, [ports = c.ports] { return ports; });
        CacheCell cache;
        auto [tx, rx] = reply_channel<GetCentralUnit>();
        auto update = zelk::sim::run_async(io, execute_module_task(transport, cache, GetCentralUnit{std::move(tx)}));
        EXPECT_FALSE(update.has_value());
        EXPECT_EQ(answered(rx), c.expected);
    }
    // A port that cannot be opened answers the opening error.
    asio::io_context io;
    zelk::serial::SerialTransport missing("/dev/zelk-no-such-port", 4800,
                                          [] { return zelk::serial::PortList{std::vector<zelk::serial::PortInfo>{}}; });
    CacheCell cache;
    auto [tx, rx] = reply_channel<GetCentralUnit>();
    zelk::sim::run_async(io, execute_module_task(missing, cache, GetCentralUnit{std::move(tx)}));
    EXPECT_EQ(answered(rx), std::unexpected(ZelkError::CentralUnreachable));
}

}  // namespace
