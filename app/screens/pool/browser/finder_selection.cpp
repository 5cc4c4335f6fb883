/*
 * Turns clicks, arrows and typed prefixes into changes of the model's selected keys and its
 * anchor, the entry from which ranges and arrow steps start. Nothing is stored here: each call
 * finds the anchor's key again in the list it is given, so the state survives a reordering, and an
 * anchor that is no longer shown counts as missing.
 */
#include "screens/pool/browser/finder_selection.h"

#include <algorithm>

namespace {

// The position of a key among the shown entries, or -1 if there is no key or it isn't shown.
int indexOf(const QList<FinderItem> &items, const std::optional<QString> &key) {
    if (!key) return -1;
    for (int i = 0; i < items.size(); ++i)
        if (items.at(i).key == *key) return i;
    return -1;
}

}  // namespace

void FinderSelection::tap(FinderModel &m, const QList<FinderItem> &items, int index, bool cmd,
                          bool shift) {
    if (index < 0 || index >= items.size()) return;
    const QString key = items.at(index).key;
    if (shift && m.anchor) {
        const int a = indexOf(items, m.anchor);
        if (a < 0) return;
        if (!cmd) m.sel.clear();
        // Works in both directions: with the anchor at 2, a Shift click on 5 takes 2 to 5, and a
        // following one on 0 takes 0 to 2.
        for (int i = std::min(a, index); i <= std::max(a, index); ++i) m.select(items.at(i).key);
        return;
    }
    if (cmd) {
        if (m.sel.contains(key))
            m.sel.removeAll(key);
        else
            m.sel.append(key);
    } else {
        m.sel = QStringList{key};
    }
    m.anchor = key;
}

void FinderSelection::selectAll(FinderModel &m, const QList<FinderItem> &items) {
    m.sel.clear();
    for (const auto &it : items) m.select(it.key);
}

std::optional<int> FinderSelection::move(FinderModel &m, const QList<FinderItem> &items,
                                         Arrow arrow, bool extend) {
    if (items.isEmpty()) return std::nullopt;
    const bool list = m.view == QLatin1String("list");
    const int step = list ? 1 : m.cols;
    const int i = indexOf(items, m.anchor);
    // With nothing selected or the anchor not shown, any arrow lands on the first entry.
    int next = 0;
    if (!m.sel.isEmpty() && i >= 0) {
        switch (arrow) {
        case Arrow::Left: next = i - 1; break;
        case Arrow::Right: next = i + 1; break;
        case Arrow::Up: next = i - step; break;
        case Arrow::Down: next = i + step; break;
        }
        // Steps past an end stop there: with 10 entries in 4 columns, Down from 8 gives 12 and is
        // held at 9.
        next = std::clamp(next, 0, int(items.size()) - 1);
    }
    if (!extend) m.sel.clear();
    m.select(items.at(next).key);
    m.anchor = items.at(next).key;
    return next;
}

std::optional<int> FinderSelection::typeAhead(FinderModel &m, const QList<FinderItem> &items,
                                              const QString &prefix) {
    for (int i = 0; i < items.size(); ++i) {
        // The comparison is case-sensitive against the lower-cased name, so the caller must pass a
        // lower-case prefix.
        if (!items.at(i).lower.startsWith(prefix)) continue;
        m.sel = QStringList{items.at(i).key};
        m.anchor = items.at(i).key;
        return i;
    }
    return std::nullopt;
}
