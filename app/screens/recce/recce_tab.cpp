#include "screens/recce/recce_tab.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "models/recce_pdf_config.h"
#include "widgets/dialog_wait.h"
#include "platform/backend/backend_client.h"
#include "screens/locations/picker_texts.h"
#include "screens/recce/recce_editor.h"
#include "screens/recce/recce_list.h"
#include "screens/recce/recce_settings_screen.h"
#include "services/frame/autosave.h"
#include "services/frame/error_reporter.h"
#include "services/recce/recce_pdf_config_store.h"
#include "services/session/project_context.h"
#include "theme/theme.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "theme/text_size.h"
#include "widgets/wheel_guard.h"

using PickerTexts::pick;

RecceTab::RecceTab(QWidget *parent)
    : RecceTab(backend::BackendClient::hasInstance() ? &backend::BackendClient::instance()
                                                     : nullptr,
               &Autosave::instance(), parent) {}

RecceTab::RecceTab(backend::BackendClient &client, Autosave *autosave, QWidget *parent)
    : RecceTab(&client, autosave, parent) {}

RecceTab::RecceTab(backend::BackendClient *client, Autosave *autosave, QWidget *parent)
    : QWidget(parent), client_(client), autosave_(autosave) {
    // A wheel over an unfocused drop-down, spin box or slider scrolls the page and stores nothing.
    guardWheelsWithin(this);
    setObjectName(QStringLiteral("RecceTab"));
    const bool hu = PickerTexts::hungarianAt(parent);
    auto *root = new QVBoxLayout(this);
    auto *titleRow = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("Recce Planner"), this);
    QFont font;
    font.setFamilies({QStringLiteral("DINCondensed"), QStringLiteral("BarlowCondensed"),
                      QStringLiteral("Poppins")});
    text_size::apply(font, 26);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    title->setFont(font);
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    auto *settings = new QToolButton(this);
    settings->setObjectName(QStringLiteral("settingsButton"));
    settings->setIconSize(QSize(22, 22));
    settings->setAutoRaise(true);
    const auto drawGear = [settings] {
        settings->setIcon(KvoIcons::icon(KvoGlyph::gear, KvoInk::muted(), 22));
    };
    drawGear();
    // The application applies a new theme before this runs (it listens first).
    themeModePref().listen(settings, drawGear);
    settings->setToolTip(pick(hu, "Recce PDF beállítások", "Recce PDF settings"));
    connect(settings, &QToolButton::clicked, this,
            [this] { runReported(openSettings(), QStringLiteral("recce settings")); });
    titleRow->addWidget(settings);
    root->addLayout(titleRow);
    bodyLayout_ = new QVBoxLayout;
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    root->addLayout(bodyLayout_, 1);
    showBody();
    // The list and the editor take their colours and texts when they are built: a new theme or
    // interface language builds the shown one again (an editor sends its pending save as it
    // goes, as when going back to the list).
    themeModePref().listen(this, [this] { showBody(); });
    kestrova::appLang().listen(this, [this] { rebuildForLanguage(); });
}

void RecceTab::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) rebuildForLanguage();
}

void RecceTab::rebuildForLanguage() {
    // The language reaches the widgets and the setting one after the other: build once, when
    // the language the body was built in is no longer the one in force.
    if (body_ && PickerTexts::hungarianAt(this) != builtHu_) showBody();
}

RecceTab::~RecceTab() = default;

RecceList *RecceTab::list() const {
    return qobject_cast<RecceList *>(body_);
}

RecceEditor *RecceTab::editor() const {
    return qobject_cast<RecceEditor *>(body_);
}

void RecceTab::onOpenRecce(qint64 id) {
    openRecceId_ = id;
    showBody();
}

void RecceTab::onBackToList() {
    openRecceId_.reset();
    showBody();
}

void RecceTab::showBody() {
    if (!client_) return;  // nothing to read from
    if (body_) {
        bodyLayout_->removeWidget(body_);
        body_->hide();
        body_->deleteLater();  // the editor's tear-down runs with it (a pending save is sent)
    }
    if (!openRecceId_) {
        body_ = new RecceList(
            *client_, [this](qint64 id) { onOpenRecce(id); }, this);
    } else {
        body_ = new RecceEditor(
            *client_, *openRecceId_, [this] { onBackToList(); }, autosave_, this);
    }
    bodyLayout_->addWidget(body_);
    builtHu_ = PickerTexts::hungarianAt(this);
}

QCoro::Task<> RecceTab::openSettings() {
    QPointer<RecceTab> self(this);
    if (!client_) co_return;
    QString cegnev, munkacim;
    if (const std::optional<Project> &project = currentProject().value()) {
        cegnev = project->cegnev.value_or(QString());
        munkacim = project->nev;
    }
    ReccePdfConfigStore store(*client_);
    RecceePdfConfig cfg = co_await store.apply(RecceePdfConfig(cegnev, munkacim));
    if (!self || !self->isVisible()) co_return;
    co_await RecceSettingsScreen::showPage(self, cfg, ReccePdfConfigStore(*self->client_));
}

QCoro::Task<> RecceTab::showSettingsPage(QWidget *context, RecceePdfConfig cfg) {
    // The page edits `cfg`; Save stores it, any other close drops the edit.
    co_await RecceSettingsScreen::showPage(context, cfg, ReccePdfConfigStore());
}
