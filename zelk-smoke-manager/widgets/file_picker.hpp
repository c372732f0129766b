// The system's open-file dialog behind a seam: production shows QFileDialog
// without blocking; tests install a picker that answers when they say so.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace smoke_manager {

struct PickedFile {
  QString name;  // as the dialog reports it, without folder
  QString path;

  friend bool operator==(const PickedFile&, const PickedFile&) = default;
};

class FilePicker {
 public:
  using Done = std::function<void(std::optional<PickedFile>)>;

  virtual ~FilePicker() = default;
  // Opens a dialog for one existing file whose name ends in one of
  // `extensions` ("dff", "DFF"); `done` gets the file, or none when the dialog
  // was cancelled. The caller checks that what asked still exists.
  virtual void pickFile(QWidget* parent, const QStringList& extensions, Done done) = 0;
};

// The process-wide picker; the system's dialog unless a test installed
// another.
FilePicker& filePicker();

class ScopedFilePicker {
 public:
  explicit ScopedFilePicker(FilePicker& replacement);
  ~ScopedFilePicker();
  ScopedFilePicker(const ScopedFilePicker&) = delete;
  ScopedFilePicker& operator=(const ScopedFilePicker&) = delete;

 private:
  FilePicker* previous_;
};

}  // namespace smoke_manager
