// The admin commands' JSON input: the depth bound, the parse and the rules, through the command an
// operator runs. Properties: nothing the parser accepts nests deeper than the bound, a parsed
// document reads back equal from its own text, and `config set` / `player set` refuse a file
// (exit 2, with a reason) exactly when the parse or the rules refuse it. The data path cannot be
// created, so an accepted file ends at the store (exit 1) and nothing is written. A violation aborts.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/AdminCommands.h"
#include "backend/DocumentRules.h"

using engine::DocValue;

namespace {
[[noreturn]] void Violated(const char* what, const std::string& input, const std::string& detail) {
    std::fprintf(stderr, "violated: %s\n  input: %.300s\n  %s\n", what, input.c_str(), detail.c_str());
    std::abort();
}

// Depth without recursion: the document may be as deep as the bound allows.
int Depth(const DocValue& doc) {
    int deepest = 0;
    std::vector<std::pair<const DocValue*, int>> todo{{&doc, 0}};
    while (!todo.empty()) {
        auto [v, d] = todo.back();
        todo.pop_back();
        if (!v->is_structured()) continue;
        deepest = std::max(deepest, d + 1);
        for (const auto& e : *v)
            todo.push_back({&e, d + 1});
    }
    return deepest;
}

const std::string& InputFile() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/pinata-admin-fuzz-" + std::to_string(::getpid()) +
               ".json";
    }();
    static const bool cleanup = std::atexit([] { std::remove(InputFile().c_str()); }) == 0;
    (void)cleanup;
    return path;
}

void RunCommand(const std::vector<std::string>& args, bool accepted, const std::string& input) {
    std::ostringstream out, err;
    // Under /dev/null no directory can be made: the store is never reached.
    const int code = app::AdminCommands::Run(args, "/dev/null/pinata", out, err);
    if (code != (accepted ? 1 : 2))
        Violated(accepted ? "accepted file refused" : "refused file passed", input, err.str());
    if (err.str().empty()) Violated("failed without a reason", input, "");
}
} // namespace

// Weak, so that the test binary, which globs every source under tests/, links the targets side by side.
extern "C" __attribute__((weak)) int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    DocValue doc;
    std::string problem;
    const bool parsed = app::AdminCommands::ParseJson(text, doc, &problem);
    if (!parsed && problem.empty()) Violated("refused without a reason", text, "");
    if (parsed) {
        if (Depth(doc) > app::AdminCommands::kMaxJsonDepth) Violated("deeper than the bound", text, "");
        DocValue again;
        if (!app::AdminCommands::ParseJson(doc.dump(), again, &problem) || again != doc)
            Violated("does not read back from its own text", text, problem);
    }
    {
        std::ofstream f(InputFile(), std::ios::binary | std::ios::trunc);
        f << text;
    }
    std::string why;
    RunCommand({"config", "set", InputFile(), "--force"}, parsed && DocumentRules::ValidConfig(doc, &why),
               text);
    RunCommand({"player", "set", "fuzz", InputFile(), "--create"},
               parsed && DocumentRules::ValidPlayer(doc, &why), text);
    return 0;
}
