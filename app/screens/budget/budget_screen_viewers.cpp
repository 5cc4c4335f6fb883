// The budget screen's viewer tabs: closed versions shown read-only beside the module's
// documents, and moved into windows of their own.
#include <QClipboard>
#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QStackedWidget>
#include <QToolButton>
#include <QUuid>

#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "screens/budget/budget_screen.h"
#include "screens/budget/budget_version_view.h"
#include "screens/budget/budget_zoom_host.h"
#include "services/budget/budget_version_viewer.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "widgets/dialog_wait.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/snack_bar.h"

namespace {

class ViewerTabFrame : public QFrame {
public:
    std::function<void()> onTap;
    using QFrame::QFrame;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        QFrame::mouseReleaseEvent(event);
        // The press may start on the tab and be dragged off: releasing outside the frame then does
        // nothing. The tab's tool buttons take their own mouse events, so a click on one of them
        // does not select the tab as well. An unset onTap is tested because calling an empty
        // std::function throws.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap)
            onTap();
    }
};

// Names a version's view inside viewerStack_: showViewer sets it as the object name and finds the
// view by it later, and closeViewer uses it to find the view to delete. Id and module are both
// needed, since one version can be open under two modules. Version 7 of module "team" gives
// "viewer_7_team".
QString viewKey(const BudgetVersionData &d) {
    return QStringLiteral("viewer_%1_%2").arg(d.versionId).arg(d.module);
}

QToolButton *smallButton(KvoGlyph glyph, const QString &name, const QString &tip, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setIconSize(QSize(14, 14));
    b->setIcon(KvoIcons::icon(glyph, KvoInk::muted(), 14));
    b->setToolTip(tip);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The open share dialog: its version and its list, redrawn after every create and revoke.
struct ShareState {
    // These pointers own nothing and turn null when their object is deleted, so they are tested
    // before use. The state itself belongs to the coroutine of shareViewer. Button handlers and
    // waiting reads hold it weakly, so an answer that arrives after the dialog has finished finds
    // no state and is dropped.
    QPointer<QDialog> dialog;
    QPointer<QVBoxLayout> list;
    QPointer<QWidget> snackHost;  // the main window: a snack bar inside the small dialog would cover it
    BudgetVersionData data;
    // The newest read of the links: the opening read may answer after a create's read, and its
    // older list must not replace the newer one.
    int reads = 0;
};

// Reads the links and redraws the open dialog.
QCoro::Task<> tolt(std::weak_ptr<ShareState> weak);

// The dialog's height follows its list: a shown top-level window keeps its size when its
// contents grow, and the wrapped note and title would be squeezed together instead. The new
// rows count once they are shown, which the layout does on a queued call: the fit comes after it.
void fitDialog(const std::shared_ptr<ShareState> &s) {
    // The dialog is also the timer's context object: if it is deleted first the call is dropped,
    // which keeps the raw pointer in the lambda valid. The width is fixed in shareViewer, so
    // adjustSize() changes only the height.
    QDialog *dialog = s->dialog;
    if (!dialog) return;
    QTimer::singleShot(0, dialog, [dialog] {
        if (dialog->isVisible()) dialog->adjustSize();
    });
}

// Rebuilds the list from nothing on each call: the old rows go first, then comes either one row
// per link or the single "none" label. Revoking from a row leads through tolt back to here.
void fillLinks(const std::shared_ptr<ShareState> &s, const QList<BudgetShareLink> &links) {
    if (!s->list) return;
    QVBoxLayout *list = s->list;
    // takeAt() hands over the layout item but leaves its widget alive, so both are freed here.
    // deleteLater() waits for the event loop, and hide() takes the old row off the screen until
    // then.
    while (QLayoutItem *item = list->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    QWidget *host = list->parentWidget();
    if (links.isEmpty()) {
        auto *none = new QLabel(kestrova::tr(QStringLiteral("Még nincs megosztó link.")), host);
        none->setObjectName(QStringLiteral("shareNone"));
        list->addWidget(none);
        fitDialog(s);
        return;
    }
    const std::weak_ptr<ShareState> weak = s;
    for (const BudgetShareLink &link : links) {
        auto *row = new QFrame(host);
        row->setObjectName(QStringLiteral("shareLink_%1").arg(link.id));
        auto *rl = new QHBoxLayout(row);
        rl->setContentsMargins(0, 4, 0, 4);
        auto *globe = new QLabel(row);
        globe->setPixmap(KvoIcons::pixmap(KvoGlyph::link, KvoInk::muted(), 16));
        rl->addWidget(globe, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        // Shows only the first ten characters, enough to tell links apart: "abcdefghijklmn"
        // appears as "…?t=abcdefghij…". The full address is available through the copy button.
        auto *token = new QLabel(QStringLiteral("…?t=") + link.token.left(10) + QStringLiteral("…"), row);
        token->setObjectName(QStringLiteral("shareToken"));
        texts->addWidget(token);
        if (link.createdAt) {
            auto *when = new QLabel(link.createdAt->toString(QStringLiteral("yyyy. MM. dd. HH:mm")), row);
            QFont f = when->font();
            text_size::apply(f, 11);
            when->setFont(f);
            QPalette p = when->palette();
            p.setColor(QPalette::WindowText, KvoInk::muted());
            when->setPalette(p);
            texts->addWidget(when);
        }
        rl->addLayout(texts, 1);
        auto *copy = new QPushButton(kestrova::tr(QStringLiteral("Másolás")), row);
        copy->setObjectName(QStringLiteral("shareCopy"));
        copy->setProperty(kvoButtonProperty, KvoButton::text);
        // Copied by value, like the id below: the link is a reference into the caller's list,
        // which may be gone by the time a button is clicked.
        const QString url = link.url();
        QObject::connect(copy, &QPushButton::clicked, row, [weak, url] {
            QGuiApplication::clipboard()->setText(url);
            if (const std::shared_ptr<ShareState> st = weak.lock())
                if (st->dialog && st->snackHost)
                    showSnackBar(st->snackHost, kestrova::tr(QStringLiteral("Megosztó link a vágólapon")));
        });
        rl->addWidget(copy);
        // The table's "Visszavonás" is the English "Undo" of the undo actions: this button takes the
        // link back at once, so English says so.
        auto *revoke = new QPushButton(kestrova::appLang().value() == QLatin1String("hu")
                                           ? QStringLiteral("Visszavonás")
                                           : QStringLiteral("Revoke"),
                                       row);
        revoke->setObjectName(QStringLiteral("shareRevoke"));
        kvoDangerButton(revoke);
        const qint64 id = link.id;
        QObject::connect(revoke, &QPushButton::clicked, row, [weak, id] {
            const std::shared_ptr<ShareState> st = weak.lock();
            if (!st || !st->dialog) return;
            // The work is bound to the dialog and not to the row, because the redraw at its end
            // deletes the very row whose button started it.
            launchBound(st->dialog.data(), QStringLiteral("revoke share link"), [weak, id]() -> QCoro::Task<> {
                // The inner lambda captures nothing and takes its values as parameters. Parameters
                // are copied into the coroutine's frame, while captures stay in the lambda object,
                // which may be gone when the coroutine resumes.
                return [](std::weak_ptr<ShareState> w, qint64 linkId) -> QCoro::Task<> {
                    // If this throws, the reread below is skipped and the row stays in the list.
                    co_await BudgetVersionViewer::revoke(backend::BackendClient::instance(), linkId);
                    co_await tolt(w);
                }(weak, id);
            });
        });
        rl->addWidget(revoke);
        list->addWidget(row);
    }
    fitDialog(s);
}

QCoro::Task<> tolt(std::weak_ptr<ShareState> weak) {
    qint64 versionId = 0;
    QString module;
    int read = 0;
    // The lock ends with this block, before the wait below, so a pending read does not keep the
    // state alive. What the request needs is copied out first.
    if (const std::shared_ptr<ShareState> s = weak.lock()) {
        versionId = s->data.versionId;
        module = s->data.module;
        // Each read takes the next number and draws only if no later read has begun. If the
        // opening read is 1 and a create starts read 2, an answer to 1 that comes last finds reads
        // at 2 and is thrown away.
        read = ++s->reads;
    } else {
        co_return;
    }
    const QList<BudgetShareLink> links =
        co_await BudgetVersionViewer::shares(backend::BackendClient::instance(), versionId, module);
    if (const std::shared_ptr<ShareState> s = weak.lock())
        if (s->dialog && s->reads == read) fillLinks(s, links);
}

// A new link of the dialog's version, put on the clipboard.
QCoro::Task<> newLink(std::weak_ptr<ShareState> weak) {
    // Put together from the tab's data, with just the fields set below; the others keep their
    // defaults.
    BudgetVersion record;
    QString module;
    if (const std::shared_ptr<ShareState> s = weak.lock()) {
        record.id = s->data.versionId;
        record.nev = s->data.cim;
        // The tab keeps only the label text: "V3a" gives major 3 and suffix "a".
        static const QRegularExpression label(QStringLiteral("^V(\\d+)(.*)$"));
        const QRegularExpressionMatch m = label.match(s->data.label);
        // A label of another form leaves major and suffix at their defaults. "V12" sets major 12
        // and leaves the suffix unset, because the second group is empty.
        if (m.hasMatch()) {
            record.versionMajor = m.captured(1).toInt();
            if (!m.captured(2).isEmpty()) record.versionSuffix = m.captured(2);
        }
        module = s->data.module;
    } else {
        co_return;
    }
    std::optional<QString> failure;
    try {
        const QString url = co_await BudgetVersionViewer::share(backend::BackendClient::instance(), record, module);
        QGuiApplication::clipboard()->setText(url);
        // The link goes to the clipboard before the list is read again, so it can be pasted
        // without waiting for the redraw.
        co_await tolt(weak);
        if (const std::shared_ptr<ShareState> s = weak.lock())
            if (s->dialog && s->snackHost)
                showSnackBar(s->snackHost, kestrova::tr(QStringLiteral("Megosztó link a vágólapon")));
    } catch (...) {
        failure = reportText(std::current_exception());
    }
    if (failure)
        if (const std::shared_ptr<ShareState> s = weak.lock())
            if (s->dialog && s->snackHost) showSnackBar(s->snackHost, *failure);
}

}  // namespace

// Stays suspended until the dialog is finished, and so keeps the shared state alive for the
// handlers, which hold it only weakly. An index out of range ends quietly, while a missing backend
// client is thrown to the caller.
QCoro::Task<> BudgetScreen::shareViewer(int index) {
    QPointer<BudgetScreen> self(this);
    if (index < 0 || index >= viewers_.size()) co_return;
    if (!backend::BackendClient::hasInstance()) throw backend::NoClientError();
    auto state = std::make_shared<ShareState>();
    // A copy, so the dialog keeps its version even if tabs are closed or change position while it
    // is open.
    state->data = viewers_.at(index);
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("shareDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(state->data.titulus() + QStringLiteral(" — ") + kestrova::tr(QStringLiteral("megosztás")));
    dialog->setFixedWidth(480);
    auto *l = new QVBoxLayout(dialog);
    l->setSpacing(10);
    auto *head = new QHBoxLayout;
    auto *icon = new QLabel(dialog);
    icon->setPixmap(KvoIcons::pixmap(KvoGlyph::link, KvoInk::muted(), 18));
    head->addWidget(icon);
    auto *title = new QLabel(dialog->windowTitle(), dialog);
    QFont tf = title->font();
    text_size::apply(tf, 15);
    tf.setBold(true);
    title->setFont(tf);
    title->setWordWrap(true);
    head->addWidget(title, 1);
    l->addLayout(head);
    auto *note = new QLabel(kestrova::tr(QStringLiteral(
                                "A link birtokosa böngészőben, jelszó nélkül látja EZT a zárolt verziót. "
                                "Visszavonás után a link azonnal megszűnik.")),
                            dialog);
    note->setWordWrap(true);
    l->addWidget(note);
    auto *listHost = new QWidget(dialog);
    auto *list = new QVBoxLayout(listHost);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(2);
    l->addWidget(listHost);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *close = new QPushButton(kestrova::tr(QStringLiteral("Bezárás")), dialog);
    close->setObjectName(QStringLiteral("shareClose"));
    close->setProperty(kvoButtonProperty, KvoButton::text);
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(close);
    auto *create = new QPushButton(KvoIcons::icon(KvoGlyph::link, QColor(Qt::black), 16),
                                   kestrova::tr(QStringLiteral("Új link (vágólapra)")), dialog);
    create->setObjectName(QStringLiteral("shareCreate"));
    create->setProperty(kvoButtonProperty, KvoButton::filled);
    buttons->addWidget(create);
    l->addLayout(buttons);
    state->dialog = dialog;
    state->list = list;
    state->snackHost = window();
    const std::weak_ptr<ShareState> weak = state;
    connect(create, &QPushButton::clicked, dialog, [dialog, weak] {
        launchBound(dialog, QStringLiteral("new share link"), [weak] { return newLink(weak); });
    });
    // Fills the list before the first answer, so the dialog opens with the "none" label in place
    // and not with a gap. The read started below then replaces it.
    fillLinks(state, {});
    // open() returns at once, unlike exec(), so the read can start while the dialog is on screen.
    dialog->open();
    launchBound(dialog, QStringLiteral("share links"), [weak] { return tolt(weak); });
    co_await DialogFinished(dialog);
    Q_UNUSED(self);
}

// Returns a reference to the one shared starter, so a caller can also assign another one, and
// later detaches will use it. A starter returns nullopt on success and the error text on failure.
BudgetScreen::ViewerStarter &BudgetScreen::viewerStarter() {
    static ViewerStarter starter = [](const QString &program,
                                      const QStringList &arguments) -> std::optional<QString> {
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        // A detached process is not tied to this QProcess object, which is destroyed on return,
        // and it goes on running after this program ends.
        if (process.startDetached()) return std::nullopt;
        return process.errorString();
    };
    return starter;
}

// Works out the active tab after a removal; active and closed are positions from before it,
// remaining is the count after it. Nullopt means no viewer is active, and showViewer then brings
// back the documents.
std::optional<int> BudgetScreen::selectionAfterClose(std::optional<int> active, int closed,
                                                     int remaining) {
    if (!active || remaining == 0) return std::nullopt;
    // Active can reach remaining only if it was the last tab. With three tabs and the last active,
    // closing tab 2 or tab 0 leaves two and gives 1: the new last tab in the first case, the same
    // version moved down in the second.
    if (*active >= remaining) return remaining - 1;
    if (*active > closed) return *active - 1;
    // A closed active tab that was not the last has no successor: closing active tab 0 of three
    // gives nullopt.
    if (*active == closed) return std::nullopt;
    return active;
}

QCoro::Task<> BudgetScreen::openViewerTab(BudgetVersion version, QString module) {
    QPointer<BudgetScreen> self(this);
    setBusy(true);
    try {
        int found = -1;
        // An open tab is reused without loading the version again. This keeps one tab for each
        // pair of version and module, which viewKey relies on.
        for (int i = 0; i < viewers_.size(); ++i)
            if (viewers_.at(i).versionId == version.id && viewers_.at(i).module == module) found = i;
        if (found < 0) {
            if (!backend::BackendClient::hasInstance()) throw backend::NoClientError();
            BudgetVersionData data =
                co_await BudgetVersionViewer::loadData(backend::BackendClient::instance(), version, module);
            // The screen may have been deleted during the wait, so no member may be touched before
            // this test. The same holds for the handler and the last line, which test self again.
            if (!self) co_return;
            // An "all" version opened from another tab may already be open under its module.
            for (int i = 0; i < viewers_.size(); ++i)
                if (viewers_.at(i).versionId == data.versionId && viewers_.at(i).module == data.module)
                    found = i;
            if (found < 0) {
                viewers_.append(data);
                found = int(viewers_.size()) - 1;
            }
        }
        activeViewer_ = found;
        showSelected();
    } catch (...) {
        if (self) showSnackBar(window(), reportText(std::current_exception()));
    }
    if (self) setBusy(false);
}

void BudgetScreen::selectViewer(int index) {
    if (index < 0 || index >= viewers_.size()) return;
    activeViewer_ = index;
    showSelected();
}

void BudgetScreen::closeViewer(int index) {
    if (index < 0 || index >= viewers_.size()) return;
    // The key is taken before the removal; afterwards this index means the next tab or none.
    const QString key = viewKey(viewers_.at(index));
    viewers_.removeAt(index);
    activeViewer_ = selectionAfterClose(activeViewer_, index, int(viewers_.size()));
    // Views are created only when first shown, so there may be none to remove. removeWidget()
    // takes the view out of the stack but does not delete it.
    if (QWidget *view = viewerStack_->findChild<QWidget *>(key, Qt::FindDirectChildrenOnly)) {
        viewerStack_->removeWidget(view);
        view->deleteLater();
    }
    showSelected();
}

void BudgetScreen::detachViewer(int index) {
    if (index < 0 || index >= viewers_.size()) return;
    const QString text = encodeViewerArgs(viewers_.at(index), kestrova::appLang().value());
    // The record goes through an owner-only file: other users cannot read it from the process
    // list, and no argument length limit applies.
    const std::optional<QString> path = writeViewerArgsFile(text);
    if (!path) {
        showSnackBar(window(), kestrova::tr(QStringLiteral("A verzió nem nyitható meg külön ablakban.")));
        return;
    }
    const QString windowId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const std::optional<QString> failure =
        viewerStarter()(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("multi_window"), windowId, QLatin1Char('@') + *path});
    if (failure) {
        // No process was started to use the file, so it is deleted here.
        QFile::remove(*path);
        showSnackBar(window(), *failure);
        return;
    }
    // The tab closes only after the start has succeeded; on either failure above it stays open.
    closeViewer(index);
}

// The index is fixed in the object name and in the handlers, so a tab fits only the list it was
// built from. After tab 0 is closed, the version at 2 sits at 1, and a tab built earlier would act
// on the wrong entry.
QWidget *BudgetScreen::viewerTab(int index, QWidget *parent) {
    const BudgetVersionData &d = viewers_.at(index);
    const bool selected = activeViewer_ && *activeViewer_ == index;
    const KvoTokens &t = Kvo::t(this);
    auto *tab = new ViewerTabFrame(parent);
    tab->setObjectName(QStringLiteral("viewerTab_%1").arg(index));
    tab->setProperty("selected", selected);
    tab->setCursor(Qt::PointingHandCursor);
    // The selector names this one frame. QLabel is a QFrame too, so a plain QFrame rule would also
    // draw the border around the lock and the name.
    tab->setStyleSheet(
        QStringLiteral("QFrame#viewerTab_%1 { border: 1px solid %2; border-radius: 8px; background: %3; }")
            .arg(index)
            .arg(QColor::fromRgba(t.border).name(),
                 QColor::fromRgba(selected ? t.selected : t.surface).name()));
    auto *l = new QHBoxLayout(tab);
    l->setContentsMargins(10, 2, 2, 2);
    l->setSpacing(5);
    auto *lock = new QLabel(tab);
    lock->setPixmap(KvoIcons::pixmap(KvoGlyph::lock, QColor::fromRgba(Kvo::accent), 14));
    l->addWidget(lock);
    auto *name = new QLabel(d.titulus(), tab);
    name->setObjectName(QStringLiteral("viewerTabName"));
    QFont nf = name->font();
    text_size::apply(nf, 13);
    nf.setBold(selected);
    name->setFont(nf);
    l->addWidget(name);
    if (selected) {
        auto *detach = smallButton(KvoGlyph::fullscreen, QStringLiteral("viewerDetach"),
                                   kestrova::tr(QStringLiteral("Leválasztás külön ablakba")), tab);
        connect(detach, &QToolButton::clicked, this, [this, index] { detachViewer(index); });
        l->addWidget(detach);
        auto *share = smallButton(KvoGlyph::link, QStringLiteral("viewerShare"),
                                  kestrova::tr(QStringLiteral("Megosztás linkkel")), tab);
        connect(share, &QToolButton::clicked, this, [this, index] {
            launchBound(this, QStringLiteral("share links"), [this, index] { return shareViewer(index); });
        });
        l->addWidget(share);
    }
    auto *close = smallButton(KvoGlyph::close, QStringLiteral("viewerClose"),
                              kestrova::tr(QStringLiteral("Bezárás")), tab);
    connect(close, &QToolButton::clicked, this, [this, index] { closeViewer(index); });
    l->addWidget(close);
    tab->onTap = [this, index] { selectViewer(index); };
    return tab;
}

// Shows either the viewer stack or the module's documents in host_, never both. The visible one is
// hidden before the other is shown, so the two do not share the space for a moment.
void BudgetScreen::showViewer() {
    if (!viewerStack_) return;
    const bool viewing = activeViewer_ && *activeViewer_ >= 0 && *activeViewer_ < viewers_.size();
    if (!viewing) {
        viewerStack_->hide();
        host_->show();
        return;
    }
    const BudgetVersionData &d = viewers_.at(*activeViewer_);
    const QString key = viewKey(d);
    auto *view = viewerStack_->findChild<QWidget *>(key, Qt::FindDirectChildrenOnly);
    if (!view) {
        // Created on first showing and kept in the stack, so going back to a tab finds the same
        // view again and does not build it anew.
        view = new BudgetVersionView(d, {}, viewerStack_);
        view->setObjectName(key);
        viewerStack_->addWidget(view);
    }
    viewerStack_->setCurrentWidget(view);
    host_->hide();
    viewerStack_->show();
}
