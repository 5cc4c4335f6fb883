#pragma once

#include <QCoroTask>
#include <QColor>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>
#include <initializer_list>
#include <optional>

class QComboBox;
class QPainter;
class QToolButton;
class RichTextController;

// The composer's format bar: fonts, style, size, colour, character toggles, lists, indents,
// alignment and links over the rich body's controller. It keeps no formatting of its own: every
// control shows the attributes of the current selection and writes them back to the controller,
// redrawn after every change of the document or the selection.
class FormatSav : public QWidget {
    Q_OBJECT
public:
    explicit FormatSav(RichTextController *controller, QWidget *parent = nullptr);
    ~FormatSav() override;

    // "0" (shown as "Alap") first in both.
    static const QStringList &fontok();
    static const QStringList &meretek();
    // The ten text colours, "#" and six hex digits.
    static const QStringList &paletta();
    // "#" removed and trimmed: exactly six hex digits give that opaque colour; anything else none.
    static std::optional<QColor> szinbol(const QString &text);
    // A link target as it is stored: trimmed, "https://" in front unless it holds "://" or starts
    // with "mailto:". None for an empty text and for any scheme other than http, https and mailto.
    static std::optional<QString> linkCel(const QString &typed);

    // The selection's attributes, and whether it has `key` with `value`.
    QJsonObject attrs() const;
    bool aktiv(const QString &key, const QJsonValue &value = QJsonValue(true)) const;
    // bold, italic, underline, strike: on, or off when on.
    void valt(const QString &key);
    // "normal", "bold" or "italic": bold and italic removed first, then the choice set.
    void stilus(const QString &choice);
    // The drop-downs' and menus' choices: "0", "nincs", "left" and "" remove their attribute.
    void betutipus(const QString &value);
    void meret(const QString &value);
    void szin(const QString &value);
    void lista(const QString &value);
    void igazitas(const QString &value);
    // The link dialog's "Rendben": false (nothing changes) for an empty or refused target. At a
    // bare cursor the target is inserted as linked text and the cursor put after it.
    bool linkBeallit(const QString &typed);
    void linkTorol();
    // The link dialog.
    QCoro::Task<> link();

    // Redraws the controls from the selection.
    void frissit();

    QComboBox *fontBox() const { return font_; }
    QComboBox *styleBox() const { return style_; }
    QComboBox *sizeBox() const { return size_; }
    QToolButton *colorButton() const { return color_; }
    QToolButton *button(const QString &key) const;  // "bold" … "strike", "list", "align", "link"
    QColor shownColor() const { return shownColor_; }

private:
    QComboBox *legordulo(const QString &tooltip, int width);
    QToolButton *gomb(const QIcon &icon, const QString &tooltip, std::function<void()> onTap);
    QToolButton *doboz(const QIcon &icon, const QString &tooltip, std::function<void()> onTap);
    QToolButton *szinGomb();
    QToolButton *listaGomb();
    QToolButton *igazitasGomb();
    // Controls that wrap together, two pixels apart.
    QWidget *csoport(std::initializer_list<QWidget *> controls);
    // The thin vertical line between groups, 18 high, centred on `centreY`.
    void valaszto(QPainter &p, int x, int centreY) const;
    void paintEvent(QPaintEvent *event) override;
    QString ertek(const QString &key) const;
    void kesz();

    QPointer<RichTextController> controller_;
    int listener_ = -1;
    bool refreshing_ = false;
    QComboBox *font_ = nullptr, *style_ = nullptr, *size_ = nullptr;
    QToolButton *color_ = nullptr, *bold_ = nullptr, *italic_ = nullptr, *underline_ = nullptr, *strike_ = nullptr;
    QToolButton *list_ = nullptr, *align_ = nullptr, *link_ = nullptr;
    QColor shownColor_;
    // Gap between two items of the bar: room for a separator with 4 pixels either side.
    static constexpr int kGroupGap = 9;
    struct Item {
        QWidget *widget;
        bool separated;  // a separator stands before it when it shares the row with the one before
    };
    QList<Item> items_;
};
