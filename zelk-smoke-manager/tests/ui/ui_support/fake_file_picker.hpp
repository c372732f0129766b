// A file dialog that stays open until the test answers it.
#pragma once

#include <optional>
#include <vector>

#include "widgets/file_picker.hpp"

namespace smoke_manager::testing {

class FakeFilePicker final : public FilePicker {
 public:
  FakeFilePicker() : scope_(*this) {}

  // Holds the callback without running it. A new request overwrites an unanswered one, whose
  // callback is then dropped.
  void pickFile(QWidget*, const QStringList& extensions, Done done) override {
    asked.push_back(extensions);
    pending_ = std::move(done);
  }

  bool isOpen() const { return static_cast<bool>(pending_); }
  void answer(std::optional<PickedFile> file) {
    // Emptied before the callback runs, so isOpen() is already false inside it and a new
    // pickFile() from there is kept.
    const Done done = std::move(pending_);
    pending_ = {};
    done(std::move(file));
  }

  std::vector<QStringList> asked;

 private:
  ScopedFilePicker scope_;
  Done pending_;
};

}  // namespace smoke_manager::testing
