#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "commands/Command.h"
#include "commands/CommandWords.h"
#include "kernel/object/Shared.h"
#include "ns/Item.h"

// What the file commands share: a path typed by a user resolved from the
// user's file root with the user's permissions, the privilege that fits an
// item's kind, and the usage line for too few words.
namespace NSCommands {

using KernelCommands::kDone;
using KernelCommands::kRefused;
using KernelCommands::Permitted;

// One reference for the caller; resolution failures are thrown.
CSharedPtr<UNS::CItem> ResolveItem(std::uint32_t userSlotID, const std::string& path);

// The item as a folder or a file, null for another kind.
UNS::CFolder* AsFolder(UNS::CItem& item);
UNS::CFile* AsFile(UNS::CItem& item);

// The user's file root itself, which is no entry of a folder the user sees.
bool IsFileRoot(std::uint32_t userSlotID, UNS::CItem& item);

// action + "-folders" for a folder, action + "-files" for any other item.
std::string PrivilegeForKind(UNS::CItem& item, const std::string& action);

// The C library's ctime layout, without its line end, of a time that
// already counts local seconds: broken down with no zone shift, any year.
std::string TimeText(UNS::ItemTime time);

// Writes the usage line when there are fewer words than needed.
bool HasWords(Cmd::CCommand::Input& input, std::size_t needed, const char* usage, Cmd::CCommand::Output& output);

}  // namespace NSCommands
