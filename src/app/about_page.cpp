/*
 * Builds the about page, which has a product picture at a fixed place with two bold, centred,
 * see-through labels laid over its lower part; ShowVersionInfo fills those labels afterwards.
 */
#include "about_page.h"

#include <QLabel>

#include "pictures.h"

namespace courlane {

namespace {

// Makes a child label of parent at geometry, with bold text of the given pixel size in colour; its
// translucent background lets the picture under it show through.
QLabel* VersionLabel(QWidget* parent, const char* name, QRect geometry, int pixels,
                     const QString& colour) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setStyleSheet(
        QStringLiteral("font-weight: bold; font-size: %1px; color: %2;").arg(pixels).arg(colour));
    return label;
}

}  // namespace

TAboutPage::TAboutPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("OngletAbout"));
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(51, 19, 264, 137);
    Image1->setPixmap(Picture(QStringLiteral("product"), 264, 137, devicePixelRatioF()));
    // The label spans x 60 to 306 and y 90 to 114, inside the picture's 51 to 315 by 19 to 156, so
    // it is drawn over the picture.
    LabelInfoVersion =
        VersionLabel(this, "LabelInfoVersion", {60, 90, 246, 24}, 16, QStringLiteral("blue"));
    LabelInfoVersionComplement =
        VersionLabel(this, "LabelInfoVersionComplement", {56, 111, 251, 13}, 11,
                     QStringLiteral("palette(window-text)"));
}

void TAboutPage::ShowVersionInfo(const QString& versionLabel, const QString& programDate) {
    LabelInfoVersion->setText(versionLabel);
    LabelInfoVersionComplement->setText(programDate);
}

}  // namespace courlane
