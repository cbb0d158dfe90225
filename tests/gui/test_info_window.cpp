// The information window on a real X display: the message, typing, and OK.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "info_window.h"

namespace courlane {
namespace {

// ShowInfo returns only once the window closes, so the checks run from a timer that fires inside
// its modal wait. After 200 ms the timer records visibility, modality and the text. Typing,
// Backspace, Escape and close must then all leave the message and the window as they were. Only
// the OK click ends the wait, so the lines after ShowInfo run.
TEST(InfoWindow, ShowsTwoLinesIgnoresTypingAndReturnsOnlyAfterOk) {
    TForm1 form;
    auto* memo = form.findChild<QPlainTextEdit*>("MemoMess");
    auto* ok = form.findChild<QPushButton*>("btnOK");
    ASSERT_TRUE(memo && ok);
    EXPECT_EQ(form.windowTitle(), "Information");

    bool sawModal = false;
    QString shown;
    QTimer::singleShot(200, [&] {
        sawModal = form.isVisible() && form.isModal();
        shown = memo->toPlainText();
        memo->setFocus();
        QTest::keyClicks(memo, "typed");
        QTest::keyClick(memo, Qt::Key_Backspace);
        QTest::keyClick(memo, Qt::Key_Escape);
        form.close();
        EXPECT_EQ(memo->toPlainText(), shown);  // still the message, still open
        EXPECT_TRUE(form.isVisible());
        ok->click();
    });
    form.ShowInfo("first line\nsecond line");

    EXPECT_TRUE(sawModal);
    EXPECT_EQ(shown, "first line\nsecond line");
    // The newline splits the message into two blocks of the plain-text edit.
    EXPECT_EQ(memo->blockCount(), 2);
    EXPECT_FALSE(form.isVisible());
}

}  // namespace
}  // namespace courlane

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
