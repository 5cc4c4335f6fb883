/*
 * Shows the catalogue of cost names in a dialog and returns the clicked or the typed name. The
 * entries are fetched before the dialog is built, so it opens already filled. The save and delete
 * buttons leave it open: they change the catalogue through the service, after which reread fetches
 * the entries and fill builds the list anew. PickerState ties these steps together and outlives
 * the dialog, which is why a clicked name can still be read after closing.
 */
#include "screens/budget/item_preset_picker.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "services/budget/item_preset_service.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/answer_buttons.h"
#include "widgets/dialog_wait.h"

namespace {

// The dialog's list: one compact entry per catalogue name with a delete cross.
struct PickerState {
    std::shared_ptr<ItemPresetService> service;
    QPointer<QDialog> dialog;
    QPointer<QListWidget> list;
    QString chosen;
};

// Declared ahead because the two functions need each other: a delete button made by fill calls
// reread, which calls fill.
void fill(const std::shared_ptr<PickerState> &st, const QList<QPair<qint64, QString>> &entries);

QCoro::Task<> reread(std::shared_ptr<PickerState> st) {
    const QList<QPair<qint64, QString>> entries = co_await st->service->fetchAll();
    // The dialog may have been closed during the fetch, and the list deleted with it.
    if (st->list) fill(st, entries);
}

void fill(const std::shared_ptr<PickerState> &st, const QList<QPair<qint64, QString>> &entries) {
    QListWidget *list = st->list;
    list->clear();
    for (const auto &[id, nev] : entries) {
        auto *item = new QListWidgetItem(list);
        // The visible name is a label in the row widget and the item itself has no text, so a
        // click on the item finds the name here.
        item->setData(Qt::UserRole, nev);
        auto *row = new QWidget(list);
        row->setObjectName(QStringLiteral("preset-%1").arg(id));
        auto *l = new QHBoxLayout(row);
        l->setContentsMargins(8, 2, 2, 2);
        auto *name = new QLabel(nev, row);
        QFont f = name->font();
        text_size::apply(f, 12.5);
        name->setFont(f);
        l->addWidget(name, 1);
        auto *del = new QToolButton(row);
        del->setObjectName(QStringLiteral("presetDelete"));
        del->setAutoRaise(true);
        del->setIconSize(QSize(14, 14));
        del->setIcon(KvoIcons::icon(KvoGlyph::close, KvoInk::faint(), 14));
        // A plain copy, since lambdas cannot capture a structured binding before C++20.
        const qint64 presetId = id;
        QObject::connect(del, &QToolButton::clicked, list, [st, presetId] {
            // The coroutine lambda gets its values as parameters, which are copied into the
            // coroutine frame. Captures would live in the lambda object, which is gone after this
            // statement while the coroutine still waits. The refill also deletes the very button
            // that was clicked, so nothing after the wait may depend on it.
            runReported(
                [](std::shared_ptr<PickerState> s, qint64 pid) -> QCoro::Task<> {
                    co_await s->service->deletePreset(pid);
                    co_await reread(s);
                }(st, presetId),
                QStringLiteral("item catalogue"));
        });
        l->addWidget(del);
        // A list item does not take its height from the widget set on it, so the row height is
        // given explicitly.
        item->setSizeHint(QSize(0, 30));
        list->setItemWidget(item, row);
    }
}

}  // namespace

QCoro::Task<std::optional<QString>> showItemPresetPicker(QWidget *context, QString start) {
    QPointer<QWidget> caller(context);
    if (!backend::BackendClient::hasInstance()) co_return std::nullopt;
    auto st = std::make_shared<PickerState>();
    st->service = std::make_shared<ItemPresetService>(backend::BackendClient::instance());
    const QList<QPair<qint64, QString>> entries = co_await st->service->fetchAll();
    // The calling widget may have been destroyed during the fetch, and the dialog needs its window
    // as parent.
    if (!caller) co_return std::nullopt;

    auto *dialog = new QDialog(caller->window());
    dialog->setObjectName(QStringLiteral("itemPresetPicker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(kestrova::tr(QStringLiteral("Tétel-katalógus")));
    st->dialog = dialog;
    auto *root = new QVBoxLayout(dialog);
    auto *title = new QLabel(kestrova::tr(QStringLiteral("Tétel-katalógus")), dialog);
    QFont tf = title->font();
    tf.setBold(true);
    text_size::apply(tf, 16);
    title->setFont(tf);
    root->addWidget(title);
    auto *content = new QWidget(dialog);
    content->setFixedSize(420, 440);
    auto *cl = new QVBoxLayout(content);
    cl->setContentsMargins(0, 0, 0, 0);
    auto *top = new QHBoxLayout;
    auto *field = new QLineEdit(start, content);
    field->setObjectName(QStringLiteral("presetField"));
    field->setPlaceholderText(kestrova::tr(QStringLiteral("Egyedi tétel…")));
    top->addWidget(field, 1);
    auto *save = new QToolButton(content);
    save->setObjectName(QStringLiteral("presetSave"));
    save->setAutoRaise(true);
    save->setIconSize(QSize(20, 20));
    save->setIcon(KvoIcons::icon(KvoGlyph::contentSave, KvoInk::muted(), 20));
    save->setToolTip(kestrova::tr(QStringLiteral("Mentés a katalógusba")));
    top->addWidget(save);
    cl->addLayout(top);
    cl->addSpacing(8);
    auto *list = new QListWidget(content);
    list->setObjectName(QStringLiteral("presetList"));
    st->list = list;
    cl->addWidget(list, 1);
    root->addWidget(content);
    const AnswerButtons buttons = addAnswerButtons(dialog, root, QStringLiteral("OK"),
                                                   QStringLiteral("presetCancel"),
                                                   QStringLiteral("presetOk"));
    (void)buttons;
    fill(st, entries);

    QObject::connect(list, &QListWidget::itemClicked, dialog, [st](QListWidgetItem *item) {
        // The name is stored before closing, because the waiting coroutine reads it as soon as the
        // dialog is done. Code 2 is neither Rejected (0) nor Accepted (1) and so tells a clicked
        // entry from a typed name.
        st->chosen = item->data(Qt::UserRole).toString();
        if (st->dialog) st->dialog->done(2);
    });
    QObject::connect(field, &QLineEdit::returnPressed, dialog, [dialog] { dialog->accept(); });
    QObject::connect(save, &QToolButton::clicked, dialog, [st, field] {
        const QString text = field->text();
        runReported(
            [](std::shared_ptr<PickerState> s, QString t) -> QCoro::Task<> {
                co_await s->service->add(t);
                co_await reread(s);
            }(st, text),
            QStringLiteral("item catalogue"));
    });
    QPointer<QLineEdit> guard(field);
    dialog->open();
    field->setFocus();
    const int code = co_await DialogFinished(dialog);
    if (code == 2) co_return st->chosen;
    // The field belongs to the dialog that deletes itself, hence the guard. The result may be an
    // empty string, which callers have to tell apart from none.
    if (code == QDialog::Accepted && guard) co_return guard->text().trimmed();
    co_return std::nullopt;
}
