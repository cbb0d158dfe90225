// A popup menu with a painted band along its left edge.
#pragma once

#include <QMenu>
#include <QRect>

namespace courlane {

// A QMenu that keeps a band of BandWidth pixels on its left and paints a blue
// gradient with the product name turned upwards in it.
class TBandMenu : public QMenu {
    Q_OBJECT
public:
    static constexpr int BandWidth = 20;      // the band, edge lines included
    static constexpr int GradientSteps = 32;  // colour steps from top to bottom

    explicit TBandMenu(QWidget* parent = nullptr);
    // Where the band lies in the menu's own coordinates.
    QRect BandRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Paints the gradient, the edge lines and the text into band (TrayMenuDrawMargin).
    void DrawMargin(QPainter& painter, const QRect& band) const;
};

}  // namespace courlane
