/*
 * Passes open requests to the Windows shell, or to a test's function when the shared front-end
 * state holds one, and tells web addresses from other link text.
 */
#include "gui/ShellOpen.h"

#include <shellapi.h>

#include "gui/FrontendState.h"

namespace UGUIWin32 {

void ShellOpen(const CShellOpenRequest& request) {
    const auto& opener = FrontendState().shellOpener;
    if (opener) {
        opener(request);
        return;
    }
    ShellExecuteA(request.owner, "open", request.file.c_str(),
                  request.parameters.empty() ? nullptr : request.parameters.c_str(),
                  request.folder.c_str(), request.show);
}

void SetShellOpenerForTesting(std::function<void(const CShellOpenRequest&)> opener) {
    FrontendState().shellOpener = std::move(opener);
}

bool IsWebAddress(const std::string& text) {
    const auto startsWith = [&text](const char* prefix) {
        const std::size_t size = std::char_traits<char>::length(prefix);
        return text.size() > size && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, text.data(),
                                                    static_cast<int>(size), prefix,
                                                    static_cast<int>(size)) == CSTR_EQUAL;
    };
    return startsWith("http://") || startsWith("https://");
}

}  // namespace UGUIWin32
