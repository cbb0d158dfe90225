// OngletAbout: the about page, the product picture with the version over it.
#pragma once

#include <QString>
#include <QWidget>
#include <string>

class QLabel;

namespace courlane {

class TAboutPage : public QWidget {
    Q_OBJECT
public:
    explicit TAboutPage(QWidget* parent = nullptr);
    // Puts the version label and the date and time the program's file was last changed on the
    // labels.
    void ShowVersionInfo(const QString& versionLabel, const QString& programDate);

    QLabel* Image1;                      // the product picture
    QLabel* LabelInfoVersion;            // "Version :" and the version
    QLabel* LabelInfoVersionComplement;  // when the executable was last changed
};

}  // namespace courlane
