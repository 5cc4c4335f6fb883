/*
 * Builds the content of the editor's notes and travel pages and runs the dialog that edits a
 * travel route. The notes pane hands text changes to the editor state, which takes care of storing
 * them, while the travel pane shows the route and its button starts travelSzerkeszt. That
 * coroutine collects two ends and a warning, writes the page's viewport through the service, shows
 * the result from memory and then replaces the page list with a fresh read. The editor can be
 * destroyed during a wait, so it is held through QPointer and checked after each co_await.
 */
#include "screens/locmap/locmap_page_panes.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "l10n/i18n_runtime.h"
#include "models/locmap_json.h"
#include "screens/locmap/locmap_editor_frame.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/answer_buttons.h"
#include "widgets/dialog_wait.h"

namespace lj = locmap_json;

namespace locmap_panes {

// A missing coordinate becomes 0, so a caller that needs a real position must filter first, as
// travelSzerkeszt does with its candidates. The upper-cased name is also what the dialog compares
// to find the stored location again; another form of it would stop existing routes from being
// preselected.
QJsonObject pontOf(const Location &l) {
    QJsonObject p{{lj::kLat, l.lat.value_or(0)}, {lj::kLng, l.lng.value_or(0)},
                  {lj::kCim, l.displayNev().toUpper()}};
    const QString addr = l.pontos_cim.value_or(QString()).trimmed();
    if (!addr.isEmpty()) p.insert(lj::kAddr, addr);
    return p;
}

QWidget *notesPane(QWidget *parent, LocmapEditor *editor, const LocmapPage &page) {
    auto *pane = new QWidget(parent);
    pane->setObjectName(QStringLiteral("notesPane"));
    auto *col = new QVBoxLayout(pane);
    col->setContentsMargins(24, 20, 24, 20);
    col->setSpacing(8);
    auto *heading = new QLabel(QStringLiteral("LOCATION NOTES"), pane);
    heading->setObjectName(QStringLiteral("notesHeading"));
    QFont hf = text_size::sized(heading->font(), 16 * 4.0 / 3.0);
    hf.setWeight(QFont::Black);
    hf.setUnderline(true);
    heading->setFont(hf);
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(KvoInk::isDark() ? "#E57373" : "#C62828"));
    col->addWidget(heading);
    auto *explain = new QLabel(kestrova::tr(QStringLiteral(
        "Soronként egy szabály — a PDF-en számozott, piros felkiáltós lista lesz belőle (mint a mintalapon).")), pane);
    explain->setWordWrap(true);
    explain->setStyleSheet(QStringLiteral("color: %1;").arg(KvoInk::muted().name(QColor::HexArgb)));
    col->addWidget(explain);
    auto *field = new QPlainTextEdit(pane);
    field->setObjectName(QStringLiteral("notesField"));
    field->setFont(text_size::sized(field->font(), 13.5 * 4.0 / 3.0));
    field->setPlaceholderText(kestrova::tr(QStringLiteral("pl. OPEN FIRE USE IS HIGHLY FORBIDDEN!")));
    // The text goes in before textChanged is connected, so filling the field does not itself
    // schedule a save.
    field->setPlainText(lj::notes(page.viewport).join(QLatin1Char('\n')));
    col->addWidget(field, 1);
    // The slot keeps a copy of the id, because page is the caller's reference and may be gone by
    // the time someone types.
    const QString pageId = page.id;
    QPointer<LocmapEditor> self(editor);
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [self, field, pageId] {
        if (self) self->state().scheduleNotes(pageId, field->toPlainText());
    });
    return pane;
}

// The route label is filled once, from the page passed in. Nothing here updates it later, so a
// changed route needs a new pane.
QWidget *travelPane(QWidget *parent, LocmapEditor *editor, const LocmapPage &page) {
    auto *pane = new QWidget(parent);
    pane->setObjectName(QStringLiteral("travelPane"));
    auto *col = new QVBoxLayout(pane);
    col->addStretch(1);
    auto *icon = new QLabel(pane);
    icon->setPixmap(KvoIcons::pixmap(KvoGlyph::truck, KvoInk::text2(), 44));
    icon->setAlignment(Qt::AlignCenter);
    col->addWidget(icon);
    const QJsonObject travel = page.viewport.value(lj::kTravel).toObject();
    const QJsonObject from = travel.value(lj::kFrom).toObject(), to = travel.value(lj::kTo).toObject();
    auto *route = new QLabel(pane);
    route->setObjectName(QStringLiteral("travelRoute"));
    route->setAlignment(Qt::AlignCenter);
    route->setWordWrap(true);
    QFont rf = route->font();
    rf.setBold(true);
    route->setFont(rf);
    // Both ends are needed: a travel object with one end counts as no route. A page without the
    // travel key ends up here too, since toObject() then gives empty objects.
    route->setText(!from.isEmpty() && !to.isEmpty()
                       ? lj::text(from, lj::kCim) + QStringLiteral("  →  ") + lj::text(to, lj::kCim)
                       : kestrova::tr(QStringLiteral("Még nincs beállítva útvonal.")));
    col->addWidget(route);
    auto *explain = new QLabel(
        kestrova::tr(QStringLiteral("A PDF-ben ebből lesz a TRAVEL MAP: útvonal + menetidő + km jelvény.")), pane);
    explain->setAlignment(Qt::AlignCenter);
    explain->setWordWrap(true);
    explain->setStyleSheet(QStringLiteral("color: %1;").arg(KvoInk::muted().name(QColor::HexArgb)));
    col->addWidget(explain);
    auto *edit = new QPushButton(KvoIcons::icon(KvoGlyph::pencil, Qt::white, 16),
                                 kestrova::tr(QStringLiteral("Útvonal-adatok szerkesztése")), pane);
    edit->setObjectName(QStringLiteral("travelEdit"));
    edit->setProperty(kvoButtonProperty, KvoButton::filled);
    QPointer<LocmapEditor> self(editor);
    QObject::connect(edit, &QPushButton::clicked, edit, [self] {
        // If the editor is gone when the inner lambda runs, the pointer converts to null and
        // travelSzerkeszt returns at once.
        if (self) launchBound(self.data(), QStringLiteral("Map Planner travel"), [self] { return travelSzerkeszt(self); });
    });
    col->addWidget(edit, 0, Qt::AlignCenter);
    col->addStretch(2);
    return pane;
}

// Nothing is written unless the dialog is accepted with both ends set. The page is copied before
// the dialog opens, so the write goes to that page's id even if another page is active by the time
// it closes.
QCoro::Task<> travelSzerkeszt(LocmapEditor *editor) {
    QPointer<LocmapEditor> self(editor);
    if (!editor) co_return;
    LocmapEditorState &state = editor->state();
    const std::optional<LocmapPage> page = state.aktivPage();
    if (!page) co_return;
    // Locations that lack a coordinate are not offered, since pontOf would fill the gap with 0.
    QList<Location> candidates;
    for (const Location &l : state.locs)
        if (l.lat && l.lng) candidates << l;
    const QJsonObject travel = page->viewport.value(lj::kTravel).toObject();
    // Shared by the slots and this coroutine. It starts from the stored route, so an end the user
    // leaves alone is saved as it was, even when its location has since been renamed or removed.
    auto ends = std::make_shared<std::pair<QJsonObject, QJsonObject>>(travel.value(lj::kFrom).toObject(),
                                                                      travel.value(lj::kTo).toObject());

    auto *dialog = new QDialog(editor);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("travelDialog"));
    dialog->setWindowTitle(kestrova::tr(QStringLiteral("Travel-lap — útvonal két pont közt")));
    dialog->setFixedWidth(380);
    auto *col = new QVBoxLayout(dialog);
    auto *heading = new QLabel(dialog->windowTitle(), dialog);
    heading->setWordWrap(true);
    QFont hf = heading->font();
    hf.setBold(true);
    heading->setFont(hf);
    col->addWidget(heading);
    // Declared this early because refresh captures it by reference. The real buttons arrive from
    // addAnswerButtons below, after which refresh is called once by hand to set the first enabled
    // state.
    AnswerButtons answer;
    auto refresh = [ends, &answer] {
        if (answer.accept) answer.accept->setEnabled(!ends->first.isEmpty() && !ends->second.isEmpty());
    };
    // Builds one labelled combo box; first says which half of ends the row reads and writes.
    auto endRow = [&](const QString &label, const QString &name, bool first) {
        auto *row = new QHBoxLayout;
        auto *l = new QLabel(label, dialog);
        l->setFixedWidth(64);
        row->addWidget(l);
        auto *box = new QComboBox(dialog);
        box->setObjectName(name);
        box->setPlaceholderText(kestrova::tr(QStringLiteral("Válassz helyszínt")));
        // A stored end holds no location id, so it is matched by its upper-cased name, and the
        // first hit wins when two locations share one. Without a match the index stays -1 and the
        // placeholder shows, although ends still holds the stored point.
        int current = -1;
        const QString stored = lj::text(first ? ends->first : ends->second, lj::kCim);
        for (int i = 0; i < candidates.size(); ++i) {
            const Location &c = candidates[i];
            const QString kod = c.kodnev.value_or(QString()).trimmed();
            box->addItem(kod.isEmpty() ? c.nev.value_or(QString()).trimmed() : kod);
            if (current < 0 && !stored.isEmpty() && pontOf(c).value(lj::kCim).toString() == stored) current = i;
        }
        box->setCurrentIndex(current);
        // activated fires on a user's choice and not on setCurrentIndex, so preselecting does not
        // overwrite the stored point. The box index is also the index into candidates, because
        // both are filled in the same order with nothing skipped.
        QObject::connect(box, &QComboBox::activated, dialog, [ends, candidates, first, &refresh](int i) {
            if (i < 0 || i >= candidates.size()) return;
            (first ? ends->first : ends->second) = pontOf(candidates[i]);
            refresh();
        });
        row->addWidget(box, 1);
        col->addLayout(row);
    };
    endRow(kestrova::tr(QStringLiteral("Honnan")), QStringLiteral("fromBox"), true);
    endRow(kestrova::tr(QStringLiteral("Hova")), QStringLiteral("toBox"), false);
    auto *warnLabel = new QLabel(kestrova::tr(QStringLiteral("ATTENTION-figyelmeztetés (üres = nincs)")), dialog);
    col->addWidget(warnLabel);
    auto *warn = new QPlainTextEdit(travel.value(lj::kWarn).toString(), dialog);
    warn->setObjectName(QStringLiteral("warnField"));
    // Room for about two lines: with a line spacing of 18 the field is 18 * 2 + 14 = 50 high.
    warn->setFixedHeight(warn->fontMetrics().lineSpacing() * 2 + 14);
    col->addWidget(warn);
    auto *warnHint = new QLabel(kestrova::tr(QStringLiteral("Piros doboz + fekete nyíl az útvonal végére — mint a mintán.")), dialog);
    warnHint->setWordWrap(true);
    col->addWidget(warnHint);
    auto *note = new QLabel(kestrova::tr(QStringLiteral(
        "Az útvonalat és a menetidőt a Mapbox tervezi meg exportkor — mint a mintán (MAP 5).")), dialog);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: %1;").arg(KvoInk::muted().name(QColor::HexArgb)));
    col->addWidget(note);
    answer = addAnswerButtons(dialog, col, kestrova::tr(QStringLiteral("Mentés")), QStringLiteral("cancelButton"),
                              QStringLiteral("saveButton"));
    refresh();
    QString warnText;
    // The text is copied out while the dialog still exists; with WA_DeleteOnClose the field may be
    // destroyed before the coroutine resumes.
    QObject::connect(dialog, &QDialog::accepted, dialog, [&warnText, warn] { warnText = warn->toPlainText(); });
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    // The ends are tested again, so that the write does not rest on the button's enabled state
    // alone.
    if (!self || code != QDialog::Accepted || ends->first.isEmpty() || ends->second.isEmpty()) co_return;
    // Starting from the existing viewport keeps its other keys. The travel object itself is
    // replaced whole, so emptying the warning field removes a stored warning.
    QJsonObject viewport = page->viewport;
    QJsonObject stored{{lj::kFrom, ends->first}, {lj::kTo, ends->second}};
    if (!warnText.trimmed().isEmpty()) stored.insert(lj::kWarn, warnText.trimmed());
    viewport.insert(lj::kTravel, stored);
    // Local copies, because the service call spans a wait during which the state holding the
    // originals may go away.
    LocmapService svc = state.svc;
    const QString docId = state.doc.id;
    co_await svc.updateViewportRaw(page->id, viewport);
    if (!self || !self->state().isOpen()) co_return;
    // The stored route shows at once, and the editor opened again starts from it, however long
    // the reload below takes.
    for (LocmapPage &p : self->state().pages)
        if (p.id == page->id) p.viewport = viewport;
    self->state().notify();
    // A reload that another save overtook would put back what that save changed: it is dropped
    // (the other save's own reload follows it).
    const std::optional<QList<LocmapPage>> pages = co_await svc.fetchPagesUnlessOvertaken(docId);
    if (!self || !self->state().isOpen() || !pages) co_return;
    self->state().pages = *pages;
    self->state().notify();
}

}  // namespace locmap_panes
