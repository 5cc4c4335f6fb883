#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDialog>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>

#include "models/recce_pdf_config.h"
#include "services/recce/recce_pdf_config_store.h"

class QLabel;
class QMutex;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSlider;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class KvoSwitch;

// The column-width ruler: one framed cell per visible plan column, as wide as its weight's
// share, with its label and percentage; dragging the grip between two cells moves weight from
// one to the other, a step that would take either below 0.3 being ignored whole.
class ColumnRuler : public QWidget {
    Q_OBJECT
public:
    ColumnRuler(RecceePdfConfig &c, std::function<void()> changed, bool hu, QWidget *parent = nullptr);
    struct Col {
        QString label;
        double *weight;
    };
    QList<Col> columns() const;
    // Moves `dx` pixels of weight across the grip after column `left` (a drag step).
    void dragGrip(int left, double dx);
    QSize sizeHint() const override { return {340, 52}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    QList<double> edges() const;  // x of each grip's centre
    RecceePdfConfig &c_;
    std::function<void()> changed_;
    bool hu_;
    int dragging_ = -1;
    double lastX_ = 0;
};

// The row-height ruler: six bars whose height follows their field; a vertical drag on a bar
// sets the field within its range.
class RowRuler : public QWidget {
    Q_OBJECT
public:
    RowRuler(RecceePdfConfig &c, std::function<void()> changed, bool hu, QWidget *parent = nullptr);
    struct Bar {
        QString label;
        double *value;
        double min;
        double max;
    };
    QList<Bar> bars() const;
    // The height of a bar and its value text.
    static int barHeight(const Bar &b);
    static QString valueText(double value);
    // A drag of `dy` pixels (down positive) on bar `i`.
    void dragBar(int i, double dy);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    QRect barRect(int i) const;
    RecceePdfConfig &c_;
    std::function<void()> changed_;
    bool hu_;
    int dragging_ = -1;
    double lastY_ = 0;
};

// The content of the settings page: the control panel on the left, the live preview of a
// sample plan on the right. It edits the settings object it is given in place.
class RecceSettingsScreenState : public QWidget {
    Q_OBJECT
public:
    // What builds the sample plan's PDF from the settings (the plan builder; tests count calls).
    using Builder = std::function<QCoro::Task<QByteArray>(RecceePdfConfig)>;

    RecceSettingsScreenState(RecceePdfConfig &c, ReccePdfConfigStore store, QWidget *parent = nullptr);
    ~RecceSettingsScreenState() override;

    void setBuilder(Builder builder) { builder_ = std::move(builder); }

    // Sets a field's dependent displays again and schedules a render in 300 ms.
    void changed();
    QCoro::Task<> render();
    // The sample plan's bytes with the current settings.
    QCoro::Task<QByteArray> preview() const;
    // The sample plan (four stops on one day, one contact, 17 April 2026) laid out by `c`.
    static QCoro::Task<QByteArray> samplePlan(RecceePdfConfig c, bool hu);
    void zoomBy(double step);
    // Scrolls the control panel to the section's title and highlights it for 1.3 s.
    void jumpTo(const QString &sectionId);
    // The section a tap at `y` of the preview pane (of height `h`) jumps to.
    static QString tapZone(double y, double h);
    QCoro::Task<> pickLogo();
    // Takes a picked file as the logo (a picture, scaled to at most 600 px, as PNG) and stores
    // the settings; false with a message when the file is no picture.
    QCoro::Task<bool> setLogoFromFile(QString path);
    QCoro::Task<> save();

    RecceePdfConfig &config() { return c_; }
    double zoom() const { return zoom_; }
    bool busy() const { return busy_; }
    int generation() const { return generation_; }
    const QList<QByteArray> &pages() const { return pages_; }
    std::optional<QString> highlighted() const { return highlighted_; }
    bool renderPending() const { return renderTimer_.isActive(); }

    static constexpr int kDebounceMs = 300;
    static constexpr int kHighlightMs = 1300;
    static constexpr int kDpi = 130;
    static constexpr int kLogoSide = 600;
    // Every page of a PDF as PNG bytes at `dpi`, in page order (empty when it has none).
    // Thread-safe: the page runs it on a worker thread.
    static QList<QByteArray> rasterize(const QByteArray &pdf, int dpi);
    // Held around every use of the PDF renderer's library, which is driven by one render at a time.
    static QMutex &pdfRenderLock();

signals:
    void saved();

private:
    QWidget *buildPanel();
    QWidget *buildPreview();
    QLabel *secTitle(const QString &text, const QString &sectionId = {});
    QWidget *toggle(const QString &label, bool value, std::function<void(bool)> setter);
    QWidget *slider(const QString &label, std::function<void(double)> setter, double value,
                    double min, double max);
    void refresh();
    void showPages();
    void bumpRenders();
    bool eventFilter(QObject *watched, QEvent *event) override;

    RecceePdfConfig &c_;
    ReccePdfConfigStore store_;
    Builder builder_;
    bool hu_;
    QTimer renderTimer_;
    QTimer highlightTimer_;
    QList<QByteArray> pages_;
    bool pagesShown_ = false;
    bool busy_ = false;
    int generation_ = 0;
    double zoom_ = 1.0;
    std::optional<QString> highlighted_;
    QList<std::function<void()>> refreshers_;

    QScrollArea *panel_ = nullptr;
    QHash<QString, QLabel *> titles_;
    QStackedWidget *pane_ = nullptr;
    QScrollArea *pageScroll_ = nullptr;
    QVBoxLayout *pageColumn_ = nullptr;
    QList<QLabel *> pageLabels_;
    QWidget *spinner_ = nullptr;
    QToolButton *zoomOut_ = nullptr;
    QToolButton *zoomIn_ = nullptr;
    QLabel *zoomText_ = nullptr;
};

// The recce plan's settings page, full size over the window it opens from.
class RecceSettingsScreen : public QDialog {
    Q_OBJECT
public:
    RecceSettingsScreen(RecceePdfConfig &c, ReccePdfConfigStore store, QWidget *parent = nullptr);
    RecceSettingsScreenState &state() { return *state_; }
    // Opens the page over `context` and waits for it: true when it closed through Save.
    static QCoro::Task<bool> showPage(QWidget *context, RecceePdfConfig &c, ReccePdfConfigStore store);

private:
    RecceSettingsScreenState *state_;
};
