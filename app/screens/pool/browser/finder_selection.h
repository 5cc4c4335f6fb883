#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "services/pool/finder_model.h"

// How the folder browser's selection follows clicks, arrows and typing, over the entries shown.
// Keys only: the entries are given by the caller in display order.
class FinderSelection {
public:
    enum class Arrow { Left, Right, Up, Down };

    // A click on entry `index`: Shift extends from the anchor (keeping it), Cmd toggles, both add
    // the range; a plain click selects the entry alone. Cmd and plain clicks move the anchor.
    static void tap(FinderModel &m, const QList<FinderItem> &items, int index, bool cmd,
                    bool shift);
    static void selectAll(FinderModel &m, const QList<FinderItem> &items);
    // The index an arrow lands on (vertical steps of `cols` in the icon view, 1 in the list),
    // selected alone or, with `extend`, added; none when nothing is shown.
    static std::optional<int> move(FinderModel &m, const QList<FinderItem> &items, Arrow arrow,
                                   bool extend);
    // The first entry whose lower-cased name starts with `prefix` becomes the selection and the
    // anchor; none (and nothing changed) when no name does.
    static std::optional<int> typeAhead(FinderModel &m, const QList<FinderItem> &items,
                                        const QString &prefix);
};
