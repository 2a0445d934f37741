/*
 * Merges two copies of one log, a window's whole text and a file's bytes, into a single run of
 * lines. TakeWindow returns what the text gained and remembers those lines until TakeFile
 * completes its first file line. That call switches to the file for good and counts the overlap,
 * which is then dropped from the file's lines.
 */
#include "tools/LogFollow.h"

#include <cctype>

#include "tests/support/ProgramWindows.h"

namespace {

using quortest::SplitAnyLines;

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Reads nine characters from at without a bounds check, so the caller must make sure they exist.
bool IsTimeAt(const std::string& line, std::size_t at) {
    static const char kPicture[] = "00:00:00 ";
    for (std::size_t i = 0; i + 1 < sizeof kPicture; ++i) {
        const char c = line[at + i];
        if (kPicture[i] == '0' ? !IsDigit(c) : c != kPicture[i]) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> CLines::Take(const std::string& bytes) {
    unfinished_ += bytes;
    // A CR at the end may be the first half of a CR LF.
    const std::size_t end = unfinished_.find_last_of('\n');
    if (end == std::string::npos) return {};
    std::vector<std::string> lines = SplitAnyLines(unfinished_.substr(0, end + 1));
    unfinished_.erase(0, end + 1);
    return lines;
}

std::string CLines::Rest() {
    std::string rest;
    rest.swap(unfinished_);
    return rest;
}

// Cuts after the first time found, so "x 12:34:56 up" gives "up"; a line without one is its own
// key.
std::string CLogFollow::Key(const std::string& line) {
    constexpr std::size_t kTimeLength = 9;
    for (std::size_t at = 0; at + kTimeLength <= line.size(); ++at)
        if (IsTimeAt(line, at)) return line.substr(at + kTimeLength);
    return line;
}

std::vector<std::string> CLogFollow::TakeWindow(const std::string& text) {
    // Empty only for a moment while it is emptied, or when it can't be read.
    if (followsFile_ || text.empty()) return {};
    const bool grew = !windowText_.empty() && text.compare(0, windowText_.size(), windowText_) == 0;
    std::vector<std::string> lines = SplitAnyLines(grew ? text.substr(windowText_.size()) : text);
    // What a grown text gained begins with the line break before its first line.
    if (grew && !lines.empty() && lines.front().empty()) lines.erase(lines.begin());
    windowText_ = text;
    windowLines_.insert(windowLines_.end(), lines.begin(), lines.end());
    return lines;
}

// The earliest start that matches wins, giving the longest overlap: window A B C D and file C D E
// give 2. Comparison stops where either list ends, so file B alone against window A B C also gives
// 2.
std::size_t CLogFollow::Repeated(const std::vector<std::string>& fileLines) const {
    for (std::size_t start = 0; start < windowLines_.size(); ++start) {
        bool same = true;
        for (std::size_t k = start; same && k < windowLines_.size() && k - start < fileLines.size(); ++k)
            same = Key(windowLines_[k]) == Key(fileLines[k - start]);
        if (same) return windowLines_.size() - start;
    }
    return 0;
}

std::vector<std::string> CLogFollow::TakeFile(const std::string& bytes) {
    std::vector<std::string> lines = fileLines_.Take(bytes);
    // Without a complete line there is nothing to compare, so the window stays the source.
    if (lines.empty()) return lines;
    if (!followsFile_) {
        followsFile_ = true;
        toSkip_ = Repeated(lines);
        windowLines_.clear();
    }
    const std::size_t skipped = toSkip_ < lines.size() ? toSkip_ : lines.size();
    // The remainder carries over to later calls when the overlap exceeds this batch.
    toSkip_ -= skipped;
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(skipped));
    return lines;
}
