/*
 * Lets the user set up, preview and produce the PDF of a locmap document. The settings dialog
 * edits its own copy of the export settings and builds from it one object for a preview and
 * another for the export. One coroutine opens that dialog, stores the accepted settings and runs
 * the export; the other, started by the dialog's preview button, collects the PDF in memory and
 * shows it in a viewer. Both produce the PDF through Run and count themselves in the editor
 * state's exportRuns. The editor and its dialogs may close during a wait, so they are held through
 * QPointer and checked again afterwards.
 */
#include "screens/locmap/locmap_export_dialog.h"

#include <QBuffer>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPdfDocument>
#include <QPainter>
#include <QPdfView>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "l10n/i18n_runtime.h"
#include "models/locmap_json.h"
#include "screens/locmap/locmap_editor_state.h"
#include "services/frame/run_reported.h"
#include "services/locmap/locmap_pdf.h"
#include "services/session/project_context.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "widgets/answer_buttons.h"
#include "widgets/dialog_wait.h"
#include "widgets/dismiss_barrier.h"
#include "widgets/kvo_switch.h"
#include "widgets/snack_bar.h"

namespace lj = locmap_json;

namespace {

// The key goes into the settings and into the chip's object name; the colour (0xAARRGGBB) only
// paints the chip's swatch.
struct ThemeChoice {
    QString key;
    QRgb colour;
    QString label;
};

// The list is built on the first call and its order is the order of the chips. The labels are
// shown as written, without passing through kestrova::tr.
const QList<ThemeChoice> &themes() {
    static const QList<ThemeChoice> list = {
        {lj::kThemeCorvanRed, 0xFFDC1440, QStringLiteral("Corvan piros")},
        {lj::kThemeZrbGray, 0xFF7F7F7F, QStringLiteral("ZRB szürke")},
    };
    return list;
}

// Keeps the alpha, which the light theme's border colour needs: black with alpha 222 becomes
// "#de000000" for the style sheet.
QString hex(const QColor &c) {
    return c.name(QColor::HexArgb);
}

QString projectTitle() {
    const std::optional<Project> p = currentProject().value();
    return p ? p->nev : QString();
}

// Rethrows the stored exception because that is the way to reach its type and text. The pointer
// must not be null; both callers test it first. An exception that is not a std::exception gives an
// empty text, so the message then ends after its prefix.
QString errorText(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return {};
}

// What an export or preview is made of: the document's pages and their annotations, read now.
struct Run {
    LocmapService svc;
    LocmapDoc doc;
    QString theme;
    // Null for a preview; the export sets it.
    backend::BackendClient *uploadClient = nullptr;  // the editor's own client
    // The coroutine reads the members through this, so the Run must outlive the task: both callers
    // keep it as a local in their own frame until the await is over. A preview passes a sink and
    // reads the PDF bytes from it; the export passes null and uses the path in the result.
    QCoro::Task<LocmapExportResult> make(QList<QByteArray> *sink) {
        // Tasks are named before they are awaited: GCC 12 can destroy temporaries of a
        // co_await expression twice.
        QCoro::Task<QList<LocmapPage>> fetch = svc.fetchPages(doc.id);
        const QList<LocmapPage> pages = co_await fetch;
        LocmapService loaderSvc = svc;
        // The closure owns its copy of the service, and mutable makes that copy non-const. The
        // loader itself stays in this frame until the export has been awaited.
        LocmapPdf::AnnotationLoader loader = [loaderSvc](QString pageId) mutable {
            return loaderSvc.fetchAnnotations(pageId);
        };
        QCoro::Task<LocmapExportResult> made =
            LocmapPdf::exportPdf(loader, doc, pages, projectTitle(), theme, sink, uploadClient);
        co_return co_await made;
    }
};

// A preview and an export may run at once (a preview started in the export dialog finishes
// after the export began): the PDF button stays disabled until the last of them ends.
void setExporting(const QPointer<LocmapEditorState> &state, bool on) {
    if (!state) return;
    // With a preview running (1) the export raises the count to 2; the preview's end lowers it to
    // 1 and exporting stays true until the export ends at 0. The lower bound keeps the count from
    // going negative.
    state->exportRuns = std::max(0, state->exportRuns + (on ? 1 : -1));
    state->exporting = state->exportRuns > 0;
    state->notify();
}

// The pages left out for want of a map image and the travel pages printed without a route.
QString leftOutText(const LocmapExportResult &r) {
    // Each part brings its own leading dash and is added only when its list has entries, so a
    // complete result gives an empty text that callers can append without asking.
    QString out;
    if (!r.leftOut.isEmpty())
        out += kestrova::tr(QStringLiteral(" — térképkép nélkül kimaradt: ")) +
               r.leftOut.join(QStringLiteral(", "));
    if (!r.noRoute.isEmpty())
        out += kestrova::tr(QStringLiteral(" — útvonal nélkül: ")) + r.noRoute.join(QStringLiteral(", "));
    return out;
}

}  // namespace

// ---- The settings dialog --------------------------------------------------------------------

LocmapExportDialog::LocmapExportDialog(const QJsonObject &exportMeta, QWidget *parent)
    : QDialog(parent), work_(exportMeta) {
    setObjectName(QStringLiteral("locmapExportDialog"));
    setWindowTitle(kestrova::tr(QStringLiteral("PDF-export beállítások")));
    // Theme and cover live in their own members from here on; work_ still holds their old values
    // until previewMeta() overwrites them in its copy.
    theme_ = lj::exportTheme(exportMeta);
    cover_ = lj::exportCover(exportMeta);
    // Must come before refresh(), which uses the widgets made here.
    build();
    refresh();
}

void LocmapExportDialog::build() {
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(20, 18, 20, 14);
    col->setSpacing(12);
    auto *heading = new QLabel(kestrova::tr(QStringLiteral("PDF-export beállítások")), this);
    QFont hf = text_size::sized(heading->font(), 18);
    hf.setBold(true);
    heading->setFont(hf);
    col->addWidget(heading);

    auto *content = new QWidget(this);
    content->setFixedWidth(430);
    auto *inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(12);

    auto *themeRow = new QHBoxLayout;
    themeRow->setSpacing(8);
    themeRow->addWidget(new QLabel(kestrova::tr(QStringLiteral("Téma")), content));
    chips_ = new QHBoxLayout;
    chips_->setSpacing(8);
    for (const ThemeChoice &t : themes()) {
        auto *chip = new QPushButton(t.label, content);
        // refresh() recognises the chosen chip by this name, so the prefix must be the same in
        // both places.
        chip->setObjectName(QStringLiteral("themeChip-") + t.key);
        chip->setCursor(Qt::PointingHandCursor);
        QPixmap swatch(16, 16);
        // A new pixmap has undefined contents; without this the corners outside the rounded square
        // could show garbage.
        swatch.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixmap is made into an icon.
            QPainter p(&swatch);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(t.colour));
            p.drawRoundedRect(QRectF(0, 0, 16, 16), 4, 4);
        }
        chip->setIcon(QIcon(swatch));
        chip->setIconSize(QSize(16, 16));
        const QString key = t.key;
        connect(chip, &QPushButton::clicked, this, [this, key] { setTheme(key); });
        chips_->addWidget(chip);
    }
    themeRow->addLayout(chips_);
    themeRow->addStretch();
    inner->addLayout(themeRow);

    auto *coverRow = new QHBoxLayout;
    coverRow->addWidget(new QLabel(kestrova::tr(QStringLiteral("Borító lap")), content), 1);
    coverSwitch_ = new KvoSwitch(content);
    coverSwitch_->setObjectName(QStringLiteral("coverSwitch"));
    connect(coverSwitch_, &KvoSwitch::clicked, this, [this](bool on) { setCover(on); });
    coverRow->addWidget(coverSwitch_);
    inner->addLayout(coverRow);

    auto *logoRow = new QHBoxLayout;
    logoState_ = new QLabel(content);
    logoState_->setObjectName(QStringLiteral("logoState"));
    logoRow->addWidget(logoState_, 1);
    auto *choose = new QPushButton(kestrova::tr(QStringLiteral("Logó választása")), content);
    choose->setObjectName(QStringLiteral("logoChoose"));
    choose->setIcon(KvoIcons::icon(KvoGlyph::photoLibrary, KvoInk::text2(), 16));
    connect(choose, &QPushButton::clicked, this, [this] { chooseLogo(); });
    logoRow->addWidget(choose);
    logoRemove_ = new QPushButton(QStringLiteral("×"), content);
    logoRemove_->setObjectName(QStringLiteral("logoRemove"));
    logoRemove_->setToolTip(kestrova::tr(QStringLiteral("Logó törlése")));
    logoRemove_->setFlat(true);
    logoRemove_->setFixedWidth(28);
    connect(logoRemove_, &QPushButton::clicked, this, [this] { removeLogo(); });
    logoRow->addWidget(logoRemove_);
    inner->addLayout(logoRow);

    // Adds a label and a line edit, filled from work_, below what the column already holds, so the
    // order of the calls is the order on screen. Typing does not change work_: the edits are read
    // when the settings are put together, and an empty text or a dash is passed on as it is.
    const auto field = [&](const QString &name, const QString &label, const QString &key) {
        auto *lab = new QLabel(kestrova::tr(label), content);
        lab->setWordWrap(true);
        inner->addWidget(lab);
        auto *edit = new QLineEdit(lj::text(work_, key), content);
        edit->setObjectName(name);
        inner->addWidget(edit);
        return edit;
    };
    h1_ = field(QStringLiteral("h1Field"), QStringLiteral("Fejléc-cím (üresen: automatikus)"), lj::kH1);
    set_ = field(QStringLiteral("setField"),
                 QStringLiteral("SET-sor (üresen: automatikus, „-”: elrejtés)"), lj::kSet);
    loc_ = field(QStringLiteral("locField"),
                 QStringLiteral("LOC-sor (üresen: automatikus, „-”: elrejtés)"), lj::kLoc);
    col->addWidget(content);

    AnswerButtons answer = addAnswerButtons(this, col, QStringLiteral("Export"),
                                            QStringLiteral("cancelButton"),
                                            QStringLiteral("exportButton"));
    answer.accept->setIcon(KvoIcons::icon(KvoGlyph::document, KvoInk::text2(), 16));
    // A button with the action role neither accepts nor rejects the dialog, so it stays open while
    // the preview is made.
    auto *preview = answer.box->addButton(kestrova::tr(QStringLiteral("Előnézet")), QDialogButtonBox::ActionRole);
    preview->setObjectName(QStringLiteral("previewButton"));
    preview->setIcon(KvoIcons::icon(KvoGlyph::eye, KvoInk::text2(), 16));
    connect(preview, &QPushButton::clicked, this, [this] {
        if (onPreview) onPreview(previewMeta());
    });
}

// Derives the look of the chips, the switch and the logo row from theme_, cover_ and work_.
// Whoever changes one of these calls it afterwards.
void LocmapExportDialog::refresh() {
    const QColor strong = KvoInk::isDark() ? QColor::fromRgba(0xFFE9F2F1) : QColor(0, 0, 0, 222);
    for (int i = 0; i < chips_->count(); ++i) {
        auto *chip = qobject_cast<QPushButton *>(chips_->itemAt(i)->widget());
        if (!chip) continue;
        // A theme key that belongs to none of the chips leaves them all unmarked.
        const bool chosen = chip->objectName() == QStringLiteral("themeChip-") + theme_;
        chip->setProperty("chosen", chosen);
        // Border and vertical padding add up to 6 px either way (2 + 4 when chosen, 1 + 5 when
        // not), so a chip keeps its height when the choice changes.
        chip->setStyleSheet(
            QStringLiteral("QPushButton { border: %1px solid %2; border-radius: 8px; "
                           "padding: %3px 10px; background: transparent; }")
                .arg(chosen ? 2 : 1)
                .arg(hex(chosen ? strong : KvoInk::line()))
                .arg(chosen ? 4 : 5));
    }
    coverSwitch_->setChecked(cover_);
    logoState_->setText(hasLogo() ? kestrova::tr(QStringLiteral("Logó: beállítva"))
                                  : kestrova::tr(QStringLiteral("Logó: nincs")));
    logoRemove_->setVisible(hasLogo());
}

bool LocmapExportDialog::hasLogo() const {
    return !lj::text(work_, lj::kLogo).isEmpty();
}

void LocmapExportDialog::setTheme(const QString &key) {
    theme_ = key;
    refresh();
}

void LocmapExportDialog::setCover(bool on) {
    cover_ = on;
    refresh();
}

// Returns false and leaves the present logo as it was when the file cannot be opened, is larger
// than kLogoLimit or is not a readable picture.
bool LocmapExportDialog::logoFromFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > kLogoLimit) return false;
    // Asks for one byte more than allowed, so a file that holds more than its reported size is
    // still noticed: exactly kLogoLimit bytes pass, one more is refused.
    const QByteArray bytes = f.read(kLogoLimit + 1);
    if (bytes.size() > kLogoLimit) return false;
    // The name is no proof: the bytes must decode as a picture.
    if (QImage::fromData(bytes).isNull()) return false;
    // The file's own bytes are kept, not the decoded picture. JSON has no binary type, hence
    // Base64, which is plain ASCII and makes 4 characters of every 3 bytes.
    work_[lj::kLogo] = QString::fromLatin1(bytes.toBase64());
    refresh();
    return true;
}

void LocmapExportDialog::removeLogo() {
    // The key stays with an empty text, which hasLogo() takes as no logo.
    work_[lj::kLogo] = QString();
    refresh();
}

void LocmapExportDialog::chooseLogo() {
    // open() returns at once; the choice arrives later through fileSelected, and the picker
    // deletes itself when it closes.
    auto *picker = new QFileDialog(this, QString(), QString(),
                                   kestrova::tr(QStringLiteral("kép")) + QStringLiteral(" (*.png *.jpg *.jpeg)"));
    picker->setObjectName(QStringLiteral("logoPicker"));
    picker->setFileMode(QFileDialog::ExistingFile);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<LocmapExportDialog> self(this);
    connect(picker, &QFileDialog::fileSelected, this, [self](const QString &path) {
        if (self) self->logoFromFile(path);
    });
    picker->open();
}

// Starts from work_, so the logo and any keys this dialog does not know are carried along, unlike
// in exportMeta().
QJsonObject LocmapExportDialog::previewMeta() const {
    QJsonObject meta = work_;
    meta[lj::kTheme] = theme_;
    meta[lj::kCover] = cover_;
    meta[lj::kH1] = h1_->text().trimmed();
    meta[lj::kSet] = set_->text().trimmed();
    meta[lj::kLoc] = loc_->text().trimmed();
    return meta;
}

// Built from nothing, so other keys that came in with the original settings are dropped here. The
// logo key is written even when there is none.
QJsonObject LocmapExportDialog::exportMeta() const {
    // The six keys and nothing else (neither QJsonObject nor the stored jsonb keeps an order).
    QJsonObject meta;
    meta[lj::kTheme] = theme_;
    meta[lj::kCover] = cover_;
    meta[lj::kH1] = h1_->text().trimmed();
    meta[lj::kSet] = set_->text().trimmed();
    meta[lj::kLoc] = loc_->text().trimmed();
    meta[lj::kLogo] = lj::text(work_, lj::kLogo);
    return meta;
}

// ---- The preview dialog ---------------------------------------------------------------------

LocmapPdfPreviewDialog::LocmapPdfPreviewDialog(QByteArray bytes, QWidget *window, QWidget *parent)
    : QDialog(parent), bytes_(std::move(bytes)) {
    setObjectName(QStringLiteral("locmapPdfPreview"));
    setWindowTitle(kestrova::tr(QStringLiteral("PDF-előnézet — pontosan ez kerül a fájlba")));
    // The bar below takes the place of the window's title bar, with its own title and close
    // button.
    setWindowFlag(Qt::FramelessWindowHint);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("previewBar"));
    bar->setFixedHeight(44);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#previewBar { background: #20262B; }"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 0, 8, 0);
    auto *eye = new QLabel(bar);
    eye->setPixmap(KvoIcons::pixmap(KvoGlyph::eye, Qt::white, 18));
    row->addWidget(eye);
    auto *title = new QLabel(kestrova::tr(QStringLiteral("PDF-előnézet — pontosan ez kerül a fájlba")), bar);
    title->setObjectName(QStringLiteral("previewTitle"));
    QFont tf = title->font();
    tf.setBold(true);
    title->setFont(tf);
    title->setStyleSheet(QStringLiteral("color: white;"));
    row->addWidget(title, 1);
    auto *close = new QPushButton(bar);
    close->setObjectName(QStringLiteral("previewClose"));
    close->setIcon(KvoIcons::icon(KvoGlyph::close, Qt::white, 18));
    close->setToolTip(kestrova::tr(QStringLiteral("Bezárás")));
    close->setFlat(true);
    close->setCursor(Qt::PointingHandCursor);
    // Rejecting finishes the dialog, which ends the wait in previewLocmapPdf.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(close);
    col->addWidget(bar);

    // The buffer works on bytes_ itself, not on a copy, so bytes_ must stay unchanged and alive
    // while the document is open.
    buffer_ = new QBuffer(&bytes_, this);
    buffer_->open(QIODevice::ReadOnly);
    document_ = new QPdfDocument(this);
    document_->load(buffer_);
    auto *view = new QPdfView(this);
    view->setObjectName(QStringLiteral("previewView"));
    view->setPageMode(QPdfView::PageMode::MultiPage);
    view->setZoomMode(QPdfView::ZoomMode::FitInView);
    view->setDocument(document_);
    col->addWidget(view, 1);

    if (window) {
        // Leaves a 28 px margin on each side: over a 1280 x 800 window the preview is 1224 x 744.
        // The corner is mapped to global coordinates because a dialog is placed on the screen, not
        // inside its parent.
        const QRect area = window->rect().adjusted(28, 28, -28, -28);
        resize(area.size());
        move(window->mapToGlobal(area.topLeft()));
    }
}

// Closing has to happen in this body: bytes_ is destroyed right after it, while the document and
// the buffer, as children, are deleted only later by the base class.
LocmapPdfPreviewDialog::~LocmapPdfPreviewDialog() {
    // The document reads from the buffer until it is closed.
    document_->close();
}

// ---- Export and preview ---------------------------------------------------------------------

QCoro::Task<> previewLocmapPdf(QPointer<LocmapEditorState> state, QPointer<QWidget> over) {
    if (!state) co_return;
    QPointer<QWidget> window = state->dialogParent() ? state->dialogParent()->window() : nullptr;
    // Service and document are copied, so the run does not depend on the editor while it waits.
    // The theme comes from the document's settings, which the dialog's callback has replaced with
    // the previewed ones before this starts.
    Run run{state->svc, state->doc, lj::exportTheme(state->doc.exportMeta)};
    setExporting(state, true);
    QList<QByteArray> sink;
    LocmapExportResult result;
    std::exception_ptr error;
    try {
        QCoro::Task<LocmapExportResult> made = run.make(&sink);
        result = co_await made;
    } catch (...) {
        // The error is only kept here, so that the count goes down on success and failure alike
        // before anything is reported.
        error = std::current_exception();
    }
    setExporting(state, false);
    if (error) {
        if (state && state->isOpen() && window)
            showSnackBar(window, kestrova::tr(QStringLiteral("Az előnézet nem készült el: ")) + errorText(error));
        // The message is for the user; the exception still goes on to whoever runs this task.
        std::rethrow_exception(error);
    }
    // Ends quietly when the editor has closed, no PDF was collected or the widget to open over is
    // gone, as when the settings dialog was accepted while the preview was still being made.
    if (!state || !state->isOpen() || sink.isEmpty() || !over) co_return;
    if ((!result.leftOut.isEmpty() || !result.noRoute.isEmpty()) && window)
        showSnackBar(window, kestrova::tr(QStringLiteral("Előnézet")) + leftOutText(result));
    auto *preview = new LocmapPdfPreviewDialog(sink.first(), window, over);
    openOverBarrier(preview);
    // The window may close under the preview: it is reached through a QPointer afterwards.
    const QPointer<LocmapPdfPreviewDialog> alive(preview);
    co_await DialogFinished(preview);
    // The preview is a child of the widget it opened over and may already have been destroyed with
    // it.
    if (alive) alive->deleteLater();
}

QCoro::Task<> exportLocmapPdf(QPointer<LocmapEditorState> state) {
    // Tested only on entry. A preview started from the dialog sets the flag later and does not
    // stop the export that follows.
    if (!state || state->exporting) co_return;
    QPointer<QWidget> window = state->dialogParent() ? state->dialogParent()->window() : nullptr;
    QPointer<LocmapExportDialog> dialog = new LocmapExportDialog(state->doc.exportMeta, state->dialogParent());
    // The callback is stored in the dialog and outlasts this call, so it holds both objects
    // through QPointer.
    dialog->onPreview = [state, dialog](QJsonObject meta) {
        if (!state) return;
        // The previewed settings stay with the open document in memory; only an export stores.
        state->doc.exportMeta = meta;
        // Not awaited: the dialog stays usable while the preview is made.
        runReported(previewLocmapPdf(state, QPointer<QWidget>(dialog.data())),
                    QStringLiteral("locmap PDF preview"));
    };
    openOverBarrier(dialog);
    const int code = co_await DialogFinished(dialog);
    // Null when the dialog was destroyed together with its parent during the wait; its fields can
    // then no longer be read.
    if (!dialog) co_return;
    // Read before the dialog is released, even after a cancel, in which case the next check
    // discards it.
    const QJsonObject meta = dialog->exportMeta();
    dialog->deleteLater();
    if (!state || code != QDialog::Accepted) co_return;

    // Set before the store is tried, so the open document has the accepted settings even if
    // storing fails.
    state->doc.exportMeta = meta;
    // A copy of its own keeps the service usable if the editor goes away during the store.
    LocmapService svc = state->svc;
    try {
        QCoro::Task<> store = svc.updateExportMeta(state->doc.id, meta);
        co_await store;
    } catch (...) {
        // The export goes on with the settings in memory.
    }
    // The store was another wait, so the editor may be gone by now.
    if (!state) co_return;
    // Passing the client is what sets this run apart from a preview, which leaves it null.
    Run run{svc, state->doc, lj::exportTheme(meta), state->client()};
    setExporting(state, true);
    LocmapExportResult result;
    std::exception_ptr error;
    try {
        QCoro::Task<LocmapExportResult> made = run.make(nullptr);
        result = co_await made;
    } catch (...) {
        error = std::current_exception();
    }
    // Does nothing if the editor was destroyed meanwhile, as its counter went with it.
    setExporting(state, false);
    if (error) {
        if (state && state->isOpen() && window)
            showSnackBar(window, kestrova::tr(QStringLiteral("A PDF nem készült el: ")) + errorText(error));
        std::rethrow_exception(error);
    }
    if (!state || !state->isOpen() || !window) co_return;
    // The copy in the project's files is named only when it was made.
    const QString copy = result.uploaded ? kestrova::tr(QStringLiteral(" (Docs → 05_Maps & Logistics is)")) : QString();
    // The message stays for 4000 when the PDF is complete and for 8000 when it also lists pages
    // left out or printed without a route.
    showSnackBar(window, kestrova::tr(QStringLiteral("PDF kész: ")) + result.path + copy + leftOutText(result),
                 result.leftOut.isEmpty() && result.noRoute.isEmpty() ? 4000 : 8000);
}
