#pragma once

#include <QCoroTask>
#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>

#include "models/recce_stop.h"

class Autosave;
class NetPicture;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

// The card of one stop in the stops section, kept per stop id across reloads and reorders: the
// day chip and its menu, the picture tile, the time with the visiting minutes, the name, scene
// and address lines, the organising dot, edit, the drag handle, the arrows and delete; for a
// free entry the notes-row and fill switches of the plan PDF. The visiting minutes are written
// 1200 ms after the last key, at once on Enter, at an autosave flush while an edit is pending
// ("Recce megálló-perc") and when the row goes with an edit pending.
class StopRow : public QFrame {
    Q_OBJECT
public:
    static constexpr int kVisitPauseMs = 1200;  // after the last key of the visiting minutes

    struct Inputs {
        RecceStop stop;
        bool canMoveUp = false;
        bool canMoveDown = false;
        int napokSzama = 1;
        std::optional<QString> pictureUrl;
        bool hasGallery = false;
        QString baseFillHex = QStringLiteral("#D9D9D9");
        bool uploading = false;
    };

    StopRow(bool hu, Autosave *autosave, QWidget *parent);
    ~StopRow() override;

    void setInputs(const Inputs &inputs);
    const RecceStop &stop() const { return inputs_.stop; }
    const Inputs &inputs() const { return inputs_; }
    // Shown at 30 % while its stop is dragged.
    void setDragged(bool dragged);
    // The compact form for a narrow list: the controls sit on the top line beside the day chip.
    void setCompact(bool compact);
    bool isCompact() const { return compact_; }

    std::function<void()> onMoveUp;
    std::function<void()> onMoveDown;
    std::function<void()> onNextSzervezes;
    std::function<void()> onEdit;
    std::function<void()> onDelete;
    std::function<void()> onGallery;
    std::function<void()> onUpload;
    std::function<void(int day)> onDayChange;
    // The visiting minutes: a whole number, or none for the default.
    std::function<void(std::optional<int>)> onVisit;
    // Free entries only: the notes row, and the fill choice (none = the base colour, "darker",
    // "none").
    std::function<void(bool iroSor)> onNotesRow;
    std::function<void(std::optional<QString> key)> onFill;
    // A drag from the handle begins, grabbed at `hotSpot` of the handle.
    std::function<void(QPoint hotSpot)> onDragStart;

    QWidget *dragHandle() const { return handle_; }
    QLineEdit *visitField() const { return visit_; }
    bool visitPending() const { return pending_; }

    // ---- Texts and colours.
    // The address line: the trimmed cim; else both coordinates with 5 decimals; else none.
    static std::optional<QString> cimSzoveg(const RecceStop &stop);
    // "#RRGGBB" opaque, "#AARRGGBB" with its alpha; any other text gives "#D9D9D9".
    static QColor hexToColor(const QString &hex);
    // Red, green and blue times 0.82, opaque.
    static QColor darken(const QColor &color);
    // The fill key of a stop: "default", "darker" or "none".
    static QString fillKey(const RecceStop &stop);

    // The day menu's entries: day numbers 1..N, then N + 1 for "Új nap".
    QList<int> dayMenuDays() const;
    QMenu *dayMenu() const { return dayMenu_; }
    // The fill dialog: three swatches, the present one framed; closes with the chosen key.
    QCoro::Task<> pickFillColor();
    // The dialog itself, shared with the pick-up and drop-off rows: "default", "darker" or
    // "none", or nothing when it is closed otherwise.
    static QCoro::Task<std::optional<QString>> chooseFill(QWidget *parent, QString baseHex,
                                                          QString present, bool hu);

    void flushVisit();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void saveVisit();
    void fillDayMenu();
    void refreshPicture();

    bool hu_;
    QPointer<Autosave> autosave_;
    Inputs inputs_;
    bool firstInputs_ = true;
    bool firstDot_ = true;
    bool pending_ = false;
    QTimer visitTimer_;

    QPushButton *dayChip_;
    QMenu *dayMenu_;
    QWidget *tile_;
    NetPicture *picture_;
    QLabel *tileIcon_;
    QLabel *badge_;
    QWidget *spinner_;
    QWidget *styleButtons_;
    QToolButton *notesSwitch_;
    QToolButton *fillSwitch_;
    QLabel *pin_;
    QLabel *time_;
    QLineEdit *visit_;
    QLabel *name_;
    QLabel *scene_;
    QLabel *address_;
    QToolButton *mapPin_;
    QHBoxLayout *top_;
    QHBoxLayout *main_;
    QWidget *controls_;
    bool compact_ = false;
    QToolButton *dot_;
    QToolButton *edit_;
    QWidget *handle_;
    QToolButton *up_;
    QToolButton *down_;
    QToolButton *delete_;
};
