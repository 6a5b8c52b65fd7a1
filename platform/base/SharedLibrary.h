#pragma once
// A library opened at its first use instead of at exec, and kept until exit: code and threads of
// its own may outlive any one user. One place for the open-once rule and for the errors a player
// reads when the library is missing or too old.
#include <atomic>
#include <mutex>
#include <string>

namespace engine {

class SharedLibrary {
public:
    // package and use make the advice of the error: "install <package> to <use>".
    SharedLibrary(const char* fileName, const char* package, const char* use)
        : fileName_(fileName), package_(package), use_(use) {}

    // Opens it and runs bind(*this) once (a second caller waits for the first). True when it
    // opened and bind found every function; otherwise why() says why. Safe from any thread.
    template <class Bind> bool Load(Bind&& bind) {
        std::call_once(once_, [&] {
            if (!Open()) return;
            bind(*this);
            loaded_ = why_.empty();
        });
        return loaded_;
    }
    bool loaded() const { return loaded_; }
    // Set by the first Load; the same text at every call after it.
    const std::string& why() const { return why_; }

    // For bind: the function of that name; a missing one makes the load fail.
    template <class Fn> void Find(const char* name, Fn& out) { out = reinterpret_cast<Fn>(Symbol(name)); }

private:
    bool Open();
    void* Symbol(const char* name);

    const char* fileName_;
    const char* package_;
    const char* use_;
    void* handle_ = nullptr;
    std::once_flag once_;
    std::atomic<bool> loaded_{false};
    std::string why_;
};

} // namespace engine
