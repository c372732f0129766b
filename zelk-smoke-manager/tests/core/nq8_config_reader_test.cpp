/*
 * Fills the parameters of a simulated central unit and checks how raw 16-bit words become dampers,
 * I/O modules and fire cells. head() builds a configuration from the head parameters; for the
 * smoke kinds, repeated calls of readNq8ConfigPart() then follow the communication list and after
 * it the user logic. Progress lives in the Nq8Config itself, so the same object has to go into
 * each step. Parameters stay on the bus within a test, so later parts build on what earlier parts
 * set.
 */
#include "zelk/nq8_config_reader.hpp"

#include <gtest/gtest.h>

#include "support/client_fixture.hpp"

namespace smoke_manager {
namespace {

using zelk_client::testing::runTask;

class Nq8ConfigReader : public zelk_client::testing::ClientFixture {
 protected:
  void SetUp() override {
    zelk = open(zelk_client::NetworkConnectionConfig{QStringLiteral("127.0.0.5"), 1024});
    ASSERT_TRUE(zelk);
  }

  void set(int parameter, std::uint16_t value) { api.bus().setCentralParam(true, parameter, value); }
  // Replaces the whole set, so a new call makes the earlier parameters readable again and an empty
  // set clears them.
  void setUnreadable(std::set<int> parameters) {
    auto central = api.bus().central();
    central.unreadableEeprom = std::move(parameters);
    api.bus().setCentral(central);
  }

  // A failed task and a task that finds no configuration both come back as null, so the tests
  // don't tell the two apart. Passing the current configuration lets an unchanged head return that
  // same object.
  std::shared_ptr<Nq8Config> head(std::shared_ptr<Nq8Config> current = nullptr) {
    return runTask(checkNq8ConfigHead(*zelk, std::move(current))).value_or(nullptr);
  }

  // A smoke configuration head: run flag, mark, kind, lists, checksum, name.
  void smokeHead(std::uint16_t kind, std::uint16_t com_list, std::uint16_t user_logic, std::uint16_t checksum_low = 7) {
    set(65, 1);
    set(256, 0xCFDA);
    set(257, kind);
    set(259, com_list);
    set(260, user_logic);
    set(262, 0x0001);
    set(263, checksum_low);
    set(264, 0x4142);
    set(265, 0x4300);
  }

  // The cap ends the loop when entries lead round in a circle, instead of hanging the test. The
  // result of a step is dropped; callers look at finishedReading() and failedToFinish.
  void readToTheEnd(Nq8Config& config, int most_steps = 100) {
    for (int step = 0; step < most_steps && !config.finishedReading(); ++step) runTask(readNq8ConfigPart(*zelk, config));
  }
};

TEST_F(Nq8ConfigReader, SimpleConfigurationByItsCount) {
  set(65, 1);
  set(256, 0xC0DE);
  struct Case {
    std::uint16_t count;
    std::optional<Nq8ConfigType> type;
    std::size_t dampers;
  } cases[] = {
      {3, Nq8ConfigType::simple, 3},
      {59, Nq8ConfigType::simple, 59},
      {0, Nq8ConfigType::none, 0},
      {60, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    set(68, c.count);
    auto config = head();
    ASSERT_EQ(config != nullptr, c.type.has_value());
    if (!config) continue;
    EXPECT_EQ(config->configType, *c.type);
    EXPECT_EQ(config->damperModules().size(), c.dampers);
    EXPECT_TRUE(config->finishedReading());
    EXPECT_TRUE(config->ioModules().empty());
  }
  set(68, 3);
  auto config = head();
  // Count 3 turns into stations 1 to 3 of group 0, filed under fire cell 1.
  EXPECT_EQ(config->fireCellDamperModules.at(1), (std::set<GroupStation>{{0, 1}, {0, 2}, {0, 3}}));

  // Unchanged: the same object, with today's run flag.
  set(65, 0);
  auto again = head(config);
  EXPECT_EQ(again, config);
  EXPECT_FALSE(again->runFlag);
  set(68, 4);
  EXPECT_NE(head(config), config);
}

TEST_F(Nq8ConfigReader, HeadFailuresGiveNoConfiguration) {
  smokeHead(300, 0x1000, 0);
  // Shows that the head is good as it stands, so the failures below come from the one parameter
  // made unreadable.
  EXPECT_TRUE(head());
  for (int unreadable : {65, 257, 262, 263, 265}) {
    SCOPED_TRACE(unreadable);
    setUnreadable({unreadable});
    EXPECT_FALSE(head());
  }
  setUnreadable({});
  set(256, 0x1234);
  EXPECT_FALSE(head());
  setUnreadable({256});
  EXPECT_FALSE(head());
}

TEST_F(Nq8ConfigReader, SmokeHeadKindChecksumAndName) {
  struct Case {
    std::uint16_t kind;
    Nq8ConfigType type;
  } kinds[] = {{258, Nq8ConfigType::smokeConfig}, {512, Nq8ConfigType::smokeConfig},
               {257, Nq8ConfigType::smokeEdit},   {513, Nq8ConfigType::smokeEdit}};
  for (const auto& c : kinds) {
    SCOPED_TRACE(c.kind);
    smokeHead(c.kind, 0x1000, 0x2000);
    auto config = head();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->configType, c.type);
    // The head holds twice the parameter number: 0x1000 / 2 = 0x800 here, and 0x2000 / 2 = 0x1000
    // for the user logic.
    EXPECT_EQ(config->nextComListParam, 0x800);
    EXPECT_EQ(config->userLogicParams, (std::vector<int>{0x1000}));
    // Parameter 262 is the high word and 263 the low one: 1 * 65536 + 7 = 65543.
    EXPECT_EQ(config->checksum, 65536 + 7);
    EXPECT_EQ(config->projectName, QString("ABC"));
    EXPECT_FALSE(config->failedToFinish);
  }

  // Same checksum and type: the same object with the new run flag.
  auto config = head();
  // A moved position marks the object: an unchanged head must keep this progress, while a new
  // checksum starts again at 0x800.
  config->nextComListParam = 0x810;
  set(65, 0);
  auto same = head(config);
  EXPECT_EQ(same, config);
  EXPECT_EQ(same->nextComListParam, 0x810);
  EXPECT_FALSE(same->runFlag);
  set(263, 8);
  auto renewed = head(config);
  EXPECT_NE(renewed, config);
  EXPECT_EQ(renewed->nextComListParam, 0x800);

  // No communication list, or none readable: created already failed.
  smokeHead(300, 0, 0x2000);
  EXPECT_TRUE(head()->failedToFinish);
  smokeHead(300, 0x1000, 0);
  setUnreadable({259});
  auto unreadable = head();
  // Unlike 257 or 262, an unreadable 259 doesn't reject the head. It gives a configuration that is
  // already failed and finished, so no step is due.
  ASSERT_TRUE(unreadable);
  EXPECT_TRUE(unreadable->failedToFinish);
  EXPECT_TRUE(unreadable->finishedReading());
  EXPECT_FALSE(unreadable->nextComListParam);
}

TEST_F(Nq8ConfigReader, ProjectNames) {
  struct Case {
    std::vector<std::uint16_t> words;
    std::optional<QString> name;
  } cases[] = {
      {{0x4142, 0x4300}, QString("ABC")},
      {{0x0041}, QString("")},
      {{0x4142, 0x4344, 0x4546, 0x4748, 0x494A, 0x4B4C, 0x4D4E}, QString("ABCDEFGHIJKLMN")},
  };
  for (const auto& c : cases) {
    // Clears the seven name words, or letters of a longer case would follow a shorter name. With
    // two letters a word, high byte first, they hold 14 letters, which the last case fills with no
    // ending zero.
    for (int p = 264; p <= 270; ++p) set(p, 0);
    for (std::size_t i = 0; i < c.words.size(); ++i) set(264 + static_cast<int>(i), c.words[i]);
    EXPECT_EQ(runTask(readNq8ConfigProjectName(*zelk)).value(), c.name);
  }
  setUnreadable({266});
  EXPECT_EQ(runTask(readNq8ConfigProjectName(*zelk)).value(), std::nullopt);
}

TEST_F(Nq8ConfigReader, CommunicationListThenUserLogic) {
  smokeHead(300, 0x1000, 0x2000);
  // Communication list at 0x800: a damper of fire cell 3, an I/O module
  // filed under 2, a skipped entry, the end.
  set(0x800, 0xDA03);
  set(0x802, 0x0105);
  set(0x820, 0xE102);
  set(0x822, 0x0207);
  set(0x830, 0xFE00);
  set(0x840, 0x00FF);
  // User logic at 0x1000: a branching entry to 0x1008, following entry 0x1010.
  set(0x1000, 0x0100);
  set(0x1001, 0x8010);
  set(0x1002, 0x0020);
  set(0x1008, 0x1F00);  // kind 31 naming (2, 7), also filed as I/O above
  set(0x100D, 2);
  set(0x100E, 7);
  set(0x1010, 0x1500);  // kind 21 naming (0, 60): nothing recorded
  set(0x1015, 0);
  set(0x1016, 60);
  auto config = head();
  ASSERT_TRUE(config);

  std::vector<std::optional<int>> com_list_steps;
  while (config->nextComListParam) {
    runTask(readNq8ConfigPart(*zelk, *config));
    com_list_steps.push_back(config->nextComListParam);
    ASSERT_LT(com_list_steps.size(), 10u);
  }
  // The damper entry is 0x20 long (0x800 to 0x820), the I/O and the skipped entry 0x10 each; the
  // end entry clears the position.
  EXPECT_EQ(com_list_steps, (std::vector<std::optional<int>>{0x820, 0x830, 0x840, std::nullopt}));
  EXPECT_EQ(config->fireCellDamperModules.at(3), (std::set<GroupStation>{{1, 5}}));
  EXPECT_EQ(config->ioModulesByNumber.at(2), (std::set<GroupStation>{{2, 7}}));
  EXPECT_FALSE(config->finishedReading());

  readToTheEnd(*config);
  EXPECT_TRUE(config->finishedReading());
  EXPECT_FALSE(config->failedToFinish);
  EXPECT_EQ(config->userLogicModules, (std::set<GroupStation>{{2, 7}}));
  EXPECT_EQ(config->ioModules(), (std::set<GroupStation>{{2, 7}}));
  // Links hold twice the distance from their entry: the 0x10 in 0x8010 leads to 0x1000 + 8, and
  // 0x0020 leads to 0x1000 + 0x10.
  EXPECT_EQ(config->readUserLogicParams, (std::set<int>{0x1000, 0x1008, 0x1010}));
}

TEST_F(Nq8ConfigReader, SelfReferencingEntriesEnd) {
  smokeHead(300, 0x1000, 0x2000);
  set(0x800, 0x00FF);
  // Offsets of 0 or 1 name the entry itself: a kind-1 entry branching to
  // itself twice over, and a module entry followed by itself.
  set(0x1000, 0x0100);
  set(0x1001, 0x8001);
  set(0x1002, 0x0020);
  set(0x1010, 0x1F00);
  set(0x1012, 0x0001);
  set(0x1015, 1);
  set(0x1016, 9);
  auto config = head();
  ASSERT_TRUE(config);
  readToTheEnd(*config, 50);
  EXPECT_TRUE(config->finishedReading());
  EXPECT_FALSE(config->failedToFinish);
  EXPECT_EQ(config->userLogicModules, (std::set<GroupStation>{{1, 9}}));
  EXPECT_EQ(config->readUserLogicParams, (std::set<int>{0x1000, 0x1010}));
}

TEST_F(Nq8ConfigReader, FailedEntryReadStopsThatList) {
  smokeHead(300, 0x1000, 0x2000);
  set(0x800, 0xDA01);
  set(0x802, 0x0003);
  set(0x820, 0xDA01);
  setUnreadable({0x822});
  auto config = head();
  ASSERT_TRUE(config);
  readToTheEnd(*config);
  EXPECT_TRUE(config->failedToFinish);
  // (0, 3) comes from the word 0x0003 of the first entry; the failure in the second entry doesn't
  // take it back.
  EXPECT_EQ(config->damperModules(), (std::set<GroupStation>{{0, 3}}));

  // The third word of a user-logic entry fails: the list is dropped, the
  // modules found before stay.
  smokeHead(300, 0x1000, 0x2000, 9);
  set(0x800, 0x00FF);
  set(0x1000, 0x1F00);
  set(0x1002, 0x0010);
  set(0x1005, 4);
  set(0x1006, 4);
  set(0x1008, 0x0100);
  // This is word 2 of the entry at 0x1008, reached from 0x1000 by 0x0010 / 2 = 8. The call also
  // makes 0x822 readable again.
  setUnreadable({0x100A});
  config = head();
  ASSERT_TRUE(config);
  readToTheEnd(*config);
  EXPECT_TRUE(config->failedToFinish);
  EXPECT_TRUE(config->userLogicParams.empty());
  EXPECT_EQ(config->userLogicModules, (std::set<GroupStation>{{4, 4}}));
}

}  // namespace
}  // namespace smoke_manager
