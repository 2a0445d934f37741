#pragma once

#include <string>

#include "kernel/text/StringUtils.h"

// Output templates. No state: any thread.

// %N, %'N, %"N and %% in place; inserted text is not searched again.
const char* FormatPlaceholders(std::string& templateText, const StringVector& arguments);
