/*
 * Asks in a dialog which of the offered people to add, and suspends the calling coroutine until it
 * closes. The ticks are mirrored into a shared set while the dialog is open, so the answer can be
 * read without going back to the widgets. An empty set means the user accepted with nothing
 * ticked, which differs from the empty optional of a refusal.
 */
#include "screens/budget/crew/new_crew_dialog.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "l10n/i18n_runtime.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/answer_buttons.h"
#include "widgets/dialog_wait.h"

namespace {

QLabel *small(const QString &text, const QColor &color, qreal size, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    // Wrapping matters for the long question, which has to fit the content's fixed width of 420.
    l->setWordWrap(true);
    QFont f = l->font();
    text_size::apply(f, size);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

}  // namespace

QCoro::Task<std::optional<QSet<QString>>> askNewCrew(QWidget *parent, QList<MissingCrewMember> offered) {
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("newCrewDialog"));
    // The dialog deletes itself on closing, so neither it nor its children may be used after the
    // co_await below.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QString titleText = kestrova::tr(QStringLiteral("Új stábtag a csapatban"));
    dialog->setWindowTitle(titleText);
    auto *root = new QVBoxLayout(dialog);
    root->setSpacing(10);
    auto *title = new QLabel(titleText, dialog);
    QFont tf = title->font();
    text_size::apply(tf, 17);
    tf.setBold(true);
    title->setFont(tf);
    root->addWidget(title);
    auto *content = new QWidget(dialog);
    content->setFixedWidth(420);
    auto *cl = new QVBoxLayout(content);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(2);
    cl->addWidget(small(kestrova::tr(QStringLiteral(
                            "Felvegyem őket a Team Plan táblába? Így bekerülnek a bér-tervbe, és "
                            "timesheetet is kapnak.")),
                        KvoInk::text2(), 12, content));
    cl->addSpacing(8);
    // Shared between this coroutine and the checkbox handlers, and independent of the dialog's
    // lifetime.
    auto chosen = std::make_shared<QSet<QString>>();
    for (const MissingCrewMember &m : offered) {
        // Starts out chosen to match the box ticked below; the handler is connected after that
        // tick and so reports later changes only. Of three people offered, unticking one leaves
        // two ids.
        chosen->insert(m.userId);
        auto *row = new QWidget(content);
        row->setObjectName(QStringLiteral("newCrew_") + m.userId);
        auto *rl = new QVBoxLayout(row);
        rl->setContentsMargins(0, 2, 0, 2);
        rl->setSpacing(0);
        auto *box = new QCheckBox(m.nev, row);
        box->setObjectName(QStringLiteral("newCrewCheck"));
        box->setChecked(true);
        rl->addWidget(box);
        // A position of blanks only counts as none.
        if (!m.pozicio.trimmed().isEmpty()) {
            QLabel *sub = small(m.pozicio, KvoInk::muted(), 11, row);
            sub->setContentsMargins(26, 0, 0, 0);
            rl->addWidget(sub);
        }
        const QString id = m.userId;
        QObject::connect(box, &QCheckBox::toggled, dialog, [chosen, id](bool on) {
            if (on) chosen->insert(id);
            else chosen->remove(id);
        });
        cl->addWidget(row);
    }
    root->addWidget(content);
    const AnswerButtons answers = addAnswerButtons(dialog, root, kestrova::tr(QStringLiteral("Felveszem")),
                                                   QStringLiteral("newCrewNo"), QStringLiteral("newCrewYes"));
    answers.cancel->setText(kestrova::tr(QStringLiteral("Most nem")));
    // Shows the dialog without blocking; the waiting is done by the next line.
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    if (code != QDialog::Accepted) co_return std::nullopt;
    co_return *chosen;
}
