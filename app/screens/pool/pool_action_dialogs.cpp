/*
 * Builds small modal dialogs and turns each one's closing into a coroutine result. The helpers
 * make the frame, body text and button row; each question then adds its own widgets, wires them to
 * accept, reject or a numbered done, opens the dialog and awaits DialogFinished. The dialogs
 * delete themselves on close, so an answer is copied into the coroutine's frame by a signal
 * handler or carried in the result code, and widgets are not read after the wait. Signals that
 * deliver an answer must be connected before control returns to the event loop.
 */
#include "screens/pool/pool_action_dialogs.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "l10n/i18n_runtime.h"
#include "widgets/dialog_wait.h"
#include "theme/text_size.h"
#include "theme/theme.h"

namespace pool_dialogs {
namespace {

// Returns an unopened dialog holding just its heading, and hands the layout back through `root` so
// the caller can append below it.
QDialog *makeDialog(QWidget *parent, const QString &objectName, const QString &title,
                    QVBoxLayout **root) {
    auto *dialog = new QDialog(parent);
    // The dialog is destroyed after closing without the caller's help, which is why callers keep
    // it in a QPointer and must not delete it themselves.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    *root = new QVBoxLayout(dialog);
    (*root)->setContentsMargins(24, 20, 24, 16);
    (*root)->setSpacing(14);
    auto *heading = new QLabel(title, dialog);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setWordWrap(true);
    QFont font = heading->font();
    font.setBold(true);
    text_size::apply(font, 17);
    heading->setFont(font);
    (*root)->addWidget(heading);
    return dialog;
}

QLabel *bodyText(QDialog *dialog, const QString &text) {
    auto *label = new QLabel(text, dialog);
    label->setObjectName(QStringLiteral("dialogText"));
    label->setWordWrap(true);
    // Word-wrapped labels have no natural width of their own; these bounds keep short text from
    // collapsing the dialog and long text from stretching it.
    label->setMinimumWidth(320);
    label->setMaximumWidth(520);
    return label;
}

QPushButton *actionButton(QDialog *dialog, const QString &text, const char *look,
                          const QString &name) {
    auto *b = new QPushButton(text, dialog);
    b->setObjectName(name);
    b->setProperty(kvoButtonProperty, look);
    // Push buttons in a QDialog are auto-default, and Enter would then press the first of them,
    // which is Cancel in these rows. Turned off, Enter does just what a dialog wires for it, as
    // askText does with returnPressed.
    b->setAutoDefault(false);
    return b;
}

QHBoxLayout *actionRow(QVBoxLayout *root) {
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    // The leading stretch takes up the spare width, so buttons added afterwards gather at the
    // trailing edge in the order they are added.
    row->addStretch(1);
    root->addLayout(row);
    return row;
}

}  // namespace

// Strings are taken by value since a coroutine's reference parameters could dangle once it
// suspends. An accepted but empty field answers an empty string, not nullopt, so callers that need
// text must test for both.
QCoro::Task<std::optional<QString>> askText(QWidget *parent, QString objectName, QString title,
                                            QString current, QString acceptText, QString caption) {
    QVBoxLayout *root = nullptr;
    QPointer<QDialog> dialog = makeDialog(parent, objectName, title, &root);
    auto *field = new QLineEdit(current, dialog);
    field->setObjectName(QStringLiteral("nameField"));
    // The caption serves twice: as the label above the field and as the hint inside it once the
    // text is cleared.
    if (!caption.isEmpty()) field->setPlaceholderText(caption);
    field->setProperty("kvoOutlined", true);
    field->setMinimumWidth(340);
    if (!caption.isEmpty()) {
        auto *label = new QLabel(caption, dialog);
        label->setObjectName(QStringLiteral("fieldLabel"));
        root->addWidget(label);
    }
    root->addWidget(field);
    QHBoxLayout *row = actionRow(root);
    QPushButton *cancel = actionButton(dialog, kestrova::tr(QStringLiteral("Mégse")),
                                       KvoButton::text, QStringLiteral("cancelButton"));
    QPushButton *ok =
        actionButton(dialog, acceptText, KvoButton::filled, QStringLiteral("renameButton"));
    row->addWidget(cancel);
    row->addWidget(ok);
    QObject::connect(cancel, &QPushButton::clicked, dialog.data(), &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog.data(), &QDialog::accept);
    QObject::connect(field, &QLineEdit::returnPressed, dialog.data(), &QDialog::accept);
    field->selectAll();
    field->setFocus();
    dialog->open();
    // Lives in the coroutine's frame, so the lambda's reference to it stays valid while the
    // coroutine is suspended.
    QString answer;
    // The text is read as the dialog finishes, before it is deleted.
    QObject::connect(dialog.data(), &QDialog::accepted, dialog.data(),
                     [&answer, field] { answer = field->text().trimmed(); });
    const int code = co_await DialogFinished(dialog.data());
    if (code != QDialog::Accepted) co_return std::nullopt;
    co_return answer;
}

QCoro::Task<std::optional<QString>> askRename(QWidget *parent, QString current) {
    QCoro::Task<std::optional<QString>> asking =
        askText(parent, QStringLiteral("renameDialog"),
                kestrova::tr(QStringLiteral("Helyszín átnevezése")), current,
                kestrova::tr(QStringLiteral("Átnevezés")), kestrova::tr(QStringLiteral("Új név")));
    co_return co_await asking;
}

QCoro::Task<std::optional<QString>> askFolder(QWidget *parent, QJsonArray folders,
                                              QString noneLabel, QString title) {
    QVBoxLayout *root = nullptr;
    QPointer<QDialog> dialog =
        makeDialog(parent, QStringLiteral("folderDialog"),
                   title.isEmpty() ? kestrova::tr(QStringLiteral("Mappába")) : title, &root);
    auto *list = new QListWidget(dialog);
    list->setObjectName(QStringLiteral("folderList"));
    list->setMinimumWidth(320);
    list->setFrameShape(QFrame::NoFrame);
    // Constructing an item with the list as parent appends it, so this entry comes first. The list
    // therefore has at least one row, which the height calculation below depends on.
    auto *none = new QListWidgetItem(noneLabel, list);
    none->setData(Qt::UserRole, QString::fromLatin1(kNoFolder));
    for (const QJsonValue &v : folders) {
        const QJsonObject row = v.toObject();
        auto *item = new QListWidgetItem(row.value(QLatin1String("nev")).toString(), list);
        // Going through QVariant accepts ids stored as numbers or as strings: 42 becomes "42",
        // where QJsonValue::toString would give an empty string. A row with no id stores empty
        // text, and choosing it answers nothing.
        item->setData(Qt::UserRole, row.value(QLatin1String("id")).toVariant().toString());
    }
    // As tall as its rows, up to ten; more scroll.
    list->setSpacing(3);
    const int visibleRows = std::min<int>(list->count(), 10);
    // Each row counts its height plus 6, the spacing of 3 above and below, and 8 is added once.
    // With rows 20 high, 4 entries give 4 * 26 + 8 = 112, while 15 entries are capped at 10 * 26 +
    // 8 = 268.
    list->setFixedHeight(visibleRows * (list->sizeHintForRow(0) + 6) + 8);
    root->addWidget(list);
    QString answer;
    // The answer is stored before accept(), so it is in place when the wait ends. Both signals use
    // this handler so that the keyboard and a single click choose alike.
    auto choose = [&answer, d = dialog.data()](QListWidgetItem *item) {
        answer = item->data(Qt::UserRole).toString();
        d->accept();
    };
    QObject::connect(list, &QListWidget::itemActivated, dialog.data(), choose);
    QObject::connect(list, &QListWidget::itemClicked, dialog.data(), choose);
    dialog->open();
    const int code = co_await DialogFinished(dialog.data());
    if (code != QDialog::Accepted || answer.isEmpty()) co_return std::nullopt;
    co_return answer;
}

QCoro::Task<bool> confirmDelete(QWidget *parent, QString title, QString content, int width) {
    QVBoxLayout *root = nullptr;
    QPointer<QDialog> dialog =
        makeDialog(parent, QStringLiteral("deleteDialog"), title, &root);
    if (!content.isEmpty()) {
        QLabel *body = bodyText(dialog, content);
        // 48 is the left and right margin of 24 that makeDialog sets; a width of 400 leaves 352
        // for the text.
        if (width > 0) body->setMinimumWidth(width - 48);
        root->addWidget(body);
    }
    if (width > 0) dialog->setFixedWidth(width);
    QHBoxLayout *row = actionRow(root);
    QPushButton *cancel = actionButton(dialog, kestrova::tr(QStringLiteral("Mégse")),
                                       KvoButton::text, QStringLiteral("cancelButton"));
    QPushButton *del = actionButton(dialog, kestrova::tr(QStringLiteral("Törlés")),
                                    KvoButton::filled, QStringLiteral("deleteButton"));
    kvoDangerButton(del);
    row->addWidget(cancel);
    row->addWidget(del);
    QObject::connect(cancel, &QPushButton::clicked, dialog.data(), &QDialog::reject);
    QObject::connect(del, &QPushButton::clicked, dialog.data(), &QDialog::accept);
    dialog->open();
    const int code = co_await DialogFinished(dialog.data());
    co_return code == QDialog::Accepted;
}

QCoro::Task<int> askMergeKeep(QWidget *parent, QString firstName, QString secondName) {
    QVBoxLayout *root = nullptr;
    QPointer<QDialog> dialog =
        makeDialog(parent, QStringLiteral("mergeKeepDialog"),
                   kestrova::tr(QStringLiteral("Összeolvasztás — melyik MARADJON?")), &root);
    root->addWidget(bodyText(
        dialog,
        kestrova::tr(
            QStringLiteral("Ugyanannyi adat van mindkettőn. A másik törlődik, a képei átkerülnek."))));
    QHBoxLayout *row = actionRow(root);
    QPushButton *cancel = actionButton(dialog, kestrova::tr(QStringLiteral("Mégse")),
                                       KvoButton::text, QStringLiteral("cancelButton"));
    QPushButton *first =
        actionButton(dialog, firstName, KvoButton::filled, QStringLiteral("keepFirstButton"));
    QPushButton *second =
        actionButton(dialog, secondName, KvoButton::filled, QStringLiteral("keepSecondButton"));
    row->addWidget(cancel);
    row->addWidget(first);
    row->addWidget(second);
    QObject::connect(cancel, &QPushButton::clicked, dialog.data(), &QDialog::reject);
    // These codes share the range of QDialog's own results: Rejected is 0 and Accepted is 1.
    // Cancel thus comes out as 0, and a new choice here must avoid that value.
    QObject::connect(first, &QPushButton::clicked, dialog.data(),
                     [d = dialog.data()] { d->done(1); });
    QObject::connect(second, &QPushButton::clicked, dialog.data(),
                     [d = dialog.data()] { d->done(2); });
    dialog->open();
    const int code = co_await DialogFinished(dialog.data());
    // Any other code, whatever closed the dialog, counts as a cancel, so a merge needs an explicit
    // choice.
    co_return (code == 1 || code == 2) ? code : 0;
}

}  // namespace pool_dialogs
