// Start-up of the real game, process start to the menu, against a process that only does
// SDL_Init + SDL_Quit, measured side by side in the same run. Each game launch is a fresh install
// and quits as soon as Button_Start can be pressed, so the figures cover exec, the scene, the first
// sign-in and the first frames of the menu (and the teardown after it).
//
// Headless always; in a window when DISPLAY is set (run the bench under xvfb-run). The anchor is
// bench/anchors/SdlInitQuit.cpp, started the same way. Counters are medians: wall_ms, cpu_ms
// (user + system of the whole process), own_ms (wall minus the anchor's wall), ratio (wall over the
// anchor's wall) and rss_mb (the process's peak resident size, which is reached at the menu).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Launch {
    double wallMs = -1, cpuMs = 0, rssMb = 0;
};

fs::path SelfPath() {
    return fs::read_symlink("/proc/self/exe");
}

// The game next to the bench folder of the build, or PINATA_BENCH_GAME (another build, to compare).
fs::path GamePath() {
    if (const char* other = std::getenv("PINATA_BENCH_GAME")) return other;
    return SelfPath().parent_path().parent_path() / "pinata";
}

Launch Run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
        envStore.emplace_back(*e);
    for (const auto& e : extraEnv)
        envStore.push_back(e);
    std::vector<char*> env, argv;
    for (auto& e : envStore)
        env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> argStore = args;
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    Launch out;
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), env.data()) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return out;
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    const auto t1 = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&fa);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return out;
    out.wallMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
    out.cpuMs =
        (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-3;
    out.rssMb = ru.ru_maxrss / 1024.0;
    return out;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_StartupToMenu(benchmark::State& state) {
    const bool window = state.range(0) == 1;
    if (window && !std::getenv("DISPLAY")) {
        state.SkipWithError("no DISPLAY: run the bench under xvfb-run for the window");
        return;
    }
    const fs::path dir = fs::temp_directory_path() / ("pinata_startup_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path script = dir / "to_menu.jsonl";
    std::ofstream(script) << "{\"do\": \"wait\", \"control\": \"Button_Start\", \"seconds\": 30}\n"
                             "{\"do\": \"quit\"}\n";

    std::vector<double> wall, cpu, rss, anchorWall, anchorCpu;
    int failures = 0;
    int n = 0;
    for (auto _ : state) {
        const fs::path data = dir / ("data" + std::to_string(n++));
        fs::remove_all(data);
        fs::create_directories(data);
        std::vector<std::string> args{GamePath().string(), "--script", script.string()};
        if (!window) args.insert(args.begin() + 1, "--headless");
        const Launch game = Run(args, {"XDG_DATA_HOME=" + data.string()});
        const Launch anchor = Run({(SelfPath().parent_path() / "pinata_anchor_sdl_init").string()}, {});
        fs::remove_all(data);
        if (game.wallMs < 0 || anchor.wallMs < 0) {
            ++failures;
            continue;
        }
        wall.push_back(game.wallMs);
        cpu.push_back(game.cpuMs);
        rss.push_back(game.rssMb);
        anchorWall.push_back(anchor.wallMs);
        anchorCpu.push_back(anchor.cpuMs);
    }
    fs::remove_all(dir);
    if (wall.empty()) {
        state.SkipWithError("the game did not reach the menu");
        return;
    }
    const double w = Median(wall), aw = Median(anchorWall);
    state.counters["wall_ms"] = w;
    state.counters["cpu_ms"] = Median(cpu);
    state.counters["anchor_wall_ms"] = aw;
    state.counters["anchor_cpu_ms"] = Median(anchorCpu);
    state.counters["own_ms"] = w - aw;
    state.counters["ratio"] = aw > 0 ? w / aw : 0;
    state.counters["rss_mb"] = Median(rss);
    state.counters["failures"] = failures;
}

} // namespace

BENCHMARK(BM_StartupToMenu)
    ->ArgName("window")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
