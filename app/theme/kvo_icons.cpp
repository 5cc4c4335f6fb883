/*
 * Turns glyph codes into pixmaps and icons by drawing them as text: family() registers the font
 * once, pixmap() paints one character centred in a square, and icon() wraps that pixmap.
 */
#include "theme/kvo_icons.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace KvoIcons {

QString family() {
    static const QString name = [] {
        const int id = QFontDatabase::addApplicationFont(
            QStringLiteral(":/assets/fonts/MaterialDesignIcons.ttf"));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.first();
    }();
    return name;
}

QPixmap pixmap(KvoGlyph glyph, const QColor &color, int px) {
    const qreal ratio = QGuiApplication::primaryScreen()
                            ? QGuiApplication::primaryScreen()->devicePixelRatio()
                            : 1.0;
    // The bitmap is sized in device pixels and then tagged with the ratio, so the painter keeps
    // working in logical units: 22 px at ratio 2 gives 44 by 44 real pixels.
    QPixmap out(QSize(px, px) * ratio);
    out.setDevicePixelRatio(ratio);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font(family());
    font.setPixelSize(px);
    p.setFont(font);
    p.setPen(color);
    p.drawText(QRectF(0, 0, px, px), Qt::AlignCenter, QString(QChar(char16_t(glyph))));
    return out;
}

QIcon icon(KvoGlyph glyph, const QColor &color, int px) {
    return QIcon(pixmap(glyph, color, px));
}

}  // namespace KvoIcons
