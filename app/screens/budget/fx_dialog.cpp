/*
 * Lets the user set the current project's foreign currency and its rate in HUF, by typing or by
 * download, and writes both to the project's row. showFxDialog builds the controls into a shared
 * FxForm, which the signal handlers and the download coroutine hold as well, then waits for the
 * dialog to close. Text becomes a number only through fxRateOf, both when saving is pressed and
 * again before the write. After the write the projects are read again, so that the current project
 * carries the new values.
 */
#include "screens/budget/fx_dialog.h"

#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <memory>
#include <optional>

#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "services/budget/budget_fmt.h"
#include "services/budget/fx_rate_service.h"
#include "services/frame/run_reported.h"
#include "services/session/project_context.h"
#include "services/session/project_service.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/kvo_loader.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/answer_buttons.h"
#include "widgets/dialog_wait.h"

namespace {

// The currencies offered by default; showFxDialog appends the project's own code when it is not
// among them.
const QStringList kCurrencies{QStringLiteral("USD"), QStringLiteral("EUR"), QStringLiteral("GBP")};

void setErrorLook(QLineEdit *field, bool bad) {
    field->setProperty("kvoInvalid", bad);
    field->setStyleSheet(bad ? QStringLiteral("QLineEdit { border: 1px solid #%1; }")
                                   .arg(QString::number(Kvo::error & 0xFFFFFF, 16))
                             : QString());
}

// The dialog's controls, shared with the download coroutine.
struct FxForm {
    // The controls below are plain pointers to children of this dialog, which deletes itself on
    // close. They are valid only while this pointer is not null, so test it first after each wait.
    QPointer<QDialog> dialog;
    QComboBox *currency = nullptr;
    QLineEdit *rate = nullptr;
    QLabel *rateLabel = nullptr;
    QPushButton *download = nullptr;
    KvoLoader *spinner = nullptr;
    bool downloading = false;
};

void showDownloading(FxForm &f) {
    f.download->setEnabled(!f.downloading);
    f.download->setIcon(f.downloading ? QIcon()
                                      : KvoIcons::icon(KvoGlyph::cloudDownload, KvoInk::muted(), 18));
    f.spinner->setVisible(f.downloading);
}

QCoro::Task<> download(std::shared_ptr<FxForm> f) {
    // The flag is set before the first wait, so a second call during a running download ends here.
    if (!f->dialog || f->downloading) co_return;
    const QString code = f->currency->currentText().isEmpty() ? QStringLiteral("USD")
                                                              : f->currency->currentText();
    f->downloading = true;
    showDownloading(*f);
    const std::optional<double> rate = co_await fetchDailyRate(code);
    // The dialog may have been closed during the fetch, and its controls are gone with it.
    if (!f->dialog) co_return;
    f->downloading = false;
    showDownloading(*f);
    // An answer for a currency no longer chosen is not this currency's rate.
    if (!rate || f->currency->currentText() != code) co_return;
    // Rounded to one decimal for the field, so 402.48 is entered, and later saved, as 402.5.
    f->rate->setText(QString::number(*rate, 'f', 1));
    // setText does not emit textEdited, so the handler that clears the error look while typing
    // does not run here.
    setErrorLook(f->rate, false);
}

}  // namespace

QString fxRateText(double rate) {
    // A whole rate is written without a decimal point, 400.0 as "400". The bound keeps the value
    // well inside the range of qint64 before the cast.
    if (rate == std::trunc(rate) && std::abs(rate) < 1e15) return QString::number(qint64(rate));
    return QString::number(rate, 'g', 15);
}

std::optional<double> fxRateOf(const QString &text) {
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v) || !(v > 0)) return std::nullopt;
    return v;
}

QCoro::Task<bool> showFxDialog(QWidget *context) {
    // A copy taken at the start: the write at the end goes to this project, even if another one
    // has become current while the dialog was open.
    const std::optional<Project> project = currentProject().value();
    if (!project) co_return false;
    if (!backend::BackendClient::hasInstance()) throw backend::NoClientError();
    backend::BackendClient &client = backend::BackendClient::instance();

    auto f = std::make_shared<FxForm>();
    auto *dialog = new QDialog(context);
    f->dialog = dialog;
    dialog->setObjectName(QStringLiteral("fxDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(kestrova::tr(QStringLiteral("Deviza és váltószám")));
    dialog->setFixedWidth(340);
    auto *root = new QVBoxLayout(dialog);
    root->setSpacing(12);
    auto *title = new QLabel(kestrova::tr(QStringLiteral("Deviza és váltószám")), dialog);
    QFont tf = title->font();
    text_size::apply(tf, 17);
    tf.setBold(true);
    title->setFont(tf);
    root->addWidget(title);

    auto *row = new QHBoxLayout;
    f->currency = new QComboBox(dialog);
    f->currency->setObjectName(QStringLiteral("fxCurrency"));
    f->currency->addItems(kCurrencies);
    const QString startCode = projektFxCurrency();
    // A combo box that is not editable ignores setCurrentText for a text it does not list, so a
    // stored code outside the three is added first.
    if (!kCurrencies.contains(startCode)) f->currency->addItem(startCode);
    f->currency->setCurrentText(startCode);
    row->addWidget(f->currency, 0, Qt::AlignBottom);
    auto *field = new QVBoxLayout;
    f->rateLabel = new QLabel(dialog);
    f->rateLabel->setObjectName(QStringLiteral("fxRateLabel"));
    field->addWidget(f->rateLabel);
    f->rate = new QLineEdit(fxRateText(projektFxRate()), dialog);
    f->rate->setObjectName(QStringLiteral("fxRate"));
    f->rate->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    field->addWidget(f->rate);
    row->addLayout(field, 1);
    root->addLayout(row);
    // The handlers own the form through the shared pointer, while the form refers to the dialog
    // only weakly. The two therefore never keep each other alive, and the connections end with the
    // dialog.
    const auto relabel = [f] {
        f->rateLabel->setText(QStringLiteral("HUF / 1 ") + f->currency->currentText());
    };
    relabel();
    QObject::connect(f->currency, &QComboBox::currentTextChanged, dialog, relabel);
    QObject::connect(f->rate, &QLineEdit::textEdited, dialog, [f] { setErrorLook(f->rate, false); });

    auto *downloadRow = new QHBoxLayout;
    f->download = new QPushButton(kestrova::tr(QStringLiteral("Mai árfolyam letöltése")), dialog);
    f->download->setObjectName(QStringLiteral("fxDownload"));
    f->download->setProperty(kvoButtonProperty, KvoButton::outlined);
    downloadRow->addWidget(f->download, 1);
    f->spinner = new KvoLoader(dialog, 22);
    f->spinner->setObjectName(QStringLiteral("fxDownloading"));
    downloadRow->addWidget(f->spinner);
    root->addLayout(downloadRow);
    showDownloading(*f);
    QObject::connect(f->download, &QPushButton::clicked, dialog,
                     [f] { runReported(download(f), QStringLiteral("exchange rate")); });

    auto *hint = new QLabel(
        kestrova::tr(QStringLiteral(
            "A beállított árfolyam a produkció végéig él — kézzel bármikor átírható.")),
        dialog);
    hint->setWordWrap(true);
    QFont hf = hint->font();
    text_size::apply(hf, 12);
    hint->setFont(hf);
    QPalette hp = hint->palette();
    hp.setColor(QPalette::WindowText, KvoInk::muted());
    hint->setPalette(hp);
    root->addWidget(hint);

    const AnswerButtons buttons = addAnswerButtons(dialog, root, kestrova::tr(QStringLiteral("Mentés")),
                                                   QStringLiteral("fxCancel"), QStringLiteral("fxSave"));
    // A rate that is no number above 0 keeps the dialog open, the field in its error look.
    QObject::disconnect(buttons.box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons.box, &QDialogButtonBox::accepted, dialog, [f] {
        if (!fxRateOf(f->rate->text())) {
            setErrorLook(f->rate, true);
            f->rate->setFocus();
            return;
        }
        f->dialog->accept();
    });

    dialog->open();
    const int code = co_await DialogFinished(dialog);
    // The answer is read from the controls, so the dialog must still exist here; otherwise nothing
    // is saved.
    if (code != QDialog::Accepted || !f->dialog) co_return false;
    const std::optional<double> rate = fxRateOf(f->rate->text());
    const QString currency = f->currency->currentText().isEmpty() ? QStringLiteral("USD")
                                                                  : f->currency->currentText();
    if (!rate) co_return false;

    QJsonObject patch;
    patch.insert(QStringLiteral("fx_rate"), *rate);
    patch.insert(QStringLiteral("fx_currency"), currency);
    // The day of saving by the local clock, for a typed rate as well as for a downloaded one.
    patch.insert(QStringLiteral("fx_datum"), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    backend::Query update = client.from(QStringLiteral("projects"));
    update.update(patch).eq(QStringLiteral("id"), project->id);
    co_await update.execute();

    ProjectService projects(client);
    const QList<Project> mine = co_await projects.myProjects();
    // The current project is replaced by its freshly read copy, so its users see the saved values.
    // If the list no longer holds the project, the current one stays as it was and the answer is
    // still true.
    for (const Project &p : mine) {
        if (p.id == project->id) {
            currentProject().set(p);
            break;
        }
    }
    co_return true;
}
