// Restores the process message locale when a test that changes it ends.
#pragma once

#include <string>

#include "common/i18n.h"

namespace kestil::testing {

class LocaleGuard {
public:
    LocaleGuard() : saved_(i18n::process_locale_code()) {}
    ~LocaleGuard() { (void)i18n::set_locale(saved_); }
    LocaleGuard(const LocaleGuard&) = delete;

private:
    std::string saved_;
};

}  // namespace kestil::testing
