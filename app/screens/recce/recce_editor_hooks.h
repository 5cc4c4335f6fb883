#pragma once

#include <QCoroTask>

class RecceEditor;

// The title row's map PDF, share and export buttons hand over to the plan's export features
// here. Until a feature is built its `available` answer is false and the editor hides its
// button; building one fills in its two functions and nothing else of the editor.
namespace RecceEditorHooks {

bool mapPdfAvailable();
// The numbered stop map as a PDF, with the editor's messages.
QCoro::Task<> mapPdf(RecceEditor &editor);

bool shareAvailable();
// The public share link of the recce.
QCoro::Task<> shareMap(RecceEditor &editor);

bool exportAvailable();
// The recce plan PDF export.
QCoro::Task<> exportPressed(RecceEditor &editor);

}  // namespace RecceEditorHooks
