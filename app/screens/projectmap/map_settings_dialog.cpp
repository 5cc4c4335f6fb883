/*
 * Lets the user choose the map style used in the PDF export and works out which style applies.
 * run() opens the dialog, waits for it and stores the choice only when it was accepted; the
 * constructor preselects what storedPdfStyle() reads back. An empty style id means "as on screen"
 * throughout: as the data of the first entry, as the stored value, and in pdfStyle(), which then
 * falls back to the screen's style.
 */
#include "screens/projectmap/map_settings_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "screens/locations/picker_texts.h"
#include "screens/projectmap/map_markers.h"
#include "screens/projectmap/map_view.h"
#include "screens/projectmap/map_view_state.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"
#include "widgets/dialog_wait.h"

namespace {

const QString kPdfStyleKey = QStringLiteral("map_pdf_style");

// The Hungarian wording itself is handed to the translation, with no separate id, so the texts
// here are more than labels.
QString trText(const char *hu) {
    return kestrova::tr(QString::fromUtf8(hu));
}

}  // namespace

MapSettingsDialog::MapSettingsDialog(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("mapSettingsDialog"));
    setWindowTitle(trText("Térkép-beállítások"));
    const bool hu = PickerTexts::hungarianAt(parent);
    const QColor ink = map_markers::inkColor();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(12);
    auto *head = new QHBoxLayout;
    auto *icon = new QLabel(this);
    icon->setPixmap(KvoIcons::pixmap(KvoGlyph::map, ink, 22));
    auto *title = new QLabel(trText("Térkép-beállítások"), this);
    Kvo::cim(ink, 19).applyTo(title);
    head->addWidget(icon);
    head->addWidget(title, 1);
    layout->addLayout(head);
    auto *section = new QLabel(trText("TÉRKÉP-PDF EXPORT"), this);
    section->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; font-weight: 700; "
                                          "letter-spacing: 1px;")
                               .arg(KvoInk::muted().name()));
    layout->addWidget(section);
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(trText("Térkép-stílus a PDF-ben"), this);
    label->setWordWrap(true);
    style_ = new QComboBox(this);
    style_->setObjectName(QStringLiteral("pdfStyle"));
    // This entry must stay first: it is the one selected when no stored style is found.
    style_->addItem(trText("Mint a képernyőn"), QString());
    for (const QString &id : MapViewState::styles()) style_->addItem(MapView::styleLabel(hu, id), id);
    // findData() gives -1 when there is no match, which becomes index 0.
    style_->setCurrentIndex(std::max(0, style_->findData(storedPdfStyle())));
    row->addWidget(label, 1);
    row->addWidget(style_);
    layout->addLayout(row);
    auto *note = new QLabel(
        trText("A térkép-PDF a bekapcsolt státusz-csoportok helyszíneit tartalmazza számozott "
               "pinekkel és cím-listával. A rétegek láthatóságát és a stílust a térképen "
               "állítod."),
        this);
    note->setObjectName(QStringLiteral("pdfNote"));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(KvoInk::muted().name()));
    layout->addWidget(note);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(trText("Mégse"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setProperty(kvoButtonProperty, KvoButton::text);
    auto *save = new QPushButton(trText("Mentés"), this);
    save->setObjectName(QStringLiteral("save"));
    save->setProperty(kvoButtonProperty, KvoButton::filled);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
    // The wrapped texts grow taller as the dialog gets narrower, so the height is asked for at the
    // fixed width of 380 and the larger value wins: a hint of 250 and a need of 290 give 380 ×
    // 290.
    setFixedSize(380, std::max(sizeHint().height(), layout->heightForWidth(380)));
}

QString MapSettingsDialog::storedPdfStyle() {
    const QString stored = AppPaths::settings()->value(kPdfStyleKey).toString();
    // An id that is no longer among the styles reads as "as on screen", so callers get either a
    // known style or an empty string.
    return MapViewState::styles().contains(stored) ? stored : QString();
}

QString MapSettingsDialog::pdfStyle(const QString &screenStyle) {
    const QString stored = storedPdfStyle();
    return stored.isEmpty() ? screenStyle : stored;
}

QString MapSettingsDialog::chosen() const {
    // The item's data, the style id, and not the translated label shown.
    return style_->currentData().toString();
}

QCoro::Task<> MapSettingsDialog::run(QWidget *context) {
    auto *dialog = new MapSettingsDialog(context ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<MapSettingsDialog> guard(dialog);
    // Read the choice when the dialog finishes, before it is deleted.
    auto chosen = std::make_shared<QString>();
    // Both the handler and the coroutine hold the shared string, so it outlives whichever of them
    // ends first.
    connect(dialog, &QDialog::accepted, dialog, [dialog, chosen] { *chosen = dialog->chosen(); });
    dialog->open();
    // open() returns at once and the coroutine resumes here with the result. From here on neither
    // `context` nor the dialog is used, since both may be gone by then.
    const int code = co_await DialogFinished(dialog);
    if (code != QDialog::Accepted) co_return;
    // Choosing "as on screen" stores an empty string, which replaces an earlier style.
    saveUiPref(kPdfStyleKey, *chosen);
}
