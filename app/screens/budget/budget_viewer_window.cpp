#include "screens/budget/budget_viewer_window.h"

#include <QPointer>
#include <QVBoxLayout>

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
    const QPointer<QWidget> self(this);
    l->addWidget(new BudgetVersionView(data_, [self] {
        if (self) self->hide();
    }, this));
    resize(1000, 700);
}
