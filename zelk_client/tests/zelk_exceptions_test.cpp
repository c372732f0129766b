/*
 * Pins the text form of the error and message enums, and of one exception, against literal
 * strings. The enum type picks the toString overload, which writes that type's name, a full stop
 * and the value's name; the exception's text puts its own name and a colon in front of the
 * error's. A changed name in the text therefore shows up here, and a new value needs a row of its
 * own to be covered.
 */
#include "zelk_client/zelk_exceptions.hpp"

#include <gtest/gtest.h>

#include "zelk_client/zelk_message_types.hpp"

namespace zelk_client {
namespace {

TEST(TextForms, TypeNameFullStopValueName) {
  struct Case {
    QString text;
    const char* expected;
  } cases[] = {
      {toString(ZelkCommunicationError::silent), "ZelkCommunicationError.silent"},
      {toString(ZelkCommunicationError::doubleAddressing), "ZelkCommunicationError.doubleAddressing"},
      {toString(ZelkCommunicationError::busShorted), "ZelkCommunicationError.busShorted"},
      {toString(ZelkCommunicationError::zelkNetError), "ZelkCommunicationError.zelkNetError"},
      {toString(ZelkCommunicationError::invalidReply), "ZelkCommunicationError.invalidReply"},
      {toString(ZelkCommunicationError::failedSending), "ZelkCommunicationError.failedSending"},
      {toString(ZelkCommunicationError::networkError), "ZelkCommunicationError.networkError"},
      {toString(ZelkCommunicationError::centralUnreachable), "ZelkCommunicationError.centralUnreachable"},
      {toString(ZelkCommunicationError::unknownCentralZelkAddr), "ZelkCommunicationError.unknownCentralZelkAddr"},
      {toString(ZelkCommunicationError::zelkServerError), "ZelkCommunicationError.zelkServerError"},
      {toString(ZelkCommunicationError::disconnected), "ZelkCommunicationError.disconnected"},
      {toString(ZelkCommunicationError::invalidValue), "ZelkCommunicationError.invalidValue"},
      {toString(ZelkServerError::disconnected), "ZelkServerError.disconnected"},
      {toString(ZelkServerError::zelkServerError), "ZelkServerError.zelkServerError"},
      {toString(MessageParity::even), "MessageParity.even"},
      {toString(MessageParity::odd), "MessageParity.odd"},
      {toString(MemoryType::eeprom), "MemoryType.eeprom"},
      {toString(MemoryType::ram), "MemoryType.ram"},
      {toString(MemoryReadFormat::bytes), "MemoryReadFormat.bytes"},
      {toString(MemoryReadFormat::twoBytes), "MemoryReadFormat.twoBytes"},
      {InitZelkBusException(ZelkCommunicationError::busShorted).text(),
       "InitZelkBusException: ZelkCommunicationError.busShorted"},
  };
  // ZelkCommunicationError and ZelkServerError share the value names disconnected and
  // zelkServerError, so the type name in front is what tells their texts apart.
  for (const auto& c : cases) EXPECT_EQ(c.text, QString::fromLatin1(c.expected));
}

}  // namespace
}  // namespace zelk_client
