#pragma once

// One libcurl transfer handle for the requests of one call: plain HTTP,
// blocking within time limits, the reply body collected whole.

#include <string>
#include <utility>
#include <vector>

namespace UDirectory {

// libcurl's global set-up, which is not thread-safe: once, at start-up,
// before the threads that make requests.
void InitHttp();

// Connect and total time limits, in seconds.
struct CHttpTimeouts {
    long connectSeconds;
    long totalSeconds;
};
// A silent service must not hold the tracker thread for long.
inline constexpr CHttpTimeouts kServiceTimeouts{15, 60};

struct CHttpResult {
    int curlCode = 0;     // 0: the transfer itself went through
    long httpStatus = 0;  // the reply's status, 0 without a reply
    bool Succeeded() const { return curlCode == 0 && httpStatus >= 200 && httpStatus < 300; }
    // libcurl's code when the transfer failed, else the HTTP status.
    long Code() const { return curlCode != 0 ? curlCode : httpStatus; }
};

class CHttpTransfer {
public:
    using FormFields = std::vector<std::pair<std::string, std::string>>;

    explicit CHttpTransfer(const CHttpTimeouts& timeouts = kServiceTimeouts);
    ~CHttpTransfer();
    CHttpTransfer(const CHttpTransfer&) = delete;
    CHttpTransfer& operator=(const CHttpTransfer&) = delete;

    // False when libcurl could not make a handle.
    bool IsValid() const { return handle_ != nullptr; }
    // The body as far as it came.
    CHttpResult Get(const std::string& url, std::string& body);
    // A multipart form, its fields in this order.
    CHttpResult Post(const std::string& url, const FormFields& fields, std::string& body);

    // The body receiver: appends size * count bytes to the std::string at stream.
    static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* stream);

private:
    CHttpResult Perform(const std::string& url, std::string& body);

    const CHttpTimeouts timeouts_;
    void* handle_;
};

}  // namespace UDirectory
