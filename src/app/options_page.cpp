/*
 * Builds the options page: a scroll area whose contents hold the automatic-mode box and four
 * groups at fixed pixel places, covering the fixed server, the grid of connections, the relay's
 * listen address, and start-up with language. TRasGrid keeps one row per connection, holding its
 * entry, server and port, and a key kept hidden in the first cell. LoadRows replaces every row,
 * AddRows appends or fills the blank first row, and Rows reads everything back, including an edit
 * still open. The server edit and the grid's columns are sized from font metrics, so that 32
 * characters of a server name show. GrowScrollBox lets the window enlarge the scroll area beyond
 * its smallest size.
 */
#include "options_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <array>

#include "pictures.h"

namespace courlane {

namespace {

const QColor kGridBackground(239, 233, 224);
const QSize kScrollBoxSize(521, 209);  // in the window at its smallest

// The widget gets parent as its Qt parent, which deletes it, and the object name that Group's
// style sheet selects on.
template <class T>
T* Make(QWidget* parent, const char* name, QRect geometry) {
    auto* widget = new T(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(geometry);
    return widget;
}

// A group that draws only its top line, in the given colour.
QGroupBox* Group(QWidget* parent, const char* name, QRect geometry, const QString& line) {
    auto* group = Make<QGroupBox>(parent, name, geometry);
    // The #name selector confines the rules to this one group, and the title sits in the top
    // margin at left 0, so the line runs on from the end of the title.
    group->setStyleSheet(
        QStringLiteral("QGroupBox#%1 { border: 0; border-top: 1px solid %2; margin-top: 8px; "
                       "font-weight: bold; }"
                       "QGroupBox#%1::title { subcontrol-origin: margin; left: 0; "
                       "padding: 0 4px 0 0; }")
            .arg(QLatin1String(name), line));
    return group;
}

QLabel* GroupPicture(QWidget* parent, const char* name, const char* picture) {
    // Pictures sit at the group's left edge; every caption and control starts at x 48, to their
    // right.
    auto* image = Make<QLabel>(parent, name, {8, 24, 32, 32});
    image->setPixmap(Picture(QLatin1String(picture), 32, 32, parent->devicePixelRatioF()));
    return image;
}

QLabel* Note(QWidget* parent, const char* name, QRect geometry) {
    auto* label = Make<QLabel>(parent, name, geometry);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// One row of a caption, an address edit, a caption and a port edit, named in that order.
void AddressRow(QWidget* group, const std::array<const char*, 4>& names, QLabel*& addressLabel,
                QLineEdit*& address, QLabel*& portLabel, QLineEdit*& port) {
    // Starting places only: FitServerRow later widens the server row's edit and moves its port
    // caption and edit.
    addressLabel = Make<QLabel>(group, names[0], {48, 24, 82, 22});
    address = Make<QLineEdit>(group, names[1], {132, 24, 130, 22});
    portLabel = Make<QLabel>(group, names[2], {272, 24, 58, 22});
    portLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    port = Make<QLineEdit>(group, names[3], {334, 24, 52, 22});
}

}  // namespace

// Starts with one row of three columns. SetRow(0, {}) fills it with empty items and an empty key,
// and AddRows treats a row like that as a placeholder it may reuse.
TRasGrid::TRasGrid(QWidget* parent) : QTableWidget(1, 3, parent) {
    setObjectName(QStringLiteral("RasGrid"));
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(16);
    verticalHeader()->setDefaultSectionSize(16);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, kGridBackground);
    setPalette(colours);
    SetRow(0, {});
}

void TRasGrid::SetRow(int row, const TGridRow& data) {
    auto* entry = new QTableWidgetItem(QString::fromStdString(data.entry));
    // The key is never shown; Rows returns it as each row's fourth field.
    entry->setData(Qt::UserRole, QByteArray::fromStdString(data.key));  // where the row saves
    entry->setFlags(Qt::ItemIsEnabled);  // the fixed column: shown, never edited
    // The button colour sets the read-only column apart from the two editable ones.
    entry->setBackground(palette().button());
    setItem(row, 0, entry);
    setItem(row, 1, new QTableWidgetItem(QString::fromStdString(data.smtp)));
    setItem(row, 2, new QTableWidgetItem(QString::fromStdString(data.port)));
}

void TRasGrid::LoadRows(const std::vector<TGridRow>& rows) {
    // An empty list leaves the current rows, the placeholder included, as they are.
    if (rows.empty())
        return;
    // Drops any surplus rows or adds missing ones, then gives every row new items.
    setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < rowCount(); ++r)
        SetRow(r, rows[static_cast<size_t>(r)]);
}

void TRasGrid::AddRows(const std::vector<TGridRow>& rows) {
    if (rows.empty())
        return;
    // A cell counts as blank when it has no item or its text is empty.
    auto blank = [this](int c) { return item(0, c) == nullptr || item(0, c)->text().isEmpty(); };
    int first = rowCount();
    // The single row is overwritten only while it is the placeholder: three blank cells, no edit
    // open on it and an empty key. For example, the placeholder plus two added rows gives two
    // rows, while three real rows plus two gives five.
    if (first == 1 && blank(0) && blank(1) && blank(2) &&
        !(state() == QAbstractItemView::EditingState && currentRow() == 0) &&
        item(0, 0) != nullptr && item(0, 0)->data(Qt::UserRole).toByteArray().isEmpty()) {
        first = 0;
    }
    setRowCount(first + static_cast<int>(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r)
        SetRow(first + static_cast<int>(r), rows[r]);
}

std::vector<TGridRow> TRasGrid::Rows() {
    // Text being typed is not in the item yet; committing it first makes it part of the result,
    // and closing the editor ends the edit.
    if (QWidget* editor = indexWidget(currentIndex())) {
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
    std::vector<TGridRow> rows;
    for (int r = 0; r < rowCount(); ++r) {
        // A missing item reads as an empty string.
        auto cell = [&](int c) { return item(r, c) ? item(r, c)->text().toStdString() : ""; };
        const std::string key =
            item(r, 0) ? item(r, 0)->data(Qt::UserRole).toByteArray().toStdString() : "";
        rows.push_back({cell(0), cell(1), cell(2), key});
    }
    return rows;
}

void TRasGrid::ApplyTexts(const QStringList& headers) {
    // Columns are sized from the current width before the header texts are set.
    FitColumns();
    setHorizontalHeaderLabels(headers);
}

void TRasGrid::FitColumns() {
    // A server name of 32 characters and a port of 5 digits show whole; the connection's
    // name has the rest, and never less than a third.
    const int cellMargins =
        2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
    const QFontMetrics metrics(font());
    const int room = width() - 2 * frameWidth() - verticalScrollBar()->sizeHint().width();
    const int port = metrics.horizontalAdvance(QStringLiteral("65535")) + cellMargins + 4;
    const int wanted = metrics.horizontalAdvance(QString(32, QLatin1Char('o'))) + cellMargins;
    // Example: with room 400, wanted 250 and port 50, the entry column gets max(100, 133) = 133
    // and the server 217. With room 600 the entry gets 300 and the server its full 250.
    const int entry = std::max(room - wanted - port, room / 3);
    setColumnWidth(0, entry);
    setColumnWidth(1, room - entry - port);
    setColumnWidth(2, port);
}

TOptionsPage::TOptionsPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("onglet1"));
    ScrollBox1 = Make<QScrollArea>(this, "ScrollBox1", {QPoint(8, 16), kScrollBoxSize});
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);  // none once all fits
    // After setWidget the scroll area owns the contents widget.
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("ScrollBox1Contents"));
    // The contents keep this fixed height, so a scroll bar appears whenever the scroll box is
    // shorter than 553.
    box->resize(505, 553);  // the groups and a margin under the last
    ScrollBox1->setWidget(box);
    ScrollBox1->verticalScrollBar()->setSingleStep(16);

    const QString grey = QStringLiteral("rgb(150, 150, 150)");
    const QString dark = QStringLiteral("palette(dark)");

    AutomaticTunnellingMode = Make<QCheckBox>(box, "AutomaticTunnellingMode", {72, 24, 421, 22});

    GroupBox3 = Group(box, "GroupBox3", {8, 60, 485, 81}, grey);
    Image4 = GroupPicture(GroupBox3, "Image4", "fixed_server");
    AddressRow(GroupBox3, {"LabelSMTP", "ServerIP", "LabelPortSMTP", "ServerPort"}, LabelSMTP,
               ServerIP, LabelPortSMTP, ServerPort);
    // Five characters hold any port up to 65535.
    ServerPort->setMaxLength(5);
    // Needs the group, the server edit, the port caption and the port edit already made, so it
    // must follow AddressRow.
    FitServerRow();
    ForcerSMTPCheckBox = Make<QCheckBox>(GroupBox3, "ForcerSMTPCheckBox", {48, 52, 430, 22});

    GroupBox2 = Group(box, "GroupBox2", {8, 148, 485, 145}, grey);
    Image3 = GroupPicture(GroupBox2, "Image3", "providers");
    RasGrid = new TRasGrid(GroupBox2);
    RasGrid->setGeometry(48, 22, 429, 84);
    labelport = Note(GroupBox2, "labelport", {48, 110, 430, 32});

    GroupBox4 = Group(box, "GroupBox4", {8, 304, 485, 113}, dark);
    Image6 = GroupPicture(GroupBox4, "Image6", "relay");
    AddressRow(GroupBox4, {"lblListenIP", "ListenIP", "lblListenPort", "ListenPort"}, lblListenIP,
               ListenIP, lblListenPort, ListenPort);
    LabelInfoModeServeur = Note(GroupBox4, "LabelInfoModeServeur", {48, 52, 430, 28});
    LabelInfoModeServeur->setStyleSheet(QStringLiteral("color: red;"));
    lblParamReboot = Note(GroupBox4, "lblParamReboot", {48, 80, 430, 30});

    GroupBox5 = Group(box, "GroupBox5", {8, 416, 481, 129}, dark);
    lblStartUP = Make<QLabel>(GroupBox5, "lblStartUP", {48, 24, 420, 20});
    CheckBoxRun = Make<QCheckBox>(GroupBox5, "CheckBoxRun", {64, 44, 410, 22});
    lblLanguage = Make<QLabel>(GroupBox5, "lblLanguage", {48, 74, 420, 20});
    rbFrench = Make<QRadioButton>(GroupBox5, "rbFrench", {64, 94, 150, 22});
    rbEnglish = Make<QRadioButton>(GroupBox5, "rbEnglish", {220, 94, 150, 22});
    // With this page as parent, the group makes the two language buttons exclusive; English is
    // picked until SelectLanguage says otherwise.
    auto* languages = new QButtonGroup(this);
    languages->addButton(rbFrench);
    languages->addButton(rbEnglish);
    rbEnglish->setChecked(true);
}

void TOptionsPage::FitServerRow() {
    // Room for 32 characters of a server name, then the port's caption and edit, within the
    // group; only a font too large for the group leaves the name less.
    const int frame = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, ServerIP);
    const int textMargins = 4;  // the edit's own margin on either side of its text
    // "o" stands for the letters of a name: dots and most letters are narrower, a few wider.
    const int wanted =
        QFontMetrics(ServerIP->font()).horizontalAdvance(QString(32, QLatin1Char('o'))) + frame +
        textMargins;
    const QRect name = ServerIP->geometry();
    const int portCaption = 44;
    // The group's width less an 8-pixel right margin, the edit's x, two 4-pixel gaps, the caption
    // and the port edit. With the starting places: 485 - 8 - 132 - 4 - 44 - 4 - 52 = 241.
    const int room = GroupBox3->width() - 8 - name.x() - 4 - portCaption - 4 - ServerPort->width();
    // Never narrower than the starting 130. For example, wanted 250 with room 241 gives 241, and
    // wanted 200 gives 200.
    const int width = std::max(name.width(), std::min(wanted, room));
    ServerIP->setGeometry(name.x(), name.y(), width, name.height());
    LabelPortSMTP->setGeometry(name.x() + width + 4, name.y(), portCaption, name.height());
    // right() is the caption's last pixel column, so +5 leaves the same 4-pixel gap as before the
    // caption.
    ServerPort->move(LabelPortSMTP->geometry().right() + 5, name.y());
}

void TOptionsPage::GrowScrollBox(QSize grow) {
    // grow is measured from the window at its smallest, so a zero size restores 521 by 209.
    ScrollBox1->resize(kScrollBoxSize + grow);
}

}  // namespace courlane
