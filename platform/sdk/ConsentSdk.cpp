/*
 * Keeps the pointer to the installed SDK and checks the form of publisher codes. Constructing an
 * SDK replaces the installed one without destroying it.
 */
#include "platform/sdk/ConsentSdk.h"

namespace engine {

namespace {
ConsentSdk* g_current = nullptr;

// Compares ASCII ranges directly, so the answer does not change with the locale as isalnum's can.
bool IsLetterOrDigit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
} // namespace

ConsentSdk* ConsentSdk::Current() {
    return g_current;
}

bool ConsentSdk::ValidPublisherCode(const std::string& code) {
    if (code.size() != 15 || code.front() == '-' || code.back() == '-') return false;
    int hyphens = 0;
    for (char c : code) {
        if (c == '-')
            ++hyphens;
        else if (!IsLetterOrDigit(c))
            return false;
    }
    return hyphens == 1;
}

ConsentSdk::ConsentSdk() {
    g_current = this;
}

ConsentSdk::~ConsentSdk() {
    // A newer SDK may have taken over already; it stays installed.
    if (g_current == this) g_current = nullptr;
}

} // namespace engine
