/*
 * Walks the path down from the item at the user's root, one component at a time, holding a
 * reference only to the folder reached so far and refusing whatever on the way is not a folder.
 */
#include "hotline/HotlineFolder.h"

#include <stdexcept>

#include "hotline/FieldValues.h"
#include "kernel/log/Check.h"
#include "kernel/object/Shared.h"
#include "kernel/platform/FileServices.h"
#include "ns/FileRoot.h"
#include "ns/Item.h"

namespace UHotline {
namespace {

constexpr char kPlace[] = "CHotlinePeer";

bool IsFolder(UNS::CItem& item) { return item.GetKind() == UNS::kKindFolder; }

}  // namespace

UNS::CFolder* ResolveHotlineFolder(std::uint32_t slotID, const CHotlinePath& path) {
    CSharedPtr<UNS::CItem> current(UNS::ResolveUserPath(slotID, "\\"));
    Check<std::runtime_error>(CheckLevel(!IsFolder(*current)), QUOR_WHERE_AS(kPlace),
                              "Root folder is not a folder (yes, I said that)");
    for (const std::string& component : path.Components()) {
        // The static cast relies on the folder check that the root and each child pass before they
        // become current.
        auto& folder = static_cast<UNS::CFolder&>(*current);
        CSharedPtr<UNS::CItem> child(folder.GetSubItem(UKernel::SanitizeFileName(component), true));
        Check<std::runtime_error>(CheckLevel(!IsFolder(*child)), QUOR_WHERE_AS(kPlace), "Subitem is not a folder");
        current = std::move(child);
    }
    return static_cast<UNS::CFolder*>(current.Detach());
}

}  // namespace UHotline
