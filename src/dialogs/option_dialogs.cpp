#include "dialogs/register.hpp"

namespace veld::gui {

void registerOptionDialogs(App&, QWidget*) {}

}  // namespace veld::gui
