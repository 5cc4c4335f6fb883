#pragma once

#include <QCoroTask>
#include <QJsonArray>
#include <QString>
#include <optional>

class QWidget;

// The small questions of the pool's card actions, bulk operations and merge. Each opens a modal
// dialog on `parent` and returns when it closes; a dialog closed without an answer (Escape, the
// window closed under it) answers as its cancel button does.
namespace pool_dialogs {

// The marker answered by the folder list for "no folder".
inline constexpr char kNoFolder[] = "__none__";

// A one-line text question titled `title`: the field holds `current` (selected and focused),
// under the caption `caption` when one is given; answers the text, trimmed, on `acceptText` or
// Enter, nothing on "Cancel". The dialog is named `objectName`, its field "nameField", its
// buttons "cancelButton" and "renameButton".
QCoro::Task<std::optional<QString>> askText(QWidget *parent, QString objectName, QString title,
                                            QString current, QString acceptText,
                                            QString caption = {});

// "Rename location": a text field holding `current`, focused; answers the text, trimmed, on
// "Rename" or Enter, nothing on "Cancel".
QCoro::Task<std::optional<QString>> askRename(QWidget *parent, QString current);

// "To folder" (or `title`): `noneLabel` first, then every folder row of `folders` ("id",
// "nev") in that order, flat. Answers kNoFolder, a folder id, or nothing when closed.
QCoro::Task<std::optional<QString>> askFolder(QWidget *parent, QJsonArray folders,
                                              QString noneLabel, QString title = {});

// A delete confirmation with "Cancel" and a red "Delete" button; true only for "Delete". An
// empty `content` shows the title alone; a `width` above 0 fixes the dialog's width.
QCoro::Task<bool> confirmDelete(QWidget *parent, QString title, QString content, int width = 0);

// The merge tie: which of the two stays. 1 keeps the first, 2 the second, 0 is "Cancel".
QCoro::Task<int> askMergeKeep(QWidget *parent, QString firstName, QString secondName);

}  // namespace pool_dialogs
