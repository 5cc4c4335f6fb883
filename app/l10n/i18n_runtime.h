#pragma once

#include <QString>

#include "core/observable.h"

namespace kestrova {

// The interface language code. "hu" shows Hungarian; every other code means English. It is "en"
// until start-up assigns the stored preference "app_lang".
Observable<QString> &appLang();

// The English text of a Hungarian UI text when appLang() is not "hu" and the text is a key of the
// translation table; otherwise `hu` itself. Keys match exactly: case, punctuation, inner and edge
// spaces and typographic characters all count. The table is read once from the compiled-in
// ":/l10n/translation_table.json". Named in this namespace so it never meets QObject::tr; always
// call it qualified.
QString tr(const QString &hu);
// The English text of a Hungarian UI text whatever the interface language; `hu` itself when the
// table has no such key (for texts that come in either language's form, as stored titles do).
QString english(const QString &hu);

}  // namespace kestrova
