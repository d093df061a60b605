#include "commands/dispatcher.h"
#include "commands/modules.h"

namespace tolvarek_desktop::commands {

void register_app_settings_commands(CommandRegistry& registry) {}

}  // namespace tolvarek_desktop::commands
