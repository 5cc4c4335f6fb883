#pragma once

#include <QCoroTask>
#include <QJsonObject>

#include "models/location.h"
#include "models/locmap_page.h"

class LocmapEditor;
class QWidget;

// The content of a notes page and of a travel page of the locmap editor.
namespace locmap_panes {

// "LOCATION NOTES": one rule a line, stored 700 ms after the last keystroke (trimmed, empty lines
// dropped) to the page it was typed on.
QWidget *notesPane(QWidget *parent, LocmapEditor *editor, const LocmapPage &page);
// The travel page's route ("<from>  →  <to>", or "Még nincs beállítva útvonal.") and the button
// that opens the travel editor.
QWidget *travelPane(QWidget *parent, LocmapEditor *editor, const LocmapPage &page);
// The travel editor of the shown page: from, to and the warning; stored in "travel", other keys
// kept, then the pages are read again.
QCoro::Task<> travelSzerkeszt(LocmapEditor *editor);
// A location's travel point: "lat", "lng", "cim" (display name upper-cased), "addr" when its
// exact address is not blank.
QJsonObject pontOf(const Location &location);

}  // namespace locmap_panes
