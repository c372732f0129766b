// The processes of this machine that have not ended, each with its parent,
// read from /proc: the benchmarks find their children and renderers by it.
#pragma once

#include <sys/types.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

struct LivingProcess {
  pid_t pid = 0;
  pid_t parent = 0;
};

inline std::vector<LivingProcess> living_processes() {
  std::vector<LivingProcess> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name may hold spaces and parentheses; the fields follow its last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2 || state == 'Z') continue;
    found.push_back({.pid = static_cast<pid_t>(std::stoi(name)), .parent = static_cast<pid_t>(parent)});
  }
  return found;
}

}  // namespace bench
