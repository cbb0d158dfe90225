#include "band_menu.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <exception>

namespace courlane {

namespace {

const QColor kBandTop(0, 0, 255);                       // blue
const QColor kBandBottom(0, 0, 128 / 4);                // navy darkened four times
const QString kBandText = QStringLiteral(" Courlane");  // starts with a space

// The colour of one step of the gradient, from start (step 0) to end (the last step).
QColor StepColour(int step, int steps) {
    auto mix = [&](int from, int to) { return from + (to - from) * step / (steps - 1); };
    return QColor(mix(kBandTop.red(), kBandBottom.red()),
                  mix(kBandTop.green(), kBandBottom.green()),
                  mix(kBandTop.blue(), kBandBottom.blue()));
}

}  // namespace

TBandMenu::TBandMenu(QWidget* parent) : QMenu(parent) {
    setContentsMargins(BandWidth, 0, 0, 0);  // items start right of the band
}

QRect TBandMenu::BandRect() const {
    QStyleOption option;
    option.initFrom(this);
    const int frame = style()->pixelMetric(QStyle::PM_MenuPanelWidth, &option, this);
    return QRect(frame, frame, BandWidth, height() - 2 * frame);
}

void TBandMenu::paintEvent(QPaintEvent* event) {
    QMenu::paintEvent(event);
    const QRect band = BandRect();
    if (!event->rect().intersects(band) || band.height() <= 0)
        return;
    try {
        QPainter painter(this);
        if (painter.isActive())
            DrawMargin(painter, band);
    } catch (const std::exception&) {
        // the menu is still shown without its band
    }
}

void TBandMenu::DrawMargin(QPainter& painter, const QRect& band) const {
    painter.setClipRect(band);

    // The gradient leaves the 3 rightmost pixels to the edge lines.
    const int gradientWidth = band.width() - 3;
    for (int step = 0; step < GradientSteps; ++step) {
        const int top = band.top() + band.height() * step / GradientSteps;
        const int bottom = band.top() + band.height() * (step + 1) / GradientSteps;
        painter.fillRect(QRect(band.left(), top, gradientWidth, bottom - top),
                         StepColour(step, GradientSteps));
    }
    const int right = band.left() + band.width();  // first pixel past the band
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(right - 2, band.top(), right - 2, band.bottom());
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(right - 1, band.top(), right - 1, band.bottom());

    // The name runs from bottom to top, its first letter 5 pixels above the band's foot.
    QFont font(QStringLiteral("Arial"), 14, QFont::Bold);
    font.setStyleHint(QFont::SansSerif);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.translate(band.left(), band.top() + band.height() - 5);
    painter.rotate(-90);
    painter.drawText(0, painter.fontMetrics().ascent(), kBandText);
}

}  // namespace courlane
