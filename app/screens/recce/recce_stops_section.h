#pragma once

#include <QMap>
#include <QWidget>
#include <functional>
#include <optional>

class QVBoxLayout;
class RecceDayHeader;
class RecceEditor;
class RecceEditorState;
class StopRow;

// The middle of the recce editor, day by day: the day header, the pick-up line, the drop gaps
// between the stops with the drive chip before each stop, the drive to the drop-off and the
// drop-off line; a day without stops shows its tall gap and a note, and with several days each
// has its "Megálló ide" button. Stop rows and day headers are kept and laid out anew on each
// refresh, so a row shows the same stop after a drag.
class RecceStopsSection : public QWidget {
    Q_OBJECT
public:
    // The type of a dragged stop: its id as decimal text.
    static constexpr char kStopMime[] = "application/x-kestrova-recce-stop";

    RecceStopsSection(RecceEditor &editor, RecceEditorState &state, bool hu, QWidget *parent);

    void refresh();
    StopRow *rowFor(qint64 stopId) const { return rows_.value(stopId); }
    // Every stop row, present and later, in its compact form or not.
    void setCompact(bool compact);

    // "<m> perc autóval · <km> km" / "<m> min drive · <km> km": the minutes rounded (halves
    // away from zero); km from 10 whole, below it with one decimal; no km part for none or 0.
    static QString travelText(bool hu, std::optional<double> km, double minutes);

private:
    QWidget *dropGap(int day, int position, bool tall);
    QWidget *travelChip(std::optional<double> km, double minutes, bool manual,
                        std::function<void()> onTap);
    void setChip(QWidget *line, std::optional<double> km, double minutes, bool manual);
    QWidget *endpointLine(int day, bool pickup, const QString &text, const QString &time);
    void setEndpoint(QWidget *line, const QString &text, const QString &time);
    StopRow *stopRowAt(int index, bool canMoveDown, bool canMoveUp);

    RecceEditor &editor_;
    RecceEditorState &state_;
    bool hu_;
    QVBoxLayout *layout_;
    QMap<qint64, StopRow *> rows_;
    bool compact_ = false;
    QMap<int, RecceDayHeader *> headers_;
    // The gaps, chips, endpoint lines, notes and buttons, by their keys.
    QMap<QString, QWidget *> kept_;
};
