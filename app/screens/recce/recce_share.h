#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include "services/recce/map_pdf.h"

class RecceEditor;

// The recce editor's public share link and its numbered stop map.
namespace RecceShare {

// The choices the share dialog starts from every time: times, addresses, photos and the route
// line on, contacts off.
QJsonObject defaultSettings();

// The dialog "recceShareDialog" (340 wide): five tick boxes, "Link visszavonása", "Mégse" and
// "Link másolása". Copying shares the recce with the ticked choices while the dialog stays
// open, then closes it, puts the link on the clipboard and says so; revoking clears the link
// and closes it. A refused share or revoke goes to the error reports and leaves the dialog
// open.
QCoro::Task<> shareMap(RecceEditor &editor);

// "Térkép PDF": the located stops as a numbered map PDF, with the editor's messages.
QCoro::Task<> mapPdf(RecceEditor &editor);
// The message of a map PDF's result; `noPlace` is the text for no located place.
QString mapPdfText(const MapPdfResult &result, bool hu, const QString &noPlace);

}  // namespace RecceShare
