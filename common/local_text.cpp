// Catalogue texts put into words when they are shown.
#include "common/local_text.h"

#include "common/i18n.h"

namespace kestil::i18n {

LocalText::LocalText(std::string plain) {
    if (!plain.empty()) parts_.push_back(Part{false, std::move(plain), {}});
}

LocalText LocalText::of(std::string_view key, std::vector<Arg> args) {
    LocalText t;
    t.parts_.push_back(Part{true, std::string(key), std::move(args)});
    return t;
}

LocalText LocalText::then(LocalText more) const {
    LocalText t = *this;
    for (auto& p : more.parts_) t.parts_.push_back(std::move(p));
    return t;
}

std::string LocalText::text() const { return text(process_locale_code()); }

std::string LocalText::text(std::string_view locale_code) const {
    std::string out;
    for (const auto& p : parts_) {
        if (!p.is_key) {
            out += p.value;
            continue;
        }
        std::vector<std::string> values;
        values.reserve(p.args.size());
        for (const auto& a : p.args) values.push_back(a.value.text(locale_code));
        std::vector<i18n::Arg> filled;
        filled.reserve(p.args.size());
        for (std::size_t i = 0; i < p.args.size(); ++i) filled.push_back({p.args[i].name, values[i]});
        out += translate(locale_code, p.value, filled);
    }
    return out;
}

bool LocalText::operator==(const LocalText& other) const { return parts_ == other.parts_; }

void PrintTo(const LocalText& text, std::ostream* os) { *os << '"' << text.text() << '"'; }

}  // namespace kestil::i18n
