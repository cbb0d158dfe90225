/*
 * Maps a control's name to its identifier through a table that the macro builds. Each entry pairs
 * a name's text with the IDC_ constant of that same name, so the two cannot drift apart. ControlId
 * searches the table in order.
 */
#include "control_names.h"

#include <iterator>
#include <utility>

#include "control_ids.h"

namespace courlane {

namespace {

// #name gives the text and IDC_##name the constant, so COURLANE_CONTROL(LabelAddr) becomes
// {"LabelAddr", 3201}.
#define COURLANE_CONTROL(name)         \
    std::pair<std::string_view, int> { \
#name, IDC_##name              \
    }

// Every control of frmMain, onglet1 and OngletAbout.
constexpr std::pair<std::string_view, int> kControls[] = {
    COURLANE_CONTROL(Onglets),
    COURLANE_CONTROL(LabelAddr),
    COURLANE_CONTROL(LabelCnx),
    COURLANE_CONTROL(btnValideParam),
    COURLANE_CONTROL(btnCancel),
    COURLANE_CONTROL(ScrollBox1),
    COURLANE_CONTROL(AutomaticTunnellingMode),
    COURLANE_CONTROL(GroupBox3),
    COURLANE_CONTROL(Image4),
    COURLANE_CONTROL(LabelSMTP),
    COURLANE_CONTROL(ServerIP),
    COURLANE_CONTROL(LabelPortSMTP),
    COURLANE_CONTROL(ServerPort),
    COURLANE_CONTROL(ForcerSMTPCheckBox),
    COURLANE_CONTROL(GroupBox2),
    COURLANE_CONTROL(Image3),
    COURLANE_CONTROL(RasGrid),
    COURLANE_CONTROL(labelport),
    COURLANE_CONTROL(GroupBox4),
    COURLANE_CONTROL(Image6),
    COURLANE_CONTROL(lblListenIP),
    COURLANE_CONTROL(ListenIP),
    COURLANE_CONTROL(lblListenPort),
    COURLANE_CONTROL(ListenPort),
    COURLANE_CONTROL(LabelInfoModeServeur),
    COURLANE_CONTROL(lblParamReboot),
    COURLANE_CONTROL(GroupBox5),
    COURLANE_CONTROL(lblStartUP),
    COURLANE_CONTROL(CheckBoxRun),
    COURLANE_CONTROL(lblLanguage),
    COURLANE_CONTROL(rbFrench),
    COURLANE_CONTROL(rbEnglish),
    COURLANE_CONTROL(Image1),
    COURLANE_CONTROL(LabelInfoVersion),
    COURLANE_CONTROL(LabelInfoVersionComplement),
};

#undef COURLANE_CONTROL

}  // namespace

int ControlId(std::string_view name) {
    // Matches exactly, case included. Names outside the table, RasGridEditor and ScrollBox1Bar
    // among them, fall through to 0.
    for (const auto& [controlName, id] : kControls) {
        if (controlName == name)
            return id;
    }
    return 0;
}

}  // namespace courlane
