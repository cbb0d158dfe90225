/*
 * A modal information dialog with an icon, a read-only frameless text area in the window colour, a
 * separating line and one OK button. ShowInfo fills the text, then either runs the dialog's own
 * loop or writes to standard error when there is no display or message boxes were ended. Because
 * reject does nothing, only OK, through accept, closes it.
 */
#include "info_window.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

#include "messages.h"

namespace courlane {

TForm1::TForm1(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Information"));
    setModal(true);
    resize(445, 128);
    move(432, 183);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(8, 8, 32, 32);
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));

    // The widget starts with its own name as text; ShowInfo replaces that text before the window
    // is ever shown.
    MemoMess = new QPlainTextEdit(QStringLiteral("MemoMess"), this);
    MemoMess->setObjectName(QStringLiteral("MemoMess"));
    MemoMess->setGeometry(44, 8, 393, 65);
    MemoMess->setFrameShape(QFrame::NoFrame);
    MemoMess->setBackgroundRole(QPalette::Window);
    MemoMess->viewport()->setBackgroundRole(QPalette::Window);
    MemoMess->setReadOnly(true);  // typing never changes the message

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(8, 78, 429, 2);

    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(364, 88, 73, 25);
    btnOK->setFlat(true);
    btnOK->setStyleSheet(QStringLiteral("font-weight: bold; color: blue;"));
    connect(btnOK, &QPushButton::clicked, this, &TForm1::btnOKClick);
}

void TForm1::ShowInfo(const std::string& text) {
    // The text is stored before the headless check, so Message returns it on either path.
    MemoMess->setPlainText(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    if (IsHeadless() || MessageBoxesEnded()) {
        ShowMessage(text);  // standard error
        return;
    }
    exec();
}

QString TForm1::Message() const {
    return MemoMess->toPlainText();
}

void TForm1::btnOKClick() {
    accept();
}

}  // namespace courlane
