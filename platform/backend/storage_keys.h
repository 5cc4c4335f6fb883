#pragma once

#include <QString>

// The one mapping between the names users see (folders and files named after Hungarian places
// and documents: "01_Contracts & Legal/Kertész udvar") and the object keys the storage service
// accepts (ASCII letters, digits, blanks and `_ / ! - . * ' ( ) & $ @ = ; : + , ?` only). Every
// caller of the storage client passes real names; the client maps them here.
//
// Readable and reversible: a character outside the set becomes "!<hex code point>!", preceded by
// its plain letter when it has one, so "Kertész" becomes "Kerte!e9!sz" and "Kőbánya"
// "Ko!151!ba!e1!nya". A name already in the set stays exactly as it is, with one exception that
// keeps the mapping reversible: a "!" that would read as the start of such a group is itself
// written "!21!".
namespace backend::storage_keys {

// A name or a path ("/" separates folders and is kept) as a storage key.
QString toKey(const QString &name);
// The real name of a key written by toKey(); a key in no need of mapping comes back unchanged.
QString fromKey(const QString &key);
// Whether a character (one UTF-16 unit) is in the service's set.
bool isAllowed(QChar c);

}  // namespace backend::storage_keys
