// Keyboard commands of the main window.
#include "mainwindow/commands.hpp"

namespace veld::gui {

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. Entries pair a character with a command name that must be registered in App under
// the same spelling.
const std::vector<KeyCommand>& keyTable() {
    static const std::vector<KeyCommand> table = {
        {'A', "addlb_Callback"},       {'B', "blockify_Callback"},  {'C', "compare_Callback"},
        {'D', "showdata_Callback"},    {'E', "fileexport_Callback"}, {'F', "forwarding_Callback"},
        {'G', "optgraf_Callback"},     {'H', "starthom_Callback"},  {'I', "invauto_Callback"},
        {'1', "invone_Callback"},      {'L', "fileload_Callback"},  {'M', "showmod_Callback"},
        {'O', "fileread_Callback"},    {'P', "showcharge_Callback"}, {'R', "showfor_Callback"},
        {'S', "filesave_Callback"},    {'T', "timelapse_Callback"}, {'U', "readline_Callback"},
        {'V', "vtkexport_Callback"},   {'W', "filewrite_Callback"}, {'X', "fileexit_Callback"},
        {'\b', "backtoold_Callback"}};
    return table;
}

namespace {

// The pointer is reset even when the key has no command. Empty or longer strings are ignored, and
// the first exact match wins, so 'a' does not run the entry for 'A'.
void keypress(App& app) {
    app.pointer = "arrow";
    if (app.currentCharacter.size() != 1) return;
    const char c = app.currentCharacter[0];
    for (const KeyCommand& k : keyTable()) {
        if (k.key == c) {
            app.call(k.command);
            return;
        }
    }
}

}  // namespace

void registerKeyCommands(App& app) {
    app.add("veldrin_KeyPressFcn", keypress);
    // Registered with an empty body, so calling this name changes nothing.
    app.add("veldrin_ResizeFcn", [](App&) {});
}

}  // namespace veld::gui
