/*
 * Renders named SVG pictures from the resources compiled into the program, and builds the two tray
 * icons from them at a fixed set of sizes. Picture does all the rendering. ProgramIcon adds one
 * rendering per size. NotListeningIcon starts from Muted's greyed copy and paints a ringed badge
 * with a bar in the lower right corner.
 */
#include "pictures.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

// Q_INIT_RESOURCE cannot be used inside a namespace, so it is wrapped here at file scope.
static void InitPictureResources() {
    Q_INIT_RESOURCE(pictures);
}

namespace courlane {

namespace {

constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// The icon at size pixels, its colours turned to a light grey scale.
QImage Muted(int size) {
    QImage image = Picture(QStringLiteral("courlane"), size, size)
                       .toImage()
                       .convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Maps the pixel's grey of 0..255 onto 90..210, so black becomes 90 and white 210, and
            // keeps the alpha.
            const int grey = 90 + qGray(line[x]) * 120 / 255;
            line[x] = qRgba(grey, grey, grey, qAlpha(line[x]));
        }
    }
    return image;
}

}  // namespace

QPixmap Picture(const QString& name, int width, int height, qreal scale) {
    InitPictureResources();
    QSvgRenderer renderer(QStringLiteral(":/pictures/%1.svg").arg(name));
    // The pixmap gets the physical pixel count, for example 528 by 274 for 264 by 137 at scale 2;
    // the ratio set below makes it lay out at width by height.
    QPixmap pixmap(qRound(width * scale), qRound(height * scale));
    // Filled transparent first so that whatever the SVG leaves undrawn stays see-through.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : kIconSizes)
        icon.addPixmap(Picture(QStringLiteral("courlane"), size, size));
    return icon;
}

QIcon NotListeningIcon() {
    QIcon icon;
    for (int size : kIconSizes) {
        QImage image = Muted(size);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // At size 16: ring 1 and diameter 10, so the badge runs from (6,6) to (16,16) with a bar 2
        // high and 6 wide at its centre.
        const qreal ring = qMax<qreal>(1.0, size / 16.0);
        const qreal diameter = qRound(size * 0.6);
        const QRectF badge(size - diameter, size - diameter, diameter, diameter);
        painter.setPen(QPen(Qt::white, ring));
        painter.setBrush(QColor(0xd9, 0x1e, 0x26));
        // Inset by half the pen width so that the ring stays inside the icon's edge.
        painter.drawEllipse(badge.adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2));
        const qreal barHeight = qMax<qreal>(2.0, qRound(diameter / 4.5));
        const qreal barWidth = qRound(diameter * 0.6);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(badge.center().x() - barWidth / 2,
                                badge.center().y() - barHeight / 2, barWidth, barHeight));
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

}  // namespace courlane
