// TForm1: the modal information window with its one OK button.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QPlainTextEdit;
class QFrame;
class QPushButton;

namespace courlane {

class TForm1 : public QDialog {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    // Shows the text and returns once OK closed the window; standard error when headless.
    void ShowInfo(const std::string& text);
    // The message as the window holds it.
    QString Message() const;
    // Escape and the window manager's close do nothing: OK is the way out.
    void reject() override {}

private:
    void btnOKClick();
    QLabel* Image1;            // the information picture
    QPlainTextEdit* MemoMess;  // the message, typing discarded
    QFrame* Bevel1;            // the line under the message
    QPushButton* btnOK;        // the only way to close the window
};

}  // namespace courlane
