#pragma once

#include <functional>
#include <optional>
#include <string>

#include "kernel/xml/XML.h"

// The rules shared by every agreement and news source: an element's
// "onquery" hook, its "src" file, its text. Each failing rule passes
// silently to the next; the callers add their default file.
namespace UTextSource {

// Reads a file name into text.
using CFileReader = std::function<std::string(const std::string& name)>;

// The first rule that works: "onquery" evaluated in the current Tcl scope
// (its answer, even an empty one), the "src" file through readFile, the
// element's text. Nothing when none works.
std::optional<std::string> Query(const CXML::Attributes& element, const CFileReader& readFile);

// The file in text mode, every line followed by "\n". A file that cannot
// be opened throws std::runtime_error with openFailure.
std::string ReadLines(const std::string& path, const std::string& openFailure);

}  // namespace UTextSource
