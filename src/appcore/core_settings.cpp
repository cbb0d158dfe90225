#include "core_settings.h"

#include <chrono>
#include <exception>
#include <thread>

#include "main_view.h"

namespace courlane {

TCoreSettings::TCoreSettings(std::function<std::string()> settingsDir,
                             std::function<std::string()> fileName, TUiThread& ui)
    : settingsDir_(std::move(settingsDir)), fileName_(std::move(fileName)), ui_(ui) {}

void TCoreSettings::Create() {
    tree_ = std::make_unique<TDataNode>(nullptr, "Courlane", "https://courlane.example.org/");
}

std::unique_lock<std::recursive_mutex> TCoreSettings::LockForUi() {
    std::unique_lock lock(routeLock_, std::try_to_lock);
    while (!lock.owns_lock()) {
        // A relay thread is choosing an upstream (a DNS wait may take seconds):
        // keep painting and serving queued work, but take no user input meanwhile.
        ui_.ServeEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        lock.try_lock();
    }
    return lock;
}

std::string TCoreSettings::FileName() const {
    return settingsDir_() + fileName_();
}

bool TCoreSettings::Load() {
    try {
        return store_.Load(*tree_, FileName());
    } catch (const std::exception&) {
        return false;
    }
}

bool TCoreSettings::Save() {
    bool saved = false;
    try {
        saved = store_.Save(*tree_, FileName());
    } catch (const std::exception&) {
    }
    // What could not be saved stays in effect, a later Cancel included; after a partial load
    // that is until the program ends, as the user is told.
    if (saved)
        unsaved_.reset();
    else
        unsaved_ = SettingsText(*tree_);
    return saved;
}

bool TCoreSettings::Revert() {
    if (!unsaved_)
        return Load();
    tree_->Clear();
    TSettingsReader reader(*tree_);
    reader.Feed(*unsaved_);
    reader.Finish();
    return true;
}

}  // namespace courlane
