#pragma once

#include <windows.h>

#include <map>
#include <string>

namespace UGUIWin32 {

// The record kept for each window: a WINDOWPLACEMENT, 44 bytes.
constexpr std::size_t kPlacementSize = 44;
static_assert(sizeof(WINDOWPLACEMENT) == kPlacementSize, "the stored record is 44 bytes");

// Where the three records are kept between runs.
class CPlacementStore {
public:
    virtual ~CPlacementStore() = default;
    // False when nothing was ever saved; otherwise the values that fit in a
    // record (a longer value does not read), by name.
    virtual bool ReadAll(std::map<std::string, std::string>& values) = 0;
    // Every value in one go; a store that cannot be written keeps nothing.
    virtual void WriteAll(const std::map<std::string, std::string>& values) = 0;
};

// HKEY_CURRENT_USER\<key>, REG_BINARY values.
class CRegistryPlacementStore : public CPlacementStore {
public:
    explicit CRegistryPlacementStore(std::string key) : key_(std::move(key)) {}
    bool ReadAll(std::map<std::string, std::string>& values) override;
    void WriteAll(const std::map<std::string, std::string>& values) override;

private:
    std::string key_;
};

// What the rules need of a window.
class CPlacedWindow {
public:
    virtual ~CPlacedWindow() = default;
    virtual bool GetPlacement(WINDOWPLACEMENT& placement) = 0;
    virtual void SetPlacement(const WINDOWPLACEMENT& placement) = 0;
    virtual void Show(int command) = 0;
    virtual bool IsVisible() = 0;
    virtual bool IsMinimised() = 0;
};

class CWin32PlacedWindow : public CPlacedWindow {
public:
    explicit CWin32PlacedWindow(HWND window) : window_(window) {}
    bool GetPlacement(WINDOWPLACEMENT& placement) override;
    void SetPlacement(const WINDOWPLACEMENT& placement) override;
    void Show(int command) override;
    bool IsVisible() override;
    bool IsMinimised() override;

private:
    HWND window_;
};

extern const char* const kMainPlacement;  // "LogoWindow"
extern const char* const kLogPlacement;   // "LogWindow"
extern const char* const kStatPlacement;  // "StatWindow"

// The first showing: each window by its record; without any saved key the
// main and statistics windows with the show command, the log hidden.
void LoadPlacements(CPlacementStore& store, CPlacedWindow& main, CPlacedWindow& log,
                    CPlacedWindow& stat, int showCommand);
// All three records; a window neither visible nor minimised as hidden.
void SavePlacements(CPlacementStore& store, CPlacedWindow& main, CPlacedWindow& log,
                    CPlacedWindow& stat);

// The front end's three windows against the registry, on the window thread.
void LoadWindowPlacements();
// Nothing before the load has finished.
void SaveWindowPlacements();
// Tests keep their placements under a key of their own.
void SetPlacementKeyForTesting(const std::string& key);

}  // namespace UGUIWin32
