/*
 * Turns the argument list into a CommandLine value, checking options as they are met and stopping
 * at the first bad one with a message. Parse walks the list once from left to right; an option
 * with a value consumes the argument after it, and the two number helpers accept text only if it
 * is a number to its last character. A repeated option overwrites the earlier value, while --set
 * pairs pile up in order. On failure the output keeps what was stored before the error, so it must
 * not be used then.
 */
#include "app/CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace app {

namespace {
bool ParseInt(const std::string& s, long long& out) {
    // On empty text strtoll returns 0 and leaves end on the terminator, which the last test would
    // take for a valid number.
    if (s.empty()) return false;
    // strtoll reports overflow through errno and does not clear it, so an error left by an earlier
    // call would reject a good number.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    // end rests on the first unused character: "12x" stops at the x and is refused, and a number
    // beyond long long sets errno.
    if (errno != 0 || *end != '\0') return false;
    out = v;
    return true;
}
// strtod takes "nan" and "inf" too; a limit that never compares true would run forever.
bool ParseDouble(const std::string& s, double& out) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // 1e999 overflows and is caught through errno; a written "inf" sets no error and needs the
    // isfinite test.
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}
} // namespace

std::string CommandLine::Usage() {
    return "Usage: pinata [options]\n"
           "       pinata admin ...   (operator commands, see README)\n"
           "\n"
           "  --help              show this help and the settings\n"
           "  --version           show the game's version\n"
           "  --headless          no window, no sound card: fixed 1/60 s frames, as fast as possible\n"
           "  --frames N          run N game frames (N > 0), then quit\n"
           "  --seconds S         run S seconds (S > 0, simulated when headless), then quit\n"
           "  --script FILE       play a JSON-lines script of actions (docs/headless.md)\n"
           "  --autoplay          a bot plays through the pointer: starts runs, steers into candy,\n"
           "                      dodges spiky balls, returns to the menu (headless: 120 s unless limited)\n"
           "  --trace FILE        write the JSON-lines trace to FILE ('-' for standard output)\n"
           "  --seed N            seed of every random draw, so the same level again (headless default 1;\n"
           "                      the window takes a new one from the clock at each launch)\n"
           "  --scene NAME        game (default) or gadgets: the toolkit's showcase (docs/gadgets.md)\n"
           "  --set KEY=VALUE     change a setting (listed below)\n"
           "  --write-icon SIZE FILE  write the app's icon, SIZE x SIZE pixels (16 to 1024), as a PNG\n"
           "                      and quit\n";
}

bool CommandLine::Parse(const std::vector<std::string>& args, CommandLine& out, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves the loop's own index, so the value is not read again as an option. The text is not
        // examined: after "--trace --headless" the trace file is "--headless".
        auto value = [&](std::string& v) {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            out.help = true;
        } else if (a == "--version") {
            out.version = true;
        } else if (a == "--headless") {
            out.headless = true;
        } else if (a == "--autoplay") {
            out.autoplay = true;
        } else if (a == "--frames") {
            if (!value(v)) return fail("--frames needs a whole number of frames");
            // A negative count marks frames as not given, so one typed by the user has to be
            // refused here.
            if (!ParseInt(v, out.frames) || out.frames < 0)
                return fail("--frames needs a non-negative whole number of frames, not '" + v + "'");
            if (out.frames == 0) return fail("--frames 0 would run no frame: give 1 or more");
        } else if (a == "--seconds") {
            if (!value(v)) return fail("--seconds needs a number of seconds");
            if (!ParseDouble(v, out.seconds) || out.seconds < 0)
                return fail("--seconds needs a finite, non-negative number of seconds, not '" + v + "'");
            if (out.seconds == 0) return fail("--seconds " + v + " would run no frame: give more than 0");
        } else if (a == "--script") {
            if (!value(out.script)) return fail("--script needs a file");
        } else if (a == "--trace") {
            if (!value(out.trace)) return fail("--trace needs a file or '-'");
        } else if (a == "--seed") {
            long long s = 0;
            if (!value(v)) return fail("--seed needs a non-negative whole number");
            // The seed is parsed as a signed number, so it ends at 2^63 - 1 although the field is
            // unsigned; a larger one overflows and is refused.
            if (!ParseInt(v, s) || s < 0)
                return fail("--seed needs a non-negative whole number, not '" + v + "'");
            out.seed = static_cast<unsigned long long>(s);
            // Tells a typed --seed 1 from the default, which is also 1.
            out.seedGiven = true;
        } else if (a == "--scene") {
            if (!value(out.scene)) return fail("--scene needs a scene name: game or gadgets");
            if (out.scene != "game" && out.scene != "gadgets")
                return fail("--scene needs game or gadgets, not '" + out.scene + "'");
        } else if (a == "--set") {
            if (!value(v)) return fail("--set needs KEY=VALUE");
            // Splits at the first '=' only: a=b=c gives key a and value b=c. An empty value is
            // accepted, an empty key is not.
            auto eq = v.find('=');
            if (eq == std::string::npos || eq == 0) return fail("--set needs KEY=VALUE, got '" + v + "'");
            out.sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (a == "--write-icon") {
            long long size = 0;
            // The calls run left to right, so v takes SIZE and iconFile takes FILE.
            if (!value(v) || !value(out.iconFile)) return fail("--write-icon needs SIZE and FILE");
            // The range is checked on the long long, so the later cast to int cannot lose
            // anything.
            if (!ParseInt(v, size) || size < 16 || size > 1024)
                return fail("--write-icon needs a SIZE from 16 to 1024 pixels, not '" + v + "'");
            if (out.iconFile.empty()) return fail("--write-icon needs a FILE");
            out.iconSize = static_cast<int>(size);
        } else {
            return fail("unknown option '" + a + "' (try --help)");
        }
    }
    // Zero was refused above and -1 means not given, so two non-negative values mean that both
    // options were used.
    if (out.frames >= 0 && out.seconds >= 0) return fail("give --frames or --seconds, not both");
    return true;
}

} // namespace app
