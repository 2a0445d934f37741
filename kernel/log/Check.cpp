/*
 * Builds the texts that name a failure's place: "kernel/log/Check.cpp" and 12 give "Check:12".
 */
#include "kernel/log/Check.h"

std::string CheckWhere(const char* file, int line) {
    std::string unit = file ? file : "";
    const auto slash = unit.find_last_of("/\\");
    if (slash != std::string::npos) unit.erase(0, slash + 1);
    // The folder is already cut off, so its dots cannot shorten the name.
    const auto dot = unit.find_last_of('.');
    if (dot != std::string::npos) unit.erase(dot);
    return unit + ":" + std::to_string(line);
}

std::string SystemErrorText(const std::string& where, std::uint32_t error) {
    return where + ": GetLastError() returned " + std::to_string(error);
}
