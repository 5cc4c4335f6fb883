// AppLocalizations::of walks the widget tree, so it lives on the interface side; the rest of the
// localisation classes are part of the core.
#include <QWidget>
#include <stdexcept>

#include "l10n/app_localizations.h"

const AppLocalizations &AppLocalizations::of(const QWidget *context) {
    for (const QWidget *w = context; w; w = w->parentWidget()) {
        if (!w->testAttribute(Qt::WA_SetLocale)) continue;
        return forLanguage(w->locale().language());
    }
    throw std::logic_error("AppLocalizations::of called outside a localisation scope");
}
