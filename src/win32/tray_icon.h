// The program's icon in the notification area: hint, not-listening picture, balloon notices.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <string_view>

namespace courlane {

// The body of a balloon as the notification area gets it: the text's lines, each followed by
// two spaces as long as all of them fit in units UTF-16 units with the terminating nul (some
// shells draw the widest line a little narrower than they measure it, and cut its end off:
// the spaces take that cut); the text itself cut at a character's boundary only where it is
// longer than the field. Line ends stay as they are.
std::wstring BalloonBody(std::string_view text, size_t units);

// One icon of the owner window, with the state it shows, so that it can be put back whole
// when the notification area starts again (Explorer restarted).
class TTrayIcon {
public:
    // callbackMessage reaches owner for the mouse and the balloon; the icons stay the caller's.
    TTrayIcon(HWND owner, UINT id, UINT callbackMessage, HICON icon, HICON notListeningIcon);
    ~TTrayIcon();
    TTrayIcon(const TTrayIcon&) = delete;
    TTrayIcon& operator=(const TTrayIcon&) = delete;

    // Puts the icon into the notification area; false when the shell refused it (no
    // notification area, no display).
    bool Add();
    // Takes the icon out; false when it was not there.
    bool Remove();
    // Whether the icon is in the notification area.
    bool Added() const { return added_; }
    // Puts the icon back with its state (the area started again): the "TaskbarCreated" case.
    bool Readd();

    // The hint, cut to what the notification area holds.
    bool SetHint(const std::string& text);
    // The hint as the notification area holds it.
    std::wstring Tip() const { return data_.szTip; }
    // The ordinary icon while the relay listens, the not-listening one otherwise.
    bool SetListening(bool listening);
    bool Listening() const { return listening_; }
    // A warning balloon with title and body, each cut to what the area holds.
    bool ShowNotice(const std::string& title, const std::string& body);

private:
    // Sends the current state with flags; false when the icon is not there or the shell
    // refused it.
    bool Modify(UINT flags);

    NOTIFYICONDATAW data_{};  // what the notification area shows
    HICON icon_;              // the ordinary picture
    HICON notListeningIcon_;  // the picture while the relay does not listen
    bool listening_ = true;   // which picture shows
    bool added_ = false;      // the icon is in the notification area
};

}  // namespace courlane
