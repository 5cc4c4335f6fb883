// The folder browser's context menus, the status rows over the selected locations, and quick
// look.
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include "l10n/i18n_runtime.h"
#include "l10n/key_text.h"
#include "widgets/dialog_wait.h"
#include "widgets/menu_choice.h"
#include "services/files/local_image_store.h"
#include "services/locations/status_service.h"
#include "services/offline/offline_util.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"
#include "screens/pool/browser/finder_browser.h"
#include "screens/pool/browser/finder_quick_look.h"

namespace {

// Builds one menu for an entry and another for the empty area, waits for the choice as a short
// string, and turns that string into a call on the browser. A right-clicked entry outside the
// selection first becomes the selection, so the commands can work on m_.sel and the entry itself
// mainly decides which rows appear. The menu, the status writes and the preview all suspend, and
// the browser may be destroyed meanwhile. Each of them therefore holds a QPointer to the browser
// and tests it before touching members again.
QString tr_(const char *text) { return kestrova::tr(QString::fromUtf8(text)); }

QIcon dot(QColor color) {
    QPixmap pm(24, 24);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // drawEllipse takes radii here, so the disc spans 6 to 18 in both directions and leaves a 6 px
    // transparent margin.
    p.drawEllipse(QPointF(12, 12), 6, 6);
    return QIcon(pm);
}

}  // namespace

QCoro::Task<> FinderBrowser::contextMenu(QPoint globalPos, std::optional<FinderItem> entry) {
    QPointer<FinderBrowser> self(this);
    // With three entries selected, a right click on one of them keeps all three; a click on a
    // fourth selects just that one and makes it the anchor.
    if (entry && !m_.sel.contains(entry->key)) {
        m_.sel = QStringList{entry->key};
        m_.anchor = entry->key;
        rebuild();
    }
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("finderContextMenu"));
    // Rows of 48 px and dividers of 16 px (a 1 px line with 7.5 px above and below).
    menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; padding-top: 0; "
                                       "padding-bottom: 0; }"
                                       "QMenu::separator { height: 1px; margin: 7px 0 8px 0; }"));
    // The value stored as the action's data has to match a branch of the dispatch below; the "st:"
    // prefix marks a status, whose name follows it.
    const auto add = [menu](const QString &text, const char *value) {
        QAction *a = menu->addAction(text);
        a->setData(QString::fromLatin1(value));
        return a;
    };
    const bool dark = KvoInk::isDark();
    if (!entry) {
        add(kestrova::withKeys(tr_("Új mappa"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)),
            "newf");
        add(kestrova::withKeys(tr_("Mind kijelölése"), QKeySequence(Qt::CTRL | Qt::Key_A)), "selall");
        add(kestrova::withKeys(tr_("Visszavonás"), QKeySequence(Qt::CTRL | Qt::Key_Z)), "undo");
    } else {
        // Folders have no location, so they get neither the duplicate and quick look rows nor the
        // status rows.
        const bool loc = entry->loc.has_value();
        add(tr_("Megnyitás"), "open");
        add(kestrova::withKeys(tr_("Átnevezés"), QKeySequence(Qt::Key_Return)), "ren");
        if (loc) {
            add(kestrova::withKeys(tr_("Duplikálás"), QKeySequence(Qt::CTRL | Qt::Key_D)), "dup");
            add(kestrova::withKeys(tr_("Gyorsnézet"), QKeySequence(Qt::Key_Space)), "ql");
        }
        add(tr_("Kivesz a mappából"), "out");
        if (loc) {
            menu->addSeparator();
            add(QStringLiteral("Jó (Yes)"), "st:yes")->setIcon(dot(QColor::fromRgba(0xFF2E9E57)));
            add(QStringLiteral("Talán (Maybe)"), "st:maybe")
                ->setIcon(dot(QColor::fromRgba(0xFFD9A521)));
            add(QStringLiteral("Nem (No)"), "st:no")->setIcon(dot(QColor::fromRgba(0xFFC62828)));
            add(QStringLiteral("Státusz törlése"), "st:clear")
                ->setIcon(dot(dark ? QColor::fromRgba(0xFF55807E) : QColor(0, 0, 0, 66)));
        }
        menu->addSeparator();
        kvoDangerMenuEntry(menu,
                           kestrova::withKeys(tr_("Törlés"),
                                              QKeySequence(Qt::CTRL | Qt::Key_Backspace)),
                           QStringLiteral("del"),
                           QMargins(14, 0, 18, 0), 48);
    }
    menu->popup(globalPos);
    // popup() returns at once, so the wait happens here. An empty value ends the function without
    // running a command.
    const QString value = co_await MenuChoice(menu);
    if (menu) menu->deleteLater();
    if (!self || value.isEmpty()) co_return;

    if (value == QLatin1String("open")) {
        openSelected();
    } else if (value == QLatin1String("ren")) {
        startRename();
    } else if (value == QLatin1String("dup")) {
        co_await duplicateSelected();
    } else if (value == QLatin1String("ql")) {
        co_await quickLook();
    } else if (value == QLatin1String("out")) {
        // Collected in the order of items_, not in the order of selection. The empty destination
        // stands for the root, as it does for the crumbs.
        FinderDragPack pack;
        for (const auto &it : std::as_const(items_))
            if (m_.sel.contains(it.key)) pack.items << it;
        co_await moveItems(pack, std::nullopt);
    } else if (value == QLatin1String("del")) {
        co_await deleteSelected();
    } else if (value == QLatin1String("newf")) {
        if (onNewFolder_) {
            // The copy keeps the callback alive while its task is suspended, even if the browser
            // goes away.
            auto make = onNewFolder_;
            co_await make(m_.cur);
        }
    } else if (value == QLatin1String("selall")) {
        selectAll();
    } else if (value == QLatin1String("undo")) {
        co_await doUndo(false);
    } else if (value.startsWith(QLatin1String("st:"))) {
        // "st:yes" becomes "yes", while "st:clear" becomes an empty optional, which setStatus
        // takes as a request to remove the status.
        std::optional<QString> st = value.mid(3);
        if (*st == QLatin1String("clear")) st.reset();
        co_await setStatus(st);
    }
}

// Writes one location after another and stops at the first failure. If the second of three fails,
// the first keeps its new status and the third is not attempted.
QCoro::Task<> FinderBrowser::setStatus(std::optional<QString> status) {
    QPointer<FinderBrowser> self(this);
    const QList<Location> locs = m_.selLocs();
    if (locs.isEmpty()) co_return;
    if (!status_) status_ = std::make_shared<StatusService>();
    // A shared reference of its own keeps the service alive through the loop, which reads no
    // member of the browser.
    auto statuses = status_;
    std::exception_ptr error;
    for (const Location &l : locs) {
        try {
            if (status)
                co_await statuses->setStatus(l.id, *status);
            else
                co_await statuses->clear(l.id);
        } catch (...) {
            // Kept for later because the message needs a living browser, which is checked after
            // the loop, and because the reload comes first.
            error = std::current_exception();
            break;
        }
    }
    if (!self) co_return;
    // Reloaded even after a failure, so the statuses already written show.
    if (onChanged_) onChanged_();
    if (error) snack(errorText(error));
}

// Previews the first selected location only, and opens nothing when it has neither local nor
// online pictures.
QCoro::Task<> FinderBrowser::quickLook() {
    QPointer<FinderBrowser> self(this);
    const QList<Location> locs = m_.selLocs();
    if (locs.isEmpty()) co_return;
    const Location loc = locs.first();
    const QStringList local = LocalImageStore::instance().pathsFor(loc.id);
    QStringList online;
    // The picture list wins over the single address, which is used only when the list is empty.
    if (!loc.kepek.isEmpty())
        online = loc.kepek;
    else if (loc.kep_url && !loc.kep_url->isEmpty())
        online = QStringList{*loc.kep_url};
    if (local.isEmpty() && online.isEmpty()) co_return;
    auto *look = new FinderQuickLook(loc.displayNev(), local, online, window());
    look->open();
    // The window may close under the preview: it is reached through a QPointer afterwards.
    const QPointer<FinderQuickLook> alive(look);
    co_await DialogFinished(look);
    if (alive) alive->deleteLater();
    if (!self) co_return;
    // Gives the keyboard back to the browser, so the arrows and Space work again after the
    // preview.
    setFocus(Qt::OtherFocusReason);
}
