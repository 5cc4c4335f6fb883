#include "screens/budget/budget_version_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "l10n/i18n_runtime.h"
#include "services/budget/budget_fmt.h"
#include "services/budget/budget_labels.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"

namespace {

QList<QJsonObject> rowsOf(const QJsonObject &snapshot, const QString &table) {
    QList<QJsonObject> out;
    for (const QJsonValue &v : snapshot.value(table).toArray())
        if (v.isObject()) out.append(v.toObject());
    return out;
}

QString textOf(const QJsonValue &v) {
    switch (v.type()) {
        case QJsonValue::String:
            return v.toString();
        case QJsonValue::Double:
            return QString::number(v.toDouble(), 'g', 15);
        case QJsonValue::Bool:
            return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Array:
            return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
        case QJsonValue::Object:
            return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
        default:
            return QString();
    }
}

// A number from a cell: its text form read as a decimal number; 0 when it does not read.
double numOf(const QJsonValue &v) {
    if (v.isDouble()) return v.toDouble();
    bool ok = false;
    const double d = textOf(v).trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    return ok ? d : 0;
}

QString lapNeve(const QJsonObject &line) {
    const QString n = textOf(line.value(QStringLiteral("lap_nev"))).trimmed();
    return n.isEmpty() ? QStringLiteral("Budget") : n;
}

QLabel *label(const QString &text, QWidget *parent, qreal size, bool bold = false,
              bool muted = false) {
    auto *l = new QLabel(text, parent);
    QFont f = l->font();
    text_size::apply(f, size);
    f.setBold(bold);
    l->setFont(f);
    if (muted) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, KvoInk::muted());
        l->setPalette(p);
    }
    return l;
}

// A read-only table: no editing, no selection, no focus.
QTableWidget *readOnlyTable(const QStringList &heads, QWidget *parent) {
    auto *t = new QTableWidget(0, int(heads.size()), parent);
    t->setHorizontalHeaderLabels(heads);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->setFocusPolicy(Qt::NoFocus);
    t->verticalHeader()->hide();
    t->setShowGrid(true);
    t->setWordWrap(false);
    t->horizontalHeader()->setStretchLastSection(false);
    t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return t;
}

void addRow(QTableWidget *t, const QStringList &cells, const QList<bool> &right, bool bold = false) {
    const int r = t->rowCount();
    t->insertRow(r);
    for (int c = 0; c < cells.size(); ++c) {
        auto *item = new QTableWidgetItem(cells.at(c));
        item->setFlags(Qt::ItemIsEnabled);
        item->setTextAlignment((c < right.size() && right.at(c) ? Qt::AlignRight : Qt::AlignLeft) |
                               Qt::AlignVCenter);
        if (bold) {
            QFont f = item->font();
            f.setBold(true);
            item->setFont(f);
        }
        t->setItem(r, c, item);
    }
}

// The table as tall as its rows, so the page scrolls as a whole.
void fitHeight(QTableWidget *t) {
    t->resizeColumnsToContents();
    int h = t->horizontalHeader()->height() + 2 * t->frameWidth();
    for (int r = 0; r < t->rowCount(); ++r) h += t->rowHeight(r);
    t->setFixedHeight(h + 2);
}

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
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, KvoInk::isDark() ? QColor::fromRgb(0xFF0A4040)
                                                  : QColor::fromRgb(0xFFF4F0E5));
    setPalette(p);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addWidget(lockedBar());
    QWidget *page = nullptr;
    if (data_.module == QLatin1String("top"))
        page = topPage();
    else if (data_.module == QLatin1String("secu") || data_.module == QLatin1String("team"))
        page = tablesPage();
    else
        page = locPage();
    l->addWidget(page, 1);
}

QString BudgetVersionView::huf(double amount) const {
    return BudgetFmt(QLocale(QLocale::Hungarian)).huf(amount);
}

QString BudgetVersionView::fx(double amount) const {
    const double rate = data_.fxRate > 0 ? data_.fxRate : 400;
    return BudgetFmt(QLocale(QLocale::Hungarian)).szam(std::round(amount / rate)) +
           QLatin1Char(' ') + data_.fxCurrency;
}

QWidget *BudgetVersionView::lockedBar() {
    auto *bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("lockedBar"));
    bar->setStyleSheet(QStringLiteral("QFrame#lockedBar { background: %1; border-bottom: 1px solid %2; }")
                           .arg(KvoInk::isDark() ? QStringLiteral("#3a3a1e") : QStringLiteral("#FFF3D6"),
                                KvoInk::isDark() ? QStringLiteral("#6b5b20") : QStringLiteral("#E8C978")));
    auto *l = new QHBoxLayout(bar);
    l->setContentsMargins(14, 7, 8, 7);
    l->setSpacing(8);
    auto *lock = new QLabel(bar);
    lock->setPixmap(KvoIcons::pixmap(KvoGlyph::lock, KvoInk::muted(), 16));
    l->addWidget(lock);
    auto *title = label(data_.titulus(), bar, 13, true);
    title->setObjectName(QStringLiteral("lockedTitle"));
    l->addWidget(title);
    if (data_.cim != data_.label && !data_.label.isEmpty()) {
        auto *lab = label(data_.label, bar, 12, false, true);
        lab->setObjectName(QStringLiteral("lockedLabel"));
        l->addWidget(lab);
    }
    if (data_.kikuldve) {
        QString text = QStringLiteral("kiküldve V") +
                       (data_.kikuldottVerzio ? QString::number(*data_.kikuldottVerzio) : QString());
        if (!data_.stage.isEmpty()) text += QStringLiteral(" · ") + data_.stage;
        auto *sent = label(text, bar, 11, true);
        sent->setObjectName(QStringLiteral("lockedSent"));
        sent->setStyleSheet(QStringLiteral("QLabel { background: #0E7C7B; color: white; border-radius: 6px; "
                                           "padding: 1px 7px; }"));
        l->addWidget(sent);
    } else if (!data_.stage.isEmpty()) {
        l->addWidget(label(data_.stage, bar, 11, true, true));
    }
    auto *note = label(kestrova::tr(QStringLiteral("zárolt verzió — csak olvasható")) +
                           (data_.datum.isEmpty() ? QString() : QStringLiteral(" · ") + data_.datum),
                       bar, 11, false, true);
    note->setObjectName(QStringLiteral("lockedNote"));
    note->setMinimumWidth(40);
    note->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    l->addWidget(note, 1);
    if (onClose_) {
        auto *close = new QToolButton(bar);
        close->setObjectName(QStringLiteral("viewCloseButton"));
        close->setAutoRaise(true);
        close->setIcon(KvoIcons::icon(KvoGlyph::close, KvoInk::muted(), 16));
        close->setToolTip(kestrova::tr(QStringLiteral("Ablak bezárása")));
        const std::function<void()> run = onClose_;
        connect(close, &QToolButton::clicked, this, [run] { run(); });
        l->addWidget(close);
    }
    return bar;
}

QWidget *BudgetVersionView::locPage() {
    QList<QJsonObject> lines = rowsOf(data_.snapshot, QStringLiteral("budget_items"));
    std::stable_sort(lines.begin(), lines.end(), [](const QJsonObject &a, const QJsonObject &b) {
        const double la = numOf(a.value(QStringLiteral("lap_sorrend")));
        const double lb = numOf(b.value(QStringLiteral("lap_sorrend")));
        if (la != lb) return la < lb;
        return numOf(a.value(QStringLiteral("tetel_sorrend"))) <
               numOf(b.value(QStringLiteral("tetel_sorrend")));
    });
    QStringList sheets;
    for (const QJsonObject &line : lines)
        if (!sheets.contains(lapNeve(line))) sheets.append(lapNeve(line));
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("versionLocPage"));
    auto *l = new QVBoxLayout(content);
    l->setContentsMargins(16, 12, 16, 16);
    l->setSpacing(6);
    double grand = 0;
    for (const QString &sheet : sheets) {
        auto *head = label(sheet, content, 14, true);
        head->setObjectName(QStringLiteral("versionSheet"));
        l->addWidget(head);
        QTableWidget *t = readOnlyTable({kestrova::tr(QStringLiteral("Megnevezés")),
                                         kestrova::tr(QStringLiteral("Menny.")),
                                         kestrova::tr(QStringLiteral("Egység")),
                                         kestrova::tr(QStringLiteral("Szorzó")),
                                         kestrova::tr(QStringLiteral("Egységár")), QStringLiteral("HUF"),
                                         data_.fxCurrency},
                                        content);
        t->setObjectName(QStringLiteral("versionSheetTable"));
        const QList<bool> right{false, true, false, true, true, true, true};
        const BudgetFmt fmt{QLocale(QLocale::Hungarian)};
        double sum = 0;
        for (const QJsonObject &line : lines) {
            if (lapNeve(line) != sheet) continue;
            const double total = numOf(line.value(QStringLiteral("osszeg")));
            sum += total;
            QString deviza = textOf(line.value(QStringLiteral("deviza")));
            if (deviza.isEmpty()) deviza = QStringLiteral("HUF");
            addRow(t,
                   {textOf(line.value(QStringLiteral("megnevezes"))),
                    fmt.szam(numOf(line.value(QStringLiteral("mennyiseg")))),
                    unitText(textOf(line.value(QStringLiteral("egyseg")))),
                    fmt.szam(numOf(line.value(QStringLiteral("szorzo")))),
                    fmt.szam(numOf(line.value(QStringLiteral("egysegar")))) + QLatin1Char(' ') + deviza,
                    huf(total), fx(total)},
                   right);
        }
        addRow(t, {kestrova::tr(QStringLiteral("Összesen")), QString(), QString(), QString(), QString(),
                   huf(sum), fx(sum)},
               right, true);
        t->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
        fitHeight(t);
        t->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
        l->addWidget(t);
        grand += sum;
    }
    auto *total = label(kestrova::tr(QStringLiteral("Összesen")) + QStringLiteral(": ") + huf(grand) +
                            QStringLiteral("  ·  ") + fx(grand),
                        content, 14, true);
    total->setObjectName(QStringLiteral("versionGrandTotal"));
    l->addSpacing(6);
    l->addWidget(total);
    l->addStretch(1);
    return scrolling(content, this);
}

QWidget *BudgetVersionView::topPage() {
    const QJsonObject totals = data_.snapshot.value(QStringLiteral("topsheet_totals")).toObject();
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
    const auto moduleRow = [&](const QString &name, const char *key) {
        auto *row = new QHBoxLayout;
        row->addWidget(label(name, column, 14), 1);
        auto *amount = label(have ? huf(numOf(totals.value(QLatin1String(key)))) : QStringLiteral("—"),
                             column, 14, true);
        amount->setObjectName(QStringLiteral("versionTop_%1").arg(QLatin1String(key)));
        row->addWidget(amount);
        auto *second = label(have ? fx(numOf(totals.value(QLatin1String(key)))) : QString(), column, 12,
                             false, true);
        second->setFixedWidth(110);
        second->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(second);
        l->addLayout(row);
    };
    moduleRow(QStringLiteral("Location"), "location");
    for (const QJsonValue &v : totals.value(QStringLiteral("loc_bontas")).toArray()) {
        if (!v.isObject()) continue;
        const QJsonObject o = v.toObject();
        auto *row = new QHBoxLayout;
        row->addWidget(label(QStringLiteral("  · ") + textOf(o.value(QStringLiteral("nev"))), column, 12,
                             false, true),
                       1);
        row->addWidget(label(huf(numOf(o.value(QStringLiteral("osszeg")))), column, 12, false, true));
        row->addSpacing(110);
        l->addLayout(row);
    }
    moduleRow(QStringLiteral("Security"), "security");
    moduleRow(QStringLiteral("Team"), "team");
    double extras = 0;
    for (const QJsonObject &e : rowsOf(data_.snapshot, QStringLiteral("budget_extras"))) {
        const double amount = numOf(e.value(QStringLiteral("osszeg")));
        extras += amount;
        auto *row = new QHBoxLayout;
        row->addWidget(label(textOf(e.value(QStringLiteral("megnevezes"))), column, 13), 1);
        row->addWidget(label(huf(amount), column, 13));
        row->addSpacing(110);
        l->addLayout(row);
    }
    const double full = have ? numOf(totals.value(QStringLiteral("location"))) +
                                   numOf(totals.value(QStringLiteral("security"))) +
                                   numOf(totals.value(QStringLiteral("team"))) + extras
                             : extras;
    auto *box = new QFrame(column);
    box->setObjectName(QStringLiteral("versionFullTotal"));
    box->setStyleSheet(QStringLiteral("QFrame#versionFullTotal { background: #0B3B3B; border-radius: 10px; }"
                                      "QFrame#versionFullTotal QLabel { color: white; }"));
    auto *bl = new QHBoxLayout(box);
    bl->setContentsMargins(18, 14, 18, 14);
    bl->addWidget(label(QStringLiteral("FULL TOTAL"), box, 14, true), 1);
    auto *fullAmount = label(huf(full), box, 18, true);
    fullAmount->setObjectName(QStringLiteral("versionFullAmount"));
    bl->addWidget(fullAmount);
    bl->addWidget(label(fx(full), box, 12));
    l->addSpacing(8);
    l->addWidget(box);
    if (!have)
        l->addWidget(label(kestrova::tr(QStringLiteral(
                               "Régebbi verzió: a Location/Security/Team összegek nem kerültek bele "
                               "a mentésbe — az extra tételek a teljesek.")),
                           column, 11, false, true));
    l->addStretch(1);
    return scrolling(content, this);
}

QWidget *BudgetVersionView::tablesPage() {
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("versionTablesPage"));
    auto *l = new QVBoxLayout(content);
    l->setContentsMargins(16, 12, 16, 16);
    l->setSpacing(6);
    static const QStringList hidden{QStringLiteral("id"), QStringLiteral("project_id"),
                                    QStringLiteral("draft_id"), QStringLiteral("created_at"),
                                    QStringLiteral("sec_location_id")};
    for (auto it = data_.snapshot.begin(); it != data_.snapshot.end(); ++it) {
        if (!it.value().isArray()) continue;
        const QList<QJsonObject> rows = rowsOf(data_.snapshot, it.key());
        l->addWidget(label(it.key(), content, 14, true));
        QStringList columns;
        for (const QJsonObject &r : rows)
            for (auto c = r.begin(); c != r.end(); ++c)
                if (!hidden.contains(c.key()) && !columns.contains(c.key())) columns.append(c.key());
        if (rows.isEmpty() || columns.isEmpty()) {
            l->addWidget(label(QStringLiteral("—"), content, 12, false, true));
            continue;
        }
        QTableWidget *t = readOnlyTable(columns, content);
        t->setObjectName(QStringLiteral("versionTable_") + it.key());
        QList<bool> right;
        for (const QString &c : columns) right.append(rows.first().value(c).isDouble());
        for (const QJsonObject &r : rows) {
            QStringList cells;
            for (const QString &c : columns) cells << textOf(r.value(c));
            addRow(t, cells, right);
        }
        fitHeight(t);
        l->addWidget(t);
    }
    l->addStretch(1);
    return scrolling(content, this);
}
