// The budget screen's viewer tabs: closed versions shown read-only beside the module's
// documents, and moved into windows of their own.
#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QStackedWidget>
#include <QToolButton>
#include <QUuid>

#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "screens/budget/budget_screen.h"
#include "screens/budget/budget_version_view.h"
#include "screens/budget/budget_zoom_host.h"
#include "services/budget/budget_version_viewer.h"
#include "services/frame/error_reporter.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/snack_bar.h"

namespace {

class ViewerTabFrame : public QFrame {
public:
    std::function<void()> onTap;
    using QFrame::QFrame;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        QFrame::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap)
            onTap();
    }
};

QString viewKey(const BudgetVersionData &d) {
    return QStringLiteral("viewer_%1_%2").arg(d.versionId).arg(d.module);
}

QToolButton *smallButton(KvoGlyph glyph, const QString &name, const QString &tip, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setIconSize(QSize(14, 14));
    b->setIcon(KvoIcons::icon(glyph, KvoInk::muted(), 14));
    b->setToolTip(tip);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

BudgetScreen::ViewerStarter &BudgetScreen::viewerStarter() {
    static ViewerStarter starter = [](const QString &program,
                                      const QStringList &arguments) -> std::optional<QString> {
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        if (process.startDetached()) return std::nullopt;
        return process.errorString();
    };
    return starter;
}

std::optional<int> BudgetScreen::selectionAfterClose(std::optional<int> active, int closed,
                                                     int remaining) {
    if (!active || remaining == 0) return std::nullopt;
    if (*active >= remaining) return remaining - 1;
    if (*active > closed) return *active - 1;
    if (*active == closed) return std::nullopt;
    return active;
}

QCoro::Task<> BudgetScreen::openViewerTab(BudgetVersion version, QString module) {
    QPointer<BudgetScreen> self(this);
    setBusy(true);
    try {
        int found = -1;
        for (int i = 0; i < viewers_.size(); ++i)
            if (viewers_.at(i).versionId == version.id && viewers_.at(i).module == module) found = i;
        if (found < 0) {
            if (!backend::BackendClient::hasInstance()) throw backend::NoClientError();
            BudgetVersionData data =
                co_await BudgetVersionViewer::loadData(backend::BackendClient::instance(), version, module);
            if (!self) co_return;
            // An "all" version opened from another tab may already be open under its module.
            for (int i = 0; i < viewers_.size(); ++i)
                if (viewers_.at(i).versionId == data.versionId && viewers_.at(i).module == data.module)
                    found = i;
            if (found < 0) {
                viewers_.append(data);
                found = int(viewers_.size()) - 1;
            }
        }
        activeViewer_ = found;
        showSelected();
    } catch (...) {
        if (self) showSnackBar(window(), reportText(std::current_exception()));
    }
    if (self) setBusy(false);
}

void BudgetScreen::selectViewer(int index) {
    if (index < 0 || index >= viewers_.size()) return;
    activeViewer_ = index;
    showSelected();
}

void BudgetScreen::closeViewer(int index) {
    if (index < 0 || index >= viewers_.size()) return;
    const QString key = viewKey(viewers_.at(index));
    viewers_.removeAt(index);
    activeViewer_ = selectionAfterClose(activeViewer_, index, int(viewers_.size()));
    if (QWidget *view = viewerStack_->findChild<QWidget *>(key, Qt::FindDirectChildrenOnly)) {
        viewerStack_->removeWidget(view);
        view->deleteLater();
    }
    showSelected();
}

void BudgetScreen::detachViewer(int index) {
    if (index < 0 || index >= viewers_.size()) return;
    const QString text = encodeViewerArgs(viewers_.at(index), kestrova::appLang().value());
    // The record goes through an owner-only file: other users cannot read it from the process
    // list, and no argument length limit applies.
    const std::optional<QString> path = writeViewerArgsFile(text);
    if (!path) {
        showSnackBar(window(), kestrova::tr(QStringLiteral("A verzió nem nyitható meg külön ablakban.")));
        return;
    }
    const QString windowId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const std::optional<QString> failure =
        viewerStarter()(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("multi_window"), windowId, QLatin1Char('@') + *path});
    if (failure) {
        QFile::remove(*path);
        showSnackBar(window(), *failure);
        return;
    }
    closeViewer(index);
}

QWidget *BudgetScreen::viewerTab(int index, QWidget *parent) {
    const BudgetVersionData &d = viewers_.at(index);
    const bool selected = activeViewer_ && *activeViewer_ == index;
    const KvoTokens &t = Kvo::t(this);
    auto *tab = new ViewerTabFrame(parent);
    tab->setObjectName(QStringLiteral("viewerTab_%1").arg(index));
    tab->setProperty("selected", selected);
    tab->setCursor(Qt::PointingHandCursor);
    tab->setStyleSheet(
        QStringLiteral("QFrame#viewerTab_%1 { border: 1px solid %2; border-radius: 8px; background: %3; }")
            .arg(index)
            .arg(QColor::fromRgba(t.border).name(),
                 QColor::fromRgba(selected ? t.selected : t.surface).name()));
    auto *l = new QHBoxLayout(tab);
    l->setContentsMargins(10, 2, 2, 2);
    l->setSpacing(5);
    auto *lock = new QLabel(tab);
    lock->setPixmap(KvoIcons::pixmap(KvoGlyph::lock, QColor::fromRgba(Kvo::accent), 14));
    l->addWidget(lock);
    auto *name = new QLabel(d.titulus(), tab);
    name->setObjectName(QStringLiteral("viewerTabName"));
    QFont nf = name->font();
    text_size::apply(nf, 13);
    nf.setBold(selected);
    name->setFont(nf);
    l->addWidget(name);
    if (selected) {
        auto *detach = smallButton(KvoGlyph::fullscreen, QStringLiteral("viewerDetach"),
                                   kestrova::tr(QStringLiteral("Leválasztás külön ablakba")), tab);
        connect(detach, &QToolButton::clicked, this, [this, index] { detachViewer(index); });
        l->addWidget(detach);
        auto *share = smallButton(KvoGlyph::link, QStringLiteral("viewerShare"),
                                  kestrova::tr(QStringLiteral("Megosztás linkkel")), tab);
        share->hide();  // share links come later
        l->addWidget(share);
    }
    auto *close = smallButton(KvoGlyph::close, QStringLiteral("viewerClose"),
                              kestrova::tr(QStringLiteral("Bezárás")), tab);
    connect(close, &QToolButton::clicked, this, [this, index] { closeViewer(index); });
    l->addWidget(close);
    tab->onTap = [this, index] { selectViewer(index); };
    return tab;
}

void BudgetScreen::showViewer() {
    if (!viewerStack_) return;
    const bool viewing = activeViewer_ && *activeViewer_ >= 0 && *activeViewer_ < viewers_.size();
    if (!viewing) {
        viewerStack_->hide();
        host_->show();
        return;
    }
    const BudgetVersionData &d = viewers_.at(*activeViewer_);
    const QString key = viewKey(d);
    auto *view = viewerStack_->findChild<QWidget *>(key, Qt::FindDirectChildrenOnly);
    if (!view) {
        view = new BudgetVersionView(d, {}, viewerStack_);
        view->setObjectName(key);
        viewerStack_->addWidget(view);
    }
    viewerStack_->setCurrentWidget(view);
    host_->hide();
    viewerStack_->show();
}
