/*
 * Passes the editor's three title-row features on to RecceShare and RecceExport: each availability
 * answer is a constant true, and the task made there is returned unchanged, so the caller awaits
 * that task itself.
 */
#include "screens/recce/recce_editor_hooks.h"

#include "screens/recce/recce_export.h"
#include "screens/recce/recce_share.h"

namespace RecceEditorHooks {

bool mapPdfAvailable() {
    return true;
}

QCoro::Task<> mapPdf(RecceEditor &editor) {
    return RecceShare::mapPdf(editor);
}

bool shareAvailable() {
    return true;
}

QCoro::Task<> shareMap(RecceEditor &editor) {
    return RecceShare::shareMap(editor);
}

bool exportAvailable() {
    return true;
}

QCoro::Task<> exportPressed(RecceEditor &editor) {
    return RecceExport::exportPressed(editor);
}

}  // namespace RecceEditorHooks
