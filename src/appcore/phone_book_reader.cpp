/*
 * Runs each phone-book read on a worker thread and hands the list to the user-interface thread;
 * one mutex guards the shared flags and list. Read refuses while busy or after Stop, and Take
 * hands over a list only once.
 */
#include "phone_book_reader.h"

#include "dialup_service.h"
#include "ras_table.h"

namespace courlane {

TPhoneBookReader::TPhoneBookReader(TDialUpService& dialUp, TUiThread& ui)
    : dialUp_(dialUp), ui_(ui) {}

TPhoneBookReader::~TPhoneBookReader() {
    Stop();
}

void TPhoneBookReader::Read() {
    {
        std::lock_guard guard(lock_);
        if (busy_ || stopped_)
            return;
        busy_ = true;
    }
    // The previous worker has cleared busy_ but may still be running RequestPass; assigning to a
    // joinable std::thread would call std::terminate.
    if (worker_.joinable())
        worker_.join();  // ended already: it only hands its list over
    worker_ = std::thread([this] {
        std::vector<std::string> entries;
        const bool ok = ReadPhoneBook(dialUp_, entries);
        {
            std::lock_guard guard(lock_);
            busy_ = false;
            // A failed read leaves any earlier untaken list in place.
            if (ok)
                entries_ = std::move(entries);
        }
        ui_.RequestPass();
    });
}

std::optional<std::vector<std::string>> TPhoneBookReader::Take() {
    std::lock_guard guard(lock_);
    std::optional<std::vector<std::string>> taken = std::move(entries_);
    // Moving from the optional leaves it holding an empty vector; the reset makes the next Take
    // return nothing.
    entries_.reset();
    return taken;
}

void TPhoneBookReader::Stop() {
    {
        std::lock_guard guard(lock_);
        stopped_ = true;
    }
    if (worker_.joinable())
        worker_.join();
}

}  // namespace courlane
