/*
 * Builds the editing form for one map label, checks its input and merges the result back into the
 * annotation. editLabel() drives it: it remembers the rotation, opens the dialog, waits for it to
 * finish, then either restores the rotation or merges the fields through savedContent() and stores
 * them. Rotation goes into the shared annotation while the dialog is still open; the other values
 * wait in the widgets and members. A save runs savedContent() twice, first to decide whether the
 * dialog may close, then to produce the content that is kept.
 */
#include "screens/locmap/locmap_label_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

#include "l10n/i18n_runtime.h"
#include "models/locmap_json.h"
#include "platform/mapview/map_view.h"
#include "screens/locmap/locmap_editor_frame.h"
#include "services/frame/run_reported.h"
#include "services/geo/geocode_service.h"
#include "services/geo/map_links.h"
#include "theme/theme.h"
#include "widgets/answer_buttons.h"
#include "widgets/dialog_wait.h"

namespace lj = locmap_json;

namespace {

// Gives text for an edit field from loosely typed JSON: a string passes unchanged, a number such
// as 12 becomes "12", and a missing value, null, bool, array or object gives an empty string.
QString textOf(const QJsonValue &v) {
    if (v.isString()) return v.toString();
    if (v.isDouble()) return v.toVariant().toString();
    return {};
}

// The parameters are taken by value because the coroutine outlives the call that starts it;
// references could dangle after the first suspension. The geometry is sent only once the content
// update has finished, so an exception from the first call skips the second.
QCoro::Task<> storeLabel(LocmapService svc, QString id, QJsonObject content, QJsonObject geometry) {
    co_await svc.updateLabelContent(id, content);
    co_await svc.updateGeometry(id, geometry);
}

}  // namespace

std::optional<QJsonObject> LocmapLabelDialog::savedContent(const QJsonObject &content,
                                                           const Edits &e, QString *error) {
    // Checked before anything is built, so bad input yields no partial content. Further down the
    // words returned here are stored, not the text as typed.
    const std::optional<QString> words = What3words::words(e.w3w);
    if (!words) {
        if (error)
            *error = kestrova::tr(QStringLiteral(
                "A what3words cím három, ponttal elválasztott szó (pl. alma.korte.szilva)."));
        return std::nullopt;
    }
    const QString style = lj::text(content, lj::kStyle);
    // Starting from a copy keeps the keys this dialog doesn't edit.
    QJsonObject out = content;
    out.insert(lj::kTitle, e.title.trimmed());
    out.insert(lj::kAddress, e.address.trimmed());
    out.insert(lj::kW3w, *words);
    out.insert(lj::kLineW, e.lineW);
    // The link changes only when a search found a place and that place is the chosen target.
    // Otherwise a link already in the content stays as it was.
    if (e.found && e.linkTarget == QLatin1String("keresett"))
        out.insert(lj::kGmaps, GMaps::pointUrl(e.found->lat, e.found->lng));
    // A plain label stays plain whatever `warn` says. For the others the style key is either the
    // warning style or absent, so unticking the box removes the key rather than storing another
    // value.
    if (style == lj::kStylePlain) {
        out.insert(lj::kStyle, lj::kStylePlain);
    } else if (e.warn) {
        out.insert(lj::kStyle, lj::kStyleWarn);
    } else {
        out.remove(lj::kStyle);
    }
    return out;
}

// Both pointers must be non-null, which editLabel() checks first. Missing label content is read as
// an empty object, so the fields start empty and the line width takes its default.
LocmapLabelDialog::LocmapLabelDialog(LocmapEditor *editor, AnnPtr ann)
    : QDialog(editor), editor_(editor), ann_(std::move(ann)) {
    setObjectName(QStringLiteral("locmapLabelDialog"));
    setWindowTitle(kestrova::tr(QStringLiteral("Címke szerkesztése")));
    setMinimumWidth(420);
    const bool hu = kestrova::appLang().value() == QLatin1String("hu");
    const QJsonObject content = ann_->labelContent.value_or(QJsonObject());
    rotation_ = lj::number(ann_->geometry, lj::kRot, 0.0);
    lineW_ = lj::number(content, lj::kLineW, lj::kDefaultLineWScreen);

    auto *col = new QVBoxLayout(this);
    col->setSpacing(8);
    auto *heading = new QLabel(windowTitle(), this);
    QFont hf = heading->font();
    hf.setBold(true);
    if (hf.pointSizeF() > 0)
        hf.setPointSizeF(hf.pointSizeF() * 1.3);
    else
        hf.setPixelSize(int(std::lround(hf.pixelSize() * 1.3)));  // the theme sizes fonts in pixels
    heading->setFont(hf);
    col->addWidget(heading);
    auto field = [&](const QString &name, const QString &label, const QString &value) {
        auto *l = new QLabel(label, this);
        col->addWidget(l);
        auto *f = new QLineEdit(value, this);
        f->setObjectName(name);
        col->addWidget(f);
        return f;
    };
    title_ = field(QStringLiteral("titleField"), hu ? QStringLiteral("Cím") : QStringLiteral("Title"),
                   textOf(content.value(lj::kTitle)));
    address_ = field(QStringLiteral("addressField"), kestrova::tr(QStringLiteral("Cím (utca)")),
                     textOf(content.value(lj::kAddress)));
    w3w_ = field(QStringLiteral("w3wField"), QStringLiteral("what3words (pl. alma.korte.szilva)"),
                 textOf(content.value(lj::kW3w)));
    search_ = field(QStringLiteral("searchField"), kestrova::tr(QStringLiteral("Cím keresése a térképen")), QString());
    search_->setPlaceholderText(kestrova::tr(QStringLiteral("Enter = keresés")));
    connect(search_, &QLineEdit::returnPressed, this,
            [this] { launchBound(this, QStringLiteral("label search"), [this] { return search(); }); });
    searchError_ = new QLabel(kestrova::tr(QStringLiteral("Nincs találat a címre.")), this);
    searchError_->setObjectName(QStringLiteral("searchError"));
    searchError_->setStyleSheet(QStringLiteral("color: #C62828;"));
    searchError_->hide();
    col->addWidget(searchError_);

    linkRow_ = new QWidget(this);
    linkRow_->setObjectName(QStringLiteral("linkRow"));
    auto *lr = new QHBoxLayout(linkRow_);
    lr->setContentsMargins(0, 0, 0, 0);
    lr->addWidget(new QLabel(kestrova::tr(QStringLiteral("A link célja")), linkRow_));
    linkGroup_ = new QButtonGroup(this);
    auto *searched = new QRadioButton(kestrova::tr(QStringLiteral("Keresett cím")), linkRow_);
    searched->setObjectName(QStringLiteral("linkSearched"));
    auto *box = new QRadioButton(kestrova::tr(QStringLiteral("A doboz helye")), linkRow_);
    box->setObjectName(QStringLiteral("linkBox"));
    // The ids carry meaning: edits() reads 1 as the searched address and anything else as the box,
    // and search() selects button 1 by its id.
    linkGroup_->addButton(searched, 1);
    linkGroup_->addButton(box, 0);
    // The box is the starting choice, and the row stays hidden until a search succeeds, so saving
    // without a search leaves the stored link alone.
    box->setChecked(true);
    lr->addWidget(searched);
    lr->addWidget(box);
    lr->addStretch(1);
    linkRow_->hide();
    col->addWidget(linkRow_);

    auto *rotRow = new QHBoxLayout;
    rotRow->addWidget(new QLabel(kestrova::tr(QStringLiteral("Forgatás")), this));
    rotSlider_ = new QSlider(Qt::Horizontal, this);
    rotSlider_->setObjectName(QStringLiteral("rotationSlider"));
    rotSlider_->setRange(-18, 18);  // 5° a step
    // Set before valueChanged is connected, so opening the dialog neither rounds the stored angle
    // nor touches the annotation. A stored 47° puts the slider on step 9 (45°) while rotation_
    // stays 47.
    rotSlider_->setValue(int(std::lround(std::clamp(rotation_, -90.0, 90.0) / 5.0)));
    rotRow->addWidget(rotSlider_, 1);
    rotValue_ = new QLabel(this);
    rotValue_->setObjectName(QStringLiteral("rotationValue"));
    rotValue_->setMinimumWidth(40);
    rotRow->addWidget(rotValue_);
    col->addLayout(rotRow);
    connect(rotSlider_, &QSlider::valueChanged, this, [this](int v) { setRotation(v * 5.0); });
    auto *chips = new QHBoxLayout;
    for (const int deg : {-45, 0, 45, 90}) {
        auto *chip = new QPushButton(QString::number(deg) + QStringLiteral("°"), this);
        chip->setObjectName(QStringLiteral("rot_%1").arg(deg));
        chip->setProperty(kvoButtonProperty, KvoButton::outlined);
        connect(chip, &QPushButton::clicked, this, [this, deg] { setRotation(deg); });
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    col->addLayout(chips);

    auto *lineRow = new QHBoxLayout;
    lineRow->addWidget(new QLabel(kestrova::tr(QStringLiteral("Vonalvastagság")), this));
    lineSlider_ = new QSlider(Qt::Horizontal, this);
    lineSlider_->setObjectName(QStringLiteral("lineSlider"));
    lineSlider_->setRange(3, 16);  // halves: 1.5 … 8
    // Also set before its connection: a stored width of 2.7 shows as step 5 (2.5), yet lineW_
    // keeps 2.7 until the slider is moved.
    lineSlider_->setValue(int(std::lround(std::clamp(lineW_, 1.5, 8.0) * 2)));
    lineRow->addWidget(lineSlider_, 1);
    lineValue_ = new QLabel(QString::number(lineW_, 'f', 1), this);
    lineValue_->setObjectName(QStringLiteral("lineValue"));
    lineRow->addWidget(lineValue_);
    col->addLayout(lineRow);
    connect(lineSlider_, &QSlider::valueChanged, this, [this](int v) {
        lineW_ = v / 2.0;
        lineValue_->setText(QString::number(lineW_, 'f', 1));
    });

    // A plain label gets no warning box, so warn_ stays null for it and every use has to allow for
    // that.
    if (lj::text(content, lj::kStyle) != lj::kStylePlain) {
        warn_ = new QCheckBox(kestrova::tr(QStringLiteral("Figyelmeztető stílus (piros ATTENTION-doboz)")), this);
        warn_->setObjectName(QStringLiteral("warnBox"));
        warn_->setChecked(lj::text(content, lj::kStyle) == lj::kStyleWarn);
        col->addWidget(warn_);
    }
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("error"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #C62828;"));
    error_->hide();
    col->addWidget(error_);
    AnswerButtons answer = addAnswerButtons(this, col, kestrova::tr(QStringLiteral("Mentés")),
                                            QStringLiteral("cancelButton"), QStringLiteral("saveButton"));
    // Save checks first; the answer row's own accept is replaced.
    disconnect(answer.box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(answer.box, &QDialogButtonBox::accepted, this, &LocmapLabelDialog::accepting);
    // The slider was set before it was connected, so the text has to be filled in here once.
    rotValue_->setText(QString::number(std::lround(rotation_)) + QStringLiteral("°"));
}

// Slider and chips both end up here. rotation_ and the geometry take the exact angle, while the
// slider shows the nearest 5° step within ±90°.
void LocmapLabelDialog::setRotation(double degrees) {
    rotation_ = degrees;
    rotValue_->setText(QString::number(std::lround(rotation_)) + QStringLiteral("°"));
    const int step = int(std::lround(std::clamp(degrees, -90.0, 90.0) / 5.0));
    if (rotSlider_->value() != step) {
        // Without the blocker the slider's own signal would call back in with the rounded angle:
        // 47 gives step 9, and 45 would replace the 47 just set.
        const QSignalBlocker block(rotSlider_);
        rotSlider_->setValue(step);
    }
    // Shown on the map at once.
    ann_->geometry.insert(lj::kRot, degrees);
    editor_->state().notify();
}

LocmapLabelDialog::Edits LocmapLabelDialog::edits() const {
    Edits e;
    e.title = title_->text();
    e.address = address_->text();
    e.w3w = w3w_->text();
    e.lineW = lineW_;
    e.warn = warn_ && warn_->isChecked();
    e.found = found_;
    e.linkTarget = linkGroup_->checkedId() == 1 ? QStringLiteral("keresett") : QStringLiteral("doboz");
    return e;
}

void LocmapLabelDialog::keyPressEvent(QKeyEvent *event) {
    // Enter in the search field searches (its returnPressed); it must not also press "Mentés".
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // QLineEdit emits returnPressed and still lets the key travel on to the dialog, where QDialog
    // would click its default button. Accepting the event here ends that journey.
    if (enter && focusWidget() == search_) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// A trial run of the save: the content it builds is dropped and only success counts. On failure
// the message is shown and the dialog stays open with the fields intact.
void LocmapLabelDialog::accepting() {
    QString error;
    if (!savedContent(ann_->labelContent.value_or(QJsonObject()), edits(), &error)) {
        error_->setText(error);
        error_->show();
        return;
    }
    accept();
}

QCoro::Task<> LocmapLabelDialog::search() {
    QPointer<LocmapLabelDialog> self(this);
    searching_ = true;
    searchError_->hide();
    const QString text = search_->text().trimmed();
    GeocodeService geocoder;
    const std::optional<LatLng> at = co_await geocoder.geocode(text);
    // The dialog may have been closed and deleted while the lookup was pending, so no member may
    // be touched before this check.
    if (!self) co_return;
    searching_ = false;
    // A miss leaves the result and link choice of an earlier successful search in place.
    if (!at) {
        searchError_->show();
        co_return;
    }
    if (editor_->state().mapCtrl) editor_->state().mapCtrl->moveTo(*at, 17);
    found_ = at;
    linkGroup_->button(1)->setChecked(true);
    linkRow_->show();
    // An address the user has already entered is never overwritten; blanks alone count as empty.
    if (address_->text().trimmed().isEmpty()) address_->setText(text);
}

QCoro::Task<> LocmapLabelDialog::editLabel(LocmapEditor *editor, AnnPtr ann) {
    if (!editor || !ann) co_return;
    QPointer<LocmapEditor> self(editor);
    // Read before the dialog can change the angle. Empty means the geometry held no numeric
    // rotation, in which case cancelling removes the key instead of writing 0.
    const std::optional<double> rotBefore =
        ann->geometry.value(lj::kRot).isDouble() ? std::optional<double>(ann->geometry.value(lj::kRot).toDouble())
                                                 : std::nullopt;
    auto *dialog = new LocmapLabelDialog(editor, ann);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    Edits edits;
    // The fields are copied at the moment of acceptance because the dialog deletes itself on close
    // and may be gone when the wait below resumes. The captured `edits` lives in this coroutine's
    // frame, which is suspended meanwhile.
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, &edits] { edits = dialog->edits(); });
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    // The editor may have been destroyed during the wait, and its state is needed on both paths
    // below.
    if (!self) co_return;
    LocmapEditorState &state = editor->state();
    if (code != QDialog::Accepted) {
        // Cancel gives the label back the rotation it had.
        if (rotBefore) {
            ann->geometry.insert(lj::kRot, *rotBefore);
        } else {
            ann->geometry.remove(lj::kRot);
        }
        state.notify();
        co_return;
    }
    const std::optional<QJsonObject> content = savedContent(ann->labelContent.value_or(QJsonObject()), edits);
    if (!content) co_return;
    ann->labelContent = *content;
    state.notify();
    // A temporary label has no stored id to update yet, so both halves that storeLabel() would
    // send, content and geometry, are marked as pending instead.
    if (ann->isTemp()) {
        // Stored once its id is in.
        ann->labelDirty = true;
        ann->geomDirty = true;
        co_return;
    }
    // Not awaited: the in-memory label is already updated, and storeLabel() works on its own
    // copies, so later edits don't alter what is being sent.
    runReported(storeLabel(state.svc, ann->id, *content, ann->geometry), QStringLiteral("Map Planner label"));
}
