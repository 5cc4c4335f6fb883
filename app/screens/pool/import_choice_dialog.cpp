/*
 * Builds a modal list with three ways to import photos and hands the picked one back as a short
 * key. The constructor lays out the rows, and a click passes the row's key to choose(), which
 * stores it and accepts the dialog. ask() covers the whole life of one dialog for a coroutine: it
 * creates and opens it, waits for it to finish, copies the stored key out and schedules the
 * deletion.
 */
#include "screens/pool/import_choice_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

#include "l10n/i18n_runtime.h"
#include "widgets/dialog_wait.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"

namespace {

constexpr auto kFolderOpen = KvoGlyph(0xF24B);    // folder
constexpr auto kCloudOutline = KvoGlyph(0xF163);  // cloud-outline
constexpr auto kSync = KvoGlyph(0xF4E6);          // sync

QString tr_(const char *hungarian) { return kestrova::tr(QString::fromUtf8(hungarian)); }

}  // namespace

ImportChoiceDialog::ImportChoiceDialog(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("importChoiceDialog"));
    setWindowTitle(tr_("Import mappából"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 12, 8, 12);
    auto *title = new QLabel(tr_("Import mappából"), this);
    title->setObjectName(QStringLiteral("importChoiceTitle"));
    title->setFont(text_size::sized(title->font(), 18));
    title->setContentsMargins(16, 0, 16, 6);
    column->addWidget(title);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("importChoices"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setIconSize(QSize(24, 24));
    list_->setStyleSheet(QStringLiteral("QListWidget{background:transparent;}"));
    column->addWidget(list_);

    struct Entry {
        const char *key;
        KvoGlyph glyph;
        QString title;
        QString subtitle;
    };
    const QList<Entry> entries{
        {"local", kFolderOpen, tr_("Helyi mappa (a gépről)"), {}},
        {"dropbox", kCloudOutline, QStringLiteral("Dropbox-link (egyszeri)"),
         tr_("Megosztott mappa linkje — az almappák nevei a kódnevek.")},
        {"live", kSync, tr_("Élő Dropbox-mappa (szinkron)"),
         tr_("A link megjegyzésre kerül — a Szinkron követi az átrendezést, az új és a törölt "
             "képeket is.")},
    };
    const QColor ink = palette().color(QPalette::WindowText);
    for (const Entry &e : entries) {
        auto *item = new QListWidgetItem(list_);
        // The key travels as item data, so the click handler needs neither the row number nor the
        // translated title.
        item->setData(Qt::UserRole, QString::fromLatin1(e.key));
        auto *tile = new QWidget(list_);
        tile->setObjectName(QStringLiteral("importChoice_") + QString::fromLatin1(e.key));
        auto *row = new QHBoxLayout(tile);
        row->setContentsMargins(16, 8, 16, 8);
        row->setSpacing(16);
        auto *icon = new QLabel(tile);
        icon->setPixmap(KvoIcons::pixmap(e.glyph, ink, 24));
        row->addWidget(icon, 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *t = new QLabel(e.title, tile);
        t->setFont(text_size::sized(t->font(), 15));
        texts->addWidget(t);
        // The first entry has no subtitle; without this test it would get an empty label and the
        // column's spacing.
        if (!e.subtitle.isEmpty()) {
            auto *s = new QLabel(e.subtitle, tile);
            s->setFont(text_size::sized(s->font(), 11.5));
            s->setWordWrap(true);
            QPalette p = s->palette();
            p.setColor(QPalette::WindowText, KvoInk::text2());
            s->setPalette(p);
            texts->addWidget(s);
        }
        row->addLayout(texts, 1);
        tile->setFixedWidth(400);
        // A list row takes its height from the item's size hint and not from the widget set on it,
        // so the tile is measured once its labels are in place.
        item->setSizeHint(QSize(400, tile->sizeHint().height()));
        list_->setItemWidget(item, tile);
    }
    connect(list_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { choose(item->data(Qt::UserRole).toString()); });
    // With the scroll bar off, the list has to be tall enough for the sum of its rows: tiles of
    // 48, 70 and 70 pixels give 188, and the list gets 192.
    int height = 0;
    for (int i = 0; i < list_->count(); ++i) height += list_->item(i)->sizeHint().height();
    list_->setFixedSize(410, height + 4);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void ImportChoiceDialog::choose(const QString &key) {
    choice_ = key;
    accept();
}

QCoro::Task<std::optional<QString>> ImportChoiceDialog::ask(QWidget *caller) {
    // The QPointer turns null if the caller's window is destroyed during the wait and takes the
    // dialog, its child, with it; the result is then empty, the same as after a dismissal.
    QPointer<ImportChoiceDialog> dialog = new ImportChoiceDialog(caller ? caller->window() : nullptr);
    dialog->open();
    co_await DialogFinished(dialog);
    std::optional<QString> out;
    if (dialog) {
        out = dialog->choice();
        dialog->deleteLater();
    }
    co_return out;
}
