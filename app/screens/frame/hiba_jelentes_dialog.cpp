/*
 * Takes a free-text problem report from the user, hands it to the error reporter and shows the
 * outcome on the host window. hibaJelentesDialog() opens the dialog without a nested event loop
 * and suspends until closed() arrives. The send button starts send(), which keeps the dialog up
 * while the reporter works, then closes it, shows the outcome and announces the close last.
 * sending_ blocks a second send and dismissal through reject() meanwhile, and closedSent_ limits
 * closed() to one emission, whichever of done(), send() and the destructor comes first.
 */
#include "screens/frame/hiba_jelentes_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

#include "l10n/i18n_runtime.h"
#include "theme/kvo_ink.h"
#include "core/observable.h"
#include "platform/async/signal_wait.h"
#include "services/frame/error_reporter.h"
#include "theme/theme.h"
#include "widgets/snack_bar.h"
#include "services/frame/run_reported.h"

namespace {

// Sets both text roles because Qt widgets differ in the one they draw with: labels use WindowText,
// text editors use Text.
void setInk(QWidget *widget, const QColor &color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

}  // namespace

QString HibaJelentesDialog::sentText() {
    return kestrova::tr(QStringLiteral("Köszönjük, a jelentés elment."));
}

QString HibaJelentesDialog::waitingText() {
    return kestrova::tr(
        QStringLiteral("Nincs kapcsolat — a jelentés a következő indulásnál megy fel."));
}

HibaJelentesDialog::HibaJelentesDialog(ErrorReporter &reporter, QWidget *parent)
    : QDialog(parent), reporter_(reporter) {
    setObjectName(QStringLiteral("hibaJelentesDialog"));
    const QString title = kestrova::tr(QStringLiteral("Hiba jelentése"));
    setWindowTitle(title);
    const KvoTheme theme = Kvo::isDarkAt(parent) ? Kvo::dark() : Kvo::light();

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(24, 20, 24, 16);
    root->setSpacing(12);

    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("title"));
    theme.text.dialogTitle.applyTo(heading);
    root->addWidget(heading);

    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("content"));
    content->setFixedWidth(contentWidth);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    const QFont small = KvoFonts::font(KvoFonts::body(), 12, 400);
    auto *lead = new QLabel(
        kestrova::tr(QStringLiteral("Írd le, mit csináltál, amikor a hiba történt.")), content);
    lead->setObjectName(QStringLiteral("lead"));
    lead->setWordWrap(true);
    lead->setFont(small);
    setInk(lead, KvoInk::muted());
    column->addWidget(lead);

    text_ = new QPlainTextEdit(content);
    text_->setObjectName(QStringLiteral("reportText"));
    text_->setPlaceholderText(
        kestrova::tr(QStringLiteral("Pl. a Budget fülön mentésnél lefagyott…")));
    // Tab moves on to the buttons instead of typing a tab character, so the dialog can be worked
    // from the keyboard.
    text_->setTabChangesFocus(true);
    connect(text_, &QPlainTextEdit::textChanged, this, &HibaJelentesDialog::fitEditor);
    column->addWidget(text_);

    QString footer = kestrova::tr(QStringLiteral("Automatikusan mellékeljük")) +
                     QStringLiteral(": ") + kestrova::tr(QStringLiteral("verzió")) +
                     QLatin1Char(' ') + ErrorReporter::appVersion;
    const QString tab = ErrorReporter::visibleTab();
    if (!tab.isEmpty()) footer += QStringLiteral(" · ") + tab;
    auto *attached = new QLabel(footer, content);
    attached->setObjectName(QStringLiteral("attached"));
    attached->setWordWrap(true);
    attached->setFont(KvoFonts::font(KvoFonts::body(), 11, 400));
    setInk(attached, KvoInk::muted());
    column->addWidget(attached);
    root->addWidget(content);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch();
    cancel_ = new QPushButton(kestrova::tr(QStringLiteral("Mégse")), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    cancel_->setProperty(kvoButtonProperty, KvoButton::text);
    // Push buttons in a QDialog are auto-default unless told otherwise, so Enter could press one
    // the user did not mean; both buttons here turn that off.
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    actions->addWidget(cancel_);
    send_ = new QPushButton(kestrova::tr(QStringLiteral("Küldés")), this);
    send_->setObjectName(QStringLiteral("send"));
    send_->setProperty(kvoButtonProperty, KvoButton::filled);
    send_->setAutoDefault(false);
    connect(send_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("error report"), [this] { return send(); });
    });
    actions->addWidget(send_);
    root->addLayout(actions);

    // textChanged has not fired for the still empty editor, so the starting height has to be set
    // by hand.
    fitEditor();
    text_->setFocus();
}

void HibaJelentesDialog::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    text_->setFocus();
}

// Covers a dialog destroyed with its parent without passing through done(): the waiter still gets
// closed(). The connections still exist at this point, as QObject drops them in its own
// destructor, which runs later.
HibaJelentesDialog::~HibaJelentesDialog() {
    announceClosed();
}

void HibaJelentesDialog::fitEditor() {
    // Four lines at first, growing with the text up to eight, then scrolling.
    const QFontMetrics metrics(text_->font());
    // Each paragraph adds the lines it wraps to at the viewport's width, and at least one, so that
    // empty paragraphs count too. Paragraphs of 1, 3 and 2 lines give 6, which is kept; an empty
    // text gives 1, raised to 4; 12 lines are cut to 8.
    int lines = 0;
    const int width = qMax(50, text_->viewport()->width());
    for (QTextBlock block = text_->document()->begin(); block.isValid(); block = block.next())
        lines +=
            qMax(1, metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, block.text())
                            .height() /
                        qMax(1, metrics.lineSpacing()));
    lines = std::clamp(lines, minLines, maxLines);
    const QMargins margins = text_->contentsMargins();
    const int frame = 2 * text_->frameWidth() + margins.top() + margins.bottom() +
                      int(2 * text_->document()->documentMargin());
    text_->setFixedHeight(lines * metrics.lineSpacing() + frame);
}

// Blank text or a call during a running send ends at once. Trimming serves only that test: the
// reporter gets the text as typed.
QCoro::Task<> HibaJelentesDialog::send() {
    const QString text = text_->toPlainText();
    if (sending_ || text.trimmed().isEmpty()) co_return;
    sending_ = true;
    cancel_->setEnabled(false);
    send_->setEnabled(false);
    // Either window may be destroyed while the reporter works, so both are held by guarded
    // pointers and checked again after the wait.
    QPointer<HibaJelentesDialog> self(this);
    QPointer<QWidget> host = parentWidget() ? parentWidget()->window() : nullptr;
    const bool sent = co_await reporter_.kezi(text);
    if (!self) co_return;
    sending_ = false;
    // accept() runs done() with Accepted, which leaves the announcement to this coroutine.
    // hibaJelentesDialog() answers finished with deleteLater, so the object is still alive for the
    // calls below.
    accept();
    showSnackBar(host ? host.data() : QApplication::activeWindow(),
                 sent ? sentText() : waitingText());
    announceClosed();
}

void HibaJelentesDialog::done(int result) {
    QDialog::done(result);
    // After a send the outcome is shown first (send() announces it).
    if (!sending_ && result != QDialog::Accepted) announceClosed();
}

// Escape and the window's close button end up here too, since QDialog routes both through
// reject().
void HibaJelentesDialog::reject() {
    // A report on its way is not interrupted.
    if (sending_) return;
    QDialog::reject();
}

void HibaJelentesDialog::announceClosed() {
    if (closedSent_) return;
    // Set before the emission, so a slot that leads back here cannot cause a second one.
    closedSent_ = true;
    emit closed();
}

QCoro::Task<> hibaJelentesDialog(QWidget *context, ErrorReporter *reporter) {
    QPointer<HibaJelentesDialog> dialog = new HibaJelentesDialog(
        reporter ? *reporter : ErrorReporter::instance(), context ? context->window() : nullptr);
    dialog->setWindowModality(Qt::WindowModal);
    // The dialog goes once it has closed; `closed` also comes when it is destroyed with its
    // window, so this never waits for good. Nothing of the dialog is touched after it.
    QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    // Waited on through an object of this frame: the resumption may come after the dialog
    // itself is gone.
    Observable<bool> isClosed(false);
    QObject::connect(dialog, &HibaJelentesDialog::closed, &isClosed,
                     [&isClosed] { isClosed.set(true); });
    // Opened after both connections are made, so a close cannot be missed.
    dialog->open();
    co_await awaitSignal(&isClosed, &ObservableBase::changed);
}
