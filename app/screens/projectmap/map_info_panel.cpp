/*
 * Edits the drawing selected on the map: its texts, colour, pin icon and layer, with a move mode
 * for pins and a delete. sync() fills the widgets from a MapFeature, and the handlers write back
 * to the MapViewState shared with the view and to the features service. Texts, colour and icon
 * change the shared state first and are then sent as an update holding one field, while a layer
 * change and a delete wait for the service before the map follows. Each PanelText remembers the id
 * its text belongs to, so typed text is saved to that drawing even after another one is selected.
 */
#include "screens/projectmap/map_info_panel.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "l10n/i18n_runtime.h"
#include "screens/locations/picker_texts.h"
#include "screens/projectmap/map_sidebar_panel.h"
#include "screens/projectmap/map_view.h"
#include "services/frame/run_reported.h"
#include "services/projectmap/map_colours.h"
#include "services/projectmap/map_features_service.h"
#include "services/projectmap/map_geometry.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"
#include "widgets/dialog_wait.h"

namespace {

constexpr QRgb kAccent = 0xFF0E7C7B;

// The Hungarian text itself is handed to tr(). It is decoded as UTF-8 because the literals hold
// accented letters, which a Latin-1 reading would turn into other characters.
QString trText(const char *hu) {
    return kestrova::tr(QString::fromUtf8(hu));
}

// Returns bare declarations without a selector; each caller wraps them for its own widget class.
// Both sizes are doubles here, so they are written as 13.5 and 12.
QString fieldStyle(bool bold) {
    return QStringLiteral("background: transparent; border: none; color: %1; font-size: %2px; "
                          "font-weight: %3;")
        .arg(map_markers::inkColor().name())
        .arg(bold ? 13.5 : 12)
        .arg(bold ? 800 : 400);
}

}  // namespace

// ---- PanelText -------------------------------------------------------------------------------

PanelText::PanelText(const QString &hint, bool bold, int lines, Save save, QWidget *parent)
    : QWidget(parent), save_(std::move(save)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Just one of the two editors is created, and the other methods tell them apart by testing
    // line_.
    if (lines <= 1) {
        line_ = new QLineEdit(this);
        line_->setPlaceholderText(hint);
        line_->setFrame(false);
        line_->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(fieldStyle(bold)));
        // Emitted on Enter and again when the focus leaves; the second call finds nothing changed
        // in commit() and saves nothing.
        connect(line_, &QLineEdit::editingFinished, this, &PanelText::commit);
        layout->addWidget(line_);
    } else {
        block_ = new QPlainTextEdit(this);
        block_->setPlaceholderText(hint);
        block_->setFrameShape(QFrame::NoFrame);
        block_->setStyleSheet(QStringLiteral("QPlainTextEdit { %1 }").arg(fieldStyle(bold)));
        // The height follows the font: with a line spacing of 15, three lines give 3 * 15 + 12 =
        // 57 pixels.
        block_->setFixedHeight(block_->fontMetrics().lineSpacing() * lines + 12);
        // QPlainTextEdit has no editingFinished signal, so the loss of focus is caught in
        // eventFilter() instead.
        block_->installEventFilter(this);
        layout->addWidget(block_);
    }
}

QWidget *PanelText::editor() const {
    return line_ ? static_cast<QWidget *>(line_) : static_cast<QWidget *>(block_);
}

QString PanelText::text() const {
    return line_ ? line_->text() : block_->toPlainText();
}

// Shows a drawing's text without losing what is being typed. An unset owner_ differs from any id,
// so the first call counts as a new drawing, and its commit() returns at once because there is no
// owner yet.
void PanelText::show(qint64 owner, const QString &value) {
    const bool fresh = owner_ != owner;
    // What was typed for the drawing shown before is its own.
    if (fresh) commit();
    // Must come after the commit above, which hands owner_ to the save callback; set earlier, the
    // old drawing's text would be saved to the new one.
    owner_ = owner;
    // Leaving before value_ is replaced matters as well: commit() goes on comparing with the value
    // the typing started from.
    if (!fresh && editor()->hasFocus()) return;  // what is typed stays
    value_ = value;
    // Setting an equal text again would still move the cursor and clear the undo history.
    if (text() == value) return;
    if (line_) {
        line_->setText(value);
    } else {
        block_->setPlainText(value);
    }
}

bool PanelText::eventFilter(QObject *watched, QEvent *event) {
    // The event is only observed and then passed on, so the editor still handles its own loss of
    // focus.
    if (watched == block_ && event->type() == QEvent::FocusOut) commit();
    return QWidget::eventFilter(watched, event);
}

// Saves the text if it differs from the last known value. Spaces at the ends do not count: "Base "
// after "Base" sends nothing, while clearing the field does send the empty text.
void PanelText::commit() {
    if (!owner_) return;
    const QString edited = text();
    if (edited.trimmed() == value_.trimmed()) return;
    // Stored before the callback runs, so another commit() for the same text, even one started
    // from inside the callback, finds no difference and does not save twice.
    value_ = edited;
    save_(*owner_, edited);
}

// ---- The panel -------------------------------------------------------------------------------

MapInfoPanel::MapInfoPanel(MapView *screen) : GlassPanel(screen), screen_(screen) {
    setObjectName(QStringLiteral("infoPanel"));
    setFixedWidth(kWidth);
    const QColor ink = map_markers::inkColor();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 10, 12);
    layout->setSpacing(8);

    auto *head = new QHBoxLayout;
    typeIcon_ = new QLabel(this);
    typeLabel_ = new QLabel(this);
    typeLabel_->setObjectName(QStringLiteral("infoType"));
    typeLabel_->setStyleSheet(QStringLiteral("color: %1; font-weight: 700;").arg(ink.name()));
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("closeInfo"));
    close->setAutoRaise(true);
    close->setIcon(KvoIcons::icon(KvoGlyph::close, ink, 18));
    connect(close, &QToolButton::clicked, this, [this] {
        MapViewState &s = screen_->state();
        // The picked corner and the move mode belong to the selected drawing, so they are cleared
        // with it; left set, they would carry over to the next one selected.
        s.selectedId.reset();
        s.vertexIdx.reset();
        s.movePin = false;
        screen_->redraw();
    });
    head->addWidget(typeIcon_);
    head->addWidget(typeLabel_, 1);
    head->addWidget(close);
    layout->addLayout(head);

    // Saved for the drawing the text was typed for, selected or not any more.
    const auto saveText = [this](bool name) {
        // Makes the save callback for the name or the description. The drawing is looked up by id
        // at the time of saving, because the list may have changed since the typing began; when it
        // is no longer there, nothing is sent.
        return [this, name](qint64 owner, const QString &text) {
            MapFeature *f = nullptr;
            for (MapFeature &x : screen_->state().features)
                if (x.id == owner) f = &x;
            if (!f) return;
            (name ? f->nev : f->leiras) = text.trimmed();
            // Only the edited field is set, so the update carries no other column.
            MapFeatureUpdate change;
            (name ? change.nev : change.leiras) = text;
            runReported(screen_->state().svc->updateFeature(owner, change),
                        QStringLiteral("map drawing"));
            // Drawn again once the panel's own work is done: this may run inside a redraw.
            QTimer::singleShot(0, screen_, [screen = QPointer<MapView>(screen_)] {
                // The timer runs on a later turn of the event loop, so the view is checked again
                // first.
                if (screen) screen->redraw();
            });
        };
    };
    name_ = new PanelText(trText("Név"), true, 1, saveText(true), this);
    name_->setObjectName(QStringLiteral("infoName"));
    description_ = new PanelText(trText("Leírás…"), false, 3, saveText(false), this);
    description_->setObjectName(QStringLiteral("infoDescription"));
    layout->addWidget(name_);
    layout->addWidget(description_);

    auto *colourGrid = new QGridLayout;
    colourGrid->setSpacing(4);
    const QStringList &palette = map_colours::palette();
    for (int i = 0; i < palette.size(); ++i) {
        auto *b = new QToolButton(this);
        // sync() reads the colour back out of this name, so the prefix must stay the same in both
        // places. The leading "#" is dropped here and added again there.
        b->setObjectName(QStringLiteral("infoColour_%1").arg(palette[i].mid(1)));
        b->setFixedSize(26, 26);
        b->setCursor(Qt::PointingHandCursor);
        const QString colour = palette[i];
        connect(b, &QToolButton::clicked, this, [this, colour] { setColour(colour); });
        // Six buttons to a row: index 7 lands in row 1, column 1.
        colourGrid->addWidget(b, i / 6, i % 6);
        colours_.append(b);
    }
    layout->addLayout(colourGrid);

    // The icon buttons have a parent widget of their own so that sync() can hide them together for
    // lines and areas.
    iconRow_ = new QWidget(this);
    auto *iconGrid = new QGridLayout(iconRow_);
    iconGrid->setContentsMargins(0, 0, 0, 0);
    iconGrid->setSpacing(2);
    const QStringList &keys = map_colours::pinIconKeys();
    for (int i = 0; i < keys.size(); ++i) {
        auto *b = new QToolButton(iconRow_);
        // sync() finds the chosen icon by comparing this name with the prefix and the drawing's
        // key.
        b->setObjectName(QStringLiteral("infoIcon_") + keys[i]);
        b->setFixedSize(36, 32);
        b->setIcon(KvoIcons::icon(map_markers::pinGlyph(keys[i]), ink, 18));
        b->setCursor(Qt::PointingHandCursor);
        const QString key = keys[i];
        connect(b, &QToolButton::clicked, this, [this, key] { setIcon(key); });
        iconGrid->addWidget(b, i / 6, i % 6);
        icons_.append(b);
    }
    layout->addWidget(iconRow_);

    measure_ = new QLabel(this);
    measure_->setObjectName(QStringLiteral("infoMeasure"));
    measure_->setWordWrap(true);
    measure_->setStyleSheet(QStringLiteral("color: %1; font-weight: 700;").arg(ink.name()));
    position_ = new QLabel(this);
    position_->setObjectName(QStringLiteral("infoPosition"));
    position_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    position_->setStyleSheet(QStringLiteral("color: %1;").arg(KvoInk::text2().name()));
    layout->addWidget(measure_);
    layout->addWidget(position_);

    auto *layerRow = new QHBoxLayout;
    auto *layerLabel = new QLabel(trText("Réteg") + QStringLiteral(": "), this);
    layerLabel->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name()));
    layer_ = new QComboBox(this);
    layer_->setObjectName(QStringLiteral("infoLayer"));
    // activated is emitted only when the user picks an entry. With currentIndexChanged, the refill
    // of the box in sync() would look like a choice and start a save.
    connect(layer_, &QComboBox::activated, this, [this](int index) {
        const qint64 id = layer_->itemData(index).toLongLong();
        // The lambda is not a coroutine itself; chooseLayer() takes the id by value, so its frame
        // holds its own copy while it waits.
        launchBound(this, QStringLiteral("map drawing"), [this, id] { return chooseLayer(id); });
    });
    layerRow->addWidget(layerLabel);
    layerRow->addWidget(layer_, 1);
    layout->addLayout(layerRow);

    auto *actions = new QHBoxLayout;
    move_ = new QToolButton(this);
    move_->setObjectName(QStringLiteral("movePin"));
    move_->setText(trText("Áthelyezés"));
    move_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    move_->setCursor(Qt::PointingHandCursor);
    connect(move_, &QToolButton::clicked, this, [this] {
        MapViewState &s = screen_->state();
        // A second click leaves the move mode. The picked corner is dropped so that it does not
        // stay active beside the mode, and sync() derives the button's look from this flag.
        s.movePin = !s.movePin;
        s.vertexIdx.reset();
        screen_->redraw();
    });
    cornerHint_ = new QLabel(trText("Csúcs áthelyezése: katt a fogóra, majd az új helyre."), this);
    cornerHint_->setObjectName(QStringLiteral("cornerHint"));
    cornerHint_->setWordWrap(true);
    cornerHint_->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(KvoInk::muted().name()));
    auto *remove = new QToolButton(this);
    remove->setObjectName(QStringLiteral("deleteFeature"));
    remove->setAutoRaise(true);
    remove->setToolTip(trText("Törlés"));
    remove->setIcon(KvoIcons::icon(KvoGlyph::bin, QColor::fromRgba(0xFFC62828), 20));
    connect(remove, &QToolButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("map drawing"), [this] { return deleteFeature(); });
    });
    actions->addWidget(move_);
    actions->addWidget(cornerHint_, 1);
    actions->addWidget(remove, 0, Qt::AlignRight | Qt::AlignVCenter);
    layout->addLayout(actions);
}

// Saves both texts at once, without waiting for Enter or a loss of focus. An editor without a
// change sends nothing.
void MapInfoPanel::commitTyped() {
    name_->commit();
    description_->commit();
}

// Gives a pointer into the shared list, or null when nothing is selected or the id is no longer in
// the list. The pointer holds only while the list is unchanged, so the coroutines below copy the
// id before they wait.
MapFeature *MapInfoPanel::selected() {
    MapViewState &s = screen_->state();
    for (MapFeature &f : s.features)
        if (s.selectedId == f.id) return &f;
    return nullptr;
}

// A line gets its length alone, an area gets its length and then its area. sync() does not ask for
// this text for a pin.
QString MapInfoPanel::measureText(const MapFeature &f) {
    QString text = trText("Hossz") + QStringLiteral(": ") +
                   map_geometry::fmtLen(map_geometry::lengthM(f.coords));
    if (f.tipus == MapFeatureTipus::polygon) {
        text += QStringLiteral("   ·   ") + trText("Terület") + QStringLiteral(": ") +
                map_geometry::fmtArea(map_geometry::areaM2(f.coords));
    }
    return text;
}

// Derives the whole panel from the drawing and the view state. That is why the click handlers
// restyle nothing themselves: they change the state and ask for a redraw.
void MapInfoPanel::sync(const MapFeature &f) {
    const MapViewState &s = screen_->state();
    const QColor ink = map_markers::inkColor();
    const bool pin = f.tipus == MapFeatureTipus::pin;
    const QColor colour = QColor::fromRgba(map_colours::featureColor(f, s.layers));
    const KvoGlyph glyph = pin ? map_markers::pinGlyph(f.ikon.value_or(QString()))
                               : (f.tipus == MapFeatureTipus::line ? map_markers::lineGlyph()
                                                                   : map_markers::areaGlyph());
    typeIcon_->setPixmap(KvoIcons::pixmap(glyph, colour, 20));
    typeLabel_->setText(pin ? trText("Pin")
                            : f.tipus == MapFeatureTipus::line ? trText("Vonal") : trText("Terület"));
    // For a new id, both calls first save what was typed for the drawing shown before; for the
    // same id, an editor with the focus keeps its text.
    name_->show(f.id, f.nev);
    description_->show(f.id, f.leiras);

    // The ring sits on the drawing's own colour, else its layer's; none on a layer not loaded.
    std::optional<QString> effective = f.szin;
    if (!effective) {
        if (const MapLayerRow *layer = map_colours::layerOf(s.layers, f.layerId))
            effective = layer->szin;
    }
    for (QToolButton *b : colours_) {
        // Turns the button's name back into its colour, such as "infoColour_12AB34" into
        // "#12AB34". The comparison ignores case, so a stored "#12ab34" still gets the ring.
        const QString c = QLatin1Char('#') + b->objectName().mid(QStringLiteral("infoColour_").size());
        const bool ringed = effective && effective->compare(c, Qt::CaseInsensitive) == 0;
        b->setProperty("ringed", ringed);
        b->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 10px; margin: "
                                        "3px; border: %2; }")
                             .arg(c, ringed ? QStringLiteral("2px solid %1").arg(ink.name())
                                            : QStringLiteral("none")));
    }
    iconRow_->setVisible(pin);
    const QString key = map_colours::pinIconKey(f.ikon);
    QColor tint = QColor::fromRgba(kAccent);
    // The opacity survives only because the style sheet receives the HexArgb form below; the plain
    // name() leaves alpha out and would paint a solid colour.
    tint.setAlphaF(0.18);
    for (QToolButton *b : icons_) {
        const bool on = b->objectName() == QStringLiteral("infoIcon_") + key;
        b->setProperty("tinted", on);
        b->setStyleSheet(on ? QStringLiteral("QToolButton { background: %1; border-radius: 8px; "
                                             "border: none; }")
                                  .arg(tint.name(QColor::HexArgb))
                            : QStringLiteral("QToolButton { background: transparent; border: none; }"));
    }
    measure_->setVisible(!pin);
    measure_->setText(pin ? QString() : measureText(f));
    position_->setVisible(pin && !f.coords.isEmpty());
    // A pin without coordinates hides the label, and the check also keeps first() from being
    // called on an empty list.
    if (pin && !f.coords.isEmpty()) {
        // Five decimals, so a latitude of 47.123456 is shown as 47.12346.
        position_->setText(QString::number(f.coords.first().lat, 'f', 5) + QStringLiteral(", ") +
                           QString::number(f.coords.first().lng, 'f', 5));
    }
    // Filled anew each time, so added, renamed or removed layers show up. The layer's id travels
    // as item data, which the choice handler reads back.
    layer_->clear();
    for (const MapLayerRow &l : s.layers) layer_->addItem(l.nev, l.id);
    // findData() gives -1 for a layer that is not in the list, and the box then shows no choice
    // instead of a wrong one.
    layer_->setCurrentIndex(layer_->findData(f.layerId));
    move_->setVisible(pin);
    move_->setIcon(KvoIcons::icon(static_cast<KvoGlyph>(0xF1B6),  // cursor-move
                                  s.movePin ? QColor(Qt::white) : ink, 16));
    move_->setStyleSheet(s.movePin ? QStringLiteral("QToolButton { background: %1; color: white; "
                                                    "border-radius: 8px; padding: 4px 8px; }")
                                         .arg(QColor::fromRgba(kAccent).name())
                                   : QStringLiteral("QToolButton { color: %1; padding: 4px 8px; }")
                                         .arg(ink.name()));
    cornerHint_->setVisible(!pin);
    shownId_ = f.id;
    // The visible rows differ between pins and other drawings, so the height is fitted again; the
    // width stays as fixed in the constructor.
    adjustSize();
}

// Changes the shared drawing and redraws before sending, so the new colour does not wait for the
// service. Without a selected drawing the click does nothing.
void MapInfoPanel::setColour(const QString &colour) {
    MapFeature *f = selected();
    if (!f) return;
    f->szin = colour;
    screen_->redraw();
    MapFeatureUpdate change;
    change.szin = colour;
    runReported(screen_->state().svc->updateFeature(f->id, change), QStringLiteral("map drawing"));
}

// Works like setColour(). Its buttons are visible for pins only, so lines and areas are not given
// an icon from here.
void MapInfoPanel::setIcon(const QString &key) {
    MapFeature *f = selected();
    if (!f) return;
    f->ikon = key;
    screen_->redraw();
    MapFeatureUpdate change;
    change.ikon = key;
    runReported(screen_->state().svc->updateFeature(f->id, change), QStringLiteral("map drawing"));
}

QCoro::Task<> MapInfoPanel::chooseLayer(qint64 layerId) {
    MapFeature *f = selected();
    // Picking the layer the drawing is already on sends nothing.
    if (!f || f->layerId == layerId) co_return;
    // The panel can be destroyed while the update is awaited, so it is checked before a member is
    // used again.
    QPointer<MapInfoPanel> self(this);
    const qint64 id = f->id;
    // The shared pointer keeps the service alive for the length of the call, even if the view
    // state lets go of it meanwhile.
    const std::shared_ptr<MapFeaturesService> svc = screen_->state().svc;
    MapFeatureUpdate change;
    change.layerId = layerId;
    co_await svc->updateFeature(id, change);
    if (!self) co_return;
    // The shared drawing is not given the new layer here; it arrives with this reload. The reload
    // has to follow the finished update, or it could still read the old layer.
    co_await screen_->sidebar()->reloadFeatures();
}

QCoro::Task<> MapInfoPanel::deleteFeature() {
    MapFeature *f = selected();
    if (!f) co_return;
    QPointer<MapInfoPanel> self(this);
    // Taken before the question is asked, so the delete concerns the drawing named in the dialog
    // even if the selection changes while it is open.
    const qint64 id = f->id;
    const bool hu = PickerTexts::hungarianAt(screen_);
    // A deleted drawing cannot be brought back: ask first, as the layer delete does.
    auto *dialog = new QDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("deleteFeatureDialog"));
    auto *layout = new QVBoxLayout(dialog);
    // A drawing with a blank name is called by its type, so the question reads, for example, "Pin
    // — Törlés?".
    const QString name = f->nev.trimmed().isEmpty() ? typeLabel_->text() : f->nev.trimmed();
    auto *title = new QLabel(name + QStringLiteral(" — ") + trText("Törlés") + QLatin1Char('?'),
                             dialog);
    Kvo::cim(map_markers::inkColor(), 17).applyTo(title);
    auto *text = new QLabel(PickerTexts::pick(hu, "A rajz végleg törlődik a térképről.",
                                              "The drawing is removed from the map for good."),
                            dialog);
    text->setWordWrap(true);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(trText("Mégse"), QDialogButtonBox::RejectRole);
    QPushButton *confirm = buttons->addButton(trText("Törlés"), QDialogButtonBox::AcceptRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    confirm->setObjectName(QStringLiteral("confirmDelete"));
    kvoDangerButton(confirm);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addWidget(buttons);
    // open() returns at once, so the event loop keeps running while the coroutine waits for the
    // dialog's result.
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    // The panel is checked first, since it may have gone while the dialog was open. Any result
    // other than Accepted, Escape included, keeps the drawing.
    if (!self || code != QDialog::Accepted) co_return;
    const std::shared_ptr<MapFeaturesService> svc = screen_->state().svc;
    co_await svc->deleteFeature(id);
    if (!self) co_return;
    MapViewState &s = screen_->state();
    // Removed from the map only after the service call has returned; if that call throws, this is
    // not reached and the drawing stays in the list.
    s.features.removeIf([id](const MapFeature &x) { return x.id == id; });
    // Another drawing may have been selected during the wait, and that selection is kept.
    if (s.selectedId == id) s.selectedId.reset();
    screen_->redraw();
}
