#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDate>
#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/location.h"
#include "models/recce_pdf_config.h"
#include "models/recce_stop.h"
#include "screens/recce/pdf_preview_dialog.h"

class RecceEditor;
class RecceEditorState;
class QWidget;

namespace backend {
class BackendClient;
}

// The recce plan's export from the editor: the choice of days, the PDF and its preview, the
// saved file and its copy in project storage, and the call and recce-day to-dos with their
// calendar file.
namespace RecceExport {

// What a save needs of the editor, taken when the export starts (the editor may be closed
// before the user saves).
struct Plan {
    QPointer<backend::BackendClient> client;
    qint64 recceId = 0;
    QString nev;                             // the name field as typed
    QList<RecceStop> stops;                  // in the editor's order
    QList<std::optional<QDate>> dayDates;    // the date of day n at n - 1
    bool hu = true;
    std::optional<QDate> dateOf(int day) const;
};
Plan planOf(RecceEditorState &state, bool hu);

// The toolbar's "PDF export": a recce of one day exports at once; otherwise the dialog
// "recceExportDialog" offers the full plan ("fullOption") and each day ("day<n>").
QCoro::Task<> exportPressed(RecceEditor &editor);
// The plan (or one day of it) as a PDF in the preview. Failures end in a snack bar.
QCoro::Task<> exportPdf(RecceEditor &editor, std::optional<int> onlyDay = std::nullopt);

// The export name: "<base>_<date>_v<version>" with the base made of the settings' project
// name, else the recce's name, else "recce", cleaned to letters, digits and "_".
QString smartName(const QString &projectName, const QString &recceName,
                  const std::optional<QDate> &datum, int version);
// The same for the editor, taking the next export number of the recce.
QString smartName(RecceEditorState &state, const RecceePdfConfig &settings);

// The Downloads folder of the platform (under KESTROVA_HOME its "Downloads"), out of a sandbox
// container; none when there is none.
std::optional<QString> downloadsFolder();

// Writes "<name>.pdf" to the Downloads folder, stores the copy in "07_Recce plans", then makes
// the to-dos. `dialogParent` hosts the question of who goes (none: the question is skipped).
QCoro::Task<PdfSaveOutcome> saveExport(QByteArray pdf, QString name, Plan plan,
                                       QPointer<QWidget> dialogParent);

// The call to-do rows of the plan's pool stops, with `found` the pool locations by id.
QJsonArray callRows(const Plan &plan, const QMap<qint64, Location> &found);
// The call to-dos, then the question of who goes. Returns whether call to-dos were written;
// a failure goes to the error reports and ends the work (what was written stays).
QCoro::Task<bool> createTodosFromExport(Plan plan, QPointer<QWidget> dialogParent);
// The dialog "recceGoersDialog" of who goes, then their recce-day to-dos and calendar file.
QCoro::Task<> pickRecceGoers(Plan plan, QString teamId, QPointer<QWidget> dialogParent);

// The preference key of the recce's goers.
QString goersKey(qint64 recceId);

}  // namespace RecceExport
