// A scripted dial-up service for the upstream tests.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "dialup_service.h"

namespace courlane {

class TFakeDialUp : public TDialUpService {
public:
    enum class EMode { Ok, Fails, Throws };

    bool ActiveConnections(std::vector<std::string>& names) override {
        return Answer(activeMode, active, names);
    }
    bool PhoneBookEntries(std::vector<std::string>& names) override {
        return Answer(phoneBookMode, phoneBook, names);
    }

    EMode activeMode = EMode::Ok;        // how ActiveConnections behaves
    EMode phoneBookMode = EMode::Ok;     // how PhoneBookEntries behaves
    std::vector<std::string> active;     // connections up, primary first
    std::vector<std::string> phoneBook;  // stored profiles

private:
    static bool Answer(EMode mode, const std::vector<std::string>& list,
                       std::vector<std::string>& names) {
        if (mode == EMode::Throws)
            throw std::runtime_error("bus gone");
        if (mode == EMode::Fails)
            return false;
        names = list;
        return true;
    }
};

}  // namespace courlane
