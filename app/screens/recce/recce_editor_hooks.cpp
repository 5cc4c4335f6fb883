#include "screens/recce/recce_editor_hooks.h"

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
    return false;
}

QCoro::Task<> exportPressed(RecceEditor &) {
    co_return;
}

}  // namespace RecceEditorHooks
