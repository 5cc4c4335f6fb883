// The narrow mail window: below 700 pixels the Email tab is a list screen and, while a message is
// open, a reader screen of that conversation at full width. No toolbar, sidebar, account
// switcher, selection bar or keyboard shortcuts.
#include "screens/mail/mail_layout_narrow.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "screens/mail/compact_mail_row.h"
#include "screens/mail/mail_layout.h"
#include "screens/mail/thread_list.h"
#include "screens/mail/thread_reader.h"
#include "services/mail/mail_text.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/kvo_loader.h"
#include "theme/theme.h"
#include "widgets/busy_ring.h"
#include "widgets/elided_line.h"

namespace {

// An inline pair of the two languages.
QString pair(const char *hu, const char *en) {
    // English serves every language other than Hungarian, so a third language needs no entry here.
    return kestrova::appLang().value() == QLatin1String("hu") ? QString::fromUtf8(hu) : QString::fromUtf8(en);
}

// An inbox is known by its \Inbox flag or, when the flag is missing, by its name in any letter
// case, so "INBOX" and "Inbox" both match.
bool inboxFlagged(const mail::MailMailbox &b) {
    return b.hasFlag(QStringLiteral("\\Inbox")) || b.name.compare(QLatin1String("inbox"), Qt::CaseInsensitive) == 0;
}

// The object name is the handle by which mobileBuild finds every divider and colours it. A line
// made here has no colour of its own until then, so renaming it in one place only leaves the
// dividers unpainted.
QFrame *line(QWidget *parent) {
    auto *l = new QFrame(parent);
    l->setObjectName(QStringLiteral("narrowDivider"));
    l->setFrameShape(QFrame::NoFrame);
    l->setFixedHeight(1);
    l->setAutoFillBackground(true);
    return l;
}

// Gives the button its size and name only. The icon is set by mobileBuild on each build, because
// its colour comes from the current theme.
QToolButton *iconButton(const QString &name, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setIconSize(QSize(20, 20));
    b->setFixedSize(36, 36);
    return b;
}

}  // namespace

// Builds both screens without texts, icons or data, which mobileBuild supplies. The thread reader
// is not created here: `reader` stays null until a message is first opened, because SzalOlvaso
// takes its fields at construction.
KeskenyNezet::KeskenyNezet(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mailNarrow"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    screens = new QStackedWidget(this);
    outer->addWidget(screens);

    // The list screen.
    listScreen = new QWidget(screens);
    auto *col = new QVBoxLayout(listScreen);
    col->setContentsMargins(0, 6, 0, 0);
    col->setSpacing(6);
    auto *top = new QHBoxLayout;
    top->setContentsMargins(10, 0, 6, 0);
    top->setSpacing(2);
    chooser = new QComboBox(listScreen);
    chooser->setObjectName(QStringLiteral("boxChooser"));
    chooser->setFrame(false);
    chooser->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The width hint comes from the minimum of 6 characters instead of the longest entry, so a
    // long mailbox name cannot force the narrow window wider. The stretch in the row then gives
    // the chooser whatever room is left.
    chooser->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    chooser->setMinimumContentsLength(6);
    QFont bold = chooser->font();
    bold.setBold(true);
    chooser->setFont(bold);
    top->addWidget(chooser, 1);
    compose = iconButton(QStringLiteral("narrowCompose"), listScreen);
    top->addWidget(compose);
    refresh = iconButton(QStringLiteral("narrowRefresh"), listScreen);
    top->addWidget(refresh);
    col->addLayout(top);

    auto *searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(10, 0, 10, 0);
    search = new QLineEdit(listScreen);
    search->setObjectName(QStringLiteral("narrowSearch"));
    search->setFixedHeight(36);
    searchRow->addWidget(search, 1);
    searchSpin = new BusyRing(14, listScreen);
    searchSpin->hide();
    searchRow->addWidget(searchSpin);
    col->addLayout(searchRow);

    // Left empty on purpose: the chips and pills belong to MailLayout and are moved in by
    // mobileBuild and out again by wideFilters.
    filters = new QVBoxLayout;
    filters->setContentsMargins(0, 0, 0, 0);
    filters->setSpacing(0);
    col->addLayout(filters);
    col->addWidget(line(listScreen));

    // Exactly one of four pages shows at a time: loader, error, list or the empty notice. The
    // load-more bar stands outside this stack, so its visibility has to be set separately.
    area = new QStackedWidget(listScreen);
    loaderPage = new QWidget(area);
    auto *centre = new QVBoxLayout(loaderPage);
    loader = new KvoLoader(loaderPage, 82);
    centre->addStretch();
    centre->addWidget(loader, 0, Qt::AlignCenter);
    centre->addStretch();
    area->addWidget(loaderPage);
    error = new QLabel(area);
    error->setObjectName(QStringLiteral("narrowError"));
    error->setWordWrap(true);
    error->setAlignment(Qt::AlignCenter);
    // The text includes an error message from elsewhere, so it is shown literally and never
    // interpreted as rich text.
    error->setTextFormat(Qt::PlainText);
    error->setStyleSheet(QStringLiteral("color: #C62828; padding: 16px;"));
    area->addWidget(error);
    list = new KeskenyLista(area);
    area->addWidget(list);
    empty = new QLabel(area);
    empty->setObjectName(QStringLiteral("narrowEmpty"));
    empty->setAlignment(Qt::AlignCenter);
    KvoInk::follow(empty, &KvoInk::muted);
    area->addWidget(empty);
    col->addWidget(area, 1);
    more = new TovabbiakSav(listScreen);
    col->addWidget(more);
    screens->addWidget(listScreen);

    // The reader screen: the back bar, a line, the conversation.
    readerScreen = new QWidget(screens);
    auto *rcol = new QVBoxLayout(readerScreen);
    rcol->setContentsMargins(0, 0, 0, 0);
    rcol->setSpacing(0);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(4, 4, 10, 4);
    bar->setSpacing(6);
    back = iconButton(QStringLiteral("narrowBack"), readerScreen);
    bar->addWidget(back);
    subject = new ElidedLine(readerScreen);
    subject->setObjectName(QStringLiteral("narrowSubject"));
    // Subjects are written by the sender, so markup in them must appear as plain characters.
    subject->setTextFormat(Qt::PlainText);
    QFont sf = subject->font();
    sf.setBold(true);
    sf.setPixelSize(16);
    subject->setFont(sf);
    // With the Ignored policy the subject's own length does not count towards the window's minimum
    // width. The line takes the space beside the back button, however long the subject is.
    subject->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(subject, 1);
    rcol->addLayout(bar);
    rcol->addWidget(line(readerScreen));
    screens->addWidget(readerScreen);
}

// Answers by the page on top of the stack, so the result changes only when mobileBuild switches
// the page, not at the moment a message is opened or closed.
bool KeskenyNezet::onReader() const { return screens->currentWidget() == readerScreen; }

// Does nothing before the narrow view exists or when the chips are already in the wide list, so it
// can be called on every wide build.
void MailLayout::wideFilters() {
    // The chips and pills stand in the wide list, after the count line.
    if (!narrow_ || chips_->parentWidget() == listBox_) return;
    // The cast is unchecked: listBox_ must keep a QVBoxLayout as its layout.
    auto *col = static_cast<QVBoxLayout *>(listBox_->layout());
    // With the count line at index 1 the chips go to 2 and the pills to 3. Inserting also
    // reparents both widgets and takes them out of the narrow screen's layout.
    const int at = col->indexOf(count_) + 1;
    col->insertWidget(at, chips_);
    col->insertWidget(at + 1, pills_);
    // Qt hides a widget when its parent changes, so the chips must be shown again after the move.
    chips_->show();
}

// Runs in a fixed order: create the view once, borrow the filters, work out the visible messages,
// then fill either the reader screen or the list screen. An open message ends the method early, so
// the list screen keeps its earlier content until the first build after the reader closes.
void MailLayout::mobileBuild() {
    if (!narrow_) {
        narrow_ = new KeskenyNezet(pages_);
        pages_->addWidget(narrow_);
        KeskenyNezet *n = narrow_;
        // The handlers are connected once and read f_ when the signal arrives, so they use the
        // operations of the latest build. The box is looked up by its path, not by index, because
        // the chooser lists only a filtered selection of f_.boxes.
        QObject::connect(n->chooser, &QComboBox::activated, this, [this](int index) {
            const QByteArray path = narrow_->chooser->itemData(index).toByteArray();
            for (const mail::MailMailbox &b : std::as_const(f_.boxes))
                if (b.path == path) {
                    if (f_.onOpenBox) f_.onOpenBox(b);
                    return;
                }
        });
        QObject::connect(n->compose, &QToolButton::clicked, this, [this] {
            if (f_.onCompose) f_.onCompose();
        });
        QObject::connect(n->refresh, &QToolButton::clicked, this, [this] {
            if (f_.onRefresh && !f_.busy) f_.onRefresh();
        });
        // textEdited reports typing only. Setting the field from f_.query during a build therefore
        // does not come back as a new query.
        QObject::connect(n->search, &QLineEdit::textEdited, this, [this](const QString &text) {
            if (f_.onQuery) f_.onQuery(text);
        });
        QObject::connect(n->search, &QLineEdit::returnPressed, this, [this] {
            if (f_.onServerSearch) f_.onServerSearch(narrow_->search->text());
        });
        QObject::connect(n->back, &QToolButton::clicked, this, [this] {
            if (f_.onCloseReader) f_.onCloseReader();
        });
        // The scroll bar also reports changes made by the code, such as a refilled list, so
        // lapozniKell decides from the position and the maximum whether a page is really wanted.
        QObject::connect(n->list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
            if (lapozniKell(true, narrow_->list->verticalScrollBar()->maximum(), value) && f_.onMore) f_.onMore();
        });
    }
    KeskenyNezet *n = narrow_;
    pages_->setCurrentWidget(n);

    // The chips and pills are lent by the wide list. Here the pills show in any inbox without
    // search text, whatever "email_tabs" and the flagged view say, and the flagged view is not
    // applied: the fields are read with both set aside.
    if (chips_->parentWidget() != n->listScreen) {
        // A widget added to this nested layout gets listScreen as its parent, which is what the
        // condition above tests. From the second build on nothing is moved.
        n->filters->addWidget(chips_);
        n->filters->addWidget(pills_);
        chips_->show();
    }
    // fillFilters takes no argument and reads f_, so the altered copy is swapped in for these
    // calls and the real fields swapped back afterwards. Nothing between the two swaps may return
    // early, or the layout would keep tabs on and the flagged view off as if they had been handed
    // over that way.
    Fields shown = f_;
    shown.tabs = true;
    shown.flaggedOnly = false;
    std::swap(f_, shown);
    fillFilters();
    const QList<MailMessage> visible = lathatoLista(f_);
    std::swap(f_, shown);

    // Coloured on every build, so both dividers follow a change of theme.
    for (QFrame *divider : n->findChildren<QFrame *>(QStringLiteral("narrowDivider")))
        divider->setStyleSheet(QStringLiteral("background: %1;").arg(KvoInk::line().name()));

    if (f_.openMessage) {
        n->subject->setFull(f_.openMessage->decodedSubject().value_or(QString()));
        n->back->setIcon(KvoIcons::icon(KvoGlyph::arrowLeft, KvoInk::text2(), 20));
        SzalOlvaso::Fields rf = olvaso(szalOf(f_.messages, f_.openMessage));
        // The first open message creates the reader and later ones refill the same widget. The
        // fields are moved in either branch and must not be used after this.
        if (!n->reader) {
            n->reader = new SzalOlvaso(std::move(rf), n->readerScreen);
            n->reader->setObjectName(QStringLiteral("narrowReader"));
            n->readerScreen->layout()->addWidget(n->reader);
        } else {
            n->reader->setFields(std::move(rf));
        }
        n->screens->setCurrentWidget(n->readerScreen);
        return;
    }
    n->screens->setCurrentWidget(n->listScreen);

    // The row of the chooser, compose and refresh.
    const QList<mail::MailMailbox> boxes = mail_text::lathatoBoxok(f_.boxes);
    {
        // Clearing and refilling would otherwise announce index changes that nobody chose.
        const QSignalBlocker quiet(n->chooser);
        n->chooser->clear();
        // Stays -1 in a unified view, or when the open box is not among the listed ones. No entry
        // is then selected, and a unified view shows its name as the placeholder.
        int chosen = -1;
        for (const mail::MailMailbox &b : boxes) {
            // The count before adding is the index the new entry will get: with two entries
            // present, the third box is recorded as 2.
            if (!f_.unified && f_.box && f_.box->path == b.path) chosen = n->chooser->count();
            n->chooser->addItem(inboxFlagged(b) ? QStringLiteral("Inbox") : b.name, b.path);
        }
        // Set even when it is -1, since a combo box can select the first added entry by itself.
        n->chooser->setCurrentIndex(chosen);
        if (chosen < 0 && f_.unified) n->chooser->setPlaceholderText(mail_text::unifiedNev(*f_.unified));
    }
    n->compose->setIcon(KvoIcons::icon(KvoGlyph::pencil, palette().color(QPalette::Link), 20));
    n->compose->setToolTip(pair("Új levél", "Compose"));
    n->compose->setEnabled(bool(f_.onCompose));
    QIcon again = KvoIcons::icon(KvoGlyph::refresh, KvoInk::text2(), 20);
    // Supplies the disabled look explicitly, because the button is disabled during every load.
    again.addPixmap(KvoIcons::pixmap(KvoGlyph::refresh, KvoInk::faint(), 20), QIcon::Disabled);
    n->refresh->setIcon(again);
    n->refresh->setToolTip(pair("Frissítés", "Refresh"));
    n->refresh->setEnabled(!f_.busy && f_.onRefresh);

    // The search field with rounded ends.
    if (n->search->text() != f_.query) n->search->setText(f_.query);
    n->search->setPlaceholderText(pair("Keresés…", "Search…"));
    // The icon is an action of the field, so adding it on each build would pile up copies.
    if (n->search->actions().isEmpty())
        n->search->addAction(KvoIcons::icon(KvoGlyph::search, KvoInk::muted(), 16), QLineEdit::LeadingPosition);
    // The radius of 18 is half the field's fixed height of 36, which makes the ends full half
    // circles. Change the two together.
    n->search->setStyleSheet(QStringLiteral("QLineEdit#narrowSearch { border: 1px solid %1; border-radius: 18px; padding: 0 12px 0 6px; }")
                                 .arg(KvoInk::line().name()));
    n->searchSpin->setVisible(f_.searching);

    // The list area.
    if (f_.busy) {
        // The order of the cases sets the priority: loading hides an error, and an error hides
        // messages that are still listed.
        n->area->setCurrentWidget(n->loaderPage);
    } else if (f_.error) {
        n->error->setText(pair("Nem sikerült betölteni a leveleket: ", "Couldn't load mail: ") + *f_.error);
        n->area->setCurrentWidget(n->error);
    } else if (!visible.isEmpty()) {
        KeskenyLista::Fields lf;
        // Date headers at every change of label, under the date sort key only.
        const bool byDate = emailSortKey().value() == QLatin1String("date");
        // Starts without a value, so the first message always gets a header. Labels A, A, B give
        // the entries A, first, second, B, third.
        std::optional<QString> previous;
        for (const MailMessage &m : visible) {
            if (byDate) {
                const QString label = mail_list::datumCsoport(m.decodedDate());
                if (label != previous) {
                    lf.entries << KeskenyBejegyzes{label, std::nullopt};
                    previous = label;
                }
            }
            // Each entry holds either a label or a message, never both.
            lf.entries << KeskenyBejegyzes{std::nullopt, m};
        }
        lf.onTap = f_.onSelect;
        lf.onToggleStar = f_.onToggleStar;
        // Deleting from a row goes through the operation with undo, not through f_.onDelete.
        lf.onDelete = f_.onDeleteWithUndo;
        lf.onToggleRead = f_.onToggleRead;
        lf.onArchive = f_.onArchive;
        lf.compact = emailCompact().value();
        // Only zero or more matters here: one preview line and three give the same result.
        lf.showPreview = emailPreviewLines().value() > 0;
        n->list->setFields(std::move(lf));
        n->area->setCurrentWidget(n->list);
    } else {
        n->empty->setText(pair("Nincs üzenet.", "No messages."));
        n->area->setCurrentWidget(n->empty);
    }
    // Search results are not paged, so any query other than blanks hides the bar. While a page is
    // loading the bar stays even if hasMore is already false, so the ring remains visible.
    const bool showMore = f_.query.trimmed().isEmpty() && !f_.error && !visible.isEmpty() && (f_.hasMore || f_.loadingMore);
    n->more->setVisible(showMore);
    n->more->set(f_.loadingMore, f_.onMore);
}
