#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

// A four-character code as a number, the first character in the most
// significant byte: MakeFourCharCode("tcl ") == 0x74636C20.
constexpr std::uint32_t MakeFourCharCode(const char (&code)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

// The kernel's own slot types and message codes. Every other subsystem
// declares its codes beside its own messages.
constexpr std::uint32_t kSlotTypeKernel = MakeFourCharCode("kern");     // slot 0
constexpr std::uint32_t kSlotTypeServer = MakeFourCharCode("serv");     // a listener
constexpr std::uint32_t kSlotTypeFrontEnd = MakeFourCharCode("frnt");   // front end notifier

// What param and data carry depends on the code.
constexpr std::uint32_t kMsgReload = MakeFourCharCode("relo");          // data: reloader pattern
constexpr std::uint32_t kMsgQuit = MakeFourCharCode("quit");            // param 0: notify first
constexpr std::uint32_t kMsgQuitting = MakeFourCharCode("quii");        // data: reason
constexpr std::uint32_t kMsgStop = MakeFourCharCode("squi");            // to listeners
constexpr std::uint32_t kMsgEval = MakeFourCharCode("tcl ");            // data: script
constexpr std::uint32_t kMsgEvalGlobal = MakeFourCharCode("tcg ");      // data: script
constexpr std::uint32_t kMsgEvalObject = MakeFourCharCode("tclo");      // object: script
constexpr std::uint32_t kMsgEvalObjectGlobal = MakeFourCharCode("tcgo");
constexpr std::uint32_t kMsgOk = MakeFourCharCode("ok  ");              // data: result
constexpr std::uint32_t kMsgFail = MakeFourCharCode("fail");            // data: error text
constexpr std::uint32_t kMsgReloaded = MakeFourCharCode("flog");        // data: pattern, to the front end

// A slot message: a plain value, copied freely.
class CSlotMessage {
public:
    using Properties = std::map<std::string, std::string>;

    // A Tcl object on its way between threads, as a private copy of its
    // string form: Tcl's reference counts are not atomic and an object may
    // share its parts with an interpreter, so no Tcl object ever crosses.
    // The receiving thread builds a fresh object of its own from the text.
    class CTclValue {
    public:
        CTclValue() = default;  // no object
        explicit CTclValue(std::string text) : text_(std::move(text)), set_(true) {}
        bool IsSet() const { return set_; }
        const std::string& GetText() const { return text_; }

    private:
        std::string text_;
        bool set_ = false;
    };

    CSlotMessage() = default;
    // Taken by value: a message built from temporaries moves them in.
    CSlotMessage(std::uint32_t msg, std::uint32_t param, std::string data, Properties properties = {});
    CSlotMessage(std::uint32_t msg, std::string data, Properties properties = {});

    std::string GetData() const { return data; }

    std::uint32_t msg = 0;
    std::uint32_t param = 0;
    std::string data;
    Properties properties;
    // The Tcl object of 'tclo' and 'tcgo', and of the 'ok  ' that answers
    // them. Only code in the process can set it: param and data are what
    // scripts send, and the kernel never takes an object from them.
    CTclValue object;
};
