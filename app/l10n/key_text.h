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

}  // namespace kestrova
