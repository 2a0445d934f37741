/*
 * Performs blocking GET and form POST requests on one libcurl handle and collects the reply in the
 * caller's string. Get and Post both end in Perform, which sets the address, the receiver and the
 * time limits afresh for each request. Post also attaches its form before that and detaches it
 * afterwards. IsValid has to be tested before the first request, as Perform uses the handle
 * without a test.
 */
#include "directory/HttpTransfer.h"

#define CURL_DISABLE_DEPRECATION  // the form calls are the ones this server speaks
#include <curl/curl.h>

#include <memory>

namespace UDirectory {
namespace {

CURL* Handle(void* handle) { return static_cast<CURL*>(handle); }

struct FormDeleter {
    void operator()(curl_httppost* form) const { curl_formfree(form); }
};

}  // namespace

void InitHttp() {
    // Function statics are set up once, whoever comes first.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)result;
}

// The comma operator runs the global set-up before the handle is made, so a transfer works even if
// InitHttp was not called earlier.
CHttpTransfer::CHttpTransfer(const CHttpTimeouts& timeouts)
    : timeouts_(timeouts), handle_((InitHttp(), curl_easy_init())) {}

CHttpTransfer::~CHttpTransfer() {
    if (handle_ != nullptr) curl_easy_cleanup(Handle(handle_));
}

std::size_t CHttpTransfer::WriteCallback(char* data, std::size_t size, std::size_t count, void* stream) {
    static_cast<std::string*>(stream)->append(data, size * count);
    // Reporting fewer bytes than were offered would make libcurl end the transfer with a write
    // error.
    return size * count;
}

// The reply is appended, so a body that isn't empty keeps its old text in front.
CHttpResult CHttpTransfer::Perform(const std::string& url, std::string& body) {
    CURL* const handle = Handle(handle_);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CHttpTransfer::WriteCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, timeouts_.connectSeconds);
    // This limit includes connecting: with 60 seconds in all, a connection made after 10 leaves 50
    // for the rest.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, timeouts_.totalSeconds);
    // Signals can't reach a thread here anyway; no alarm-based resolver time-out.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    CHttpResult result;
    // An HTTP error such as 404 still gives curlCode 0 here; only Succeeded looks at the status as
    // well.
    result.curlCode = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    return result;
}

CHttpResult CHttpTransfer::Get(const std::string& url, std::string& body) { return Perform(url, body); }

CHttpResult CHttpTransfer::Post(const std::string& url, const FormFields& fields, std::string& body) {
    curl_httppost* first = nullptr;
    curl_httppost* last = nullptr;
    // libcurl copies names and contents, so the form doesn't depend on fields. The explicit length
    // lets a value hold zero bytes.
    for (const auto& field : fields)
        curl_formadd(&first, &last, CURLFORM_COPYNAME, field.first.c_str(), CURLFORM_COPYCONTENTS,
                     field.second.c_str(), CURLFORM_CONTENTSLENGTH, static_cast<long>(field.second.size()),
                     CURLFORM_END);
    const std::unique_ptr<curl_httppost, FormDeleter> form(first);
    curl_easy_setopt(Handle(handle_), CURLOPT_HTTPPOST, form.get());
    const CHttpResult result = Perform(url, body);
    // The handle must not keep a form that is about to go.
    curl_easy_setopt(Handle(handle_), CURLOPT_HTTPPOST, static_cast<curl_httppost*>(nullptr));
    return result;
}

}  // namespace UDirectory
