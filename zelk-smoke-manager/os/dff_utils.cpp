/*
 * Chooses the DFF file that best fits a module and writes new ones into the same folder. The
 * choice first drops each file that contradicts the wanted parts, then narrows the rest by
 * preference, so a general file serves where no exact one exists. Writing checks the name before
 * touching the disk and replaces an older file only when the new content is complete.
 */
#include "os/dff_utils.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "os/file_write.hpp"

namespace smoke_manager {

namespace {

struct Candidate {
  QString path;
  DffParts parts;
};

const QRegularExpression& articlePattern() {
  // Anchored as a whole: '$' would also match before a final line feed.
  static const QRegularExpression pattern{QRegularExpression::anchoredPattern(QStringLiteral("[A-Z][A-Z0-9]{2}"))};
  return pattern;
}

// QDir lists an unreadable folder as an empty one.
std::optional<QString> listingError(const QString& folder) {
  std::error_code error;
  const std::filesystem::directory_iterator listing(QFile::encodeName(folder).toStdString(), error);
  if (!error) return std::nullopt;
  return QStringLiteral("Cannot read the DFF folder %1: %2").arg(folder, QString::fromStdString(error.message()));
}

template <typename Keep>
void keepOnly(std::vector<Candidate>& candidates, Keep keep) {
  std::erase_if(candidates, [&](const Candidate& candidate) { return !keep(candidate); });
}

// Narrows to the candidates that pass, unless none would.
template <typename Prefer>
void prefer(std::vector<Candidate>& candidates, Prefer preferred) {
  // Unlike keepOnly this never empties a list that held something: a preference that no candidate
  // meets is passed over.
  if (std::any_of(candidates.begin(), candidates.end(), preferred)) keepOnly(candidates, preferred);
}

}  // namespace

std::optional<QString> _getDffDir() {
  const QString program_data = qEnvironmentVariable("ProgramData");
  // An empty variable counts as unset; otherwise the path below would be relative to the working
  // directory.
  if (program_data.isEmpty()) return std::nullopt;
  return QDir(program_data).filePath(QStringLiteral("Kelvarn/ZELK Rivod Aderare/dffs"));
}

std::expected<QString, GetDffError> getDffFile(const DffParts& wanted) {
  const auto folder = _getDffDir();
  if (!folder || !QFileInfo(*folder).isDir()) return std::unexpected(DffError::noDffDir);
  // Without this check an unreadable folder would yield no candidates and be reported as
  // notSupported.
  if (auto unreadable = listingError(*folder)) return std::unexpected(std::move(*unreadable));

  // Sorted by name, so that ties fall the same way on every machine.
  std::vector<Candidate> candidates;
  for (const QFileInfo& entry : QDir(*folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
    // The grammar takes names without an extension too, so the ending is tested here.
    if (!entry.fileName().endsWith(QStringLiteral(".dff"), Qt::CaseSensitive)) continue;
    if (auto parts = DffParts::fromFileName(entry.fileName())) {
      candidates.push_back({entry.absoluteFilePath(), std::move(*parts)});
    }
  }

  keepOnly(candidates, [&](const Candidate& c) { return c.parts.article == wanted.article; });
  if (wanted.version) {
    // A file newer than the wanted version is out, one without a version stays: for 1.4.2, V1_4_2
    // and V1_3 pass and V1_5 does not.
    keepOnly(candidates, [&](const Candidate& c) { return !c.parts.version || *c.parts.version <= *wanted.version; });
  } else {
    keepOnly(candidates, [](const Candidate& c) { return !c.parts.version; });
  }
  keepOnly(candidates, [&](const Candidate& c) { return !c.parts.variant || c.parts.variant == wanted.variant; });
  keepOnly(candidates, [&](const Candidate& c) { return !c.parts.option || c.parts.option == wanted.option; });
  if (candidates.empty()) return std::unexpected(DffError::notSupported);

  if (candidates.size() > 1) {
    // The order sets the weight: a file with the wanted option but no variant beats one with the
    // wanted variant but no option. For variant 2 and option 15, among Q9Z.dff, Q9Z-2_V1_0.dff and
    // Q9Z-2_V1_3.dff no option matches, the variant leaves the last two, and the sort puts V1_3
    // first.
    prefer(candidates, [&](const Candidate& c) { return c.parts.option == wanted.option; });
    prefer(candidates, [&](const Candidate& c) { return c.parts.variant == wanted.variant; });
    prefer(candidates, [](const Candidate& c) { return c.parts.version.has_value(); });
    // After the step above either all candidates have a version or none has, which keeps this
    // comparison a consistent order. Being stable, the sort leaves equal ones in name order.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      return a.parts.version && b.parts.version && *a.parts.version > *b.parts.version;
    });
  }
  return candidates.front().path;
}

std::expected<void, AddDffError> addDffFile(const DffParts& parts, const QByteArray& bytes) {
  // Without a folder there is nowhere to write; the caller must not report
  // the file as added.
  const auto folder = _getDffDir();
  if (!folder) return std::unexpected(DffError::noDffDir);
  // The article comes from a form or a module's reply; as a path part it
  // could name another folder ("../").
  if (!articlePattern().match(parts.article).hasMatch()) {
    return std::unexpected(QStringLiteral("Invalid article: ") + parts.article);
  }
  QString name = parts.article;
  if (parts.variant) name += u'-' + QString::number(*parts.variant);
  // Option 7 becomes "_007", the three digits that fromFileName expects.
  if (parts.option) name += u'_' + QString::number(*parts.option).rightJustified(3, u'0');
  name += QStringLiteral(".dff");

  const QDir dir(*folder);
  const QString path = dir.absoluteFilePath(name);
  if (QFileInfo(path).absolutePath() != dir.absolutePath()) {
    return std::unexpected(QStringLiteral("Invalid DFF file name: ") + name);
  }
  if (!dir.exists()) return std::unexpected(QStringLiteral("The DFF folder does not exist: ") + *folder);
  // The bytes go to a temporary file; the final name changes only at commit.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return std::unexpected(file.errorString());
  if (auto written = writeWhole(file, bytes); !written) {
    // Gives up the temporary file, so a file already under this name keeps its content.
    file.cancelWriting();
    return std::unexpected(written.error());
  }
  if (!file.commit()) return std::unexpected(file.errorString());
  return {};
}

}  // namespace smoke_manager
