#pragma once

#include <QString>
#include <QWidget>
#include <optional>

class QHBoxLayout;

// A pane of the mail window with a draggable handle on its right: its width is kept in a
// preference of its own (`prefKey`, a real), held between `minWidth` and `maxWidth`, written
// when a drag ends and reset to `defaultWidth` (and stored) by a double click on the handle. A
// stored value that is not a number counts as none.
class Oszlop : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHandleWidth = 6;

    Oszlop(QString prefKey, double defaultWidth, double minWidth, double maxWidth, QWidget *child,
           QWidget *parent = nullptr);

    QWidget *child() const { return child_; }
    // The width the content is shown at: the stored or dragged width, else the default, held
    // between the bounds.
    double shownWidth() const;
    const std::optional<double> &width() const { return width_; }
    bool hover() const { return hover_; }
    QWidget *handle() const { return handle_; }

    // What the handle does (also for tests): a drag step of `dx` pixels, the end of a drag, a
    // double click.
    void dragBy(double dx);
    void dragEnded();
    void resetToDefault();

protected:
    void showEvent(QShowEvent *event) override;

private:
    friend class OszlopFogantyu;
    void setHover(bool on);
    void apply();
    void store(double value) const;

    QString prefKey_;
    double defaultWidth_, minWidth_, maxWidth_;
    QWidget *child_;
    QWidget *handle_ = nullptr;
    std::optional<double> width_;
    bool hover_ = false;
    bool loaded_ = false;
};
