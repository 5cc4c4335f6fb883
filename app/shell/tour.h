#pragma once

#include <QFrame>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <optional>

#include "core/app_requests.h"
#include "core/observable.h"

class QLabel;
class QPainter;
class QPushButton;

// One step of the guided tour: the tab it opens first, the control it points at (an anchor name,
// see TourVezerlo::kulcs), its title and its text.
struct TourLepes {
    std::optional<QString> ful;
    std::optional<QString> horgony;
    QString cim;
    QString szoveg;
};

class TourOverlay;

// The guided tour over the main window: a dimmed overlay with a spotlight around the control a
// step is about and a bubble with the step's text. Steps about tabs the current team may not
// open are left out; closing the tour in any way stores "tour_kesz_v1" = true.
class TourVezerlo {
public:
    // The dynamic property that marks a control as the anchor of a step; its value is the key
    // that kulcs() returns for the anchor's name.
    static constexpr char kHorgonyProperty[] = "tourAnchor";
    // The preference that says a tour has been closed once.
    static constexpr char kKeszKulcs[] = "tour_kesz_v1";

    // The key registered under `name` ("tour_" + name), created on first use and kept for the
    // life of the program.
    static QString kulcs(const QString &name);
    // Makes `widget` the anchor called `name` (the shell calls it for "projektvalto", "nyelv",
    // "tema", "beallitasok", "ai" and "tab_<key>").
    static void horgonyoz(QWidget *widget, const QString &name);
    // The control under `window` carrying the anchor `name` that is shown and laid out (it has a
    // size and some part of it lies inside its ancestors), or null.
    static QWidget *horgonyKeres(QWidget *window, const QString &name);

    // The 22 steps, built now (texts in the current language, step 2 naming the current project).
    static QList<TourLepes> teljesTura();
    // Whether a step with this tab may be shown to the current team: a step without a tab always;
    // without a team only "profile"; "profile" always; "timesheet" by the budget part right;
    // any other key by the tab right (the shell's rule for its visible tabs).
    static bool fulLathato(const std::optional<QString> &tabKey);

    // The stored "tour_kesz_v1": false when absent, true when the store cannot be read.
    static bool mrKesz();
    // Stores "tour_kesz_v1" = true; a failure is ignored.
    static void kesznekJelol();

    // Shows the tour over the window of `context` and returns its overlay, which emits
    // TourOverlay::bezarult once closed, after the completion has been stored. Null when there
    // are no steps. While a tour is open over that window, that tour is returned. While the intro
    // splash covers the window, nothing is shown yet (null): the tour starts once it has gone.
    static TourOverlay *indit(QWidget *context);

    // Where the bubble of height `magassag` goes in an overlay of `terulet`: 380 px wide; centred
    // without a target; with one, centred under it when more than 230 px remain below the target,
    // else above it, 16 px away, kept 16 px from the sides. The result always lies inside the
    // overlay (on a window narrower than 412 px the bubble is centred and narrowed to fit).
    static QRect buborekHelye(QSize terulet, const std::optional<QRect> &cel, int magassag);

private:
    static QHash<QString, QString> &kulcsok();
};

// The spotlight: dims an area with black at about 55 % and leaves a rounded hole, outlined in
// amber, around the target grown by 6 px.
class ReflektorFesto {
public:
    static constexpr QRgb kHomaly = 0x8C000000;
    static constexpr int kRes = 6;
    static constexpr qreal kSarok = 10;
    static constexpr qreal kKeret = 2.5;

    const std::optional<QRect> &cel() const { return cel_; }
    // True when the target changed (the owner repaints then only).
    bool setCel(const std::optional<QRect> &cel);
    void fest(QPainter &painter, const QRect &terulet) const;

private:
    std::optional<QRect> cel_;
};

// The bubble of one step: title and counter, text, and the buttons "Kihagyom", "Vissza" (from
// the second step on) and "Tovább" / "Kész" (on the last step).
class TourBuborek : public QFrame {
    Q_OBJECT
public:
    static constexpr int kSzelesseg = 380;

    explicit TourBuborek(QWidget *parent = nullptr);
    void mutat(const TourLepes &lepes, int sorszam, int osszes);
    // Sets the width (380 px unless the window is too narrow) and the height that fits the text.
    void szelessegre(int szelesseg);

    QLabel *cimLabel() const { return cim_; }
    QLabel *szamlalo() const { return szamlalo_; }
    QLabel *szovegLabel() const { return szoveg_; }
    QPushButton *kihagyGomb() const { return kihagy_; }
    QPushButton *visszaGomb() const { return vissza_; }
    QPushButton *tovabbGomb() const { return tovabb_; }

signals:
    void tovabb();
    void vissza();
    void kihagy();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void szinez();

    QLabel *cim_;
    QLabel *szamlalo_;
    QLabel *szoveg_;
    QPushButton *kihagy_;
    QPushButton *vissza_;
    QPushButton *tovabb_;
    QString nyersSzoveg_;
};

// The overlay page of one tour: covers its window, keeps the steps whose tab may be shown (fixed
// when it opens), moves from step to step and closes on "Kész" or "Kihagyom". Clicks on the dimmed
// area do nothing.
class TourOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBeuszasMs = 180;
    static constexpr int kFulVarasMs = 320;
    static constexpr int kVarasMs = 60;

    TourOverlay(QList<TourLepes> lepesek, QWidget *window);

    const QList<TourLepes> &lepesek() const { return lepesek_; }
    // The steps left after the tab filter.
    const QList<TourLepes> &lathatoLepesek() const { return l_; }
    int aktualis() const { return aktualis_; }
    const std::optional<QRect> &cel() const { return festo_.cel(); }
    TourBuborek *buborek() const { return buborek_; }
    bool lezarva() const { return lezarva_; }

    // Moves to step `i` of the visible steps (nothing when out of range): the bubble at once, the
    // step's tab asked of the shell, the spotlight after a short wait.
    void lepesre(int i);
    void tovabbLep();
    void visszaLep();
    // Closes the tour: emits bezarult, fades out and deletes itself.
    void bezar();

signals:
    void bezarult();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void celKeres();
    void elrendez();

    QList<TourLepes> lepesek_;
    QList<TourLepes> l_;
    int aktualis_ = 0;
    int lepesSzam_ = 0;  // counts moves so a late wait of an earlier move does nothing
    bool lezarva_ = false;
    ReflektorFesto festo_;
    TourBuborek *buborek_;
};
