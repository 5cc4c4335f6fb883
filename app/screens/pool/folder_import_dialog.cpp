/*
 * Shows what a folder import would do, as an indented tree of the plan's rows, and returns the
 * user's answer. Folder rows carry only a name; the others also show their image count and where
 * they will go. That target is decided by the row's own match first, then by the catalogue, and
 * otherwise it is a new location. The dialog only reads the plan: ask() waits for the answer, and
 * carrying out the import is left to the caller.
 */
#include "screens/pool/folder_import_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "l10n/i18n_runtime.h"
#include "widgets/dialog_wait.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"

namespace {

constexpr auto kFolderOutline = KvoGlyph(0xF256);     // folder-outline
constexpr auto kCheckCircle = KvoGlyph(0xF5E0);       // check-circle
constexpr auto kPlusCircleOutline = KvoGlyph(0xF419);  // plus-circle-outline

QString tr_(const char *hungarian) { return kestrova::tr(QString::fromUtf8(hungarian)); }

// Both tints have a lighter variant for the dark theme, to stay readable on its background. They
// are functions because the theme has to be asked at the time of use.
QColor green() { return QColor::fromRgba(KvoInk::isDark() ? 0xFF6FBF8A : 0xFF2E7D4F); }
QColor blue() { return QColor::fromRgba(KvoInk::isDark() ? 0xFF7BA7C9 : 0xFF1A56C4); }

// Without a colour the label keeps the palette it inherits, as the title and the row names do.
QLabel *textLabel(const QString &text, qreal size, int weight, QWidget *parent,
                  std::optional<QColor> color = std::nullopt) {
    auto *l = new QLabel(text, parent);
    QFont f = text_size::sized(l->font(), size);
    f.setWeight(QFont::Weight(weight));
    l->setFont(f);
    if (color) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, *color);
        l->setPalette(p);
    }
    return l;
}

}  // namespace

// True when the row goes to something that already exists, whether a matched location or a
// catalogue entry. It has to agree with detailText(), whose last text is meant for exactly the
// rows that are not known here.
bool FolderImportDialog::known(const FolderPreviewRow &row, const CatalogEntries &catalog) {
    return row.match.has_value() || catalog.hit(row.name);
}

QString FolderImportDialog::detailText(const FolderPreviewRow &row,
                                       const CatalogEntries &catalog) {
    // A match takes precedence over the catalogue, so a row found in both shows the matched
    // location's name.
    if (row.match) return QStringLiteral("→ ") + row.match->displayNev() + QStringLiteral("  (kontakt is)");
    if (catalog.hit(row.name))
        return QStringLiteral("→ ") + catalog.names.value(row.name) + QStringLiteral("  ") +
               tr_("(katalógusból · kontakt jön)");
    return tr_("új helyszín (kontakt nélkül)");
}

// For a plan with 12 entries, 9 matched and 3 fresh, the button reads "Import (12 helyszín · 9 + 3
// új)". All three numbers come from the plan, not from counting the rows shown, which include the
// folders.
QString FolderImportDialog::importText(const FolderImportPlan &plan) {
    return QStringLiteral("Import (%1 helyszín · %2 + %3 új)")
        .arg(plan.entries.size())
        .arg(plan.matched())
        .arg(plan.fresh());
}

FolderImportDialog::FolderImportDialog(const FolderImportPlan &plan,
                                       const CatalogEntries &catalog, QWidget *parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("folderImportDialog"));
    setWindowTitle(tr_("Mappa-import előnézet"));
    auto *column = new QVBoxLayout(this);
    auto *title = textLabel(tr_("Mappa-import előnézet"), 18, 600, this);
    column->addWidget(title);

    auto *area = new QScrollArea(this);
    area->setObjectName(QStringLiteral("previewArea"));
    // The fixed size keeps the dialog the same for short and long plans; longer lists scroll.
    area->setFixedSize(520, 400);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto *rows = new QWidget(area);
    rows->setObjectName(QStringLiteral("previewRows"));
    auto *list = new QVBoxLayout(rows);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    for (const FolderPreviewRow &r : plan.rows) {
        auto *line = new QWidget(rows);
        line->setObjectName(QStringLiteral("previewRow"));
        auto *h = new QHBoxLayout(line);
        // Each level indents by 22 px on top of the 8 px margin, so a row at depth 2 starts at 52
        // px.
        h->setContentsMargins(r.depth * 22 + 8, 3, 8, 3);
        h->setSpacing(8);
        auto *icon = new QLabel(line);
        icon->setObjectName(QStringLiteral("rowIcon"));
        icon->setFixedSize(18, 18);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        if (r.folder) {
            icon->setPixmap(KvoIcons::pixmap(kFolderOutline, QColor::fromRgba(0xFF7BA7C9), 18));
            auto *name = textLabel(r.name, 13, 700, line);
            name->setObjectName(QStringLiteral("rowTitle"));
            texts->addWidget(name);
        } else {
            // Decided once for icon and tint, so they can't disagree: a green check for something
            // known, a blue plus for something new. The detail line below takes the same tint.
            const bool k = known(r, catalog);
            const QColor tint = k ? green() : blue();
            icon->setPixmap(KvoIcons::pixmap(k ? kCheckCircle : kPlusCircleOutline, tint, 18));
            auto *name = textLabel(QStringLiteral("%1  (%2 kép)").arg(r.name).arg(r.count), 13,
                                   500, line);
            name->setObjectName(QStringLiteral("rowTitle"));
            texts->addWidget(name);
            auto *detail = textLabel(detailText(r, catalog), 11, 400, line, tint);
            detail->setObjectName(QStringLiteral("rowDetail"));
            texts->addWidget(detail);
        }
        // Aligned to the top, so the icon stands beside the name and not between the two text
        // lines.
        h->addWidget(icon, 0, Qt::AlignTop);
        h->addLayout(texts, 1);
        list->addWidget(line);
    }
    list->addStretch(1);
    // The scroll area takes ownership of the rows widget here.
    area->setWidget(rows);
    column->addWidget(area);

    // The button box orders the buttons by platform convention, so the roles matter and not the
    // order of adding.
    auto *buttons = new QDialogButtonBox(this);
    auto *cancel = buttons->addButton(tr_("Mégse"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("previewCancel"));
    cancel->setProperty(kvoButtonProperty, KvoButton::text);
    auto *ok = buttons->addButton(importText(plan), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("previewImport"));
    ok->setProperty(kvoButtonProperty, KvoButton::filled);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
}

// Plan and catalogue are taken by value, so they belong to the coroutine while it waits. Only the
// import button gives true; cancelling or closing the dialog gives false.
QCoro::Task<bool> FolderImportDialog::ask(QWidget *caller, FolderImportPlan plan,
                                          CatalogEntries catalog) {
    QPointer<FolderImportDialog> dialog =
        new FolderImportDialog(plan, catalog, caller ? caller->window() : nullptr);
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    // Null if the caller's window was destroyed with the dialog in it; otherwise the dialog is
    // released here, once its result is known.
    if (dialog) dialog->deleteLater();
    co_return code == QDialog::Accepted;
}
