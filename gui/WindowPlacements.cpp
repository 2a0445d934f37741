/*
 * Restores the placement of the three front-end windows and saves it again on request.
 * LoadPlacements and SavePlacements hold the rules and see only the store and window interfaces;
 * LoadWindowPlacements and SaveWindowPlacements bind them to the registry and to the handles in
 * the shared front-end state. The load must come first, since the flag it sets is what enables
 * saving.
 */
#include "gui/WindowPlacements.h"

#include <cstring>

#include "gui/FrontendState.h"

namespace UGUIWin32 {

const char* const kMainPlacement = "LogoWindow";
const char* const kLogPlacement = "LogWindow";
const char* const kStatPlacement = "StatWindow";

namespace {

bool ToPlacement(const std::map<std::string, std::string>& values, const char* name,
                 WINDOWPLACEMENT& placement) {
    const auto found = values.find(name);
    // The bytes are copied raw into the structure, so a record of 43 bytes counts as missing
    // rather than leaving part of the structure unset.
    if (found == values.end() || found->second.size() != kPlacementSize) return false;
    std::memcpy(&placement, found->second.data(), kPlacementSize);
    return true;
}

// SW_HIDE as the fallback means the window is left as it is, with no call made to it.
void PlaceOr(const std::map<std::string, std::string>& values, const char* name,
             CPlacedWindow& window, int fallbackShow) {
    WINDOWPLACEMENT placement;
    if (ToPlacement(values, name, placement))
        window.SetPlacement(placement);
    else if (fallbackShow != SW_HIDE)
        window.Show(fallbackShow);
}

void Record(CPlacedWindow& window, const char* name, std::map<std::string, std::string>& values) {
    WINDOWPLACEMENT placement{};
    // GetWindowPlacement needs the length filled in beforehand.
    placement.length = sizeof placement;
    // Without an entry here WriteAll does not touch the window's value, so the one saved earlier
    // stays.
    if (!window.GetPlacement(placement)) return;
    // The placement does not tell that a window is hidden; without this a closed statistics window
    // would be shown again at the next start.
    if (!window.IsVisible() && !window.IsMinimised()) placement.showCmd = SW_HIDE;
    values[name].assign(reinterpret_cast<const char*>(&placement), kPlacementSize);
}

}  // namespace

bool CRegistryPlacementStore::ReadAll(std::map<std::string, std::string>& values) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    for (const char* name : {kLogPlacement, kMainPlacement, kStatPlacement}) {
        char bytes[kPlacementSize];
        // Input and output: the call overwrites it with the value's length, so it is set afresh
        // for each name.
        DWORD size = sizeof bytes;
        if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(bytes), &size) ==
            ERROR_SUCCESS)
            values[name].assign(bytes, size);
    }
    RegCloseKey(key);
    // True even when no value was read; the windows then take their own fallbacks.
    return true;
}

void CRegistryPlacementStore::WriteAll(const std::map<std::string, std::string>& values) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    for (const auto& value : values)
        RegSetValueExA(key, value.first.c_str(), 0, REG_BINARY,
                       reinterpret_cast<const BYTE*>(value.second.data()),
                       static_cast<DWORD>(value.second.size()));
    RegCloseKey(key);
}

bool CWin32PlacedWindow::GetPlacement(WINDOWPLACEMENT& placement) {
    return GetWindowPlacement(window_, &placement) != FALSE;
}
void CWin32PlacedWindow::SetPlacement(const WINDOWPLACEMENT& placement) {
    SetWindowPlacement(window_, &placement);
}
void CWin32PlacedWindow::Show(int command) { ShowWindow(window_, command); }
bool CWin32PlacedWindow::IsVisible() { return IsWindowVisible(window_) != FALSE; }
bool CWin32PlacedWindow::IsMinimised() { return IsIconic(window_) != FALSE; }

void LoadPlacements(CPlacementStore& store, CPlacedWindow& main, CPlacedWindow& log,
                    CPlacedWindow& stat, int showCommand) {
    std::map<std::string, std::string> values;
    if (!store.ReadAll(values)) {
        main.Show(showCommand);
        stat.Show(showCommand);
        return;
    }
    PlaceOr(values, kLogPlacement, log, SW_HIDE);
    PlaceOr(values, kMainPlacement, main, showCommand);
    PlaceOr(values, kStatPlacement, stat, SW_HIDE);
}

void SavePlacements(CPlacementStore& store, CPlacedWindow& main, CPlacedWindow& log,
                    CPlacedWindow& stat) {
    std::map<std::string, std::string> values;
    Record(stat, kStatPlacement, values);
    Record(log, kLogPlacement, values);
    Record(main, kMainPlacement, values);
    store.WriteAll(values);
}

void LoadWindowPlacements() {
    CFrontendState& state = FrontendState();
    CRegistryPlacementStore store(state.placementKey);
    CWin32PlacedWindow main(state.mainWindow), log(state.logWindow), stat(state.statWindow);
    LoadPlacements(store, main, log, stat, state.showCommand);
    // Set last: placing a window sends it WM_WINDOWPOSCHANGED, and a save made in answer would
    // overwrite the records with windows not yet restored.
    state.placementsLoaded = true;
}

void SaveWindowPlacements() {
    CFrontendState& state = FrontendState();
    if (!state.placementsLoaded) return;
    CRegistryPlacementStore store(state.placementKey);
    CWin32PlacedWindow main(state.mainWindow), log(state.logWindow), stat(state.statWindow);
    SavePlacements(store, main, log, stat);
}

void SetPlacementKeyForTesting(const std::string& key) { FrontendState().placementKey = key; }

}  // namespace UGUIWin32
