#pragma once

#include <functional>
#include <map>
#include <string>

#include "kernel/core/Reloader.h"

// The server-wide options of the `vek-options` elements. A Tcl procedure
// named by the attribute "onquery" may answer any query in their place; its
// answer "PASS" lets the configured value (or the default) through.
namespace UOptionsManager {

class CReloadOptions : public CReloader {
public:
    CReloadOptions();
    void Reload(const CXMLSimple::Entries& configuration) override;
};

// Creates the reloader "options"; once, during start-up.
void Init();

// Parts that keep options in their own state register here, in the order
// they are to read them again after each reload of "options" (on the kernel
// thread, with the options lock held).
void AddOptionsReader(std::function<void()> reader);

// Rebuilds the store and the hook, then lets the registered parts read
// their options again.
void Reload(const CXMLSimple::Entries& configuration);

// Any thread. With a hook set, a query from another thread waits for the
// kernel thread (as UKernel::EvalTcl does), and during a reload of
// "options" it waits for the lock the kernel thread holds: never query from
// another thread while holding a lock the kernel thread may need (the
// users' lock, or the lock of a part that reads its options here). A
// failing hook throws.
std::string GetOption(const std::string& name, const std::string& defaultValue);
// True for "1", "yes" and "on", exactly.
bool GetBooleanOption(const std::string& name, bool defaultValue);

}  // namespace UOptionsManager
