/*
 * Fills numbered arguments into the caller's own string in one pass from left to right. The
 * returned pointer is that string's buffer, so it lasts only until the string next changes.
 */
#include "kernel/text/Placeholders.h"

#include "kernel/text/Escapes.h"

const char* FormatPlaceholders(std::string& templateText, const StringVector& arguments) {
    std::string& t = templateText;
    std::size_t p = t.find('%');
    while (p != std::string::npos && p + 1 < t.size()) {
        const std::size_t percent = p;
        char quote = 0;
        if (t[p + 1] == '\'' || t[p + 1] == '"') {
            quote = t[p + 1];
            ++p;
        }
        if (p + 1 >= t.size()) break;
        const char c = t[p + 1];
        std::size_t resume;
        if (c >= '0' && c <= '9') {
            const std::size_t n = static_cast<std::size_t>(c - '0');
            // The number is a single digit, so %12 is argument 1 followed by a literal 2. A number
            // past the last argument inserts nothing, or an empty pair of quotes.
            std::string argument = n < arguments.size() ? arguments[n] : std::string();
            if (quote == '\'')
                argument = '\'' + std::string(EscapeSingle(argument)) + '\'';
            else if (quote == '"')
                argument = '"' + std::string(EscapeC(argument)) + '"';
            // For %'3 at offset 5, p has moved to 6, and p + 2 - percent covers all 3 characters.
            t.replace(percent, p + 2 - percent, argument);
            resume = percent + argument.size();
        } else if (c == '%') {
            t.erase(p, 1);
            resume = p + 1;
        } else {
            resume = p + 2;
        }
        p = t.find('%', resume);
    }
    return t.c_str();
}
