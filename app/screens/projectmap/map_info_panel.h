#pragma once

#include <QCoroTask>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

#include "screens/projectmap/map_markers.h"

class MapView;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;
struct MapFeature;

// An in-place text field of the info panel: borderless, one line or several, saving when editing
// ends (Enter on one line, the focus leaving, another drawing shown, or commit()) and only when
// the trimmed text differs from the trimmed value it shows; while it has the focus a new value
// never replaces what is typed. The save names the drawing the text was typed for.
class PanelText : public QWidget {
    Q_OBJECT
public:
    using Save = std::function<void(qint64 owner, const QString &)>;
    PanelText(const QString &hint, bool bold, int lines, Save save, QWidget *parent = nullptr);

    // Shows `value` for the feature `owner`: a new owner always takes the value; the same owner
    // takes it only while the field is not being edited.
    void show(qint64 owner, const QString &value);
    QString text() const;
    QWidget *editor() const;
    // Saves what is typed for the drawing it was typed for, when it differs.
    void commit();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:

    Save save_;
    QLineEdit *line_ = nullptr;
    QPlainTextEdit *block_ = nullptr;
    QString value_;
    std::optional<qint64> owner_;
};

// The info panel of the selected drawing, 260 pixels wide at the map's right: its type, name and
// description, colour, icon (pins), length and area (lines and areas) or position (pins), layer,
// the pin move or the corner hint, and delete (after a question). Every edit applies at once and
// is written afterwards; the layer change waits for the write and a reload.
class MapInfoPanel : public GlassPanel {
    Q_OBJECT
public:
    static constexpr int kWidth = 260;
    explicit MapInfoPanel(MapView *screen);

    // Shows the selected drawing of the screen's state.
    void sync(const MapFeature &feature);
    // Saves the name and description typed for the drawing shown, before the selection moves
    // on or the panel hides.
    void commitTyped();

    QCoro::Task<> chooseLayer(qint64 layerId);
    QCoro::Task<> deleteFeature();
    // "Hossz: …", and for an area "   ·   Terület: …".
    static QString measureText(const MapFeature &feature);

private:
    MapFeature *selected();
    void setColour(const QString &colour);
    void setIcon(const QString &key);

    MapView *screen_;
    qint64 shownId_ = 0;
    QLabel *typeIcon_ = nullptr;
    QLabel *typeLabel_ = nullptr;
    PanelText *name_ = nullptr;
    PanelText *description_ = nullptr;
    QList<QToolButton *> colours_;
    QWidget *iconRow_ = nullptr;
    QList<QToolButton *> icons_;
    QLabel *measure_ = nullptr;
    QLabel *position_ = nullptr;
    QComboBox *layer_ = nullptr;
    QToolButton *move_ = nullptr;
    QLabel *cornerHint_ = nullptr;
};
