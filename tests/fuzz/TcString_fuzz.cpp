// The consent string as stored in the settings: any text. Decoding never fails but by refusing,
// and what it accepts encodes again and decodes to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "providers/consent/TcString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto tc = engine::TcString::Decode(text, &error);
    if (!tc) {
        if (error.rfind("TC string: ", 0) != 0) {
            std::fprintf(stderr, "TcString fuzz: refused without a reason: '%s'\n", error.c_str());
            std::abort();
        }
        return 0;
    }
    std::string encoded;
    try {
        encoded = tc->Encode();
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "TcString fuzz: a decoded string does not encode: %s\n", e.what());
        std::abort();
    }
    const auto again = engine::TcString::Decode(encoded, &error);
    if (!again || !(*again == *tc)) {
        std::fprintf(stderr, "TcString fuzz: '%s' does not decode to what it was encoded from (%s)\n",
                     encoded.c_str(), again ? "other fields" : error.c_str());
        std::abort();
    }
    return 0;
}
