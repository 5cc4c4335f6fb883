/*
 * Builds a modal form of five text fields and saves them as a new location through a coroutine.
 * The Save button starts ment, which validates, locks the buttons, awaits the service and then
 * either accepts the dialog or shows the error. The flags saving_ and lastError_ hold the state,
 * and refresh copies them to the widgets, so a change to either has to be followed by refresh.
 * Every path that changes what is visible ends in fitScroll, which measures the content anew. done
 * turns the way of closing into the three-valued outcome that ask hands to its caller.
 */
#include "screens/locations/location_form_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "screens/locations/picker_texts.h"
#include "services/locations/location_service.h"
#include "services/offline/offline_util.h"
#include "theme/theme.h"
#include "widgets/dialog_wait.h"
#include "theme/kvo_loader.h"
#include "services/frame/run_reported.h"

namespace {

// Both the fixed width of the content and the width fitScroll measures at; if they differed,
// wrapped lines would be counted wrongly.
constexpr int kContentWidth = 460;

// Changes a copy of the widget's palette and sets it back, so the other colours stay as they were.
// WindowText is the role a QLabel draws its text with.
void setInk(QWidget *widget, const QColor &color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

QLabel *fieldLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setFont(KvoFonts::font(KvoFonts::body(), 12, 600));
    return label;
}

// Starts hidden, and a hidden widget takes no room in its layout, so the form is shorter until
// there is an error to show. Word wrap makes its height depend on the width, which fitScroll takes
// into account.
QLabel *redLine(const QString &name, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setFont(KvoFonts::font(KvoFonts::body(), 12, 400));
    setInk(label, QColor::fromRgba(Kvo::error));
    label->hide();
    return label;
}

}  // namespace

LocationFormDialog::LocationFormDialog(QWidget *parent, std::shared_ptr<LocationService> service)
    : QDialog(parent),
      service_(service ? std::move(service) : std::make_shared<LocationService>()) {
    using PickerTexts::pick;
    // The language is settled once, here; the texts set later by validate and refresh use the same
    // flag.
    hu_ = PickerTexts::hungarianAt(parent ? parent : this);
    setObjectName(QStringLiteral("locationFormDialog"));
    setModal(true);
    const QString title = pick(hu_, "Új helyszín", "New location");
    setWindowTitle(title);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(24, 20, 24, 16);
    root->setSpacing(14);
    auto *titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("title"));
    titleLabel->setFont(KvoFonts::font(KvoFonts::body(), 17, 700));
    root->addWidget(titleLabel);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent: scroll_ takes ownership in setWidget below, once the column is
    // filled.
    auto *content = content_ = new QWidget;
    content->setFixedWidth(kContentWidth);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    // The gap goes above each label except the first, so the form starts flush with the top.
    // Fields appear, and are normally reached by Tab, in the order of these calls.
    auto addField = [&](const QString &label, QWidget *field) {
        if (column->count() > 0) column->addSpacing(10);
        column->addWidget(fieldLabel(label, content));
        column->addWidget(field);
    };
    auto lineField = [&](const char *name, const QString &hint) {
        auto *edit = new QLineEdit(content);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setPlaceholderText(hint);
        return edit;
    };

    nev_ = lineField("nev", pick(hu_, "pl. Óbudai Gyárcsarnok", "e.g. Óbuda Factory Hall"));
    addField(pick(hu_, "Név", "Name") + QStringLiteral(" *"), nev_);
    nevError_ = redLine(QStringLiteral("nevError"), content);
    column->addWidget(nevError_);

    jelleg_ = lineField("jelleg",
                        pick(hu_, "pl. Ipari csarnok, Kastély", "e.g. Industrial hall, Castle"));
    addField(pick(hu_, "Jelleg", "Style"), jelleg_);
    hely_ =
        lineField("hely", pick(hu_, "pl. Budapest, III. kerület", "e.g. Budapest, District III"));
    addField(pick(hu_, "Hely", "Location"), hely_);

    leiras_ = new QPlainTextEdit(content);
    leiras_->setObjectName(QStringLiteral("leiras"));
    // Tab would otherwise be typed into the description instead of moving on to the image address.
    leiras_->setTabChangesFocus(true);
    {
        // Three lines of text high.
        const QFontMetrics metrics(leiras_->font());
        const QMargins margins = leiras_->contentsMargins();
        // The document margin counts above and below the text. With a line spacing of 16, a
        // document margin of 4 and contents margins of 1 this is 48 + 8 + 2 = 58 pixels.
        leiras_->setFixedHeight(3 * metrics.lineSpacing() +
                                2 * int(leiras_->document()->documentMargin()) + margins.top() +
                                margins.bottom());
    }
    addField(pick(hu_, "Leírás", "Description"), leiras_);

    kepUrl_ = lineField("kepUrl", QStringLiteral("https://..."));
    addField(pick(hu_, "Kép URL", "Image URL"), kepUrl_);

    column->addSpacing(8);
    errorLine_ = redLine(QStringLiteral("errorLine"), content);
    column->addWidget(errorLine_);
    column->addStretch();
    scroll_->setWidget(content);
    root->addWidget(scroll_, 1);

    auto *actions = new QHBoxLayout;
    actions->addStretch();
    cancel_ = new QPushButton(pick(hu_, "Mégse", "Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    cancel_->setProperty(kvoButtonProperty, KvoButton::text);
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter in a line edit
    // would then press one of them. With this off for both buttons, Enter in a field neither
    // cancels nor saves.
    cancel_->setAutoDefault(false);
    save_ = new QPushButton(pick(hu_, "Mentés", "Save"), this);
    save_->setObjectName(QStringLiteral("save"));
    save_->setProperty(kvoButtonProperty, KvoButton::filled);
    save_->setAutoDefault(false);
    // Keeps its width while the spinner stands in for the text.
    save_->setMinimumWidth(save_->sizeHint().width());
    // A layout on the button itself keeps the spinner centred over the place where the text was.
    auto *spinnerBox = new QHBoxLayout(save_);
    spinnerBox->setContentsMargins(0, 0, 0, 0);
    spinner_ = new KvoLoader(save_, 18);
    spinner_->setObjectName(QStringLiteral("saveSpinner"));
    spinner_->hide();
    spinnerBox->addWidget(spinner_, 0, Qt::AlignCenter);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        // Must be set before reject, which runs done at once; done reads the flag to tell Cancel
        // from Escape or the window's close button.
        cancelled_ = true;
        reject();
    });
    connect(save_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("location form"), [this] { return ment(); });
    });
    actions->addWidget(cancel_);
    actions->addWidget(save_);
    root->addLayout(actions);

    // Runs last because it touches the buttons, the spinner, the error line and the scroll area,
    // which must all exist by now.
    refresh();
}

void LocationFormDialog::showEvent(QShowEvent *event) {
    // Texts take their final fonts only once the style has polished them: measure again.
    fitScroll();
    // A size set explicitly beforehand is respected; otherwise the dialog adapts to the minimum
    // sizes just computed.
    if (!testAttribute(Qt::WA_Resized)) adjustSize();
    QDialog::showEvent(event);
}

void LocationFormDialog::fitScroll() {
    // The whole content when the screen allows; it scrolls beyond that.
    QLayout *layout = content_->layout();
    // Drops the cached size hints, so that an error line shown or hidden a moment ago is counted.
    layout->invalidate();
    layout->activate();
    const int wanted = layout->hasHeightForWidth() ? layout->totalHeightForWidth(kContentWidth)
                                                   : layout->totalSizeHint().height();
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_);
    // Leaves room for the vertical scroll bar beside the content, as the horizontal one is
    // switched off. With a bar of 14 pixels the width is 460 + 14 + 4 = 478.
    scroll_->setMinimumWidth(kContentWidth + bar + 4);
    // Content 430 high gets 430 and needs no scrolling; content 700 high gets a minimum of 560 and
    // scrolls.
    scroll_->setMinimumHeight(std::min(wanted, 560));
}

LocationFormDialog::~LocationFormDialog() = default;

// A name of blanks only is refused like an empty one. The trimmed text serves the check alone;
// ment passes on the name as typed.
bool LocationFormDialog::validate() {
    const bool ok = !nev_->text().trimmed().isEmpty();
    nevError_->setText(PickerTexts::pick(hu_, "A név kötelező", "Name is required"));
    nevError_->setVisible(!ok);
    fitScroll();
    return ok;
}

void LocationFormDialog::refresh() {
    cancel_->setEnabled(!saving_);
    save_->setEnabled(!saving_);
    // The text makes way for the spinner during a save; the minimum width set in the constructor
    // keeps the button from shrinking.
    save_->setText(saving_ ? QString() : PickerTexts::pick(hu_, "Mentés", "Save"));
    spinner_->setVisible(saving_);
    errorLine_->setVisible(lastError_.has_value());
    if (lastError_) {
        errorLine_->setText(PickerTexts::pick(hu_, "Mentés sikertelen: ", "Save failed: ") +
                            *lastError_);
    }
    fitScroll();
}

// Runs in one go up to the co_await, so saving_ is set before another click can be handled and a
// second call returns at once. After the co_await the dialog may be closed or destroyed, so
// members are off limits until self has been checked.
QCoro::Task<> LocationFormDialog::ment() {
    if (saving_) co_return;
    if (!validate()) co_return;
    saving_ = true;
    // A retry takes the old error off the screen before the new attempt starts.
    lastError_.reset();
    refresh();

    // The service outlives a dialog that is destroyed while the save runs.
    const std::shared_ptr<LocationService> service = service_;
    QPointer<LocationFormDialog> self(this);
    // Kept in the coroutine frame rather than in lastError_, because the dialog may be gone when
    // the exception arrives.
    std::optional<QString> failure;
    try {
        co_await service->create(hely_->text(), jelleg_->text(), kepUrl_->text(),
                                 leiras_->toPlainText(), nev_->text(), service->teamId());
    } catch (...) {
        // A refusal; without a connection the new location is queued and this is not reached.
        failure = errorText(std::current_exception());
    }
    if (!self) co_return;
    if (!failure) {
        // Escape can still close the dialog during a save, as only the buttons are disabled. It is
        // then hidden, and accepting it would finish it a second time. saving_ stays set after a
        // success, so this dialog does not create the location twice.
        if (isVisible()) accept();
        co_return;
    }
    // Unlocks the buttons for another try; the fields were not touched.
    saving_ = false;
    lastError_ = failure;
    refresh();
}

// The first outcome recorded stays. Accepted gives true, a rejection after Cancel gives false, and
// a rejection by Escape leaves it empty. It is set before the base class call, which emits
// finished, so listeners can already read it.
void LocationFormDialog::done(int code) {
    if (!outcome_) {
        if (code == QDialog::Accepted) {
            outcome_ = true;
        } else if (cancelled_) {
            outcome_ = false;
        }
    }
    QDialog::done(code);
}

QCoro::Task<std::optional<bool>> LocationFormDialog::ask(QWidget *context) {
    // The dialog is a child of context and is destroyed with it, possibly during the wait. The
    // guarded pointer then turns null and the caller gets no outcome.
    QPointer<LocationFormDialog> dialog = new LocationFormDialog(context);
    dialog->open();
    co_await DialogFinished(dialog);
    std::optional<bool> outcome;
    if (dialog) {
        outcome = dialog->outcome();
        // The outcome is copied first; the deletion itself waits for the event loop, so a signal
        // handler of the dialog that is still running can finish.
        dialog->deleteLater();
    }
    co_return outcome;
}
