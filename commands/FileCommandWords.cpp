#include "commands/FileCommandWords.h"

#include "ns/FileRoot.h"

namespace NSCommands {

CSharedPtr<UNS::CItem> ResolveItem(std::uint32_t userSlotID, const std::string& path) {
    return CSharedPtr<UNS::CItem>(UNS::ResolveUserPath(userSlotID, path));
}

UNS::CFolder* AsFolder(UNS::CItem& item) {
    return item.GetKind() == UNS::kKindFolder ? dynamic_cast<UNS::CFolder*>(&item) : nullptr;
}

UNS::CFile* AsFile(UNS::CItem& item) {
    return item.GetKind() == UNS::kKindFile ? dynamic_cast<UNS::CFile*>(&item) : nullptr;
}

std::string PrivilegeForKind(UNS::CItem& item, const std::string& action) {
    return action + (item.GetKind() == UNS::kKindFolder ? "-folders" : "-files");
}

bool HasWords(Cmd::CCommand::Input& input, std::size_t needed, const char* usage, Cmd::CCommand::Output& output) {
    if (input.GetArguments().size() >= needed) return true;
    output.WriteLine(usage);
    return false;
}

}  // namespace NSCommands
