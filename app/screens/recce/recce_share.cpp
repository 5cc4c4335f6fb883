/*
 * Gets a recce out of the editor in two ways: as a link to its map for a browser, and as a PDF of
 * its stops. shareMap builds a dialog in code and suspends until it closes; meanwhile the copy and
 * revoke buttons each start a coroutine of their own, which calls the backend and closes the
 * dialog with a result code. The link travels back through a shared string and reaches the
 * clipboard only after the close. mapPdf has no dialog: it starts the export, waits and turns the
 * result into one message. Editor, dialog and client can all vanish during a wait, so they are
 * held by QPointer across it.
 */
#include "screens/recce/recce_share.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "screens/locations/picker_texts.h"
#include "screens/recce/recce_editor.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "services/recce/map_share_service.h"
#include "services/session/project_context.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"
#include "widgets/dialog_wait.h"
#include "widgets/snack_bar.h"

using PickerTexts::pick;

namespace RecceShare {

namespace {

// Result codes of the share dialog, kept apart from QDialog's own Rejected (0) and Accepted (1),
// so a cancelled dialog cannot be taken for a shared one.
constexpr int kShared = 2;
constexpr int kRevoked = 3;

// One tick box: `key` is both the entry in the settings object and the start of the box's object
// name, `label` the UTF-8 text passed through tr().
struct Choice {
    const char *key;
    const char *label;
};
// The keys must match those of defaultSettings(): one that is missing there reads as false and
// starts unticked.
const Choice kChoices[] = {{"idok", "Időpontok"},
                           {"cimek", "Címek"},
                           {"fotok", "Fotók"},
                           {"utvonal", "Útvonal-vonal"},
                           {"kontaktok", "Kontaktok (érzékeny!)"}};

// autoDefault is off because a QDialog otherwise lets Enter press one of its auto-default buttons,
// which here could share or revoke unasked.
QPushButton *dialogButton(const QString &text, const char *look, const QString &name,
                          QWidget *parent) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setProperty(kvoButtonProperty, look);
    b->setAutoDefault(false);
    return b;
}

}  // namespace

QJsonObject defaultSettings() {
    return QJsonObject{{QStringLiteral("idok"), true},
                       {QStringLiteral("cimek"), true},
                       {QStringLiteral("fotok"), true},
                       {QStringLiteral("utvonal"), true},
                       {QStringLiteral("kontaktok"), false}};
}

// The recce id is read before the dialog opens, so both requests go to the recce that was open at
// that moment, whatever the editor shows later.
QCoro::Task<> shareMap(RecceEditor &editor) {
    QPointer<RecceEditor> self(&editor);
    const bool hu = PickerTexts::hungarianAt(&editor);
    const qint64 recceId = editor.state().openRecceId;
    QPointer<backend::BackendClient> client(&editor.state().client());

    auto *dialog = new QDialog(&editor);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("recceShareDialog"));
    const QString title = kestrova::tr(QStringLiteral("Térkép megosztása"));
    dialog->setWindowTitle(title);
    dialog->setFixedWidth(340);
    auto *root = new QVBoxLayout(dialog);
    root->setContentsMargins(20, 18, 20, 14);
    root->setSpacing(8);
    auto *heading = new QLabel(title, dialog);
    heading->setObjectName(QStringLiteral("title"));
    heading->setFont(KvoFonts::font(KvoFonts::body(), 16, 700));
    root->addWidget(heading);
    auto *note = new QLabel(
        pick(hu,
             "A link birtokosa (pl. a producer) böngészőben látja a recce térképét és megállóit — "
             "CSAK azt, amit itt engedélyezel.",
             "The link holder (e.g. the producer) sees the recce map and stops in a browser — "
             "ONLY what you allow here."),
        dialog);
    note->setObjectName(QStringLiteral("shareNote"));
    note->setWordWrap(true);
    // The dialog's 340 less the 20 px margin on either side; with the width fixed, the wrapped
    // text gets its height from the width it is shown at.
    note->setFixedWidth(340 - 40);
    note->setFont(KvoFonts::font(KvoFonts::body(), 12, 400));
    note->setStyleSheet(QStringLiteral("color: %1;").arg(KvoInk::text2().name(QColor::HexArgb)));
    root->addWidget(note);

    // Each tick writes straight into this object, and the copy button reads it at the click.
    auto settings = std::make_shared<QJsonObject>(defaultSettings());
    for (const Choice &c : kChoices) {
        const QString key = QLatin1String(c.key);
        auto *box = new QCheckBox(kestrova::tr(QString::fromUtf8(c.label)), dialog);
        box->setObjectName(key + QStringLiteral("Box"));
        box->setChecked(settings->value(key).toBool());
        // Connected after the first setChecked(), so setting the starting state does not run the
        // handler.
        QObject::connect(box, &QCheckBox::toggled, dialog,
                         [settings, key](bool on) { settings->insert(key, on); });
        root->addWidget(box);
    }

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    auto *revoke = dialogButton(kestrova::tr(QStringLiteral("Link visszavonása")), KvoButton::text,
                                QStringLiteral("revokeButton"), dialog);
    revoke->setStyleSheet(QStringLiteral("QPushButton { color: %1; }")
                              .arg(KvoInk::isDark() ? QStringLiteral("#FF6663")
                                                    : QStringLiteral("#C62828")));
    auto *cancel = dialogButton(pick(hu, "Mégse", "Cancel"), KvoButton::text,
                                QStringLiteral("cancelButton"), dialog);
    auto *copy = dialogButton(kestrova::tr(QStringLiteral("Link másolása")), KvoButton::filled,
                              QStringLiteral("copyButton"), dialog);
    root->addSpacing(6);
    // Left to right in one row where the three fit the dialog's width; otherwise the revoke
    // button takes a row of its own above the other two.
    const QMargins m = root->contentsMargins();
    const int room = 340 - m.left() - m.right();
    // Two gaps of 6 and 12 px in reserve: with 340 - 20 - 20 = 300 of room, the three buttons may
    // be 276 px wide together. Widths of 90, 70 and 110 need 294 and share a row; 100, 80 and 110
    // need 314 and send the revoke button up.
    const int needed = revoke->sizeHint().width() + cancel->sizeHint().width() +
                       copy->sizeHint().width() + 2 * buttons->spacing() + 12;
    if (needed <= room) {
        buttons->addWidget(revoke);
    } else {
        auto *revokeRow = new QHBoxLayout;
        revokeRow->addWidget(revoke);
        revokeRow->addStretch(1);
        root->addLayout(revokeRow);
    }
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(copy);
    root->addLayout(buttons);

    // Written by the copy coroutine and read after the close. Joint ownership keeps it valid
    // whichever ends last, for example when the dialog is cancelled with a request still running.
    auto link = std::make_shared<QString>();
    QPointer<QDialog> open(dialog);
    // Keeps a second request from starting while one runs; cancel stays enabled. The buttons
    // belong to the dialog, so this may be called only while the dialog lives.
    const auto setBusy = [revoke, copy](bool busy) {
        revoke->setEnabled(!busy);
        copy->setEnabled(!busy);
    };
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(revoke, &QPushButton::clicked, dialog, [=] {
        setBusy(true);
        // The lambda captures nothing and takes what it needs as parameters: those are copied into
        // the coroutine's frame, while captures would go with the temporary lambda at the first
        // suspension.
        runReported([](QPointer<backend::BackendClient> c, qint64 id, QPointer<QDialog> d,
                       std::function<void(bool)> busy) -> QCoro::Task<> {
            try {
                if (!c) throw std::runtime_error("the backend client is gone");
                MapShareService service(*c);
                QCoro::Task<> run = service.unshare(id);
                co_await std::move(run);
            } catch (...) {
                // The buttons come back for another try, and the rethrow hands the error to
                // runReported.
                if (d) busy(false);
                throw;
            }
            if (d) d->done(kRevoked);
        }(client, recceId, open, setBusy),
                    QStringLiteral("recce share revoke"));
    });
    QObject::connect(copy, &QPushButton::clicked, dialog, [=] {
        setBusy(true);
        // The choices are copied at the click, so ticks changed while the request runs do not
        // alter what is shared.
        runReported([](QPointer<backend::BackendClient> c, qint64 id, QJsonObject chosen,
                       QPointer<QDialog> d, std::shared_ptr<QString> out,
                       std::function<void(bool)> busy) -> QCoro::Task<> {
            QString made;
            try {
                if (!c) throw std::runtime_error("the backend client is gone");
                MapShareService service(*c);
                QCoro::Task<QString> run = service.share(id, chosen);
                made = co_await std::move(run);
            } catch (...) {
                if (d) busy(false);
                throw;
            }
            *out = made;
            // The link has to be stored before done(), since that ends the wait in shareMap, which
            // then reads it.
            if (d) d->done(kShared);
        }(client, recceId, *settings, open, link, setBusy),
                    QStringLiteral("recce share"));
    });

    dialog->open();
    const int code = co_await DialogFinished(dialog);
    // Cancelling, revoking and an empty link all end here, without touching the clipboard.
    if (code != kShared || link->isEmpty()) co_return;
    // The clipboard gets the link even if the editor has gone in the meantime; only the message
    // needs the editor.
    QGuiApplication::clipboard()->setText(*link);
    if (self) emit self->state().snack(QStringLiteral("Link a vágólapon: ") + *link);
}

// A path decides first, with the Docs note added only after an upload; without a path, every
// reason but a missing image gives `noPlace`.
QString mapPdfText(const MapPdfResult &result, bool hu, const QString &noPlace) {
    if (result.path) {
        QString text = QStringLiteral("Térkép-PDF: ") + *result.path;
        if (result.uploaded) text += kestrova::tr(QStringLiteral(" (Docs → 05_Maps & Logistics is)"));
        return text;
    }
    if (result.missing == MapPdfResult::Missing::NoImage)
        return pick(hu, "A térkép képe nem készült el: a térképszolgáltatás nem adott képet.",
                    "The map image could not be made: the map service returned no image.");
    return noPlace;
}

QCoro::Task<> mapPdf(RecceEditor &editor) {
    QPointer<RecceEditor> self(&editor);
    const bool hu = PickerTexts::hungarianAt(&editor);
    const std::optional<Project> project = currentProject().value();
    const QString title = project ? project->nev : QString();
    QPointer<backend::BackendClient> client(&editor.state().client());
    QCoro::Task<MapPdfResult> run =
        MapPdf::exportMap(title, editor.state().nevCtrl.text(), editor.state().stops,
                          QStringLiteral("streets-v12"), client);
    const MapPdfResult result = co_await std::move(run);
    // The export can outlast the editor, and its message then has nowhere to appear.
    if (!self) co_return;
    emit self->state().snack(mapPdfText(
        result, hu, kestrova::tr(QStringLiteral("Nincs koordinátás megálló — előbb számold újra az útvonalat."))));
}

}  // namespace RecceShare
