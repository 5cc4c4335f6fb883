#pragma once

#include <QKeySequence>
#include <QString>

namespace kestrova {

// A shortcut as this platform writes it: "Ctrl+Shift+N" on Linux and Windows, "⇧⌘N" on macOS
// (where Control in a key sequence is the Command key).
QString keyText(const QKeySequence &keys);

// "<label> (<keys>)", the form of menu entries and buttons that name their shortcut.
QString withKeys(const QString &label, const QKeySequence &keys);

// A text that names the undo key in the macOS spelling ("⌘Z-vel visszavonható.") with the
// platform's own spelling in its place.
QString withUndoKey(QString text);

// A text that names keys in the macOS spelling ("Cmd+C", "⌘Z", "⌫") with the platform's own
// spelling of each in its place ("Ctrl+C", "Ctrl+Z", "Backspace" on Linux and Windows).
QString withPlatformKeys(QString text);

}  // namespace kestrova
