// The program's pictures, drawn from the SVG sources compiled into it.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace courlane {

// The named picture ("product", "fixed_server", "providers", "relay") at width by
// height device-independent pixels, sharp on the given screen scale.
QPixmap Picture(const QString& name, int width, int height, qreal scale = 1.0);

// The program's icon at the sizes a window title and a tray ask for.
QIcon ProgramIcon();

// The icon while the relay is not listening: muted, with a red no-entry badge in its lower
// right corner, ringed in white so that it reads on light and dark panels alike.
QIcon NotListeningIcon();

}  // namespace courlane
