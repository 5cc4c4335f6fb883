/*
 * Draws the mailbox column and turns clicks on its rows into calls to handlers supplied from
 * outside. What the column shows comes from one Fields value: setFields() replaces it, and
 * rebuild() then throws away the rows and makes new ones. A click goes from
 * BoxTile::mouseReleaseEvent() to a closure on the tile, which calls a handler held in f_. The
 * closures leave the selection alone, so the highlight moves once setFields() brings the new
 * state. The open groups are kept apart in openGroups_, so they outlast setFields(), and valt()
 * stores them.
 */
#include "screens/mail/mail_sidebar.h"

#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QSettings>
#include <QVBoxLayout>
#include <memory>

#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "screens/mail/mail_menus.h"
#include "services/mail/mail_categories.h"
#include "services/mail/mail_text.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"
#include "widgets/elided_line.h"

namespace {

// The labels hold accented letters, so they are decoded as UTF-8 before the lookup.
QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

// Either sign is enough: the flag, or the name in any letter case, so "INBOX" without a flag still
// counts.
bool isInbox(const mail::MailMailbox &b) {
    return b.hasFlag(QStringLiteral("\\Inbox")) || b.name.compare(QLatin1String("inbox"), Qt::CaseInsensitive) == 0;
}

// A key not listed here gets the envelope.
KvoGlyph categoryGlyph(const QString &key) {
    if (key == QLatin1String("promo")) return KvoGlyph::label;
    if (key == QLatin1String("social")) return KvoGlyph::person;
    if (key == QLatin1String("updates")) return KvoGlyph::notes;
    return KvoGlyph::envelope;
}

// A negative count becomes 0, so the result always holds a value; the tile then draws no number
// for it.
std::optional<int> unseenOf(const mail::MailMailbox &b) {
    return b.unseenCount >= 0 ? std::optional<int>(b.unseenCount) : std::optional<int>(0);
}

}  // namespace

BoxTile::BoxTile(Fields fields, QWidget *parent) : QWidget(parent), f_(std::move(fields)) {
    setObjectName(QStringLiteral("boxTile"));
    setCursor(Qt::PointingHandCursor);
    setToolTip(f_.label);
}

QSize BoxTile::sizeHint() const { return {160, 30}; }

// Must stay in step with paintEvent(): 6 is the left edge of its ground and 4 the gap before the
// arrow. With indent 0 the area starts at 10 and is 17 wide, the size of the arrow's pixmap.
QRect BoxTile::arrowRect() const { return QRect(6 + f_.indent + 4, 0, 17, height()); }

bool BoxTile::boldLabel() const { return f_.selected || f_.count.value_or(0) > 0; }

void BoxTile::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KvoTokens &tok = Kvo::t(this);
    const QRect ground = rect().adjusted(6, 1, -6, -1);
    const QColor primary = palette().color(QPalette::Link);
    if (f_.selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(tok.selected));
        p.drawRoundedRect(ground, 7, 7);
    }
    // From here x moves right piece by piece. With indent 0 and a 15 px icon: 10 at the start, 25
    // for the icon, 48 for the label.
    int x = ground.left() + f_.indent + 4;
    // Tests whether the row has an arrow at all; the value inside then picks the glyph for open or
    // closed.
    if (f_.expanded)
        p.drawPixmap(QPoint(x - 1, height() / 2 - 8),
                     KvoIcons::pixmap(*f_.expanded ? KvoGlyph::chevronDown : KvoGlyph::menuDown, KvoInk::muted(), 17));
    // Added with or without an arrow, so icons of rows with the same indent line up.
    x += 15;
    p.drawPixmap(QPoint(x, height() / 2 - f_.iconSize / 2),
                 KvoIcons::pixmap(f_.icon, f_.selected ? primary : KvoInk::faint(), f_.iconSize));
    x += f_.iconSize + 8;
    QFont label = font();
    label.setPointSizeF(12);
    label.setWeight(boldLabel() ? QFont::Bold : QFont::Medium);
    // The right limit of the label. The number is placed first and pushes this limit left, so a
    // long label is cut before it reaches the number. In a tile 160 wide it starts at 145; a
    // number 14 wide brings it to 125.
    int right = ground.right() - 8;
    if (f_.count.value_or(0) > 0) {
        QFont number = font();
        number.setPointSizeF(10.5);
        number.setWeight(QFont::DemiBold);
        p.setFont(number);
        p.setPen(KvoInk::faint());
        const QString text = QString::number(*f_.count);
        const int w = QFontMetrics(number).horizontalAdvance(text);
        p.drawText(QRect(right - w, 0, w, height()), Qt::AlignVCenter | Qt::AlignRight, text);
        right -= w + 6;
    }
    p.setFont(label);
    p.setPen(f_.selected ? primary : QColor::fromRgba(tok.text));
    // In a very narrow tile the limit can fall left of x; the width then stays at 0 instead of
    // going negative.
    const QRect textRect(x, 0, std::max(0, right - x), height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, QFontMetrics(label).elidedText(f_.label, Qt::ElideRight, textRect.width()));
}

// Acts on release, and a release outside the tile does nothing, so a press can be called off by
// dragging away.
void BoxTile::mouseReleaseEvent(QMouseEvent *event) {
    if (!rect().contains(event->position().toPoint())) return;
    if (event->button() == Qt::RightButton) {
        if (f_.onMenu) f_.onMenu(event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    // Only a row with an arrow has this area; in other rows the same spot counts as a tap. A click
    // on the arrow never reaches onTap.
    if (f_.expanded && arrowRect().contains(event->position().toPoint())) {
        if (f_.onToggle) f_.onToggle();
        return;
    }
    if (f_.onTap) f_.onTap();
}

Oldalsav::Oldalsav(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("oldalsav"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the column take the width of the view, which it needs as there is no horizontal scroll
    // bar.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column_ = new QWidget(scroll);
    rows_ = new QVBoxLayout(column_);
    rows_->setContentsMargins(0, 4, 0, 10);
    rows_->setSpacing(0);
    scroll->setWidget(column_);
    outer->addWidget(scroll);
    // Must come last: it ends in rebuild(), which already uses column_ and rows_.
    betolt();
}

void Oldalsav::betolt() {
    // Read at once when the sidebar is made, so no toggle can come before it and overwrite the
    // stored groups.
    const std::unique_ptr<QSettings> prefs = AppPaths::settings();
    const QVariant stored = prefs->value(QStringLiteral("mail_sidebar_open"));
    openGroups_ = stored.isValid() ? stored.toStringList() : QStringList{QStringLiteral("inbox")};
    rebuild();
}

bool Oldalsav::nyitottE(const QString &key) const { return openGroups_ && openGroups_->contains(key); }

// removeOne() returns false when the key is not in the list, and the key is then added. From
// "inbox" alone, "drafts" gives both, and a second call gives "inbox" alone again.
void Oldalsav::valt(const QString &key) {
    if (!openGroups_) betolt();
    if (!openGroups_->removeOne(key)) *openGroups_ << key;
    rebuild();
    AppPaths::saveSetting(QStringLiteral("mail_sidebar_open"), *openGroups_);
}

// The keys of accountBoxes must be lower case, as the address is lowered before the lookup. An
// entry found there wins, even an empty one; f_.boxes serves only the current account, and another
// account without an entry gets no folders.
QList<mail::MailMailbox> Oldalsav::boxaiOf(const EmailAccount &account) const {
    const auto it = f_.accountBoxes.constFind(account.email.toLower());
    if (it != f_.accountBoxes.constEnd()) return *it;
    if (isCurrent(account)) return f_.boxes;
    return {};
}

// False for every account while none is current.
bool Oldalsav::isCurrent(const EmailAccount &account) const {
    return f_.account && account.email.compare(f_.account->email, Qt::CaseInsensitive) == 0;
}

// Replaces the whole set, handlers included: a field left out by the caller goes back to its
// default instead of keeping its earlier value.
void Oldalsav::setFields(Fields fields) {
    f_ = std::move(fields);
    rebuild();
}

// Searches the children of the column. Rows dropped by rebuild() have lost their parent by then,
// so they are not found even before they are deleted.
QList<BoxTile *> Oldalsav::tiles() const { return column_->findChildren<BoxTile *>(); }

// Labels can repeat: an account's address names a row in each open group that has a matching
// folder. The first match is returned, or null when there is none.
BoxTile *Oldalsav::tileNamed(const QString &label) const {
    for (BoxTile *tile : tiles())
        if (tile->fields().label == label) return tile;
    return nullptr;
}

void Oldalsav::addHeading(const QString &text, bool upper) {
    // An account's address can be wider than the column: it is cut with an ellipsis rather than
    // widening the column past the pane, which clipped every row beside it.
    auto *label = new ElidedLine(column_);
    label->setFull(upper ? text.toUpper() : text);
    QFont f = label->font();
    f.setPointSizeF(upper ? 9.5 : 10.5);
    f.setBold(true);
    if (upper) f.setLetterSpacing(QFont::AbsoluteSpacing, 0.7);
    label->setFont(f);
    label->setContentsMargins(14, 10, 8, 4);
    KvoInk::follow(label, &KvoInk::muted);
    rows_->addWidget(label);
}

// The column owns the tile. It goes to the end of the layout, so the order of calls is the order
// on screen.
BoxTile *Oldalsav::addTile(BoxTile::Fields fields) {
    auto *tile = new BoxTile(std::move(fields), column_);
    tile->setFixedHeight(30);
    rows_->addWidget(tile);
    return tile;
}

// Adds a group's own row and, when the group is open, one row per account that has a folder
// passing `test`. `test` is used only during the call, so a temporary will do; `key` is copied
// into the closures, which live on with the tile.
void Oldalsav::osszesito(const QString &label, KvoGlyph icon, const std::function<bool(const mail::MailMailbox &)> &test,
                         const QString &key) {
    BoxTile::Fields group;
    group.label = label;
    group.icon = icon;
    group.selected = f_.unified == key && !f_.flaggedOnly;
    group.expanded = nyitottE(key);
    group.onToggle = [this, key] { valt(key); };
    group.onTap = [this, key] {
        // Each row that opens a folder, group or category first switches the flagged view off,
        // since no such row shows as selected while flaggedOnly is set.
        if (f_.onFlaggedOnly) f_.onFlaggedOnly(false);
        if (f_.onOpenUnified) f_.onOpenUnified(key, false);
    };
    addTile(group);
    if (!nyitottE(key)) return;
    for (const EmailAccount &a : f_.accounts) {
        for (const mail::MailMailbox &b : boxaiOf(a)) {
            if (!test(b)) continue;
            BoxTile::Fields row;
            row.label = a.email;
            row.icon = KvoGlyph::radioBlank;
            row.iconSize = 6;
            row.indent = 26;
            // Drafts and sent rows get no count, so they show no number and are bold only when
            // selected.
            if (key == QLatin1String("inbox")) row.count = unseenOf(b);
            // The path alone would not do: two accounts can both have an "INBOX", so the account
            // must match too. The folder's row in the account's block uses the same rule, so both
            // can be highlighted at once.
            row.selected = !f_.unified && !f_.flaggedOnly && isCurrent(a) && f_.box && f_.box->path == b.path;
            row.onTap = [this, a, b] {
                if (f_.onFlaggedOnly) f_.onFlaggedOnly(false);
                if (f_.onOpenBoxOf) f_.onOpenBoxOf(a, b);
            };
            addTile(row);
            // One row per account: the first folder that passes stands for it, and further ones
            // are passed over.
            break;
        }
    }
}

void Oldalsav::rebuild() {
    // The old rows leave the column at once (a row may be running its own click handler, so it
    // is deleted later).
    while (QLayoutItem *item = rows_->takeAt(0)) {
        // takeAt() hands over the layout item but does not delete its widget, so the two are
        // disposed of separately. The spacing and the stretch have no widget.
        if (QWidget *w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    // With an empty list but a current account, that account becomes the whole list.
    const QList<EmailAccount> accounts = f_.accounts.isEmpty() && f_.account ? QList<EmailAccount>{*f_.account} : f_.accounts;
    // Stored before the groups are built, because osszesito() loops over f_.accounts.
    f_.accounts = accounts;
    addHeading(t("Kedvencek"), true);
    osszesito(t("Minden beérkező"), KvoGlyph::envelope, isInbox, QStringLiteral("inbox"));
    // These rows need the unified inbox to be the open view, while those under an account's inbox
    // need no unified view, so the two sets never show together. Whether the group is unfolded
    // makes no difference here.
    if (f_.tabs && f_.unified == QLatin1String("inbox")) {
        for (const mail_categories::KatFul &k : mail_categories::katFulek()) {
            BoxTile::Fields row;
            row.label = k.label;
            row.icon = categoryGlyph(k.key);
            row.indent = 18;
            row.selected = !f_.flaggedOnly && f_.category == k.key;
            const QString key = k.key;
            row.onTap = [this, key] {
                if (f_.onFlaggedOnly) f_.onFlaggedOnly(false);
                if (f_.onCategory) f_.onCategory(key);
            };
            addTile(row);
        }
    }
    BoxTile::Fields flagged;
    flagged.label = t("Megjelölt");
    flagged.icon = KvoGlyph::flag;
    flagged.selected = f_.flaggedOnly;
    flagged.onTap = [this] {
        if (f_.onFlaggedOnly) f_.onFlaggedOnly(true);
    };
    addTile(flagged);
    // Drafts and sent folders are known by their flag alone, with no fallback to the name as for
    // the inbox; an account without such a flag gets no row in the group.
    osszesito(t("Minden piszkozat"), KvoGlyph::pencil, [](const mail::MailMailbox &b) { return b.hasFlag(QStringLiteral("\\Drafts")); },
              QStringLiteral("drafts"));
    osszesito(t("Minden elküldött"), KvoGlyph::send, [](const mail::MailMailbox &b) { return b.hasFlag(QStringLiteral("\\Sent")); },
              QStringLiteral("sent"));

    for (const EmailAccount &a : accounts) {
        addHeading(a.email, false);
        for (const mail::MailMailbox &b : mail_text::lathatoBoxok(boxaiOf(a))) {
            BoxTile::Fields row;
            row.label = mail_text::boxNev(b);
            row.icon = mail_menus::boxGlyph(b);
            row.indent = 8;
            row.count = unseenOf(b);
            row.selected = !f_.unified && !f_.flaggedOnly && isCurrent(a) && f_.box && f_.box->path == b.path;
            row.onTap = [this, a, b] {
                if (f_.onFlaggedOnly) f_.onFlaggedOnly(false);
                if (f_.onOpenBoxOf) f_.onOpenBoxOf(a, b);
            };
            row.onMenu = [this, a, b](QPoint at) {
                QMenu *menu = mappaMenu(a, b, this);
                // popup() returns at once, so the menu outlives this handler. Without the
                // attribute each closed menu would stay a child of the sidebar.
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(at);
            };
            addTile(row);
            if (isInbox(b) && f_.tabs && !f_.unified && isCurrent(a)) {
                // The chosen category keeps its value while another folder is open, so its row is
                // highlighted only when the open folder is an inbox.
                const bool inInbox = f_.box && isInbox(*f_.box);
                for (const mail_categories::KatFul &k : mail_categories::katFulek()) {
                    BoxTile::Fields cat;
                    cat.label = k.label;
                    cat.icon = categoryGlyph(k.key);
                    cat.indent = 26;
                    cat.selected = !f_.flaggedOnly && f_.category == k.key && inInbox;
                    const QString key = k.key;
                    cat.onTap = [this, a, b, key] {
                        if (f_.onFlaggedOnly) f_.onFlaggedOnly(false);
                        // Checked at the click, against the fields of that moment. From another
                        // folder the inbox is opened first and the category chosen after; with an
                        // inbox already open, only the category is sent.
                        if (!(f_.box && isInbox(*f_.box)) && f_.onOpenBoxOf) f_.onOpenBoxOf(a, b);
                        if (f_.onCategory) f_.onCategory(key);
                    };
                    addTile(cat);
                }
            }
        }
    }
    rows_->addSpacing(10);
    BoxTile::Fields add;
    add.label = t("Fiók hozzáadása");
    add.icon = KvoGlyph::plus;
    add.onTap = [this] {
        if (f_.onAddAccount) f_.onAddAccount();
    };
    addTile(add);
    // Takes up the spare height, so that a short list stays at the top.
    rows_->addStretch();
}

// Builds the entries from a table in which a null label stands for a separator. The erasers for
// junk and trash are added before the second separator, so they sit next to the other bulk
// commands. `parent` owns the menu, and the caller shows it.
QMenu *Oldalsav::mappaMenu(const EmailAccount &account, const mail::MailMailbox &folder, QWidget *parent) {
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("mappaMenu"));
    struct Item {
        const char *label;
        const char *command;
    };
    QList<Item> items{{"Összes új levél letöltése", "newmail"}, {"Szinkronizálás", "sync"}, {nullptr, nullptr},
                      {"Mappa összes levele olvasott", "allread"}, {"Törölt elemek végleges törlése", "expunge"}};
    if (folder.hasFlag(QStringLiteral("\\Junk"))) items << Item{"Levélszemét ürítése", "emptyjunk"};
    if (folder.hasFlag(QStringLiteral("\\Trash"))) items << Item{"Kuka ürítése", "emptytrash"};
    items << Item{nullptr, nullptr} << Item{"Új mappa…", "new"} << Item{"Mappa átnevezése…", "rename"}
          << Item{"Mappa törlése…", "delete"} << Item{nullptr, nullptr} << Item{"Mappa exportálása…", "export"};
    for (const Item &item : items) {
        if (!item.label) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(t(item.label));
        const QString command = QString::fromLatin1(item.command);
        action->setData(command);
        // Settled when the menu is built: there must be a handler, and the command must be listed
        // unless the list is empty. With "sync" alone in folderCommands, every other entry is
        // greyed out.
        action->setEnabled(f_.onFolderAction && (f_.folderCommands.isEmpty() || f_.folderCommands.contains(command)));
        // Account and folder are copies, so the command goes to the folder the menu was made for,
        // even if the fields change while it is open. The handler is looked up at the click, hence
        // the second check. With the sidebar as context, the connection ends when the sidebar is
        // destroyed.
        QObject::connect(action, &QAction::triggered, this, [this, command, account, folder] {
            if (f_.onFolderAction) f_.onFolderAction(command, account, folder);
        });
    }
    return menu;
}
