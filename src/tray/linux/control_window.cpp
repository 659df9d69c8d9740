// Linux: no installer stops the agent here, so there is no control window to create.
#include "tray/control_window.h"

Result<ControlWindow> start_control_window(std::function<void()>, std::function<void()>) {
  return ControlWindow::not_on_this_system;
}
