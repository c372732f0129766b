#include "zelk/nq8_config_reader.hpp"

#include <algorithm>

namespace smoke_manager {

namespace {

constexpr int run_flag_param = 65;
constexpr int head_mark_param = 256;
constexpr int simple_count_param = 68;
constexpr int kind_param = 257;
constexpr int com_list_start_param = 259;
constexpr int user_logic_start_param = 260;
constexpr int checksum_high_param = 262;
constexpr int checksum_low_param = 263;
constexpr int project_name_first = 264;
constexpr int project_name_last = 270;

constexpr std::uint16_t simple_mark = 0xC0DE;
constexpr std::uint16_t smoke_mark = 0xCFDA;
constexpr int most_simple_dampers = 59;
constexpr int damper_kind = 0xDA;
constexpr int damper_entry_size = 32;
constexpr int other_entry_size = 16;
constexpr GroupStation no_module{0, 60};

QCoro::Task<std::optional<std::uint16_t>> readParam(zelk_client::Zelk& zelk, int parameter) {
  auto value = co_await zelk.centralEepromRead(parameter);
  if (!value) co_return std::nullopt;
  co_return *value;
}

GroupStation moduleOf(std::uint16_t word) { return {word >> 8, word & 0xFF}; }

bool isIoKind(int kind) {
  return kind == 0xCF || kind == 0xDF || kind == 0xE0 || kind == 0xE1 || kind == 0xF0 || kind == 0xF1;
}

void failUserLogic(Nq8Config& config) {
  config.userLogicParams.clear();
  config.failedToFinish = true;
}

// Skips entries already read or already waiting.
void pushUserLogic(Nq8Config& config, int parameter) {
  if (config.readUserLogicParams.contains(parameter)) return;
  if (std::find(config.userLogicParams.begin(), config.userLogicParams.end(), parameter) !=
      config.userLogicParams.end()) {
    return;
  }
  config.userLogicParams.push_back(parameter);
}

QCoro::Task<std::shared_ptr<Nq8Config>> checkSimpleHead(zelk_client::Zelk& zelk, std::shared_ptr<Nq8Config> current,
                                                        bool run_flag) {
  auto count = co_await readParam(zelk, simple_count_param);
  if (!count || *count > most_simple_dampers) co_return std::shared_ptr<Nq8Config>();
  const auto type = *count != 0 ? Nq8ConfigType::simple : Nq8ConfigType::none;
  if (current && current->configType == type && current->damperModules().size() == *count) {
    // Unchanged, but the run flag is today's, as for a smoke configuration.
    current->runFlag = run_flag;
    co_return current;
  }
  auto config = std::make_shared<Nq8Config>();
  config->configType = type;
  config->runFlag = run_flag;
  for (int station = 1; station <= *count; ++station) config->fireCellDamperModules[1].insert({0, station});
  co_return config;
}

QCoro::Task<std::shared_ptr<Nq8Config>> checkSmokeHead(zelk_client::Zelk& zelk, std::shared_ptr<Nq8Config> current,
                                                       bool run_flag) {
  bool changed = current == nullptr;
  auto kind = co_await readParam(zelk, kind_param);
  if (!kind) co_return std::shared_ptr<Nq8Config>();
  const auto type = *kind >= 258 && *kind <= 512 ? Nq8ConfigType::smokeConfig : Nq8ConfigType::smokeEdit;
  if (current && current->configType != type) changed = true;
  auto high = co_await readParam(zelk, checksum_high_param);
  if (!high) co_return std::shared_ptr<Nq8Config>();
  auto low = co_await readParam(zelk, checksum_low_param);
  if (!low) co_return std::shared_ptr<Nq8Config>();
  const std::int64_t checksum = std::int64_t{*high} * 65536 + *low;
  if (!changed && current->checksum == checksum) {
    current->runFlag = run_flag;
    co_return current;
  }
  auto name = co_await readNq8ConfigProjectName(zelk);
  if (!name) co_return std::shared_ptr<Nq8Config>();
  auto com_list = co_await readParam(zelk, com_list_start_param);
  auto user_logic = co_await readParam(zelk, user_logic_start_param);

  auto config = std::make_shared<Nq8Config>();
  config->configType = type;
  config->runFlag = run_flag;
  config->checksum = checksum;
  config->projectName = name;
  if (com_list && *com_list != 0 && user_logic) {
    config->nextComListParam = *com_list / 2;
    if (*user_logic != 0) config->userLogicParams.push_back(*user_logic / 2);
  } else {
    config->failedToFinish = true;
  }
  co_return config;
}

}  // namespace

QCoro::Task<std::optional<bool>> readNq8RunFlag(zelk_client::Zelk& zelk) {
  auto value = co_await readParam(zelk, run_flag_param);
  if (!value) co_return std::nullopt;
  co_return (*value & 1u) != 0;
}

QCoro::Task<std::shared_ptr<Nq8Config>> checkNq8ConfigHead(zelk_client::Zelk& zelk,
                                                           std::shared_ptr<Nq8Config> current) {
  auto run_flag = co_await readNq8RunFlag(zelk);
  if (!run_flag) co_return std::shared_ptr<Nq8Config>();
  auto mark = co_await readParam(zelk, head_mark_param);
  if (mark == simple_mark) co_return co_await checkSimpleHead(zelk, std::move(current), *run_flag);
  if (mark == smoke_mark) co_return co_await checkSmokeHead(zelk, std::move(current), *run_flag);
  co_return std::shared_ptr<Nq8Config>();
}

QCoro::Task<std::optional<QString>> readNq8ConfigProjectName(zelk_client::Zelk& zelk) {
  QString name;
  for (int parameter = project_name_first; parameter <= project_name_last; ++parameter) {
    auto word = co_await readParam(zelk, parameter);
    if (!word) co_return std::nullopt;
    const auto high = static_cast<char16_t>(*word >> 8);
    const auto low = static_cast<char16_t>(*word & 0xFF);
    if (high == 0) break;
    name += QChar(high);
    if (low == 0) break;
    name += QChar(low);
  }
  co_return name;
}

QCoro::Task<void> readComListEntry(zelk_client::Zelk& zelk, Nq8Config& config) {
  const int entry = *config.nextComListParam;
  auto fail = [&config] {
    config.nextComListParam.reset();
    config.failedToFinish = true;
  };
  auto head = co_await readParam(zelk, entry);
  if (!head) {
    fail();
    co_return;
  }
  if (*head < 256) {
    config.nextComListParam.reset();
    co_return;
  }
  const int kind = *head >> 8;
  const int number = *head & 0xFF;
  if (kind == damper_kind || isIoKind(kind)) {
    auto module = co_await readParam(zelk, entry + 2);
    if (!module) {
      fail();
      co_return;
    }
    auto& modules = kind == damper_kind ? config.fireCellDamperModules : config.ioModulesByNumber;
    modules[number].insert(moduleOf(*module));
  }
  config.nextComListParam = entry + (kind == damper_kind ? damper_entry_size : other_entry_size);
}

QCoro::Task<void> readUserLogicEntry(zelk_client::Zelk& zelk, Nq8Config& config) {
  const int entry = config.userLogicParams.back();
  config.userLogicParams.pop_back();
  if (!config.readUserLogicParams.insert(entry).second) co_return;

  std::optional<std::uint16_t> words[3];
  for (int i = 0; i < 3; ++i) {
    words[i] = co_await readParam(zelk, entry + i);
    if (!words[i]) {
      failUserLogic(config);
      co_return;
    }
  }
  if (*words[2] != 0) pushUserLogic(config, entry + *words[2] / 2);
  const int kind = *words[0] >> 8;
  if (kind == 1 || kind == 20 || kind == 30) {
    if ((*words[1] & 0x8000) != 0) pushUserLogic(config, entry + (*words[1] & 0x7FFF) / 2);
    co_return;
  }
  if (kind == 21 || kind == 31) {
    auto group = co_await readParam(zelk, entry + 5);
    std::optional<std::uint16_t> station;
    if (group) station = co_await readParam(zelk, entry + 6);
    if (!group || !station) {
      failUserLogic(config);
      co_return;
    }
    const GroupStation module{*group, *station};
    if (module != no_module) config.userLogicModules.insert(module);
  }
}

QCoro::Task<void> readNq8ConfigPart(zelk_client::Zelk& zelk, Nq8Config& config) {
  if (config.nextComListParam) {
    co_await readComListEntry(zelk, config);
  } else if (!config.userLogicParams.empty()) {
    co_await readUserLogicEntry(zelk, config);
  }
}

}  // namespace smoke_manager
