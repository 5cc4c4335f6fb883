#pragma once

#include <QWidget>

class BusyRing;
class ElidedLine;
class KeskenyLista;
class KvoLoader;
class QComboBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class SzalOlvaso;
class TovabbiakSav;

// The narrow mail window's widgets (MailLayout::mobileBuild fills them): the list screen with the
// mailbox chooser, compose and refresh, the search field, the filter chips and category pills
// (lent by the wide list while this is shown), the list area and the load-more bar; and the
// reader screen with its back bar and the thread reader. It keeps no mail state.
class KeskenyNezet : public QWidget {
    Q_OBJECT
public:
    explicit KeskenyNezet(QWidget *parent = nullptr);

    QStackedWidget *screens = nullptr;
    QWidget *listScreen = nullptr;
    QComboBox *chooser = nullptr;
    QToolButton *compose = nullptr;
    QToolButton *refresh = nullptr;
    QLineEdit *search = nullptr;
    BusyRing *searchSpin = nullptr;
    QVBoxLayout *filters = nullptr;  // where the chips and the pills stand
    QStackedWidget *area = nullptr;
    QWidget *loaderPage = nullptr;
    KvoLoader *loader = nullptr;
    QLabel *error = nullptr;
    QLabel *empty = nullptr;
    KeskenyLista *list = nullptr;
    TovabbiakSav *more = nullptr;
    QWidget *readerScreen = nullptr;
    QToolButton *back = nullptr;
    ElidedLine *subject = nullptr;
    SzalOlvaso *reader = nullptr;
    bool onReader() const;
};
