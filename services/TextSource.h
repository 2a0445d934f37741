#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "kernel/xml/XML.h"
#include "kernel/xml/XMLSimple.h"
#include "platform/win32/CriticalSection.h"

// The rules shared by every agreement and news source: an element's
// "onquery" hook, its "src" file, its text. Each failing rule passes
// silently to the next; the callers add their default file.
namespace UTextSource {

// Reads a file name into text.
using CFileReader = std::function<std::string(const std::string& name)>;
// Writes text at the head of a file name.
using CFileWriter = std::function<void(const std::string& name, const std::string& text)>;

// The sources of one element path of the configuration by their "name"
// (the empty name for an element without one). Any thread; the lock is
// held only while the table is replaced or one source copied.
class CSourceTable {
public:
    // Replaces the whole table; a later element of a name wins.
    void Reload(const CXMLSimple::Entries& configuration, const std::string& path);
    // A copy of the source's element; nothing for a name not configured.
    std::optional<CXML::Attributes> Find(const std::string& name) const;

private:
    mutable CCriticalSection lock_;
    std::map<std::string, CXML::Attributes> sources_;
};

// The first rule that works: "onquery" evaluated in the current Tcl scope
// (its answer, even an empty one), the "src" file through readFile, the
// element's text. Nothing when none works.
std::optional<std::string> Query(const CXML::Attributes& element, const CFileReader& readFile);
// The first posting rule that works: the "onpost" command called with the
// text as its one argument (whatever characters it holds), then the "src"
// file through prependFile. False when neither works.
bool Post(const CXML::Attributes& element, const std::string& text, const CFileWriter& prependFile);

// The file in text mode, every line followed by "\n". A file that cannot
// be opened throws std::runtime_error with openFailure. A file whose time of
// last write and size are those of an earlier read, made after the file
// settled, is not read again: its text then is.
std::string ReadLines(const std::string& path, const std::string& openFailure);

// Rewrites the file as head followed by its old lines (ReadLines' form; a
// missing file counts as empty) through path + ".tmp", which then takes
// its place in one step, so a failure leaves the old file as it was and no
// temporary behind. std::runtime_error with openFailure when the temporary
// can't be opened, or when the replace fails; false when writing failed.
[[nodiscard]] bool PrependLines(const std::string& path, const std::string& head, const std::string& openFailure);

}  // namespace UTextSource
