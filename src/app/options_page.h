// onglet1: the options page, its scroll box and every control in it.
#pragma once

#include <QStringList>
#include <QTableWidget>
#include <QWidget>
#include <string>
#include <vector>

#include "view_data.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QScrollArea;

namespace courlane {

// RasGrid: the dial-up entries with their SMTP server and port; the entry column is fixed.
class TRasGrid : public QTableWidget {
    Q_OBJECT
public:
    explicit TRasGrid(QWidget* parent);
    // Fills the data rows; no row at all leaves the grid as it is.
    void LoadRows(const std::vector<TGridRow>& rows);
    // The data rows as they stand, an edit in progress included.
    std::vector<TGridRow> Rows();
    // Adds rows below the others, whose cells and editor stay as they are; the lone blank
    // row gives way to them unless it is being edited.
    void AddRows(const std::vector<TGridRow>& rows);
    // Column widths, the grid's width and the header texts.
    void ApplyTexts(const QStringList& headers);

private:
    void SetRow(int row, const TGridRow& data);
    // Widths for an ordinary server name and a port; the connection's name has the rest.
    void FitColumns();
};

class TOptionsPage : public QWidget {
    Q_OBJECT
public:
    explicit TOptionsPage(QWidget* parent = nullptr);
    // The scroll box grows by as much as the window has grown beyond its smallest size.
    void GrowScrollBox(QSize grow);

    QScrollArea* ScrollBox1;             // holds the groups, taller than the page
    QCheckBox* AutomaticTunnellingMode;  // automatic mode
    QGroupBox* GroupBox3;                // the fixed server
    QLabel* LabelSMTP;                   // caption of ServerIP
    QLineEdit* ServerIP;                 // the fixed server's name or address
    QLabel* LabelPortSMTP;               // caption of ServerPort
    QLineEdit* ServerPort;               // the fixed server's port
    QCheckBox* ForcerSMTPCheckBox;       // fixed mode
    QLabel* Image4;                      // picture of the fixed server
    QGroupBox* GroupBox2;                // the dial-up provider table
    TRasGrid* RasGrid;                   // one row per dial-up entry
    QLabel* labelport;                   // note under the grid
    QLabel* Image3;                      // picture of the provider table
    QGroupBox* GroupBox4;                // the local relay
    QLabel* lblListenIP;                 // caption of ListenIP
    QLineEdit* ListenIP;                 // the address the relay listens on
    QLabel* lblListenPort;               // caption of ListenPort
    QLineEdit* ListenPort;               // the port the relay listens on
    QLabel* LabelInfoModeServeur;        // red note on the mail program's setting
    QLabel* lblParamReboot;              // note that listen changes take effect at OK
    QLabel* Image6;                      // picture of the local relay
    QGroupBox* GroupBox5;                // general
    QLabel* lblStartUP;                  // caption of CheckBoxRun
    QCheckBox* CheckBoxRun;              // start at logon
    QLabel* lblLanguage;                 // caption of the language buttons
    QRadioButton* rbFrench;              // French texts
    QRadioButton* rbEnglish;             // English texts

private:
    // Widens ServerIP for ordinary server names; the port's caption and edit follow it.
    void FitServerRow();
};

}  // namespace courlane
