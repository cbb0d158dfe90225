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
    // Puts the program's version and the time of its executable on the labels.
    void ShowVersionInfo();

    QLabel* Image1;                      // the product picture
    QLabel* LabelInfoVersion;            // "Version :" and the version
    QLabel* LabelInfoVersionComplement;  // when the executable was last changed
};

// The program's version as the about page shows it: the version text built in, else the
// four numbers.
std::string ProgramVersion();

// The user's long time format without its time-zone part: a time of day only.
QString LongTimeOfDayFormat();

}  // namespace courlane
