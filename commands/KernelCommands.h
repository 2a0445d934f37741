#pragma once

// The server's own commands for chat, messages, users, accounts, news and
// IP bans.
namespace KernelCommands {

// Binds each command under its names; called by UCommandManager::Reload
// right after it removed every binding.
void Register();

}  // namespace KernelCommands
