#include "screens/recce/recce_editor_hooks.h"

#include "screens/recce/recce_export.h"

namespace RecceEditorHooks {

bool mapPdfAvailable() {
    return false;
}

QCoro::Task<> mapPdf(RecceEditor &) {
    co_return;
}

bool shareAvailable() {
    return false;
}

QCoro::Task<> shareMap(RecceEditor &) {
    co_return;
}

bool exportAvailable() {
    return true;
}

QCoro::Task<> exportPressed(RecceEditor &editor) {
    return RecceExport::exportPressed(editor);
}

}  // namespace RecceEditorHooks
