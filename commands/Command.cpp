/*
 * Cuts a typed line at its first blank into a command name and an argument string, from which
 * words and options are then parsed. The line itself never changes, so the words can be cached. On
 * the output side, every line ends up in the virtual Write.
 */
#include "commands/Command.h"

#include "kernel/text/Placeholders.h"
#include "kernel/text/WordLists.h"

namespace Cmd {
namespace {

std::size_t FirstBlank(const std::string& line) {
    for (std::size_t n = 0; n < line.size(); ++n)
        if (IsBlankChar(line[n])) return n;
    return std::string::npos;
}

}  // namespace

std::string CCommand::Input::GetCommandName() const { return line_.substr(0, FirstBlank(line_)); }

std::string CCommand::Input::GetArgumentString() const {
    std::size_t start = FirstBlank(line_);
    if (start == std::string::npos) return std::string();
    while (start < line_.size() && IsBlankChar(line_[start])) ++start;
    // If only blanks follow the name, start equals the size and substr gives an empty string.
    return line_.substr(start);
}

const StringVector& CCommand::Input::GetArguments() {
    // A flag, because an empty word list is also a valid result.
    if (!cut_) {
        Tokenize(GetArgumentString(), arguments_, &argumentStarts_);
        cut_ = true;
    }
    return arguments_;
}

const char* CCommand::Input::ParseOptions(const char* const* optionNames, StringMap& options,
                                          IndexVector* starts) {
    // Kept in a member because the returned pointer points into it.
    optionText_ = GetArgumentString();
    return ::ParseOptions(optionNames, optionText_, options, starts);
}

void CCommand::Input::ParseOptions(const char* const* optionNames, StringMap& options,
                                   StringVector& words, IndexVector* starts) {
    ::ParseOptions(optionNames, GetArgumentString(), options, words, starts);
}

void CCommand::Output::WriteLine(const std::string& line) { Write("%0", {line}); }

void CCommand::StringOutput::Write(const std::string& format, const StringVector& arguments) {
    // Leading empty pieces add no separator: "" then "a" gives "a", but "a" then "" ends with one.
    if (!text_.empty()) text_ += separator_;
    std::string piece = format;
    FormatPlaceholders(piece, arguments);
    text_ += piece;
}

}  // namespace Cmd
