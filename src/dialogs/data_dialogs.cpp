#include "dialogs/register.hpp"

namespace veld::gui {

void registerDataDialogs(App&, QWidget*) {}

}  // namespace veld::gui
