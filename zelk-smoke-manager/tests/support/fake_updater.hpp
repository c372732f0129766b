// A stand-in for the maker's updater: a shell script under the updater's
// name in a program folder of its own, with the other files it needs (on
// Windows a dummy runtime library) beside it. Each run appends its arguments and working folder to a record file,
// prints the chosen text exactly, then sleeps if asked to.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <optional>

namespace smoke_manager::testing {

class FakeUpdater {
 public:
  struct Behaviour {
    QString output;
    std::optional<std::chrono::seconds> sleepAfter;
  };

  explicit FakeUpdater(const Behaviour& behaviour);

  QString programFolder() const { return folder_.path(); }
  // One line per run: the working folder, then the arguments, separated by
  // tabs. Empty while nothing ran.
  QStringList runs() const;
  QString recordFile() const;

 private:
  QTemporaryDir folder_;
};

}  // namespace smoke_manager::testing
