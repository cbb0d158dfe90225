// RasGrid: a report list of the dial-up entries with their SMTP server and port, whose
// server and port cells are edited in place; the entry column is fixed.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "view_data.h"

namespace courlane {

class TRasGrid {
public:
    // Takes over the list view of the dialog; it starts with one empty data row.
    void Attach(HWND list);
    HWND Handle() const { return list_; }

    // Fills the data rows; no row at all leaves the grid as it is.
    void LoadRows(const std::vector<TGridRow>& rows);
    // The data rows as they stand, an edit in progress included.
    std::vector<TGridRow> Rows();
    // Adds rows below the others, whose cells and editor stay as they are; the lone blank
    // row gives way to them unless it is being edited.
    void AddRows(const std::vector<TGridRow>& rows);
    // Column widths and header texts (entry, server, port).
    void ApplyTexts(const std::vector<std::string>& headers);
    // Notifications the list sends its parent; true when handled.
    bool OnNotify(const NMHDR& header);

    // Opens the editor over a server (1) or port (2) cell.
    void BeginEdit(int row, int column);
    // Closes the editor; keep puts its text into the cell.
    void EndEdit(bool keep);

private:
    void SetRow(int row, const TGridRow& data);
    std::string Cell(int row, int column) const;
    void FitColumns();
    static LRESULT CALLBACK EditorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR self);

    HWND list_ = nullptr;
    HWND editor_ = nullptr;  // open over a cell while it is edited
    int editRow_ = -1;       // the cell under the editor
    int editColumn_ = -1;
    std::vector<std::string> keys_;  // each row's stored key segment, "" for a new row
};

}  // namespace courlane
