#include "services/TextSource.h"

#include <fstream>
#include <stdexcept>

#include "kernel/core/Kernel.h"

namespace UTextSource {
namespace {

const char* const kQueryHook = "onquery";
const char* const kSource = "src";

}  // namespace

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
    if (const auto text = element.find(std::string()); text != element.end()) return text->second;
    return std::nullopt;
}

std::string ReadLines(const std::string& path, const std::string& openFailure) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(openFailure);
    std::string text;
    std::string line;
    while (std::getline(in, line)) text += line + "\n";
    return text;
}

}  // namespace UTextSource
