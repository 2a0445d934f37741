#pragma once

#include <cstdint>
#include <string>

#include "kernel/object/Shared.h"
#include "kernel/text/StringUtils.h"

// The text commands: what a user types after the prefix, run by the
// registry (UCommandManager) for one user, writing its answer to an output.
namespace Cmd {

class CCommand : public CShared {
public:
    // One typed line, cut lazily: the words are computed on first use and
    // kept. Belongs to the thread that runs the command.
    class Input {
    public:
        explicit Input(const std::string& line) : line_(line) {}
        virtual ~Input() = default;

        const std::string& GetLine() const { return line_; }
        // Up to the first white space; empty when the line starts with it.
        std::string GetCommandName() const;
        // From the first non-blank after the first white space to the end,
        // trailing blanks included.
        std::string GetArgumentString() const;
        // The argument string as a word list (Tokenize).
        const StringVector& GetArguments();
        // Each word's offset in the argument string (its opening quote for a
        // quoted word); filled by GetArguments.
        const IndexVector& GetArgumentStarts() const { return argumentStarts_; }

        // Options at the front of the argument string; returns the rest,
        // which points into this input and is valid until its next call.
        const char* ParseOptions(const char* const* optionNames, StringMap& options,
                                 IndexVector* starts = nullptr);
        // Options anywhere before a lone "--", every other word into words.
        void ParseOptions(const char* const* optionNames, StringMap& options, StringVector& words,
                          IndexVector* starts = nullptr);

    private:
        std::string line_;
        bool cut_ = false;
        StringVector arguments_;
        IndexVector argumentStarts_;
        std::string optionText_;
    };

    class Output {
    public:
        virtual ~Output() = default;
        // format's %0 to %9 (also %'N, %"N, %%) take the arguments.
        virtual void Write(const std::string& format, const StringVector& arguments) = 0;
        // The line as it is: never scanned for placeholders.
        virtual void WriteLine(const std::string& line);
    };

    // Collects the pieces written, joined by the separator.
    class StringOutput : public Output {
    public:
        explicit StringOutput(const std::string& separator) : separator_(separator) {}
        void Write(const std::string& format, const StringVector& arguments) override;
        const std::string& GetText() const { return text_; }

    private:
        std::string text_;
        std::string separator_;
    };

    // "general", "admin" or "tcl"; the registry counts bindings by it.
    explicit CCommand(const std::string& category) : category_(category) {}

    const std::string& GetCategory() const { return category_; }

    // Runs for the user's slot ID (0: no user). 0 when done, negative after
    // a refusal written to output; may throw (the registry reports it).
    virtual std::int32_t Run(std::uint32_t userSlotID, Input& input, Output& output) = 0;

private:
    const std::string category_;
};

// The base of every built-in command; script-defined ones derive from
// CCommand directly.
class CSystemCommand : public CCommand {
public:
    using CCommand::CCommand;
};

}  // namespace Cmd
