#pragma once

// Drives a modal dialog that code under test is about to run with exec(): once the dialog is the
// active modal widget, action runs on it inside the dialog's own event loop.

#include <functional>

class QDialog;
class QTimer;

// The watch goes away once it acted; a caller that expects no dialog deletes the returned watch.
QTimer* whenModalDialogOpens(const std::function<void(QDialog*)>& action);
