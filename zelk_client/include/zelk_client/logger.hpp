#pragma once

// Where the protocol client writes its log lines: each worker hands in its
// own logger.

#include <QString>

namespace zelk_client {

enum class LogLevel { trace, debug, info, warn, error };

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void log(LogLevel level, const QString& message) = 0;

  void info(const QString& message) { log(LogLevel::info, message); }
  void error(const QString& message) { log(LogLevel::error, message); }
};

}  // namespace zelk_client
