// The Help menu.
#include <filesystem>

#include "base/error.hpp"
#include "base/message.hpp"
#include "mainwindow/commands.hpp"

namespace veld::gui {
namespace {

namespace fs = std::filesystem;

void help(App& app) {
    // Pages in doc below the working folder come first, then those shipped
    // with the program.
    fs::path page = App::workdir() / "doc" / "index.html";
    // With an error code passed in, is_regular_file returns false for a missing or unreadable path
    // instead of throwing its own exception, so control reaches the fallback and then the error
    // message below.
    std::error_code ec;
    if (!fs::is_regular_file(page, ec) && !app.docDir.empty()) page = app.docDir / "index.html";
    // This checks whichever candidate was chosen last. The message therefore names the page in
    // docDir when that folder is set, and otherwise the page below the working folder.
    if (!fs::is_regular_file(page, ec)) throw Error("The help pages were not found (" + page.string() + ")");
    if (!app.ui.openUrl("file://" + page.string())) throw Error("No browser could open " + page.string());
}

void onlinehelp(App&) { message("Online help is not available in this version: see Help > Help for the manual"); }

void remotefit(App&) { message("The remote inversion service is not available in this version"); }

void about(App& app) { app.ui.messageBox("Veldrin\nVersion 2.12", "About"); }

}  // namespace

void registerHelpCommands(App& app) {
    app.add("help_Callback", help);
    app.add("onlinehelp_Callback", onlinehelp);
    app.add("remotefit_Callback", remotefit);
    app.add("about_Callback", about);
}

// The strings registered by these groups are the keys that app.call uses: invauto runs a step
// through "invone_Callback", for instance. Renaming a command therefore means changing its callers
// as well, which the compiler cannot check.
void registerCommands(App& app) {
    registerFileCommands(app);
    registerViewCommands(app);
    registerMenuCommands(app);
    registerOptionCommands(app);
    registerKeyCommands(app);
    registerHelpCommands(app);
    registerModelCommands(app);
    registerSensCommands(app);
    registerInversionCommands(app);
    registerExportCommands(app);
    registerClickCommands(app);
    registerConstraintCommands(app);
    registerIpCommands(app);
    registerBlockifyCommands(app);
    registerTimelapseCommands(app);
    registerRollalongCommands(app);
    registerResolutionCommands(app);
    registerDataToolCommands(app);
    registerModelFileCommands(app);
}

}  // namespace veld::gui
