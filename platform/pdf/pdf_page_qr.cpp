#include <QPainter>

#include <qrencode.h>

#include "platform/pdf/pdf_page_draw.h"

namespace pdf {

bool drawQr(QPainter &painter, const QRectF &box, const QByteArray &text, const QColor &color) {
    if (text.isEmpty()) return false;
    QRcode *code = QRcode_encodeString8bit(text.constData(), 0, QR_ECLEVEL_L);
    if (!code) return false;
    // Modules as filled squares; a quiet zone is left to the ground around the box.
    const int n = code->width;
    const double cell = box.width() / n;
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (code->data[y * n + x] & 1)
                painter.drawRect(QRectF(box.left() + x * cell, box.top() + y * cell, cell, cell));
    painter.restore();
    QRcode_free(code);
    return true;
}

}  // namespace pdf
