// The tests' reference conversion, strtod under a "C" locale object
// whatever locale the program has set, and the bits of a double, so that
// values are compared bit for bit.
#ifndef TARNEL_TEST_C_LOCALE_HPP
#define TARNEL_TEST_C_LOCALE_HPP

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <stdlib.h>
#include <string>
#if defined(__FreeBSD__) || defined(__APPLE__)
#include <xlocale.h>
#endif

namespace tarnel_test {

class CLocale {
public:
    CLocale() : locale_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {}
    ~CLocale() {
        if (ok()) {
            freelocale(locale_);
        }
    }
    CLocale(const CLocale &) = delete;
    CLocale &operator=(const CLocale &) = delete;

    bool ok() const { return locale_ != static_cast<locale_t>(0); }
    double strtod(const std::string &text) const {
        return strtod_l(text.c_str(), nullptr, locale_);
    }

private:
    locale_t locale_;
};

inline std::uint64_t bits_of(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

} // namespace tarnel_test

#endif // TARNEL_TEST_C_LOCALE_HPP
