/*
 * Displays one stored budget version read-only, entirely from the data handed to the constructor.
 * A bar at the top identifies the version, and the module name picks the page below it. The
 * summary page is built here from the snapshot's totals and extra rows, while the other modules
 * have page classes of their own that receive the same snapshot and exchange rate. Reading values
 * and formatting amounts goes through the shared version_cells helpers. The widgets are built
 * once, during construction.
 */
#include "screens/budget/budget_version_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "l10n/i18n_runtime.h"
#include "screens/budget/version/version_cells.h"
#include "screens/budget/version/version_loc_page.h"
#include "screens/budget/version/version_secu_page.h"
#include "screens/budget/version/version_team_page.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"

namespace {

QString textOf(const QJsonValue &v) {
    return version_cells::text(v);
}

using version_cells::label;

// The scroll area takes ownership of the content, so callers may create that without a parent.
// Making it resizable lets the content follow the window's width instead of keeping its own size.
QScrollArea *scrolling(QWidget *content, QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    return scroll;
}

}  // namespace

BudgetVersionView::BudgetVersionView(BudgetVersionData data, std::function<void()> onClose,
                                     QWidget *parent)
    : QWidget(parent), data_(std::move(data)), onClose_(std::move(onClose)) {
    setObjectName(QStringLiteral("budgetVersionView"));
    // A plain QWidget does not fill its background by itself, so the page colour set in the
    // palette below would not show without this.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, version_cells::pageColour());
    setPalette(p);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    // The bar and the pages read data_, which the initialiser list has already filled by now.
    l->addWidget(zaroltSav());
    QWidget *page = nullptr;
    if (data_.module == QLatin1String("top")) {
        page = topNezet();
    } else if (data_.module == QLatin1String("team")) {
        page = new VersionTeamPage(data_.snapshot, data_.fxRate, data_.fxCurrency, this);
    } else if (data_.module == QLatin1String("secu")) {
        page = new VersionSecuPage(data_.snapshot, data_.fxRate, data_.fxCurrency, this);
    } else {
        // The location page also serves any module name not matched above. It is the one page that
        // is remembered in a member.
        locPage_ = new VersionLocPage(data_.snapshot, data_.fxRate, data_.fxCurrency, this);
        page = locPage_;
    }
    // The stretch gives the page all the height the bar leaves over.
    l->addWidget(page, 1);
}

QList<QJsonObject> BudgetVersionView::rows(const QString &table) const {
    return version_cells::rows(data_.snapshot, table);
}

double BudgetVersionView::d(const QJsonValue &value) {
    return version_cells::d(value);
}

QString BudgetVersionView::n(double x) {
    return version_cells::n(x);
}

QString BudgetVersionView::huf(double amount) const {
    return version_cells::huf(amount);
}

// Converts with the rate and currency that came with this version, so the second figures belong to
// the same data as the amounts.
QString BudgetVersionView::fx(double amount) const {
    return version_cells::fx(amount, data_.fxRate, data_.fxCurrency);
}

// Puts the bar together from the parts the version has: an empty project, label, stage or date is
// left out along with its separator.
QWidget *BudgetVersionView::zaroltSav() {
    auto *bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("lockedBar"));
    // Limited to the bar by its object name, because the labels inside are QFrames too and would
    // otherwise get the background and the bottom border as well.
    bar->setStyleSheet(QStringLiteral("QFrame#lockedBar { background: %1; border-bottom: 1px solid %2; }")
                           .arg(KvoInk::isDark() ? QStringLiteral("#3a3a1e") : QStringLiteral("#FFF3D6"),
                                KvoInk::isDark() ? QStringLiteral("#6b5b20") : QStringLiteral("#E8C978")));
    auto *l = new QHBoxLayout(bar);
    l->setContentsMargins(14, 7, 8, 7);
    l->setSpacing(8);
    auto *lock = new QLabel(bar);
    lock->setPixmap(KvoIcons::pixmap(KvoGlyph::lock, KvoInk::muted(), 16));
    l->addWidget(lock);
    auto *title = label((data_.projekt.isEmpty() ? QString() : data_.projekt + QStringLiteral(" — ")) + data_.cim,
                        bar, 13, true);
    title->setObjectName(QStringLiteral("lockedTitle"));
    l->addWidget(title);
    // Shown only when it adds something: a label that equals the title would appear twice side by
    // side.
    if (data_.cim != data_.label && !data_.label.isEmpty()) {
        auto *lab = label(data_.label, bar, 12, false, true);
        lab->setObjectName(QStringLiteral("lockedLabel"));
        l->addWidget(lab);
    }
    if (data_.kikuldve) {
        // Builds the badge step by step: with version number 3 and stage "B" it reads "KIKÜLDVE V3
        // · B", the first word being translated.
        QString text = kestrova::tr(QStringLiteral("KIKÜLDVE")) + QStringLiteral(" V") +
                       (data_.kikuldottVerzio ? QString::number(*data_.kikuldottVerzio) : QString());
        if (!data_.stage.isEmpty()) text += QStringLiteral(" · ") + data_.stage;
        auto *sent = label(text, bar, 11, true);
        sent->setObjectName(QStringLiteral("lockedSent"));
        sent->setStyleSheet(QStringLiteral("QLabel { background: #F0B45E; color: #1F1F1F; border-radius: 6px; "
                                           "padding: 1px 7px; }"));
        l->addWidget(sent);
    }
    auto *note = label(kestrova::tr(QStringLiteral("zárolt verzió — csak olvasható")) +
                           (data_.datum.isEmpty() ? QString() : QStringLiteral(" · ") + data_.datum),
                       bar, 11, false, true);
    note->setObjectName(QStringLiteral("lockedNote"));
    note->setMinimumWidth(40);
    // The note takes the leftover width and ignores its own hint, so in a narrow window it gives
    // way, down to 40 pixels, before the title and the badge do.
    note->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    l->addWidget(note, 1);
    // Without a callback there is nothing to close, so the button is not made at all.
    if (onClose_) {
        auto *close = new QToolButton(bar);
        close->setObjectName(QStringLiteral("viewCloseButton"));
        close->setAutoRaise(true);
        close->setIcon(KvoIcons::icon(KvoGlyph::close, KvoInk::muted(), 16));
        close->setToolTip(kestrova::tr(QStringLiteral("Ablak bezárása")));
        // The handler holds its own copy of the callback and does not reach into the member, which
        // goes away with the view if closing destroys it.
        const std::function<void()> run = onClose_;
        connect(close, &QToolButton::clicked, this, [run] { run(); });
        l->addWidget(close);
    }
    return bar;
}

// Works with two kinds of snapshot. One with module totals shows them with their parts; one
// without shows a dash for each module and counts the extras alone.
QWidget *BudgetVersionView::topNezet() {
    const QJsonObject totals = data_.snapshot.value(QStringLiteral("topsheet_totals")).toObject();
    // A missing entry reads as an empty object, so absent and empty totals are treated alike.
    const bool have = !totals.isEmpty();
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("versionTopPage"));
    auto *outer = new QHBoxLayout(content);
    outer->setContentsMargins(16, 12, 16, 16);
    auto *column = new QWidget(content);
    column->setMaximumWidth(860);
    outer->addWidget(column, 1);
    auto *l = new QVBoxLayout(column);
    l->setSpacing(6);
    // The key serves twice: it looks up the amount in the totals and it ends the object names of
    // both labels.
    const auto moduleRow = [&](const QString &name, const char *key) {
        auto *row = new QHBoxLayout;
        row->addWidget(label(name, column, 14), 1);
        const double amount = d(totals.value(QLatin1String(key)));
        // The dash tells an amount that was not stored from one that is really zero.
        auto *sum = label(have ? huf(amount) : QStringLiteral("—"), column, 14);
        QFont f = sum->font();
        f.setWeight(QFont::DemiBold);
        sum->setFont(f);
        sum->setObjectName(QStringLiteral("versionTop_%1").arg(QLatin1String(key)));
        row->addWidget(sum);
        auto *second = label(have ? fx(amount) : QString(), column, 12, false, true);
        second->setObjectName(QStringLiteral("versionTopFx_%1").arg(QLatin1String(key)));
        // The same fixed width as the empty place in the part rows below, which keeps the main
        // amounts in one column.
        second->setFixedWidth(110);
        second->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(second);
        l->addLayout(row);
    };
    moduleRow(QStringLiteral("Location"), "location");
    int part = 0;
    for (const QJsonValue &v : totals.value(QStringLiteral("loc_bontas")).toArray()) {
        // Skipped before the counter moves, so the numbers in the object names run on without a
        // gap.
        if (!v.isObject()) continue;
        const QJsonObject o = v.toObject();
        auto *row = new QHBoxLayout;
        row->addSpacing(18);
        auto *name = label(QStringLiteral("· ") + textOf(o.value(QStringLiteral("nev"))), column, 12, false, true);
        name->setObjectName(QStringLiteral("versionTopPart_%1").arg(part));
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(name, 1);
        auto *sum = label(huf(d(o.value(QStringLiteral("osszeg")))), column, 12, false, true);
        // The counter is raised here, after both labels of the row have used it: the first part
        // gets versionTopPart_0 and versionTopPartSum_0.
        sum->setObjectName(QStringLiteral("versionTopPartSum_%1").arg(part++));
        row->addWidget(sum);
        // Level with the module rows' amounts: an empty place of their second figure.
        auto *place = new QWidget(column);
        place->setFixedWidth(110);
        row->addWidget(place);
        l->addLayout(row);
    }
    moduleRow(QStringLiteral("Security"), "security");
    moduleRow(QStringLiteral("Team"), "team");
    auto *divider = new QFrame(column);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(KvoInk::line().name()));
    l->addWidget(divider);
    // The extras in bordered boxes (3 : 2); the amount with its decimals when it has any.
    double extras = 0;
    int index = 0;
    const QString boxStyle = QStringLiteral("QLabel { border: 1px solid %1; border-radius: 8px; padding: 7px 10px; }")
                                 .arg(KvoInk::line().name());
    // The extras come from their own table in the snapshot and are added up on the way, so their
    // sum is there even when the module totals are not.
    for (const QJsonObject &e : rows(QStringLiteral("budget_extras"))) {
        const double amount = d(e.value(QStringLiteral("osszeg")));
        extras += amount;
        auto *row = new QHBoxLayout;
        auto *name = label(textOf(e.value(QStringLiteral("megnevezes"))), column, 13);
        name->setObjectName(QStringLiteral("versionExtraName_%1").arg(index));
        name->setStyleSheet(boxStyle);
        // With both hints ignored, the 3 : 2 stretch alone sets the widths and the boxes line up
        // from row to row, however long a name is.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(name, 3);
        auto *sum = label(n(amount) + QStringLiteral(" HUF"), column, 13);
        sum->setObjectName(QStringLiteral("versionExtraSum_%1").arg(index++));
        sum->setStyleSheet(boxStyle);
        sum->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        sum->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(sum, 2);
        l->addLayout(row);
    }
    // The location parts are not added, as the location total stands for them. Totals of 1000, 200
    // and 300 with extras of 50 give 1550; without stored totals the result is just the 50.
    const double full = have ? d(totals.value(QStringLiteral("location"))) + d(totals.value(QStringLiteral("security"))) +
                                   d(totals.value(QStringLiteral("team"))) + extras
                             : extras;
    auto *box = new QFrame(column);
    box->setObjectName(QStringLiteral("versionFullTotal"));
    // The second rule reaches the labels inside the box and turns them white, so they need no
    // colour of their own.
    box->setStyleSheet(QStringLiteral("QFrame#versionFullTotal { background: #0B3B3B; border-radius: 10px; }"
                                      "QFrame#versionFullTotal QLabel { color: white; }"));
    auto *bl = new QHBoxLayout(box);
    bl->setContentsMargins(18, 14, 18, 14);
    bl->addWidget(label(QStringLiteral("FULL TOTAL"), box, 14, true), 1);
    auto *fullAmount = label(huf(full), box, 18, true);
    fullAmount->setObjectName(QStringLiteral("versionFullAmount"));
    bl->addWidget(fullAmount);
    auto *fullFx = label(fx(full), box, 12);
    fullFx->setObjectName(QStringLiteral("versionFullFx"));
    bl->addWidget(fullFx);
    l->addSpacing(8);
    l->addWidget(box);
    // Explains the dashes above and that the full total then covers the extras alone.
    if (!have) {
        auto *note = label(kestrova::tr(QStringLiteral(
                               "Régebbi verzió: a Location/Security/Team összegek nem kerültek bele "
                               "a mentésbe — az extra tételek a teljesek.")),
                           column, 11, false, true);
        note->setObjectName(QStringLiteral("versionOlderNote"));
        note->setWordWrap(true);
        l->addWidget(note);
    }
    // Keeps the rows together at the top when the page is taller than its content.
    l->addStretch(1);
    return scrolling(content, this);
}
