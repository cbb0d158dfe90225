// TSplashForm: the borderless picture shown on top while the program starts.
#pragma once

#include <QWidget>
#include <memory>

class QLabel;

namespace courlane {

class TSplashForm : public QWidget {
    Q_OBJECT
public:
    TSplashForm();

    QLabel* SplashPicture;  // the product picture, the whole window
};

// Shows the splash centred and paints it before returning.
std::unique_ptr<TSplashForm> ShowSplash();
// Releases the splash; nothing that goes wrong on the way is reported.
void CloseSplash(std::unique_ptr<TSplashForm>& splash);

}  // namespace courlane
