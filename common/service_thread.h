// A background thread whose abnormal end (an exception escaping its body) is kept
// and reported when it is joined, instead of ending the process.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/result.h"

namespace kestil {

class ServiceThread {
public:
    ServiceThread() = default;
    explicit ServiceThread(std::function<void()> body);
    ServiceThread(ServiceThread&&) noexcept = default;
    ServiceThread& operator=(ServiceThread&&) noexcept;
    ServiceThread(const ServiceThread&) = delete;
    ~ServiceThread();  // detaches a thread nobody joined

    bool joinable() const { return thread_.joinable(); }
    // Waits for the end; fails with the text of the exception that ended the body.
    Status join();

private:
    struct Outcome {
        bool failed = false;
        std::string message;
    };
    std::thread thread_;
    std::shared_ptr<Outcome> outcome_;
};

}  // namespace kestil
