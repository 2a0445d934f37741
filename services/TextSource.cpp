/*
 * Finds the text of a configured element, or posts text to it, by trying rules in a fixed order
 * until one works. CSourceTable hands out copies of the elements, so Query and Post run scripts
 * and file access without its lock. Those two reach files only through the functions they are
 * given. ReadLines and PrependLines work on real files: the first through a process-wide cache
 * checked against the file's stamp, the second by filling a temporary that then replaces the file.
 */
#include "services/TextSource.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "kernel/core/Kernel.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/platform/FileServices.h"
#include "services/StampedCache.h"
#include "tcl/wrap/TclObject.h"

namespace UTextSource {
namespace {

const char* const kQueryHook = "onquery";
const char* const kPostHook = "onpost";
const char* const kSource = "src";

constexpr std::size_t kMostReadTexts = 64;

// The texts ReadLines read: every login reads its agreement file, an open,
// reads and a close, each in line behind the others at the Wine server.
CStampedCache<std::string>& ReadTexts() {
    static CProcessLifetime<CStampedCache<std::string>> texts(kMostReadTexts);
    return *texts;
}

// A last line without a line end gets one too: "a\nb" comes back as "a\nb\n", while an empty file
// stays empty text.
std::string ReadLinesOfFile(const std::string& path, const std::string& openFailure) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(openFailure);
    std::string text;
    std::string line;
    while (std::getline(in, line)) text += line + "\n";
    return text;
}

}  // namespace

void CSourceTable::Reload(const CXMLSimple::Entries& configuration, const std::string& path) {
    std::map<std::string, CXML::Attributes> sources;
    const auto range = configuration.equal_range(path);
    for (auto element = range.first; element != range.second; ++element) {
        const auto name = element->second.find("name");
        sources[name == element->second.end() ? std::string() : name->second] = element->second;
    }
    // The new table is built before the lock is taken, and the old one, swapped into the local, is
    // freed after it is let go, so Find waits for the swap alone.
    CCriticalSectionInt::CLocker lock(lock_, __FILE__, __LINE__);
    sources_.swap(sources);
}

std::optional<CXML::Attributes> CSourceTable::Find(const std::string& name) const {
    CCriticalSectionInt::CLocker lock(lock_, __FILE__, __LINE__);
    const auto source = sources_.find(name);
    if (source == sources_.end()) return std::nullopt;
    return source->second;
}

std::optional<std::string> Query(const CXML::Attributes& element, const CFileReader& readFile) {
    if (const auto hook = element.find(kQueryHook); hook != element.end()) {
        try {
            return UKernel::EvalTcl(hook->second);
        } catch (...) {
            // A failing hook gives way to the file.
        }
    }
    if (const auto source = element.find(kSource); source != element.end()) {
        try {
            return readFile(source->second);
        } catch (...) {
            // An unreadable file gives way to the text.
        }
    }
    // The element's own text sits among its attributes under the empty name.
    if (const auto text = element.find(std::string()); text != element.end()) return text->second;
    return std::nullopt;
}

bool Post(const CXML::Attributes& element, const std::string& text, const CFileWriter& prependFile) {
    if (const auto hook = element.find(kPostHook); hook != element.end()) {
        try {
            // Built as a two-element list, so a text such as "a [b] $c" arrives as one word and is
            // not evaluated. The hook is one word as well: it names a command and can't carry
            // arguments, unlike "onquery", which is evaluated as a script.
            UKernel::EvalTcl(UTcl::ListString({hook->second, text}));
            return true;
        } catch (...) {
            // A failing hook gives way to the file.
        }
    }
    if (const auto source = element.find(kSource); source != element.end()) {
        try {
            prependFile(source->second, text);
            return true;
        } catch (...) {
            // An unwritable file: nowhere to post.
        }
    }
    return false;
}

std::string ReadLines(const std::string& path, const std::string& openFailure) {
    UKernel::CFileStamp stamp;
    // Without a stamp nothing can be compared, so the cache is left out and the open itself
    // decides between a text and openFailure.
    if (!UKernel::GetFileStamp(path, stamp)) return ReadLinesOfFile(path, openFailure);
    if (std::optional<std::string> kept = ReadTexts().Find(path, stamp)) return std::move(*kept);
    // The stamp is taken first: what is read is at least as new as it.
    std::string text = ReadLinesOfFile(path, openFailure);
    // If the file changed between stamp and read, the newer text is kept under the older stamp;
    // the next call's stamp then differs and the file is read again.
    ReadTexts().KeepRead(path, stamp, text);
    return text;
}

bool PrependLines(const std::string& path, const std::string& head, const std::string& openFailure) {
    const std::string temporary = path + ".tmp";
    {
        // The block closes both streams before the replace, which Windows may refuse while the old
        // file is open.
        std::ifstream old(path);
        std::ofstream out(temporary);
        if (!out) throw std::runtime_error(openFailure);
        // Written as it is: a head without a final line end runs into the first old line, so "new"
        // before "a" gives "newa".
        out << head;
        std::string line;
        while (old && std::getline(old, line)) out << line << '\n';
        // Buffered output may fail only when flushed, so the stream is closed before its state is
        // tested.
        out.close();
        // A missing old file sets only the fail bit and passes here; bad() catches a read that
        // broke off, which would cut the old lines short.
        if (!out || old.bad()) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    try {
        UKernel::ReplaceFileAtomically(temporary, path);
    } catch (...) {
        std::remove(temporary.c_str());
        throw;
    }
    return true;
}

}  // namespace UTextSource
