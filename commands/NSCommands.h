#pragma once

// The file and credit commands.
namespace NSCommands {

// Binds each command under its names; called by UCommandManager::Reload
// after KernelCommands::Register.
void Register();

}  // namespace NSCommands
