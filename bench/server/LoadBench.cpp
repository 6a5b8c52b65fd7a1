// The service under load: a throwaway PostgreSQL cluster, 1 then 2 pinata-server instances on it,
// simulated players against them, and pgbench with the same SQL work on the same cluster as the
// measure to hold the service against. Loopback only; bounded in players, transactions and time.
#include <sched.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/server/LoadClient.h"
#include "bench/server/PgBenchRun.h"
#include "bench/server/ProcessCpu.h"
#include "bench/server/ServerFleet.h"
#include "tests/support/PgCluster.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// By default the client, the instances and PostgreSQL get separate cores, so the busy share of
// each group can be read on its own. serverCpus is indexed by instance, which is why Parse wants
// at least as many entries as the largest instance count.
struct Options {
    std::vector<int> players = {16, 64};
    std::vector<int> instances = {1, 2};
    double seconds = 10;
    double warmup = 1;
    int64_t maxTransactions = 1000000;
    int threads = 2;
    std::string clientCpus = "0-1";
    std::vector<std::string> serverCpus = {"2-3", "4-5"}; // one entry per instance
    std::string pgCpus = "6-9";
    std::string server = PINATA_SERVER_BINARY;
    std::string pgbench = PINATA_PG_BIN "/pgbench";
    std::string scriptDir = PINATA_PGBENCH_SCRIPTS;
    std::vector<std::string> serverArgs;
    std::string config = PINATA_DEFAULT_CONFIG;
    int pool = 0; // 0: the server's own default
    bool skipPgbench = false;
    bool keep = false;
    std::vector<LoadEndpoint> urls; // running instances to load instead of starting any
};

const char* const kUsage =
    "usage: pinata_load_bench [options]\n"
    "  --players LIST        concurrent players per phase (default 16,64)\n"
    "  --instances LIST      server instances per phase (default 1,2)\n"
    "  --seconds S           measured seconds per phase (default 10), after\n"
    "  --warmup S            unmeasured seconds (default 1)\n"
    "  --transactions N      at most N transactions per phase (default 1000000)\n"
    "  --threads N           client threads, pgbench threads too (default 2)\n"
    "  --client-cpus LIST    cores of this client and pgbench (default 0-1)\n"
    "  --server-cpus A/B/..  cores of instance 1, instance 2, ... (default 2-3/4-5)\n"
    "  --pg-cpus LIST        cores of PostgreSQL (default 6-9)\n"
    "  --pool N              database connections per instance (default: the server's)\n"
    "  --server-args \"A B\"   further flags for every instance, e.g. \"--threads 2\"\n"
    "  --server PATH         the pinata-server program\n"
    "  --pgbench PATH        the pgbench program\n"
    "  --no-pgbench          skip the pgbench comparison\n"
    "  --url http://127.0.0.1:PORT  load running instances instead (repeatable; loopback only;\n"
    "                        their \"Data/All Data\" must exist); no cluster, no pgbench\n"
    "  --keep                keep the work directory (logs, pgbench logs)\n";

// Called only while the command line is parsed, before a work directory or a process exists, so
// leaving through std::exit has nothing to clean up. Being noreturn, it can end functions that
// must return a value.
[[noreturn]] void Usage(const std::string& problem) {
    std::cerr << "pinata_load_bench: " << problem << "\n" << kUsage;
    std::exit(2);
}

// Empty pieces are dropped: "16,,64" gives 16 and 64, and an empty string gives an empty list,
// which callers have to check for.
std::vector<std::string> Split(const std::string& s, char by) {
    std::vector<std::string> parts;
    std::stringstream in(s);
    std::string p;
    while (std::getline(in, p, by))
        if (!p.empty()) parts.push_back(p);
    return parts;
}

// The whole text must be a number from 1 to 100000, so "16x", "0" and an empty string all end in
// Usage. The range is checked on the long, before it is narrowed to int.
int PositiveInt(const std::string& s, const char* what) {
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (end == s.c_str() || *end || v < 1 || v > 100000) Usage(std::string("bad ") + what + ": " + s);
    return static_cast<int>(v);
}

// Accepts 0 to 3600, because a warm-up of 0 is valid; --seconds rejects 0 in Parse. Writing the
// test as !(v >= 0) also catches NaN, for which every ordered comparison is false.
double PositiveSeconds(const std::string& s, const char* what) {
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end || !(v >= 0) || v > 3600) Usage(std::string("bad ") + what + ": " + s);
    return v;
}

// "http://HOST:PORT" of a running instance; any host that is not this machine is refused.
LoadEndpoint LoopbackEndpoint(const std::string& url) {
    static const std::regex kUrl(R"(http://([^/:\[\]]+|\[[^\]]+\]):(\d{1,5})/?)");
    std::smatch m;
    if (!std::regex_match(url, m, kUrl)) Usage("--url must be http://HOST:PORT, got " + url);
    std::string host = m[1];
    // A bracketed host loses its brackets here, since the loopback check and the resolver take the
    // bare address.
    if (host.front() == '[') host = host.substr(1, host.size() - 2);
    std::string problem;
    if (!LoadClient::IsLoopbackHost(host, &problem)) Usage(problem);
    boost::asio::io_context io;
    boost::asio::ip::tcp::resolver resolver(io);
    boost::system::error_code ec;
    // Only IPv4 results are asked for, and the first one is used. The service "0" is a filler, as
    // the port comes from the URL. A failed lookup yields an empty range instead of an exception
    // and falls through to Usage.
    for (const auto& entry : resolver.resolve(boost::asio::ip::tcp::v4(), host, "0", ec)) {
        LoadEndpoint e;
        e.host = entry.endpoint().address().to_string();
        e.port = static_cast<uint16_t>(PositiveInt(m[2], "port"));
        return e;
    }
    Usage(host + " has no IPv4 loopback address: the players come from 127.1.0.0/16");
}

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i on to the value, so the loop does not read it again as an option. An option at
        // the very end of the line has no value and ends in Usage.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--players") {
            // A given list replaces the default rather than adding to it, so "--players 8" runs 8
            // alone. If the option is repeated, the last one wins.
            o.players.clear();
            for (const std::string& p : Split(value(), ','))
                o.players.push_back(PositiveInt(p, "--players"));
        } else if (a == "--instances") {
            o.instances.clear();
            for (const std::string& p : Split(value(), ','))
                o.instances.push_back(PositiveInt(p, "--instances"));
        } else if (a == "--seconds") {
            o.seconds = PositiveSeconds(value(), "--seconds");
            if (o.seconds <= 0) Usage("--seconds must be above 0");
        } else if (a == "--warmup") {
            o.warmup = PositiveSeconds(value(), "--warmup");
        } else if (a == "--transactions") {
            o.maxTransactions = PositiveInt(value(), "--transactions");
        } else if (a == "--threads") {
            o.threads = PositiveInt(value(), "--threads");
        } else if (a == "--client-cpus") {
            o.clientCpus = value();
        } else if (a == "--server-cpus") {
            o.serverCpus = Split(value(), '/');
        } else if (a == "--pg-cpus") {
            o.pgCpus = value();
        } else if (a == "--pool") {
            o.pool = PositiveInt(value(), "--pool");
        } else if (a == "--server-args") {
            o.serverArgs = Split(value(), ' ');
        } else if (a == "--server") {
            o.server = value();
        } else if (a == "--pgbench") {
            o.pgbench = value();
        } else if (a == "--url") {
            // Each --url adds an endpoint. A single one is enough to make main take the
            // LoadRunning path.
            o.urls.push_back(LoopbackEndpoint(value()));
        } else if (a == "--no-pgbench") {
            o.skipPgbench = true;
        } else if (a == "--keep") {
            o.keep = true;
        } else if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else {
            Usage("unknown option " + a);
        }
    }
    if (o.players.empty() || o.instances.empty()) Usage("--players and --instances need at least one value");
    // With the default "2-3/4-5", asking for 3 instances stops here; main would otherwise read
    // past the end of serverCpus.
    for (int n : o.instances)
        if (static_cast<size_t>(n) > o.serverCpus.size())
            Usage(std::to_string(n) + " instances need as many core lists in --server-cpus");
    // These counts later divide CPU seconds into busy shares, so a list that names no cores is
    // refused up front.
    for (const std::string& c : o.serverCpus)
        if (ProcessCpu::CountCpus(c) == 0) Usage("bad --server-cpus entry: " + c);
    if (ProcessCpu::CountCpus(o.clientCpus) == 0) Usage("bad --client-cpus: " + o.clientCpus);
    if (ProcessCpu::CountCpus(o.pgCpus) == 0) Usage("bad --pg-cpus: " + o.pgCpus);
    return o;
}

std::string RandomKey() {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::random_device rd;
    std::string key(43, 'A');
    // The alphabet has exactly 64 characters, so the low 6 bits of a random number pick each one
    // with equal chance. 43 characters carry 258 bits.
    for (char& c : key)
        c = kAlphabet[rd() & 63];
    return key;
}

void WriteSecret(const fs::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text << "\n";
    out.close();
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

// The remote configuration written as the operator writes it, before any player signs up.
void WriteConfiguration(uint16_t port, const std::string& operatorKey, const Json& config) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    // A blocking exchange on one connection. The calls used here throw on network errors, which
    // main reports as a failed run.
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> req{http::verb::post, "/v1/admin/commit", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(http::field::authorization, "Operator " + operatorKey);
    req.set(http::field::content_type, "application/json");
    // The inner braces make one object inside the array: a single write that replaces the whole
    // document, with no reads to check against.
    Json body = {
        {"commitId", "load-bench-configuration"},
        {"reads", Json::array()},
        {"writes", Json::array({{{"kind", "replace"}, {"path", "Data/All Data"}, {"fields", config}}})}};
    req.body() = body.dump();
    // Sets the content length from the body, so it has to come after the body is filled in.
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    if (res.result_int() != 200)
        throw std::runtime_error("the configuration was refused: " + std::to_string(res.result_int()) + " " +
                                 res.body());
}

// A player's record as the service stores it, for pgbench's players.
const std::string kPgbenchRecord =
    R"({"TotalCurrency":12345,"LengthLevel":60,"SizeLevel":6,"RvCount":3,"GuardianDetected":false,)"
    R"("ClickId":"","AdvertisementId":"","AdNetwork":"","Event":[100,200,300,500,1000],)"
    R"("IsEventOnce":[false,false,false,false,false],"CurrentUserVersion":1})";

// The cluster's postmaster, from the first line of its pid file.
pid_t Postmaster(const PgCluster& cluster) {
    std::ifstream in(cluster.dir() + "/data/postmaster.pid");
    long pid = 0;
    // An empty or unreadable file fails the extraction and throws. The pid is then used both to
    // pin PostgreSQL and to add up its CPU time.
    if (!(in >> pid) || pid <= 0) throw std::runtime_error("no postmaster.pid in " + cluster.dir() + "/data");
    return static_cast<pid_t>(pid);
}

// The share of a phase's cores that went to processes outside this run (other work on the machine):
// when it is high, the figures are not this machine's best.
double Others(double busySeconds, double ourSeconds, double seconds, const std::string& cores) {
    // With 6 cores over 10 s, 36 busy seconds of which 30 are ours leave 6, and 6 / 10 / 6 = 0.1.
    // The counters are read one after another, so the difference can dip slightly below zero and
    // is clamped. An empty core list or no measured time gives 0.
    const int n = ProcessCpu::CountCpus(cores);
    return n > 0 && seconds > 0 ? std::max(0.0, busySeconds - ourSeconds) / seconds / n : 0;
}

// One printed line, also kept for the comparisons at the end. serverCpu stays -1 when no instance
// was measured, and PrintRow then shows a dash. The pgbench rows keep instances at 0, and main
// looks them up by that value.
struct Row {
    std::string what;
    int instances = 0;
    int clients = 0;
    double tps = 0;
    double p50 = 0, p99 = 0;
    double serverCpu = -1, pgCpu = 0, clientCpu = 0; // busy share of the cores given to each
    double others = 0; // share of all those cores that processes outside this run took
    std::string notes;
};

// The column widths match the heading lines printed by main and LoadRunning, so a change to one
// needs the same change in the others. Shares are fractions: 0.5 prints as 50%.
void PrintRow(const Row& r) {
    char server[16] = "-";
    if (r.serverCpu >= 0) std::snprintf(server, sizeof server, "%5.0f%%", r.serverCpu * 100);
    std::printf("%-9s %9d %7d %10.0f %9.2f %9.2f %10s %7.0f%% %9.0f%% %6.0f%%  %s\n", r.what.c_str(),
                r.instances, r.clients, r.tps, r.p50, r.p99, server, r.pgCpu * 100, r.clientCpu * 100,
                r.others * 100, r.notes.c_str());
    // Shows each row as soon as its phase ends, even when the output goes to a file or a pipe.
    std::fflush(stdout);
}

std::string Notes(const LoadResult& r, int players) {
    std::ostringstream notes;
    notes << "read p50 " << r.read.PercentileMs(0.5) << " / commit p50 " << r.commit.PercentileMs(0.5)
          << " ms";
    // Shortfalls and counts are mentioned only when there are some, so a smooth phase has a short
    // note. Failures come last, each as its count and kind.
    if (r.playersReady < players) notes << "; " << r.playersReady << " players ready";
    if (r.conflicts) notes << "; " << r.conflicts << " conflicts";
    if (r.rateLimited) notes << "; " << r.rateLimited << " rate-limited";
    if (r.reconnects) notes << "; " << r.reconnects << " reconnects";
    notes << "; " << r.events << " events; sign-in p50 " << r.signIn.PercentileMs(0.5) << " ms";
    for (const auto& [what, count] : r.failures)
        notes << "; " << count << "x " << what;
    return notes.str();
}

// Returns the first match, or null when that phase was not run. The pointer leads into rows, so
// rows must not grow while it is in use; main calls this only after the last row has been added.
const Row* Find(const std::vector<Row>& rows, const std::string& what, int instances, int clients) {
    for (const Row& r : rows)
        if (r.what == what && r.instances == instances && r.clients == clients) return &r;
    return nullptr;
}

// Running instances, started by someone else: the players only, and the client's own cost.
int LoadRunning(const Options& o) {
    // Server, PostgreSQL and other processes' CPU are not measured on this path: the server column
    // shows a dash and the other two stay at 0.
    std::printf("load benchmark against %zu running instance(s): %.0f s measured after %.0f s warm-up\n",
                o.urls.size(), o.seconds, o.warmup);
    std::printf("%-9s %9s %7s %10s %9s %9s %10s %8s %10s %7s\n", "load", "instances", "clients", "tps",
                "p50 ms", "p99 ms", "server cpu", "pg cpu", "client cpu", "others");
    uint64_t seed = 1;
    for (int players : o.players) {
        LoadOptions lo;
        lo.servers = o.urls;
        lo.players = players;
        lo.seconds = o.seconds;
        lo.warmupSeconds = o.warmup;
        lo.maxTransactions = o.maxTransactions;
        lo.threads = o.threads;
        lo.seed = seed++;
        LoadResult r = LoadClient(lo).Run();
        Row row;
        row.what = "service";
        row.instances = static_cast<int>(o.urls.size());
        row.clients = players;
        row.tps = r.Tps();
        row.p50 = r.transaction.PercentileMs(0.5);
        row.p99 = r.transaction.PercentileMs(0.99);
        // Client CPU seconds over elapsed seconds and cores: 15 s of CPU in 10 s on 2 cores is
        // 0.75.
        row.clientCpu = r.clientCpuSeconds / r.measuredSeconds / ProcessCpu::CountCpus(o.clientCpus);
        row.notes = Notes(r, players);
        PrintRow(row);
    }
    return 0;
}

} // namespace

// Parses and pins first, then either loads the given instances or builds a cluster and runs the
// service phases, the pgbench phases and the comparison in that order. Exit code 2 means bad
// options, client pinning or an unreadable configuration file; 1 means a run that failed.
int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    std::string problem;
    // Done before any thread or child is started, because on Linux those inherit the affinity of
    // the thread that creates them.
    if (!ProcessCpu::Pin(getpid(), o.clientCpus, &problem)) {
        std::cerr << "pinata_load_bench: " << problem << "\n";
        return 2;
    }
    // Leaves before the work directory and the cluster are made, so there is nothing to remove on
    // this path.
    if (!o.urls.empty()) {
        try {
            return LoadRunning(o);
        } catch (const std::exception& ex) {
            std::cerr << "pinata_load_bench: " << ex.what() << "\n";
            return 1;
        }
    }
    std::ifstream configIn(o.config);
    if (!configIn) {
        std::cerr << "pinata_load_bench: cannot read " << o.config << "\n";
        return 2;
    }
    const Json config = Json::parse(configIn);

    // mkdtemp replaces the X characters in this array, so it cannot be a string constant.
    char pattern[] = "/tmp/pinata-load-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::cerr << "pinata_load_bench: cannot create a work directory under /tmp\n";
        return 1;
    }
    const fs::path work = pattern;
    int rc = 0;
    try {
        // Lives inside the try block, so the cluster is destroyed before the work directory is
        // removed, on success and on an exception alike.
        PgCluster cluster;
        const std::string database = "load";
        cluster.Sql("postgres", "CREATE DATABASE " + database);
        const pid_t postmaster = Postmaster(cluster);
        // The cluster was started from a process already pinned to the client's cores, so its
        // whole process tree is moved to its own. Backends forked later inherit the new cores from
        // the postmaster.
        if (!ProcessCpu::PinTree(postmaster, o.pgCpus, &problem)) throw std::runtime_error(problem);
        const int pgCores = ProcessCpu::CountCpus(o.pgCpus);
        const int clientCores = ProcessCpu::CountCpus(o.clientCpus);

        // Kept in a variable because WriteConfiguration has to send it; the token key is needed
        // only in its file.
        const std::string operatorKey = RandomKey();
        WriteSecret(work / "token.key", RandomKey());
        WriteSecret(work / "operator.key", operatorKey);
        // Every simulated player asks far faster than a person taps: the per-address limit is set out
        // of reach, and still checked on every request as in production.
        Json serverConfig = {{"databases", Json::array({cluster.Url(database)})},
                             {"tokenKeyFile", (work / "token.key").string()},
                             {"operatorKeyFile", (work / "operator.key").string()},
                             {"rateLimit", 1000000}};
        // The key is left out when --pool was not given, so the server applies its own default.
        if (o.pool > 0) serverConfig["pool"] = o.pool;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // an instance reads it.
        std::ofstream(work / "server.json") << serverConfig.dump(2) << "\n";

        std::printf("load benchmark: %.0f s measured after %.0f s warm-up per phase; client and pgbench on "
                    "cores %s (%d thread%s), PostgreSQL on %s, instances on %s\n",
                    o.seconds, o.warmup, o.clientCpus.c_str(), o.threads, o.threads == 1 ? "" : "s",
                    o.pgCpus.c_str(),
                    [&] {
                        // Joins the lists as "2-3 / 4-5". The returned string lives until the
                        // printf call has finished, so its c_str() stays valid for it.
                        std::string s;
                        for (const std::string& c : o.serverCpus)
                            s += (s.empty() ? "" : " / ") + c;
                        return s;
                    }()
                        .c_str());
        std::ifstream loadavg("/proc/loadavg");
        std::string load1;
        loadavg >> load1;
        std::printf("machine: %ld cores, load average %s at the start (others: the share of this run's "
                    "cores other processes took)\n",
                    sysconf(_SC_NPROCESSORS_ONLN), load1.c_str());
        std::printf("%-9s %9s %7s %10s %9s %9s %10s %8s %10s %7s\n", "load", "instances", "clients", "tps",
                    "p50 ms", "p99 ms", "server cpu", "pg cpu", "client cpu", "others");

        std::vector<Row> rows;
        // The fleets share one database, so the configuration written through the first fleet is
        // still there for the later ones.
        bool configured = false;
        uint64_t seed = 1;
        for (int n : o.instances) {
            std::vector<std::string> args = {"--config", (work / "server.json").string()};
            args.insert(args.end(), o.serverArgs.begin(), o.serverArgs.end());
            ServerFleet fleet(o.server, args, work.string());
            // Only the first n core lists are used, so a phase with 1 instance leaves the second
            // list idle.
            fleet.Start(std::vector<std::string>(o.serverCpus.begin(), o.serverCpus.begin() + n));
            for (const ServerFleet::Instance& inst : fleet.instances())
                std::printf("# instance pid %d on port %u, cores %s\n", static_cast<int>(inst.pid), inst.port,
                            inst.cpus.c_str());
            std::fflush(stdout);
            int serverCores = 0;
            // The total over the running instances: 2 for one instance on "2-3", 4 once "4-5"
            // joins it. It turns the fleet's CPU seconds into a share.
            for (int i = 0; i < n; ++i)
                serverCores += ProcessCpu::CountCpus(o.serverCpus[static_cast<size_t>(i)]);
            if (!configured) {
                WriteConfiguration(fleet.instances().front().port, operatorKey, config);
                configured = true;
            }
            for (int players : o.players) {
                LoadOptions lo;
                for (const ServerFleet::Instance& inst : fleet.instances())
                    lo.servers.push_back({"127.0.0.1", inst.port});
                lo.players = players;
                lo.seconds = o.seconds;
                lo.warmupSeconds = o.warmup;
                lo.maxTransactions = o.maxTransactions;
                lo.threads = o.threads;
                // Counts on across fleets as well as player counts, so the default four phases use
                // seeds 1 to 4 and none repeats on the shared database.
                lo.seed = seed++;
                double server0 = 0, pg0 = 0, server1 = 0, pg1 = 0, busy0 = 0, busy1 = 0;
                // The cores this phase really uses, "0-1,6-9,2-3" with one instance. Idle instance
                // cores stay out, as they would dilute the share taken by others.
                std::string ours = o.clientCpus + "," + o.pgCpus;
                for (int i = 0; i < n; ++i)
                    ours += "," + o.serverCpus[static_cast<size_t>(i)];
                // The CPU counters only ever grow, so a phase's cost is the end reading minus the
                // start reading. Reading at the start of measurement keeps sign-in and warm-up
                // before it out of the result. The captured variables live until after Run
                // returns.
                lo.onMeasureStart = [&] {
                    busy0 = ProcessCpu::CoreBusySeconds(ours);
                    server0 = fleet.CpuSeconds();
                    pg0 = ProcessCpu::CpuSeconds(postmaster, true);
                };
                lo.onMeasureEnd = [&] {
                    busy1 = ProcessCpu::CoreBusySeconds(ours);
                    server1 = fleet.CpuSeconds();
                    pg1 = ProcessCpu::CpuSeconds(postmaster, true);
                };
                LoadResult r = LoadClient(lo).Run();
                Row row;
                row.what = "service";
                row.instances = n;
                row.clients = players;
                row.tps = r.Tps();
                row.p50 = r.transaction.PercentileMs(0.5);
                row.p99 = r.transaction.PercentileMs(0.99);
                // The time the client actually measured, not the time asked for, so the shares
                // match the period between the two readings.
                const double s = r.measuredSeconds;
                // For example, 30 CPU seconds in 10 s on 4 cores give 30 / 10 / 4 = 0.75.
                row.serverCpu = (server1 - server0) / s / serverCores;
                row.pgCpu = (pg1 - pg0) / s / pgCores;
                row.clientCpu = r.clientCpuSeconds / s / clientCores;
                row.others =
                    Others(busy1 - busy0, (server1 - server0) + (pg1 - pg0) + r.clientCpuSeconds, s, ours);
                row.notes = Notes(r, players);
                PrintRow(row);
                rows.push_back(row);
            }
            // Frees the cores and the database before the next fleet starts, and leaves PostgreSQL
            // to pgbench alone after the last one.
            fleet.Stop();
        }

        if (!o.skipPgbench) {
            // The largest player count decides how many records are needed: 16 and 64 give
            // pgbench0 to pgbench63, since generate_series includes its upper bound. Smaller
            // phases find their records among these.
            int most = 0;
            for (int p : o.players)
                most = std::max(most, p);
            // The players pgbench's clients play, one each, with a record as the service stores it.
            cluster.Sql(database, "INSERT INTO documents (collection, doc_id, fields, version) SELECT "
                                  "'GameData', 'pgbench' || i, '" +
                                      kPgbenchRecord + "', nextval('doc_versions') FROM generate_series(0, " +
                                      std::to_string(most - 1) + ") i ON CONFLICT DO NOTHING");
            const PgBenchTarget target{o.pgbench, cluster.dir(), cluster.port(), "pinata", database};
            // commit.sql is the anchor; server-statements.sql, the same work split as the service
            // splits it, shows how much of the gap is the split and how much the layer above.
            for (const auto& [what, file] : {std::pair<std::string, std::string>{"pgbench", "commit.sql"},
                                             {"pg-split", "server-statements.sql"}}) {
                PgBenchRun pgbench(target, o.scriptDir + "/" + file, work.string() + "/" + what);
                fs::create_directories(work / what);
                for (int clients : o.players) {
                    double pg0 = 0, pg1 = 0, busy0 = 0, busy1 = 0;
                    // No instance runs during these phases, so only the client's and PostgreSQL's
                    // cores are counted.
                    const std::string ours = o.clientCpus + "," + o.pgCpus;
                    PgBenchResult r = pgbench.Run(
                        clients, o.threads, o.warmup, o.seconds, {std::string("doc=") + kPgbenchRecord},
                        [&] {
                            busy0 = ProcessCpu::CoreBusySeconds(ours);
                            pg0 = ProcessCpu::CpuSeconds(postmaster, true);
                        },
                        [&] {
                            busy1 = ProcessCpu::CoreBusySeconds(ours);
                            pg1 = ProcessCpu::CpuSeconds(postmaster, true);
                        });
                    Row row;
                    row.what = what;
                    row.clients = clients;
                    row.tps = r.tps;
                    row.p50 = r.latency.PercentileMs(0.5);
                    row.p99 = r.latency.PercentileMs(0.99);
                    // PostgreSQL's CPU is read by the two callbacks around the measured period, so
                    // it is divided by o.seconds. pgbench's CPU total goes with its wall time
                    // instead.
                    row.pgCpu = (pg1 - pg0) / o.seconds / pgCores;
                    row.clientCpu = r.cpuSeconds / r.wallSeconds / clientCores;
                    // Scales pgbench's CPU total down to the measured period: 22 CPU seconds over
                    // 11 s of wall time count as 20 for a 10 s measurement.
                    row.others = Others(busy1 - busy0, (pg1 - pg0) + r.cpuSeconds * o.seconds / r.wallSeconds,
                                        o.seconds, ours);
                    std::ostringstream notes;
                    // Put beside the tps column, which comes from r.tps, so the two figures can be
                    // compared. The cast drops the fraction.
                    notes << file << "; pgbench's own tps " << static_cast<int64_t>(r.reportedTps);
                    row.notes = notes.str();
                    PrintRow(row);
                    rows.push_back(row);
                }
            }
        }

        std::printf("\n");
        // A line is printed only when both of its rows exist. With --no-pgbench just the
        // comparison of 2 instances with 1 can remain, and a player count without either pair
        // prints nothing.
        for (int players : o.players) {
            const Row* one = Find(rows, "service", 1, players);
            const Row* two = Find(rows, "service", 2, players);
            const Row* pg = Find(rows, "pgbench", 0, players);
            const Row* split = Find(rows, "pg-split", 0, players);
            // Throughput of one instance over that of pgbench: 3000 tps against 5000 prints 0.60x.
            if (one && pg)
                std::printf("%d players: 1 instance / pgbench = %.2fx (target >= 0.5x), p99 %.2f ms (target "
                            "<= 20 ms)\n",
                            players, one->tps / pg->tps, one->p99);
            if (split && pg)
                std::printf("%d players: the service's statements in pgbench / pgbench = %.2fx\n", players,
                            split->tps / pg->tps);
            if (two && pg)
                std::printf("%d players: 2 instances / pgbench = %.2fx, p99 %.2f ms\n", players,
                            two->tps / pg->tps, two->p99);
            // PostgreSQL's busy share stands beside the ratio because a database already near 100%
            // limits what a second instance can add.
            if (one && two)
                std::printf("%d players: 2 instances / 1 instance = %.2fx (target >= 1.6x until PostgreSQL "
                            "saturates; PostgreSQL busy %.0f%% of its cores with 2)\n",
                            players, two->tps / one->tps, two->pgCpu * 100);
        }
        std::printf("\nwork directory: %s%s\n", work.c_str(), o.keep ? " (kept)" : " (removed)");
    } catch (const std::exception& ex) {
        // An exception ends the remaining phases, but the rows printed so far stay, and control
        // goes on to the cleanup below.
        std::cerr << "pinata_load_bench: " << ex.what() << "\n";
        rc = 1;
    }
    if (!o.keep) {
        // With an error code remove_all reports a failure without throwing, so leftover files do
        // not change the result of the run.
        std::error_code ignored;
        fs::remove_all(work, ignored);
    }
    return rc;
}
