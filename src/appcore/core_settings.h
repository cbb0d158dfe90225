// The running program's settings: the tree, its file, and RouteLock, which keeps every change
// of the tree on the user-interface thread apart from the relay threads' reads.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "data_node.h"
#include "settings_file.h"

namespace courlane {

class TUiThread;

class TCoreSettings {
public:
    // settingsDir gives the settings file's folder, ending in a delimiter, and fileName its
    // name; both are asked at each load and save.
    TCoreSettings(std::function<std::string()> settingsDir, std::function<std::string()> fileName,
                  TUiThread& ui);

    // Makes the empty tree (start-up); until then there is none.
    void Create();
    bool Created() const { return tree_ != nullptr; }
    TDataNode& Tree() { return *tree_; }
    const TDataNode& Tree() const { return *tree_; }

    // RouteLock: guards the tree during selection and changes.
    std::recursive_mutex& RouteLock() { return routeLock_; }
    // RouteLock for the user-interface thread, which keeps serving events while a relay thread
    // holds it (LockRoute).
    std::unique_lock<std::recursive_mutex> LockForUi();

    // The settings file's full name.
    std::string FileName() const;
    // Reads the file into the tree, or saves the tree; false on failure (LastError says why).
    bool Load();
    bool Save();
    // Cancel's reload: the tree as the last save that failed was given it, while no save has
    // succeeded since (those changes were accepted and wait for the next save), else the file
    // read again as Load does.
    bool Revert();
    // A load did not read the whole file: saves are off until a later load succeeds.
    bool Partial() const { return store_.Partial(); }
    // The last load found no file in a folder that exists.
    bool FirstStart() const { return store_.FirstStart(); }
    const std::string& LastError() const { return store_.LastError(); }

private:
    std::function<std::string()> settingsDir_;  // the file's folder
    std::function<std::string()> fileName_;     // the file's name
    TUiThread& ui_;                             // served while the lock is waited for
    std::recursive_mutex routeLock_;            // RouteLock
    std::unique_ptr<TDataNode> tree_;           // every setting
    TSettingsStore store_;                      // load and save of the file
    std::optional<std::string> unsaved_;        // the tree of the last failed save
};

}  // namespace courlane
