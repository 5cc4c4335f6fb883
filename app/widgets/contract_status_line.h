#pragma once

#include <QAbstractButton>
#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "models/contract_status.h"
#include "theme/kvo_icons.h"
#include "theme/theme.h"

class QLabel;
class QMenu;
class QPainter;
class QVariantAnimation;

// The glyph of a step's icon kind.
KvoGlyph contractGlyph(ContractIkon ikon);

// Where the parts of a progress line of width W and node radius r stand, for progress p: the
// three nodes (left edges) at 0, W/2 - r and W - 2r, the track from r, W - 2r wide (never
// negative), the fill p of it.
struct ContractLineGeometry {
    qreal r = 0;
    qreal trackX = 0;
    qreal trackWidth = 0;
    qreal trackTop = 0;  // the 3-pixel bar is centred on the nodes' middle
    qreal fillWidth = 0;
    std::array<qreal, 3> nodeX{};

    static ContractLineGeometry of(qreal width, qreal r, qreal progress);
};

// The three-node progress line of a contract status: a track, a green fill at the overall
// progress (its width eases over 400 ms when the progress changes) and one node per step that
// shows whether the step is done.
class ContractProgressLine : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 400;

    explicit ContractProgressLine(qreal radius, QWidget *parent = nullptr);

    void setContractStatus(const QJsonObject &map);

    qreal radius() const { return r_; }
    // The progress the fill is heading for, and the one it shows now.
    qreal progress() const { return target_; }
    qreal shownProgress() const { return shown_; }
    const std::array<bool, 3> &doneSteps() const { return done_; }

    // Draws one node of radius r whose top-left corner is `topLeft`.
    static void kor(QPainter &p, const QPointF &topLeft, qreal r, bool done);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal r_;
    qreal target_ = 0;
    qreal shown_ = 0;
    std::array<bool, 3> done_{};
    QVariantAnimation *anim_ = nullptr;
    bool first_ = true;
};

// A read-only summary of a contract status map. The full form is a pill with the overall label
// in its colour, the progress line (node radius 9) and the step captions under the nodes; the
// compact form is the progress line alone (radius 7). It keeps no state but the map it shows:
// give it the map again after a change.
class ContractStatusLine : public QWidget {
    Q_OBJECT
public:
    explicit ContractStatusLine(QJsonObject contractStatus, bool compact = false,
                                QWidget *parent = nullptr);

    void setContractStatus(const QJsonObject &map);
    const QJsonObject &contractStatus() const { return map_; }
    bool isCompact() const { return compact_; }

    // The pill's text and colour (full form only; empty and invalid in the compact form).
    QString pillText() const;
    QColor pillColor() const;
    ContractProgressLine *progressLine() const { return line_; }

    // The captions under the nodes: muted, 9.5 px, weight 600.
    static KvoTextStyle cimkeStilus();

private:
    void build();

    QJsonObject map_;
    bool compact_;
    QWidget *pill_ = nullptr;
    ContractProgressLine *line_ = nullptr;
    std::array<QLabel *, 3> captions_{};
};

// Called after each choice with the very map object the pickers changed; finishes when the
// caller has stored it.
using ContractChanged = std::function<QCoro::Task<>(QJsonObject *)>;

// The drop-down picker of one step's stage: a box in the done, in-progress or empty look with the
// step's label and its current stage; pressing it opens the stage menu below it.
class ContractStagePicker : public QAbstractButton {
    Q_OBJECT
public:
    enum class Look { done, inProgress, empty };

    ContractStagePicker(QString step, QString label, QWidget *parent = nullptr);

    // Takes the look from the map.
    void read(const QJsonObject &map);

    const QString &step() const { return step_; }
    Look look() const { return look_; }
    // The label on the first line (translated) and the stage text on the second.
    QString label() const { return label_; }
    QString secondLine() const { return second_; }
    QColor accent() const { return accent_; }
    int position() const { return position_; }

    // A new menu for the current look: "Nincs még" (value ""), a divider and the step's stages
    // (value: the stage key). A stage reached shows a check circle and has the property
    // "reached" true; the current one is extra-bold. The caller owns the menu.
    QMenu *makeMenu(QWidget *parent) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    static int boxHeight();

signals:
    // A menu entry was chosen: none for "Nincs még", else the stage key.
    void chosen(const QString &step, const std::optional<QString> &key);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void openMenu();

    QString step_;
    QString label_;
    QString second_;
    Look look_ = Look::empty;
    QColor accent_;
    bool bold_ = false;  // the second line
    int position_ = -1;
};

// The editor of a contract status map: one stage picker per step, side by side, of equal size.
// A choice writes the step's stage key and then its done flag into the caller's map, redraws the
// pickers at once and awaits `onChanged` with that same map. When `onChanged` fails, the step's
// two entries go back to what was last stored (unless a later choice changed the step since)
// and the error is passed on. The owner tells what a write stored through setStored; a choice
// whose write succeeded with no later choice of its step counts as stored too.
class ContractStageRows : public QWidget {
    Q_OBJECT
public:
    ContractStageRows(QJsonObject *contractStatus, ContractChanged onChanged,
                      QWidget *parent = nullptr);

    // Reads the map again and redraws the pickers.
    void build();
    // The map as a write stored it: what a failed choice goes back to.
    void setStored(const QJsonObject &stored) { stored_ = stored; }
    const QJsonObject &stored() const { return stored_; }
    // Applies a choice: none (or an empty key) means no stage.
    QCoro::Task<> valaszt(QString step, std::optional<QString> key);

    ContractStagePicker *picker(const QString &step) const { return pickers_.value(step); }

private:
    ContractStagePicker *sor(const QString &step, const QString &label);

    QJsonObject *map_;
    ContractChanged onChanged_;
    QHash<QString, ContractStagePicker *> pickers_;
    QHash<QString, quint64> generation_;  // choices made per step
    QJsonObject stored_;                   // the map as last stored
};
