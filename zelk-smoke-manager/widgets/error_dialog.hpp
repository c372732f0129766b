// The dialog of an unexpected error: its title, then the error, an empty
// line and the stack trace as selectable, scrolling text, and "OK". It opens
// over everything in the window, on a dimmed background whose click closes
// it; each call stacks its own dialog and returns at once.
#pragma once

#include <QString>

class QWidget;

namespace smoke_manager {

// `context` is any element of the window. Returns the dialog's layer entry.
QWidget* showErrorDialog(const QString& title, const QString& error, const QString& stackTrace, QWidget* context);

}  // namespace smoke_manager
