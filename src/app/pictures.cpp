#include "pictures.h"

#include <QPainter>
#include <QSvgRenderer>

static void InitPictureResources() {
    Q_INIT_RESOURCE(pictures);
}

namespace courlane {

QPixmap Picture(const QString& name, int width, int height, qreal scale) {
    InitPictureResources();
    QSvgRenderer renderer(QStringLiteral(":/pictures/%1.svg").arg(name));
    QPixmap pixmap(qRound(width * scale), qRound(height * scale));
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(Picture(QStringLiteral("courlane"), size, size));
    return icon;
}

}  // namespace courlane
