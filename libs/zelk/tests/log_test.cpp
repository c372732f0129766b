/*
 * Adds an in-memory sink to the shared sink list, logs through two named targets and compares the
 * exact text written.
 */
#include "zelk/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

TEST(Log, TargetsShareTheRootSinkAndKeepTheirNames) {
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    sink->set_pattern("%n|%l|%v");
    zelk::log::sinks().add_sink(sink);
    zelk::log::set_level(spdlog::level::trace);

    auto serial = zelk::log::target("zelk::serial");
    EXPECT_EQ(serial, zelk::log::target("zelk::serial"));
    serial->trace("frame");
    zelk::log::target("zelk::net")->warn("late");

    // The sink refers to the local stream, so it must leave the shared list before the stream is
    // destroyed.
    zelk::log::sinks().remove_sink(sink);
    zelk::log::set_level(spdlog::level::info);
    EXPECT_EQ(out.str(), "zelk::serial|trace|frame\nzelk::net|warning|late\n");
}
