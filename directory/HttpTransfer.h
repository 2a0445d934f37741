#pragma once

// One libcurl transfer handle for the requests of one call: plain HTTP,
// blocking, the reply body collected whole.

#include <string>
#include <utility>
#include <vector>

namespace UDirectory {

class CHttpTransfer {
public:
    using FormFields = std::vector<std::pair<std::string, std::string>>;

    CHttpTransfer();
    ~CHttpTransfer();
    CHttpTransfer(const CHttpTransfer&) = delete;
    CHttpTransfer& operator=(const CHttpTransfer&) = delete;

    // False when libcurl could not make a handle.
    bool IsValid() const { return handle_ != nullptr; }
    // libcurl's result code (0 for success); the body as far as it came.
    int Get(const std::string& url, std::string& body);
    // A multipart form, its fields in this order.
    int Post(const std::string& url, const FormFields& fields, std::string& body);

    // The body receiver: appends size * count bytes to the std::string at stream.
    static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* stream);

private:
    int Perform(const std::string& url, std::string& body);

    void* handle_;
};

}  // namespace UDirectory
