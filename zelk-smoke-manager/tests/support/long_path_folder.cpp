#include "support/long_path_folder.hpp"

#include <QDir>

#include <algorithm>
#include <climits>

namespace smoke_manager::testing {

namespace {

// Below the limit of one name in a path.
constexpr int part_length = 200;

}  // namespace

QString makeLongPathFolder(const QString& base, int nameLength, int room) {
  // The longest path the system takes, without its terminating zero.
  constexpr int longest = PATH_MAX - 1;
  const int wanted = longest - room - nameLength - 1;  // the folder, before "/" and the name
  QString folder = QDir(base).absolutePath();
  if (folder.size() + 2 > wanted) return {};
  // Whole parts while more than one is left, then the rest, at least one
  // character after its "/".
  while (wanted - folder.size() > part_length + 3) folder += u'/' + QString(part_length, u'd');
  folder += u'/' + QString(static_cast<int>(wanted - folder.size() - 1), u'd');
  if (!QDir().mkpath(folder)) return {};
  return folder;
}

}  // namespace smoke_manager::testing
