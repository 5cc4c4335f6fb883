#pragma once

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/observable.h"

namespace backend {
class BackendClient;
}

// Which budget document (a draft row of `budget_versions`) each budget module works on, for the
// whole application: the module's main draft ("fo") and the document the budget screen shows
// (its active document). Every draft-scoped read and write of the budget asks here, so all
// services agree without passing ids around. Nothing here creates a draft.
//
// Module keys: "loc" (location budget), "secu" (security), "team" (crew plan), "top" (top sheet).
// All eight values start as none and are reset to none when the current project changes to
// another project, so a view of the new project never reads or writes the old one's drafts.
using DraftValue = Observable<std::optional<qint64>>;

DraftValue &foLocDraft();
DraftValue &foSecuDraft();
DraftValue &foTeamDraft();
DraftValue &foTopDraft();
DraftValue &aktivLocDraft();
DraftValue &aktivSecuDraft();
DraftValue &aktivTeamDraft();
DraftValue &aktivTopDraft();

// The module keys in order: "loc", "secu", "team", "top".
const QStringList &budgetDraftModules();
// Module key -> its main draft value, and -> its active document value.
const QMap<QString, DraftValue *> &foDraft();
const QMap<QString, DraftValue *> &aktivDraft();

// The module's active document when set, else its main draft; none for an unknown key.
std::optional<qint64> draftIdOf(const QString &module);

// The preference that remembers a module's main draft per project:
// "fodraft_<project id, or np>_<module>".
QString foDraftPrefKey(const QString &module);

// The draft to use for the module: draftIdOf when it knows one; else the main draft stored in the
// preferences (taken as the main draft value at once, and checked against the backend in the
// background); else the backend's main draft (halozatrol). None when neither knows one. Without
// a client (none given and the program has none) only the first two steps run.
QCoro::Task<std::optional<qint64>> ensureFoDraft(QString module,
                                                 backend::BackendClient *client = nullptr);

// The backend's main draft of the module in the current project: on a row, the main draft
// value and the preference are set to its id. Any failure, no row, or an answer that arrives
// after the current project changed gives none and changes nothing.
QCoro::Task<std::optional<qint64>> halozatrol(QString module,
                                              backend::BackendClient *client = nullptr);
