// SPDX-License-Identifier: MIT
#pragma once

// The dialog template IDD_UPDATER_DIALOG: texts, and every position and size
// in dialog units of the dialog's font. The controls carry their resource
// names (IDC_...) as object names.

// A rectangle in dialog units: a quarter of the font's average character
// width across, an eighth of its height down.
struct DialogUnitRect {
    int x;
    int y;
    int cx;
    int cy;
};

namespace updater_template {

inline constexpr const char* kCaption = "Norvane";
inline constexpr const char* kFontFamily = "MS Sans Serif";
inline constexpr int kFontPointSize = 8;

inline constexpr int kClientWidth = 320;
inline constexpr int kClientHeight = 196;

// Two spaces after "infobases." belong to the text.
inline constexpr const char* kInstruction =
    "This program will check for any updates of your Brannic infobases.  Please make sure Internet access is "
    "enabled and Brannic Views is closed before proceeding. Click the \"Check for Updates\" button below "
    "when "
    "you are ready to proceed.";
inline constexpr const char* kCheckText = "Check for Updates";
inline constexpr const char* kExitText = "Exit";

inline constexpr DialogUnitRect kInstructionRect{7, 7, 298, 25};
inline constexpr DialogUnitRect kCheckRect{74, 45, 80, 20};
inline constexpr DialogUnitRect kExitRect{165, 45, 80, 20};
inline constexpr DialogUnitRect kProgressRect{10, 165, 295, 20};
inline constexpr DialogUnitRect kLogRect{10, 80, 295, 70};
// Ours, in the room between the log pane and the bar: what to do about
// what the pane says.
inline constexpr DialogUnitRect kHintRect{10, 152, 295, 11};

}  // namespace updater_template
