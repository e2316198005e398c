#include "Layouts.h"

namespace kvrcgen {

const std::vector<DialogLayout>& Layouts() {
    static const std::vector<DialogLayout> layouts = {
        // Settings: the folder row, the two after-job options, the button that opens the
        // scanner buttons window and the three buttons.
        {8000,
         270,
         98,
         0,
         {
             {Kind::Label, 8000, {7, 7, 256, 8}, 8006, nullptr, 0},
             {Kind::Edit, 8001, {7, 18, 190, 14}, 0, nullptr, kMax200},
             {Kind::PushButton, 8002, {203, 18, 60, 14}, 8007, nullptr, 0},
             {Kind::CheckBox, 8004, {7, 40, 256, 10}, 8008, nullptr, 0},
             {Kind::CheckBox, 8008, {7, 54, 256, 10}, 8027, nullptr, 0},
             {Kind::PushButton, 8005, {7, 77, 60, 14}, 8100, nullptr, 0},
             {Kind::PushButton, 1, {75, 77, 60, 14}, 8011, nullptr, kDefault},
             {Kind::PushButton, 2, {139, 77, 60, 14}, 8010, nullptr, 0},
             {Kind::PushButton, 57670, {203, 77, 60, 14}, 8009, nullptr, 0},
         }},
        // Progress: status text, bar, page label and number (room for "9999"), Cancel.
        {8002,
         184,
         63,
         0,
         {
             {Kind::Label, 8005, {7, 7, 170, 8}, 8012, nullptr, 0},
             {Kind::ProgressBar, 8006, {7, 22, 170, 14}, 0, nullptr, 0},
             {Kind::Label, 8010, {7, 45, 36, 8}, 8030, nullptr, 0},
             {Kind::Label, 8009, {45, 45, 40, 8}, 0, "0", 0},
             {Kind::PushButton, 2, {97, 43, 80, 14}, 8010, nullptr, 0},
         }},
        // The hidden parent of the shell call that opens a saved file: no controls.
        {8003, 68, 19, 0, {}},
        // Error: the message over the background picture, one skinned OK. The message ends above
        // the
        // button (14 + 30 < 46), so that a click on OK reaches OK.
        {8004,
         185,
         75,
         8014,
         {
             {Kind::SkinButton, 1, {65, 46, 50, 14}, 8011, nullptr, kDefault},
             {Kind::StaticTrans, 8007, {53, 14, 126, 30}, 0, nullptr, kWordWrap},
         }},
        // Scanner buttons: the list of buttons and destinations, then the job of the one
        // chosen, a field a row (the push command's digits in their order), its text
        // recognition and languages, OK and Cancel.
        {8100,
         262,
         202,
         0,
         {
             {Kind::Label, 8101, {7, 9, 68, 8}, 8101, nullptr, 0},
             {Kind::ComboBox, 8130, {78, 7, 177, 14}, 0, nullptr, 0},
             {Kind::Label, 8102, {7, 31, 68, 8}, 8102, nullptr, 0},
             {Kind::ComboBox, 8131, {78, 29, 177, 14}, 0, nullptr, 0},
             {Kind::Label, 8103, {7, 49, 68, 8}, 8103, nullptr, 0},
             {Kind::ComboBox, 8132, {78, 47, 177, 14}, 0, nullptr, 0},
             {Kind::Label, 8104, {7, 67, 68, 8}, 8104, nullptr, 0},
             {Kind::ComboBox, 8133, {78, 65, 177, 14}, 0, nullptr, 0},
             {Kind::Label, 8105, {7, 85, 68, 8}, 8105, nullptr, 0},
             {Kind::ComboBox, 8134, {78, 83, 177, 14}, 0, nullptr, 0},
             {Kind::Label, 8106, {7, 103, 68, 8}, 8106, nullptr, 0},
             {Kind::ComboBox, 8135, {78, 101, 177, 14}, 0, nullptr, 0},
             {Kind::Label, 8107, {7, 121, 68, 8}, 8107, nullptr, 0},
             {Kind::ComboBox, 8136, {78, 119, 177, 14}, 0, nullptr, 0},
             {Kind::Label, 8108, {7, 139, 68, 8}, 8108, nullptr, 0},
             {Kind::ComboBox, 8137, {78, 137, 177, 14}, 0, nullptr, 0},
             {Kind::Label, 8109, {7, 157, 68, 8}, 8109, nullptr, 0},
             {Kind::Edit, 8138, {78, 155, 177, 14}, 0, nullptr, 0},
             {Kind::PushButton, 1, {136, 181, 57, 14}, 8011, nullptr, kDefault},
             {Kind::PushButton, 2, {198, 181, 57, 14}, 8010, nullptr, 0},
         }},
        // Manual duplex prompt: the instruction and Cancel (button 1 stays hidden).
        {10449,
         208,
         95,
         8028,
         {
             {Kind::PushButton, 1, {0, 79, 50, 14}, 8011, nullptr, kHidden},
             {Kind::SkinButton, 2, {74, 75, 54, 14}, 8010, nullptr, 0},
             {Kind::StaticTrans, 10448, {24, 20, 160, 34}, 8029, nullptr, kWordWrap},
         }},
    };
    return layouts;
}

} // namespace kvrcgen
