#pragma once
// Sets (or with nullopt unsets) an environment variable for one test and puts the old value back after.
#include <optional>
#include <string>

#include <stdlib.h>
#include <time.h>

namespace testenv {

class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        Apply(value);
    }
    ~ScopedEnv() { Apply(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Apply(const std::optional<std::string>& value) {
        if (value)
            setenv(name_, value->c_str(), 1);
        else
            unsetenv(name_);
        tzset(); // for TZ; harmless for the others
    }
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace testenv
