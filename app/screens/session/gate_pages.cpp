/*
 * Supplies the pages shown while a list loads or has failed to load, and two text helpers: one
 * picks between a Hungarian and an English wording, the other turns a caught exception into a line
 * of text. The failure page builds its widgets once and sets its wording and muted colour in a
 * single method, which runs again whenever the locale or the palette changes.
 */
#include "screens/session/gate_pages.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <stdexcept>

#include "l10n/i18n_runtime.h"
#include "l10n/app_localizations.h"
#include "platform/backend/backend_error.h"
#include "theme/theme.h"
#include "theme/kvo_loader.h"
#include "theme/text_size.h"

// A pointer dynamic_cast gives null for any other localisation class, which selects `en`; a
// missing scope is reported as std::logic_error and ends the same way.
QString huOrEn(const QWidget *context, const QString &hu, const QString &en) {
    try {
        return dynamic_cast<const AppLocalizationsHu *>(&AppLocalizations::of(context)) ? hu : en;
    } catch (const std::logic_error &) {
        return en;
    }
}

// A null pointer gives an empty text, since rethrowing null is undefined. Backend errors are tried
// first so that their own message() is used; something thrown that is no std::exception gives "?".
QString failureText(const std::exception_ptr &error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const backend::BackendError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("?");
    }
}

GateLoadingPage::GateLoadingPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("gateLoading"));
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(new KvoLoader(this, 82), 0, Qt::AlignCenter);
    layout->addStretch();
}

// `what` is kept because the title is worded anew on a language change; the failure text is fixed
// here and stays as it was passed.
GateErrorPage::GateErrorPage(What what, QString failure, std::function<void()> onRetry,
                             QWidget *parent)
    : QWidget(parent), what_(what) {
    setObjectName(QStringLiteral("gateError"));
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("gateErrorTitle"));
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    layout->addWidget(title_);
    layout->addSpacing(8);
    failure_ = new QLabel(std::move(failure), this);
    failure_->setObjectName(QStringLiteral("gateErrorText"));
    failure_->setAlignment(Qt::AlignCenter);
    failure_->setWordWrap(true);
    failure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont small = failure_->font();
    text_size::apply(small, 12);
    failure_->setFont(small);
    layout->addWidget(failure_);
    layout->addSpacing(12);
    retry_ = new QPushButton(this);
    retry_->setObjectName(QStringLiteral("gateRetry"));
    retry_->setProperty(kvoButtonProperty, KvoButton::filled);
    // An empty std::function throws when called, hence the test.
    connect(retry_, &QPushButton::clicked, this, [onRetry = std::move(onRetry)] {
        if (onRetry) onRetry();
    });
    layout->addWidget(retry_, 0, Qt::AlignCenter);
    layout->addStretch();
    retranslate();
}

QString GateErrorPage::titleFor(What what) {
    return what == What::Teams
               ? kestrova::tr(QStringLiteral("Nem sikerült betölteni a csapatokat."))
               : kestrova::tr(QStringLiteral("Nem sikerült betölteni a projekteket."));
}

void GateErrorPage::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::PaletteChange) {
        retranslate();
    }
}

// Needs title_, failure_ and retry_ to exist, so the constructor calls it last.
void GateErrorPage::retranslate() {
    title_->setText(titleFor(what_));
    retry_->setText(huOrEn(this, QStringLiteral("Újra"), QStringLiteral("Retry")));
    QPalette pal = failure_->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(Kvo::t(this).muted));
    failure_->setPalette(pal);
}
