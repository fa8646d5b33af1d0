// Owners of libcurl's handles, so every path out of a request frees them in order.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace kestil::net {

struct CurlEasyFree {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlMultiFree {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct CurlUrlFree {
    void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct CurlListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyFree>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiFree>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;
using CurlList = std::unique_ptr<curl_slist, CurlListFree>;

inline void list_append(CurlList& list, const char* text) {
    curl_slist* grown = curl_slist_append(list.get(), text);
    if (grown) {
        (void)list.release();
        list.reset(grown);
    }
}

// An easy handle attached to a multi handle for the span of one transfer.
class MultiAttachment {
public:
    MultiAttachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) { curl_multi_add_handle(multi_, easy_); }
    ~MultiAttachment() { curl_multi_remove_handle(multi_, easy_); }
    MultiAttachment(const MultiAttachment&) = delete;
    MultiAttachment& operator=(const MultiAttachment&) = delete;

private:
    CURLM* multi_;
    CURL* easy_;
};

}  // namespace kestil::net
