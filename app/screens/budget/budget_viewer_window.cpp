/*
 * Unpacks the version record from the start arguments, fills the window with a read-only view of
 * it and decides when the viewer process ends. Two conditions must both hold, in either order: the
 * window was hidden by its close button, and the watched opener has ended. Whichever comes second
 * calls the replaceable end function.
 */
#include "screens/budget/budget_viewer_window.h"

#include <QCoreApplication>
#include <QPointer>
#include <QVBoxLayout>

#include "platform/async/process_end_watch.h"
#include "screens/budget/budget_version_view.h"
#include "theme/theme.h"

BudgetViewerWindowApp::BudgetViewerWindowApp(const QJsonObject &args, QWidget *parent)
    : QWidget(parent), data_(BudgetVersionData::fromJson(args.value(QStringLiteral("data")).toObject())) {
    setObjectName(QStringLiteral("budgetViewerWindow"));
    // Only the main window follows the theme preference; the viewer is always light.
    KvoFonts::install();
    Kvo::apply(ThemeMode::Light);
    setWindowTitle(data_.titulus());
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor::fromRgb(0xFFF4F0E5));
    setPalette(p);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    const QPointer<BudgetViewerWindowApp> self(this);
    l->addWidget(new BudgetVersionView(data_, [self] {
        if (self) self->hideByClose();
    }, this));
    resize(1000, 700);
    const QJsonValue opener = args.value(QStringLiteral("opener"));
    // An id that is missing, not above 1 or this process's own gets no watch; opener_ then stays
    // null, openerGone() answers false and the close button just hides the window.
    if (opener.isDouble() && opener.toInteger() > 1 &&
        opener.toInteger() != QCoreApplication::applicationPid()) {
        opener_ = new ProcessEndWatch(opener.toInteger(), this);
        connect(opener_, &ProcessEndWatch::ended, this, [this] {
            if (hiddenByClose_) ender()();
        });
    }
}

bool BudgetViewerWindowApp::openerGone() const {
    return opener_ && opener_->hasEnded();
}

std::function<void()> &BudgetViewerWindowApp::ender() {
    static std::function<void()> end = [] { QCoreApplication::quit(); };
    return end;
}

void BudgetViewerWindowApp::hideByClose() {
    hide();
    hiddenByClose_ = true;
    if (openerGone()) ender()();
}
