/*
 * Offers one replaceable file picker to the whole program. filePicker() returns whichever is
 * current, at first the system dialog, and a ScopedFilePicker swaps in another for its lifetime.
 * pickFile() returns at once; the answer comes later through done.
 */
#include "widgets/file_picker.hpp"

#include <QFileDialog>
#include <QFileInfo>

namespace smoke_manager {

namespace {

class DialogFilePicker final : public FilePicker {
 public:
  void pickFile(QWidget* parent, const QStringList& extensions, Done done) override {
    auto* dialog = new QFileDialog(parent != nullptr ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    QStringList patterns;
    for (const QString& extension : extensions) patterns << QStringLiteral("*.") + extension;
    dialog->setNameFilter(patterns.join(u' '));
    // One answer per dialog: a chosen file, or none once it closes without.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& path) {
      *answered = true;
      done(PickedFile{QFileInfo(path).fileName(), path});
    });
    QObject::connect(dialog, &QDialog::finished, dialog, [done, answered](int) {
      if (!*answered) done(std::nullopt);
    });
    dialog->open();
  }
};

FilePicker*& current() {
  static DialogFilePicker system;
  static FilePicker* picker = &system;
  return picker;
}

}  // namespace

FilePicker& filePicker() { return *current(); }

ScopedFilePicker::ScopedFilePicker(FilePicker& replacement) : previous_(current()) { current() = &replacement; }
// Nested replacements must end in reverse order, or a stale picker becomes current.
ScopedFilePicker::~ScopedFilePicker() { current() = previous_; }

}  // namespace smoke_manager
