/*
 * Builds a preview of which cloud subfolders will be imported into which location and returns the
 * user's answer. The constructor looks up each group's name among the matches and adds a row that
 * shows either the target location or a note that the group is left out. The dialog changes no
 * data itself: ask() shows it, waits for it to finish and reports whether the import was accepted,
 * leaving the import to its caller.
 */
#include "screens/pool/cloud_import_dialog.h"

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
#include "widgets/answer_buttons.h"

namespace {

constexpr auto kCheckCircleOutline = KvoGlyph(0xF5E1);  // check-circle-outline
constexpr auto kHelpCircleOutline = KvoGlyph(0xF625);   // help-circle-outline

// A label with its own size and text colour. The colour goes in through the palette, and the size
// may be fractional, such as the 11.5 of the detail lines.
QLabel *textLabel(const QString &text, qreal size, QWidget *parent, const QColor &color) {
    auto *l = new QLabel(text, parent);
    l->setFont(text_size::sized(l->font(), size));
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

}  // namespace

CloudImportDialog::CloudImportDialog(const CloudFolderGroups &groups,
                                     const CloudFolderMatches &matches, QWidget *parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("cloudImportDialog"));
    setWindowTitle(kestrova::tr(QStringLiteral("Mappa-import előnézet")));
    auto *column = new QVBoxLayout(this);
    auto *title = new QLabel(windowTitle(), this);
    title->setFont(text_size::sized(title->font(), 18));
    column->addWidget(title);
    auto *area = new QScrollArea(this);
    area->setFixedSize(480, 380);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto *rows = new QWidget(area);
    auto *list = new QVBoxLayout(rows);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    const QColor ink = palette().color(QPalette::WindowText);
    for (const auto &[name, items] : groups) {
        // Stays null when no match carries the group's name, and icon, colour and detail text
        // below all follow from that. If several matches share the name, the last one counts. The
        // pointer refers into `matches` and is used only during construction.
        const Location *loc = nullptr;
        for (const auto &m : matches)
            if (m.first == name) loc = &m.second;
        auto *line = new QWidget(rows);
        line->setObjectName(QStringLiteral("cloudRow"));
        // Records on the row itself whether it has a target, so it can be read without parsing the
        // texts.
        line->setProperty("matched", loc != nullptr);
        auto *h = new QHBoxLayout(line);
        h->setContentsMargins(16, 4, 16, 4);
        h->setSpacing(16);
        auto *icon = new QLabel(line);
        // The values are ARGB: the light theme's grey is black at an alpha of 0x42, about a
        // quarter opaque.
        const QColor grey = QColor::fromRgba(KvoInk::isDark() ? 0xFF55807E : 0x42000000);
        icon->setPixmap(KvoIcons::pixmap(loc ? kCheckCircleOutline : kHelpCircleOutline,
                                         loc ? QColor::fromRgba(0xFF2E7D4F) : grey, 22));
        h->addWidget(icon, 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto *t = textLabel(QStringLiteral("%1  (%2 kép)").arg(name).arg(items.size()), 13, line,
                            ink);
        t->setObjectName(QStringLiteral("rowTitle"));
        texts->addWidget(t);
        auto *s = loc ? textLabel(QStringLiteral("→ ") + loc->displayNev(), 11.5, line,
                                  KvoInk::text2())
                      : textLabel(kestrova::tr(QStringLiteral(
                                      "nincs egyező kódnevű megvett helyszín — kimarad")),
                                  11.5, line, QColor::fromRgba(0xFFB98900));
        s->setObjectName(QStringLiteral("rowDetail"));
        texts->addWidget(s);
        h->addLayout(texts, 1);
        list->addWidget(line);
    }
    // The stretch takes up the spare height, so a short list stays at the top instead of spreading
    // out.
    list->addStretch(1);
    area->setWidget(rows);
    column->addWidget(area);
    // The button counts matches, not rows: five subfolders with three matches read "Import (3
    // helyszín)".
    addAnswerButtons(this, column, QStringLiteral("Import (%1 helyszín)").arg(matches.size()),
                     QStringLiteral("previewCancel"), QStringLiteral("previewImport"))
        .accept->setEnabled(!matches.isEmpty());
}

// The arguments are taken by value so that they stay valid in the coroutine while the dialog is
// open.
QCoro::Task<bool> CloudImportDialog::ask(QWidget *caller, CloudFolderGroups groups,
                                         CloudFolderMatches matches) {
    QPointer<CloudImportDialog> dialog =
        new CloudImportDialog(groups, matches, caller ? caller->window() : nullptr);
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    // The dialog is a child of the caller's window and is destroyed with it; the QPointer is then
    // null and there is nothing left to release.
    if (dialog) dialog->deleteLater();
    co_return code == QDialog::Accepted;
}
