/*
 * Builds the popup menus of the mail window and works out the values they offer, such as reminder
 * times and flag colours. Each builder returns a new QMenu owned by the given parent and leaves
 * opening it to the caller. A chosen entry runs a callback handed in by the caller, while the view
 * menu mostly changes shared preferences and saves them itself. The message menu nests the colour,
 * reminder and folder menus, wrapping their callbacks so that they also carry the message. Fitting
 * a menu to the screen measures its entries, so it belongs after the menu is complete.
 */
#include "screens/mail/mail_menus.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "services/mail/mail_service.h"
#include "services/mail/mail_text.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"

namespace mail_menus {

namespace {

// The Hungarian text itself is the lookup key, so rewording a string here also changes which
// translation is found.
QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

// For words whose English form is given on the spot instead of being looked up by t().
QString pair(const char *hu, const char *en) {
    return kestrova::appLang().value() == QLatin1String("hu") ? QString::fromUtf8(hu) : QString::fromUtf8(en);
}

// The name is kept as a Hungarian key and translated only in zaszloNev, so the table does not
// depend on the language in use.
struct Szin {
    QRgb rgb;
    const char *name;
};
// The position in the table is the flag number that is read from messages and passed to the
// callbacks. Reordering the rows would give already flagged messages another colour.
const Szin kSzinek[7] = {{0xFFFF3B30, "Piros"}, {0xFFFF9500, "Narancs"}, {0xFFFFCC00, "Sárga"}, {0xFF34C759, "Zöld"},
                         {0xFF007AFF, "Kék"},   {0xFFAF52DE, "Lila"},    {0xFF8E8E93, "Szürke"}};

// Keeps table access in range: 6 stays 6, while 7 and -1 both become 0. The bound must match the
// size of kSzinek.
int szinIndex(int number) { return number >= 0 && number < 7 ? number : 0; }

// The pixmap must be filled first, since a new QPixmap has undefined content. The circle is 12
// wide in a 14 pixel square, and the free pixel around it keeps the smoothed edge from being cut
// off.
QIcon kor(QRgb rgb) {
    QPixmap dot(14, 14);
    dot.fill(Qt::transparent);
    QPainter p(&dot);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(rgb));
    p.drawEllipse(QRectF(1, 1, 12, 12));
    return QIcon(dot);
}

// An entry calling `action` with the message; none when the operation was not handed in.
QAction *entry(QMenu *menu, const QString &value, const QString &text, const std::function<void(MailMessage)> &action,
               const MailMessage &message) {
    // The entry is left out, not disabled. This also keeps an empty std::function from ever being
    // called, which would throw.
    if (!action) return nullptr;
    QAction *a = menu->addAction(text);
    a->setData(value);
    // The operation and the message are captured by value, so the entry works after the caller's
    // own objects are gone. With the menu as context, the connection ends when the menu is
    // destroyed.
    QObject::connect(a, &QAction::triggered, menu, [action, message] { action(message); });
    return a;
}

// Whether every entry of `menu` lies in one column no taller than `room`.
bool egyOszlopban(QMenu *menu, int room) {
    // Holds the left edge of the first measured entry. Qt wraps a menu that is too tall into
    // further columns, so a different left edge gives the wrap away: edges 4, 4, 180 return false.
    std::optional<int> left;
    for (QAction *a : menu->actions()) {
        if (!a->isVisible() || a->isSeparator()) continue;
        const int x = menu->actionGeometry(a).left();
        if (left && x != *left) return false;
        left = x;
    }
    // One column alone is not enough, as it may still be taller than the screen.
    return menu->sizeHint().height() <= room;
}

}  // namespace

// The switch has no default, so a compiler can warn when a new icon kind is added. An ordinary
// folder leaves the switch and gets the folder glyph below.
KvoGlyph boxGlyph(const mail::MailMailbox &box) {
    switch (mail_text::boxIcon(box)) {
    case mail_text::BoxIcon::Inbox: return KvoGlyph::envelope;
    case mail_text::BoxIcon::Sent: return KvoGlyph::send;
    case mail_text::BoxIcon::Drafts: return KvoGlyph::pencil;
    case mail_text::BoxIcon::Trash: return KvoGlyph::bin;
    case mail_text::BoxIcon::Junk: return KvoGlyph::flag;
    case mail_text::BoxIcon::Archive: return KvoGlyph::archive;
    case mail_text::BoxIcon::Folder: break;
    }
    return KvoGlyph::folder;
}

QString zaszloNev(int number) { return t(kSzinek[szinIndex(number)].name); }
QRgb zaszloSzin(int number) { return kSzinek[szinIndex(number)].rgb; }

QDateTime egyOraMulva(const QDateTime &now) { return now.addSecs(3600); }

// Today at 18:00 if that is still ahead, else three hours from now. 15:00 gives 18:00, exactly
// 18:00 gives 21:00 because the comparison is strict, and 22:30 gives 01:30 the next day. The
// result is therefore always later than `now`.
QDateTime maEste(const QDateTime &now) {
    const QDateTime evening(now.date(), QTime(18, 0));
    return evening > now ? evening : now.addSecs(3 * 3600);
}

// Counts calendar days, not hours: at 23:50 on Monday this is Tuesday 9:00, little more than nine
// hours away.
QDateTime holnapReggel(const QDateTime &now) { return QDateTime(now.date().addDays(1), QTime(9, 0)); }

// Seven days ahead, so the same weekday at 9:00 and not the start of next week.
QDateTime jovoHeten(const QDateTime &now) { return QDateTime(now.date().addDays(7), QTime(9, 0)); }

// Switches the size column on or off in a comma-separated column list. "subject,from" becomes
// "from,subject,size", and "size,date,from" becomes "from,date".
QString meretValtas(const QString &columns) {
    const QStringList current = columns.split(QLatin1Char(','), Qt::SkipEmptyParts);
    const bool hadSize = current.contains(QStringLiteral("size"));
    QStringList out;
    // Rebuilding from this fixed list puts the columns in a standard order and drops repeated or
    // unknown names. "size" is missing from it on purpose, which is how an existing size column
    // gets removed.
    for (const char *name : {"flag", "attach", "from", "to", "subject", "date"})
        if (current.contains(QString::fromLatin1(name))) out << QString::fromLatin1(name);
    if (!hadSize) out << QStringLiteral("size");
    return out.join(QLatin1Char(','));
}

// `choose` receives the colour's number from 0 to 6, or no value when the mark is to be removed.
QMenu *zaszloMenu(QWidget *parent, const MailMessage &message, std::function<void(std::optional<int>)> choose) {
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("flagColorMenu"));
    const std::optional<int> current = MailService::flagColorOf(message);
    for (int c = 0; c < 7; ++c) {
        // The message's colour passes through the same range check as the table, so a number
        // outside it ticks the first colour. Without a colour nothing is ticked.
        const bool on = current && szinIndex(*current) == c;
        QAction *a = menu->addAction(kor(kSzinek[c].rgb), zaszloNev(c));
        a->setData(c);
        // Only the current colour is checkable. This must come before setChecked, which has no
        // effect on an action that is not checkable.
        a->setCheckable(on);
        a->setChecked(on);
        QObject::connect(a, &QAction::triggered, menu, [choose, c] { choose(c); });
    }
    menu->addSeparator();
    QAction *clear = menu->addAction(t("Jelölés levétele"));
    // The -1 only identifies the entry. The callback gets an empty optional, never -1.
    clear->setData(-1);
    QObject::connect(clear, &QAction::triggered, menu, [choose] { choose(std::nullopt); });
    return menu;
}

// The times are worked out from `now` while the menu is built, so a menu left open for ten minutes
// still offers the times of its opening. An empty `custom` leaves out the entry for a chosen time.
QMenu *emlekeztetoMenu(QWidget *parent, const QDateTime &now, std::function<void(std::optional<QDateTime>)> choose,
                       std::function<void()> custom) {
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("reminderMenu"));
    const QList<std::tuple<const char *, const char *, QDateTime>> times{{"1h", "1 óra múlva", egyOraMulva(now)},
                                                                       {"este", "Ma este", maEste(now)},
                                                                       {"holnap", "Holnap reggel", holnapReggel(now)},
                                                                       {"het", "Jövő héten", jovoHeten(now)}};
    for (const auto &[value, text, when] : times) {
        QAction *a = menu->addAction(t(text));
        a->setData(QString::fromLatin1(value));
        // A plain copy for the lambda, since structured bindings cannot be captured before C++20.
        const QDateTime at = when;
        QObject::connect(a, &QAction::triggered, menu, [choose, at] { choose(at); });
    }
    if (custom) {
        QAction *a = menu->addAction(t("Egyedi időpont…"));
        a->setData(QStringLiteral("egyedi"));
        QObject::connect(a, &QAction::triggered, menu, [custom] { custom(); });
    }
    menu->addSeparator();
    QAction *remove = menu->addAction(t("Emlékeztető törlése"));
    remove->setData(QStringLiteral("torol"));
    QObject::connect(remove, &QAction::triggered, menu, [choose] { choose(std::nullopt); });
    return menu;
}

// Lists the visible mailboxes as targets. The callback gets the whole mailbox, while the action's
// data holds only its path.
QMenu *mappaMenu(QWidget *parent, const QList<mail::MailMailbox> &boxes, const std::optional<mail::MailMailbox> &openBox,
                 bool copy, std::function<void(mail::MailMailbox)> choose) {
    auto *menu = new QMenu(parent);
    menu->setObjectName(copy ? QStringLiteral("copyMenu") : QStringLiteral("moveMenu"));
    for (const mail::MailMailbox &b : mail_text::lathatoBoxok(boxes)) {
        // Moving a message to the mailbox it is in would do nothing, so that one is skipped.
        // Copying keeps it in the list.
        if (!copy && openBox && b.path == openBox->path) continue;
        QAction *a = menu->addAction(KvoIcons::icon(boxGlyph(b), KvoInk::text2(), 16), mail_text::boxNev(b));
        a->setData(QString::fromLatin1(b.path));
        QObject::connect(a, &QAction::triggered, menu, [choose, b] { choose(b); });
    }
    return menu;
}

// The callbacks present in `f` decide which entries appear, so one builder serves callers that
// support different operations. Each entry copies what it needs, and `f` need not outlive the
// call.
QMenu *sorMenu(QWidget *parent, const Sor &f) {
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("messageMenu"));
    const MailMessage &m = f.message;
    entry(menu, QStringLiteral("reply"), pair("Válasz", "Reply"), f.onReply, m);
    entry(menu, QStringLiteral("replyall"), t("Válasz mindenkinek"), f.onReplyAll, m);
    entry(menu, QStringLiteral("forward"), pair("Továbbítás", "Forward"), f.onForward, m);
    entry(menu, QStringLiteral("fwdatt"), t("Továbbítás mellékletként"), f.onForwardAsAttachment, m);
    entry(menu, QStringLiteral("redirect"), t("Újraküldés…"), f.onRedirect, m);
    // Separators are added without checking what stands around them: QMenu by default collapses
    // neighbouring ones, so a group whose entries are all absent leaves no double line.
    menu->addSeparator();
    // One toggle operation serves both wordings. The label names what will happen, so a message
    // with \Seen offers to be marked unread.
    entry(menu, QStringLiteral("read"), m.hasFlag(QStringLiteral("\\Seen")) ? t("Olvasatlannak jelölés") : t("Olvasottnak jelölés"),
          f.onToggleRead, m);
    if (f.onFlagColor) {
        const std::optional<int> colour = MailService::flagColorOf(m);
        // The colour menu knows only a number, so this wrapper adds the message. Both are captured
        // by value because the caller's `f` may be gone when a colour is picked.
        QMenu *flags = zaszloMenu(menu, m, [cb = f.onFlagColor, m](std::optional<int> c) { cb(m, c); });
        flags->setTitle(t("Zászló színe…"));
        flags->setIcon(colour ? KvoIcons::icon(KvoGlyph::flag, QColor::fromRgba(zaszloSzin(*colour)), 16)
                              : KvoIcons::icon(KvoGlyph::flag, KvoInk::muted(), 16));
        // addMenu returns the action that stands for the submenu, and the identifying value goes
        // on that one.
        menu->addMenu(flags)->setData(QStringLiteral("flagcolor"));
    }
    entry(menu, QStringLiteral("important"),
          m.hasFlag(MailService::importantKeyword()) ? t("Fontos jelölés levétele") : t("Megjelölés fontosként"), f.onImportant, m);
    if (f.onReminder) {
        // Stays empty unless the operation was given. Wrapping it unconditionally would make a
        // callable that is never empty, and the entry would appear with nothing behind it.
        std::function<void()> custom;
        if (f.onCustomReminder) custom = [cb = f.onCustomReminder, m] { cb(m); };
        QMenu *remind = emlekeztetoMenu(menu, f.now, [cb = f.onReminder, m](std::optional<QDateTime> at) { cb(m, at); }, custom);
        remind->setTitle(f.reminder ? t("Emlékeztető") + QStringLiteral(": ") + mail_text::longDate(f.reminder) : t("Emlékeztető…"));
        menu->addMenu(remind)->setData(QStringLiteral("remind"));
    }
    entry(menu, QStringLiteral("mute"), f.muted ? t("Némítás feloldása") : t("Szál némítása"), f.onToggleMute, m);
    menu->addSeparator();
    entry(menu, QStringLiteral("archive"), t("Archiválás"), f.onArchive, m);
    entry(menu, QStringLiteral("junk"), t("Levélszemét"), f.onJunk, m);
    if (f.onFolder) {
        // Runs twice, first for moving and then for copying. The flag sets the title and the
        // skipped mailbox, and reaches onFolder as its third argument.
        for (const bool copy : {false, true}) {
            QMenu *folders = mappaMenu(menu, f.boxes, f.openBox, copy, [cb = f.onFolder, m, copy](mail::MailMailbox b) { cb(m, b, copy); });
            folders->setTitle(copy ? t("Másolás mappába…") : t("Áthelyezés mappába…"));
            menu->addMenu(folders)->setData(copy ? QStringLiteral("copy") : QStringLiteral("move"));
        }
    }
    menu->addSeparator();
    entry(menu, QStringLiteral("contact"), t("Feladó a címjegyzékbe"), f.onAddSender, m);
    entry(menu, QStringLiteral("window"), t("Megnyitás külön ablakban"), f.onWindow, m);
    entry(menu, QStringLiteral("source"), t("Fejlécek megjelenítése (nyers forrás)"), f.onSource, m);
    entry(menu, QStringLiteral("eml"), t("Mentés .eml-ként"), f.onEml, m);
    entry(menu, QStringLiteral("atts"), t("Mellékletek mentése"), f.onAttachments, m);
    entry(menu, QStringLiteral("pdf"), t("Exportálás PDF-be"), f.onPdf, m);
    entry(menu, QStringLiteral("print"), t("Nyomtatás / PDF"), f.onPrint, m);
    menu->addSeparator();
    entry(menu, QStringLiteral("delete"), pair("Törlés", "Delete"), f.onDelete, m);
    return menu;
}

// Check marks show the preferences as they stand when the menu is built. Only the entry for muted
// threads uses `onRefresh`.
QMenu *nezetMenu(QWidget *parent, std::function<void()> onRefresh) {
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("viewMenu"));
    // A heading is an ordinary action that is disabled, so it cannot be chosen.
    auto heading = [&](const char *hu) {
        QAction *a = menu->addAction(t(hu));
        a->setEnabled(false);
        QFont f = a->font();
        f.setBold(true);
        f.setCapitalization(QFont::AllUppercase);
        // A menu font of 9 points gives 7.5, and one of 8 stops at the floor of 7. A font sized in
        // pixels reports -1 here and also ends at 7, which avoids an invalid negative size.
        f.setPointSizeF(std::max(7.0, f.pointSizeF() - 1.5));
        a->setFont(f);
    };
    // A check-marked item; choosing it runs `choose`.
    auto pont = [&](const QString &value, const char *hu, bool on, std::function<void()> choose) {
        QAction *a = menu->addAction(t(hu));
        a->setData(value);
        a->setCheckable(true);
        a->setChecked(on);
        QObject::connect(a, &QAction::triggered, menu, [choose] { choose(); });
    };
    // Sets the notifier to the opposite of its value and saves it at once.
    auto kapcsol = [](Observable<bool> *pref, QString key) {
        // The returned function reads the preference when it runs, not when the menu was built.
        // The value is set before it is saved, so the new state is what gets stored. The key is
        // held by value, while the preference is held by pointer and must outlive the menu.
        return [pref, key] {
            pref->set(!pref->value());
            saveUiPref(key, pref->value());
        };
    };
    heading("RENDEZÉS");
    for (const auto &[key, hu] : {std::pair{"date", "Dátum szerint"}, std::pair{"from", "Feladó szerint"},
                                  std::pair{"subject", "Tárgy szerint"}, std::pair{"size", "Méret szerint"}}) {
        const QString k = QString::fromLatin1(key);
        // Choosing the sort key already in use sets it again and does not switch it off, so one
        // key always remains in force.
        pont(QStringLiteral("sort:") + k, hu, emailSortKey().value() == k, [k] {
            emailSortKey().set(k);
            saveUiPref(QStringLiteral("email_sort_key"), k);
        });
    }
    pont(QStringLiteral("dir"), "Csökkenő sorrend", emailNewestTop().value(), kapcsol(&emailNewestTop(), QStringLiteral("email_newest_top")));
    pont(QStringLiteral("unreadfirst"), "Olvasatlanok elöl", emailUnreadFirst().value(),
         kapcsol(&emailUnreadFirst(), QStringLiteral("email_unread_first")));
    menu->addSeparator();
    heading("SZŰRŐ");
    pont(QStringLiteral("f:unread"), "Csak olvasatlan", emailOnlyUnread().value(), kapcsol(&emailOnlyUnread(), QStringLiteral("email_only_unread")));
    pont(QStringLiteral("f:flag"), "Csak megjelölt", emailOnlyFlagged().value(), kapcsol(&emailOnlyFlagged(), QStringLiteral("email_only_flagged")));
    pont(QStringLiteral("f:att"), "Csak melléklettel", emailOnlyAttach().value(), kapcsol(&emailOnlyAttach(), QStringLiteral("email_only_attach")));
    pont(QStringLiteral("f:me"), "Csak nekem címzett", emailOnlyToMe().value(), kapcsol(&emailOnlyToMe(), QStringLiteral("email_only_tome")));
    menu->addSeparator();
    heading("MEGJELENÍTÉS");
    pont(QStringLiteral("s:time"), "Dátum és idő", emailShowTime().value(), kapcsol(&emailShowTime(), QStringLiteral("email_show_time")));
    pont(QStringLiteral("s:tocc"), "To/Cc címke", emailShowToCc().value(), kapcsol(&emailShowToCc(), QStringLiteral("email_show_tocc")));
    // The size setting is not a flag of its own but a name in the column list, so it is read by
    // splitting that list and changed through meretValtas.
    pont(QStringLiteral("s:size"), "Levélméret", emailColumns().value().split(QLatin1Char(',')).contains(QStringLiteral("size")), [] {
        const QString next = meretValtas(emailColumns().value());
        emailColumns().set(next);
        saveUiPref(QStringLiteral("email_columns"), next);
    });
    pont(QStringLiteral("s:avatar"), "Kapcsolat-fotó", emailShowAvatar().value(), kapcsol(&emailShowAvatar(), QStringLiteral("email_show_avatar")));
    pont(QStringLiteral("s:bottom"), "Alsó előnézet", emailBottomPreview().value() || emailColumnLayout().value(),
         kapcsol(&emailBottomPreview(), QStringLiteral("email_bottom_preview")));
    pont(QStringLiteral("s:col"), "Oszlopos nézet", emailColumnLayout().value(), kapcsol(&emailColumnLayout(), QStringLiteral("email_column_layout")));
    // Written out instead of using kapcsol because the list has to be refreshed as well. The
    // refresh comes last, when the new value is already set and saved.
    pont(QStringLiteral("s:muted"), "Némított szálak mutatása", emailShowMuted().value(), [onRefresh] {
        emailShowMuted().set(!emailShowMuted().value());
        saveUiPref(QStringLiteral("email_show_muted"), emailShowMuted().value());
        if (onRefresh) onRefresh();
    });
    menu->addSeparator();
    heading("BESZÉLGETÉS");
    pont(QStringLiteral("t:group"), "Beszélgetés-csoportosítás", emailThreading().value(), kapcsol(&emailThreading(), QStringLiteral("email_threading")));
    // This entry and the next share one preference, so exactly one is ticked. Each sets a fixed
    // value instead of flipping it, and choosing the ticked one changes nothing.
    pont(QStringLiteral("t:open"), "Összes kinyitása", emailThreadsExpanded().value(), [] {
        emailThreadsExpanded().set(true);
        saveUiPref(QStringLiteral("email_threads_expanded"), true);
    });
    pont(QStringLiteral("t:close"), "Összes összecsukása", !emailThreadsExpanded().value(), [] {
        emailThreadsExpanded().set(false);
        saveUiPref(QStringLiteral("email_threads_expanded"), false);
    });
    return menu;
}

// Tries the mildest remedy first: leave a fitting menu alone, then tighten the rows, then make it
// scroll.
void illeszt(QMenu *menu, const QPoint &at) {
    // No screen is found when the point lies outside all of them, and the menu's own screen is
    // used instead.
    QScreen *screen = QGuiApplication::screenAt(at);
    if (!screen) screen = menu->screen();
    if (!screen) return;
    const int room = screen->availableGeometry().height();
    // Applies the style before measuring, since fonts and padding decide the height.
    menu->ensurePolished();
    if (egyOszlopban(menu, room)) return;
    // Each pass replaces the previous style sheet. Going from 4 to 2 saves 4 pixels a row, top and
    // bottom together, so 30 entries become 120 pixels shorter.
    for (const int padding : {4, 2}) {
        menu->setStyleSheet(QStringLiteral("QMenu::item { padding: %1px 18px %1px 14px; } QMenu::separator { margin: 2px 0; }").arg(padding));
        if (egyOszlopban(menu, room)) return;
    }
    // Appended, so the tightest padding stays in force and as many entries as possible show
    // without scrolling.
    menu->setStyleSheet(menu->styleSheet() + QStringLiteral(" QMenu { menu-scrollable: 1; }"));
}

}  // namespace mail_menus
