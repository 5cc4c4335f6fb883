#pragma once

#include <QtGlobal>

namespace backend {

// How many table writes (insert, upsert, update, delete) and procedure calls of this program have
// ended, answered or failed. A read that started when the count stood at n has seen every write
// that ended before it; one that started earlier may miss a later write. The disk cache uses this
// to tell whether its copy of a list can be older than the program's own last write.
quint64 writesEnded();

// Counts one more ended write (the query layer calls it).
void noteWriteEnded();

}  // namespace backend
