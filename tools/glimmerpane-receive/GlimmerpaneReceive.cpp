// glimmerpane-receive: watches an NDI source from the command line, so that a user can see what the
// program sends: lists the sources, connects to one by name, wildcard pattern or address, reports the frame
// rate, size and latency once a second, saves frames as PNG, sets the tally, sends metadata to the sender
// and prints the metadata the sender sends back.
//
// Exit status: 0 when it ran as asked, 1 when something failed at run time (no such source, a frame
// that couldn't be saved), 2 for a command line it doesn't understand.

#include <getopt.h>
#include <libxml/parser.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "node/nox.ndi/NoxNdiSource.h"
#include "platform/ndi/NoxNdiLib.h"
#include "platform/ndi/NoxNdiPlatform.h"
#include "tools/glimmerpane-receive/GlimmerpaneReceivePixels.hh"
#include "tools/glimmerpane-receive/ReceiveWindow.hh"

namespace {

using nox::receive::RgbaFrame;
using nox::receive::toRgba;

constexpr int exitOk = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

/// The composition publishes under this name; the default source pattern finds it on any host.
constexpr const char *defaultPattern = "* (Nox Glimmerpane)";

// What a sender can make the tool hold or print. A frame past the caps is refused and the connection made
// again; a sender can't make the tool hold more than a few frames of the cap.
constexpr int maxFrameSide = 16384;
// The byte cap can bite before the side cap: a 16384x16384 RGBA frame takes 1 GiB and is refused,
// while 16384x8192 comes to exactly 512 MiB and passes, since only a larger size is refused.
constexpr uint64_t defaultMaxFrameBytes = uint64_t{512} << 20;
constexpr unsigned maxQueuedFrames = 2;
// A text of exactly this size still counts as acceptable; receive() measures one byte further to
// tell it from a longer one.
constexpr size_t maxMetadataBytes = size_t{1} << 20;
/// Printed metadata: each text cut to this many bytes, and at most so many texts a second.
constexpr size_t maxPrintedBytes = 4096;
// Counted per report interval, which lasts at least a second; the rest are only counted and summed
// up in one line.
constexpr int maxPrintedPerSecond = 10;

// The whole text is one printf format with a single argument, the default pattern, so a literal
// percent sign in it has to be doubled. The limits of 512 MiB and 16384 are written out here and
// have to be changed together with the constants above.
void printUsage(FILE *out) {
    fprintf(
        out,
        "Usage: glimmerpane-receive [OPTIONS] [SOURCE]\n"
        "       glimmerpane-receive --list [--groups LIST] [--wait SECONDS]\n"
        "\n"
        "Watches an NDI source: prints its frame size, frame rate and latency once a second, and the\n"
        "metadata it sends; optionally saves frames as PNG, sets the tally and sends metadata to it.\n"
        "\n"
        "SOURCE is an NDI name or a wildcard pattern (* ? [...], case-insensitive), such as\n"
        "\"MYHOST (Nox Glimmerpane)\" or \"*glimmer*\"; a name without parentheses also matches\n"
        "\"<any host> (name)\". It can also be an address, host:port. Default: \"%s\".\n"
        "\n"
        "Options:\n"
        "  -l, --list               list the sources, with the groups they were seen in, and exit\n"
        "  -g, --groups LIST        comma-separated groups to look in (default: public)\n"
        "      --extra-ips LIST     comma-separated further hosts (host or host:port) to ask for sources\n"
        "  -w, --wait SECONDS       how long to look for sources (default: 2 with --list, else 10)\n"
        "  -s, --save FILE          save the latest frame as a PNG file, once a second and at exit\n"
        "  -e, --every N            with --save: save every Nth frame instead; \"%%d\" in FILE becomes\n"
        "                           the frame number (else it goes before the extension)\n"
        "  -n, --frames N           stop after N video frames\n"
        "  -d, --duration SECONDS   stop after this long\n"
        "      --program            set the tally: this receiver shows the source on program\n"
        "      --preview            set the tally: this receiver shows the source on preview\n"
        "  -m, --metadata XML       send this XML text to the sender once connected\n"
        "      --metadata-file FILE send the XML text in FILE to the sender once connected\n"
        "      --name NAME          this receiver's name (default: glimmerpane-receive)\n"
        "      --max-frame-bytes N  refuse frames of more than N bytes (default: 512 MiB), and frames\n"
        "                           wider or taller than 16384, and connect again\n"
        "      --window             show the frames live in a window, over a checkerboard (keys: f full\n"
        "                           screen, a alpha, s save as PNG, b next background, q quit)\n"
        "      --background COLOR|FILE.png\n"
        "                           with --window: lay the frames over a colour (black, white, #RRGGBB,\n"
        "                           ...) or a PNG picture instead of the checkerboard\n"
        "  -q, --quiet              don't print the once-a-second report\n"
        "  -h, --help               show this help and exit\n"
        "\n"
        "Exit status: 0 success, 1 run-time failure (source not found, frame not saved), 2 usage error.\n",
        defaultPattern);
}

// What the command line asks for. parseOptions() fills it and checks how the options combine;
// listSources() and receive() only read it. For the numbers that start at 0, 0 means "not asked
// for", which is why the parser refuses 0 as a value for them.
struct Options {
    bool list = false;
    std::string groups;
    std::string extraIps;
    // Left empty when not given, because the default depends on the mode: 2 seconds in
    // listSources(), 10 in receive().
    std::optional<double> waitSeconds;
    std::string savePath;
    // 0 means keep only the latest frame and save it once a second, rather than one file per
    // chosen frame.
    long every = 0;
    long frames = 0;
    double durationSeconds = 0;
    bool program = false;
    bool preview = false;
    // Holds the XML text itself, whether it came from the command line or from a file; the later
    // of the two options wins.
    std::optional<std::string> metadata;
    std::string receiverName = "glimmerpane-receive";
    uint64_t maxFrameBytes = defaultMaxFrameBytes;
    bool quiet = false;
    std::string source = defaultPattern;
};

/// A whole decimal number from `text`, or nothing.
std::optional<long> parseCount(const char *text) {
    if (!text || !*text) return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const long value = strtol(text, &end, 10);
    // strtol stops at the first character it can't use, so "12x" leaves *end at 'x' and is
    // refused; a number too large for long shows only in errno. Zero and negative numbers are
    // refused too, which leaves 0 free to mean "not given".
    if (errno || *end || value <= 0) return std::nullopt;
    return value;
}

// A number of seconds from 0 to ten million, fractions allowed, or nothing. Zero is valid here
// because --wait 0 makes sense; --duration excludes it at its own call.
std::optional<double> parseSeconds(const char *text) {
    if (!text || !*text) return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const double value = strtod(text, &end);
    // strtod also accepts "inf" and "nan", hence the check for a finite value. The upper bound,
    // about 115 days, keeps the deadlines computed from it well within the clock's range.
    if (errno || *end || !std::isfinite(value) || value < 0 || value > 1e7) return std::nullopt;
    return value;
}

// Appends to `contents` rather than replacing it, so the caller passes an empty string. On failure
// it may already hold the part that was read.
bool readFile(const std::string &path, std::string &contents) {
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) return false;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) contents.append(buffer, n);
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart,
    // and it has to be asked before fclose ends the stream.
    const bool ok = !ferror(file);
    fclose(file);
    return ok;
}

/// Whether `text` is well-formed XML, read without network access and without loading or expanding
/// external entities.
bool isWellFormedXml(const std::string &text) {
    // The same 1 MiB limit that receive() applies to incoming metadata; it also keeps the size
    // within int for the cast below.
    if (text.empty() || text.size() > (1u << 20)) return false;
    // Without the recover option libxml2 returns null for text that isn't well formed, and that is
    // the whole test. The other flags stop it from printing its own messages, since the caller
    // reports the error.
    xmlDoc *document = xmlReadMemory(text.data(), static_cast<int>(text.size()), "metadata.xml", "UTF-8",
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!document) return false;
    xmlFreeDoc(document);
    return true;
}

/// Reads the command line; returns the exit status to leave with, if it shouldn't go on.
std::optional<int> parseOptions(int argc, char **argv, Options &options) {
    // Options without a short letter get values from 256 up, beyond any character, so that they
    // can't collide with a letter in the switch.
    enum { optExtraIps = 256, optProgram, optPreview, optMetadataFile, optName, optMaxFrameBytes };
    static const option longOptions[] = {
        {"list", no_argument, nullptr, 'l'},
        {"groups", required_argument, nullptr, 'g'},
        {"extra-ips", required_argument, nullptr, optExtraIps},
        {"wait", required_argument, nullptr, 'w'},
        {"save", required_argument, nullptr, 's'},
        {"every", required_argument, nullptr, 'e'},
        {"frames", required_argument, nullptr, 'n'},
        {"duration", required_argument, nullptr, 'd'},
        {"program", no_argument, nullptr, optProgram},
        {"preview", no_argument, nullptr, optPreview},
        {"metadata", required_argument, nullptr, 'm'},
        {"metadata-file", required_argument, nullptr, optMetadataFile},
        {"name", required_argument, nullptr, optName},
        {"max-frame-bytes", required_argument, nullptr, optMaxFrameBytes},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // The format has to contain exactly one %s. Messages with no value to show begin with "%s" and
    // pass an empty string for it. The usage status is returned so that a caller can report and
    // leave in one statement.
    auto usageError = [](const char *format, const char *value) {
        fprintf(stderr, "glimmerpane-receive: ");
        fprintf(stderr, format, value);
        fprintf(stderr, "\nTry 'glimmerpane-receive --help' for more information.\n");
        return exitUsage;
    };
    // Silences getopt's own messages. Together with the colon that starts the option string below,
    // which makes a missing value come back as ':' instead of '?', this leaves the wording to
    // usageError.
    opterr = 0;
    int option;
    while ((option = getopt_long(argc, argv, ":lg:w:s:e:n:d:m:qh", longOptions, nullptr)) != -1) {
        switch (option) {
            case 'l':
                options.list = true;
                break;
            case 'g':
                options.groups = optarg;
                break;
            case optExtraIps:
                options.extraIps = optarg;
                break;
            case 'w':
                // The assignment stores the parsed value and tests it at once. The test is whether
                // there is a value, not whether it is nonzero, so "--wait 0" passes.
                if (!(options.waitSeconds = parseSeconds(optarg)))
                    return usageError("invalid --wait: '%s'", optarg);
                break;
            case 's':
                // An empty path means "don't save" everywhere else, so an empty name would
                // silently turn saving off.
                if (!*optarg) return usageError("%s--save needs a file name", "");
                options.savePath = optarg;
                break;
            case 'e':
                if (auto n = parseCount(optarg))
                    options.every = *n;
                else
                    return usageError("invalid --every: '%s' (a whole number above 0)", optarg);
                break;
            case 'n':
                if (auto n = parseCount(optarg))
                    options.frames = *n;
                else
                    return usageError("invalid --frames: '%s' (a whole number above 0)", optarg);
                break;
            case 'd':
                // Stricter than --wait: in receive() a duration of 0 means no time limit, so it
                // can't be asked for as a value.
                if (auto seconds = parseSeconds(optarg); seconds && *seconds > 0)
                    options.durationSeconds = *seconds;
                else
                    return usageError("invalid --duration: '%s'", optarg);
                break;
            case optProgram:
                options.program = true;
                break;
            case optPreview:
                options.preview = true;
                break;
            case 'm':
                options.metadata = optarg;
                break;
            case optMetadataFile: {
                std::string contents;
                // A file that can't be read is a run-time failure and leaves with 1, unlike the
                // malformed command lines around it, which leave with 2.
                if (!readFile(optarg, contents)) {
                    fprintf(stderr, "glimmerpane-receive: can't read '%s': %s\n", optarg, strerror(errno));
                    return exitFailure;
                }
                options.metadata = contents;
                break;
            }
            case optName:
                if (!*optarg) return usageError("%s--name needs a name", "");
                options.receiverName = optarg;
                break;
            case optMaxFrameBytes:
                // parseCount yields only values above 0, so the cast to unsigned can't change the
                // number.
                if (auto n = parseCount(optarg))
                    options.maxFrameBytes = static_cast<uint64_t>(*n);
                else
                    return usageError("invalid --max-frame-bytes: '%s' (a whole number above 0)", optarg);
                break;
            case 'q':
                options.quiet = true;
                break;
            case 'h':
                printUsage(stdout);
                return exitOk;
            case ':':
                // The option that lacks its value is the last argument getopt took, just before
                // optind.
                return usageError("option '%s' needs a value", argv[optind - 1]);
            default:
                return usageError("unknown option '%s'", argv[optind - 1]);
        }
    }
    // What getopt leaves over is the source; a second leftover argument is refused on the next
    // line.
    if (optind < argc) options.source = argv[optind++];
    if (optind < argc) return usageError("unexpected argument '%s'", argv[optind]);
    if (options.source.empty()) return usageError("%sthe source can't be empty", "");
    if (options.every && options.savePath.empty()) return usageError("%s--every needs --save", "");
    // Checked before any network work, so that bad XML ends the run at once with a usage error
    // rather than after a connection was made.
    if (options.metadata && !isWellFormedXml(*options.metadata))
        return usageError("%sthe metadata isn't well-formed XML (at most 1 MiB)", "");
    // --every needs no mention here: the check above lets it through only together with --save,
    // which is refused.
    if (options.list && (!options.savePath.empty() || options.frames || options.metadata || options.program ||
                         options.preview))
        return usageError("%s--list doesn't take --save, --frames, --metadata, --program or --preview", "");
    return std::nullopt;
}

/// Text from the network made safe to print on a terminal: control characters (escape sequences among
/// them) other than line feed and tab become "?", the C1 ones (U+0080 to U+009F, which terminals take as
/// escapes too, U+009B as CSI) as well as the C0 ones, and so does every byte that is not part of valid
/// UTF-8 (a terminal in an 8-bit character set reads a lone 0x9B as CSI).
std::string printable(const char *text) {
    std::string result;
    if (!text) return result;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    // Works through the bytes one character at a time up to the terminating zero. Each turn either
    // copies a whole character or puts one "?" in its place, so the result is no longer than the
    // input.
    for (size_t i = 0; bytes[i];) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            // An escape byte, 0x1B, becomes "?", so the rest of a colour sequence shows as plain
            // text: "[31m" after a question mark.
            result += (c < 0x20 && c != '\n' && c != '\t') || c == 0x7f ? '?' : static_cast<char>(c);
            ++i;
            continue;
        }
        // The length of a well-formed sequence starting here (shortest form, no surrogates, at most
        // U+10FFFF), or 0.
        size_t length = 0;
        // Lead bytes 0xC0 and 0xC1 could only start overlong forms, and those above 0xF4 only
        // values past U+10FFFF. They keep length 0, as does a continuation byte with no lead byte
        // before it.
        if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            length = 3;
        else if (c >= 0xF0 && c <= 0xF4)
            length = 4;
        // Setting length to 0 also ends this loop, so no byte after the first mismatch is read.
        // That keeps the scan from running past the terminating zero when the text stops in the
        // middle of a character.
        for (size_t k = 1; k < length; ++k)
            if ((bytes[i + k] & 0xC0) != 0x80) length = 0;  // a zero byte ends the check too
        // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one from 0xA0
        // up would be a surrogate, U+D800 to U+DFFF. Length is still 3 only if both following
        // bytes were continuation bytes.
        if (length == 3 && ((c == 0xE0 && bytes[i + 1] < 0xA0) || (c == 0xED && bytes[i + 1] >= 0xA0)))
            length = 0;
        // The same for four bytes: 0xF0 with a second byte below 0x90 is overlong, and 0xF4 with
        // one from 0x90 up lies past U+10FFFF.
        if (length == 4 && ((c == 0xF0 && bytes[i + 1] < 0x90) || (c == 0xF4 && bytes[i + 1] >= 0x90)))
            length = 0;
        // A C1 control is valid UTF-8, so both its bytes are skipped: 0xC2 0x9B gives one "?".
        // After an invalid byte only that byte is skipped, so that the next one gets its own
        // chance: 0xE2 0x41 gives "?A". 0xC2 0xA0, the no-break space, passes.
        if (length == 0 || (length == 2 && c == 0xC2 && bytes[i + 1] <= 0x9F)) {
            result += '?';
            i += length ? length : 1;
            continue;
        }
        result.append(text + i, length);
        i += length;
    }
    return result;
}

/// A metadata text as printed: made printable, cut after maxPrintedBytes with a note of its full length.
std::string printableMetadata(const char *text) {
    // The limit applies to the bytes received, before any are replaced. The loop below steps back
    // while the first byte left out is a continuation byte, which moves the cut to the start of
    // that character.
    const size_t length = text ? strlen(text) : 0;
    if (length <= maxPrintedBytes) return printable(text);
    // Cut at a character boundary, so that the cut never leaves half a character.
    size_t cut = maxPrintedBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    // A text of 5000 bytes shows at most its first 4096, followed by "... (cut; 5000 bytes in
    // all)".
    return printable(std::string(text, cut).c_str()) + "... (cut; " + std::to_string(length) +
           " bytes in all)";
}

// The one piece of state shared with the signal handler. The loops that search, list and receive
// poll it, and main() also hands it to the window code.
std::atomic<bool> stopRequested{false};

// Runs in signal context, where little is allowed, so it does no more than set the flag. The
// program leaves at the next check of a loop, through the normal clean-up.
void requestStop(int) {
    stopRequested = true;
}

// The library's handles need its own destroy calls. A unique_ptr calls its deleter only for a
// non-null handle, so a failed creation can be held and tested like any other.
struct FinderFree {
    void operator()(NDIlib_find_instance_type *finder) const { NDIlib_find_destroy(finder); }
};
struct ReceiverFree {
    void operator()(NDIlib_recv_instance_type *receiver) const { NDIlib_recv_destroy(receiver); }
};
using Finder = std::unique_ptr<NDIlib_find_instance_type, FinderFree>;
using Receiver = std::unique_ptr<NDIlib_recv_instance_type, ReceiverFree>;

// Empty lists are passed as null, which leaves the library at its defaults: the public group and
// no further hosts. The result is null when the finder couldn't be made, and both callers check
// for that.
Finder makeFinder(const std::string &groups, const std::string &extraIps) {
    NDIlib_find_create_t settings{};
    settings.show_local_sources = true;
    settings.p_groups = groups.empty() ? nullptr : groups.c_str();
    settings.p_extra_ips = extraIps.empty() ? nullptr : extraIps.c_str();
    return Finder(NDIlib_find_create_v2(&settings));
}

/// A source seen by a finder, copied out of the finder's array.
struct SeenSource {
    std::string name;
    std::string address;
};

// The array belongs to the finder and holds only until it is asked again, hence the copies. Names
// and addresses go through printable() on the way, so the copies are meant for display and
// comparison, not for connecting.
std::vector<SeenSource> currentSources(NDIlib_find_instance_t finder) {
    uint32_t count = 0;
    const NDIlib_source_t *sources = NDIlib_find_get_current_sources(finder, &count);
    std::vector<SeenSource> seen;
    for (uint32_t i = 0; sources && i < count; ++i)
        seen.push_back({printable(sources[i].p_ndi_name), printable(sources[i].p_url_address)});
    return seen;
}

// Splits at commas, trims blanks and tabs, and drops empty items: "a, b,,c" gives "a", "b" and
// "c". An empty text gives an empty list.
std::vector<std::string> splitList(const std::string &text) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(start, end - start);
        // For an item of blanks alone the search returns npos, and erasing up to npos empties it.
        // The next line then computes npos + 1, which wraps to 0 and erases nothing more.
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (!item.empty()) items.push_back(item);
        // After the last item `end` is the size of the text, so this goes one past it and ends the
        // loop.
        start = end + 1;
    }
    return items;
}

/// Sleeps until the deadline or a stop request, whichever comes first, in small steps.
void waitForSources(const std::vector<NDIlib_find_instance_t> &finders, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Each finder may block for 50 ms, so a round over four finders can take 200 ms, and the
    // deadline can be overrun by up to one round. The list must not be empty, or this would spin
    // without sleeping.
    while (!stopRequested && std::chrono::steady_clock::now() < deadline)
        for (NDIlib_find_instance_t finder : finders) NDIlib_find_wait_for_sources(finder, 50);
}

// Uses a separate finder for each group, because a source record doesn't say which group it was
// seen in. All finders are created first, so that they search during the same wait, and their
// results are then merged.
int listSources(const Options &options) {
    std::vector<std::string> groups = splitList(options.groups);
    if (groups.empty()) groups.push_back("public");
    std::vector<Finder> finders;
    // Borrowed handles; `finders` keeps the ownership. When that vector grows it moves the
    // unique_ptrs, but the handles they hold stay the same.
    std::vector<NDIlib_find_instance_t> raw;
    for (const std::string &group : groups) {
        finders.push_back(makeFinder(group, options.extraIps));
        if (!finders.back()) {
            fprintf(stderr, "glimmerpane-receive: couldn't create an NDI finder\n");
            return exitFailure;
        }
        raw.push_back(finders.back().get());
    }
    waitForSources(raw, options.waitSeconds.value_or(2.0));

    // One line per source (by name and address), with every asked-for group it was seen in.
    std::vector<std::pair<SeenSource, std::vector<std::string>>> listed;
    for (size_t g = 0; g < finders.size(); ++g) {
        for (const SeenSource &source : currentSources(finders[g].get())) {
            // A source seen by several finders is one entry with several groups. The search is
            // linear and keeps the order in which sources were first met.
            auto same = std::find_if(listed.begin(), listed.end(), [&](const auto &entry) {
                return entry.first.name == source.name && entry.first.address == source.address;
            });
            if (same == listed.end()) {
                listed.push_back({source, {}});
                same = listed.end() - 1;
            }
            // finders[g] was made from groups[g], so the shared index gives the group's name.
            same->second.push_back(groups[g]);
        }
    }
    // Finding nothing is a valid answer to --list, so the note goes to the error stream and the
    // status stays 0.
    if (listed.empty()) {
        fprintf(stderr, "No NDI sources found in %s.\n",
                options.groups.empty() ? "public" : options.groups.c_str());
        return exitOk;
    }
    // The starting widths are the lengths of the headings NAME and ADDRESS, so that short entries
    // don't make a column narrower than its heading.
    size_t nameWidth = 4, addressWidth = 7;
    for (const auto &[source, inGroups] : listed) {
        nameWidth = std::max(nameWidth, source.name.size());
        addressWidth = std::max(addressWidth, source.address.size());
    }
    printf("%-*s  %-*s  %s\n", static_cast<int>(nameWidth), "NAME", static_cast<int>(addressWidth), "ADDRESS",
           "GROUPS");
    for (const auto &[source, inGroups] : listed) {
        std::string joined;
        for (const std::string &group : inGroups) joined += (joined.empty() ? "" : ",") + group;
        printf("%-*s  %-*s  %s\n", static_cast<int>(nameWidth), source.name.c_str(),
               static_cast<int>(addressWidth), source.address.c_str(), joined.c_str());
    }
    fflush(stdout);
    return exitOk;
}

// ---- Frames

/// Writes 8-bit RGBA rows, top row first, as PNG to an open file. Kept free of objects with destructors,
/// since libpng reports errors by jumping back to the setjmp.
bool writePngData(FILE *file, int width, int height, const uint8_t *pixels) {
    // With no error handlers given, libpng prints its message and jumps to the setjmp point below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 when first called and nonzero when libpng jumps back after an error, so
    // this branch cleans up after every later failure as well. `png` and `info` are not changed
    // after the setjmp, so their values can be relied on after a jump.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Below zlib's usual level of 6: files get somewhat larger but are written sooner, and
    // receive() captures nothing while it waits for a file.
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    // Rows are taken as tightly packed, 4 bytes a pixel with no padding: at a width of 1920, row 2
    // starts at byte 15360.
    for (int y = 0; y < height; ++y)
        png_write_row(png, pixels + static_cast<size_t>(y) * static_cast<size_t>(width) * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

/// Writes the frame as an 8-bit RGBA PNG: into a temporary file beside `path`, then renamed over it, so
/// that a viewer never sees half a file.
bool writePng(const RgbaFrame &frame, const std::string &path, std::string &error) {
    // The process number keeps two receivers that save to the same path from writing into one
    // temporary file. Being in the same directory, the file is on the same file system, which
    // rename needs.
    const std::string temporary = path + ".tmp-" + std::to_string(getpid());
    FILE *file = fopen(temporary.c_str(), "wb");
    if (!file) {
        error = strerror(errno);
        return false;
    }
    bool ok = writePngData(file, frame.width, frame.height, frame.pixels.data());
    // Buffered data may reach the disk only here, so a full disk can show up first as a failed
    // fclose. Its result has to count before the file takes the final name.
    if (fclose(file) != 0) ok = false;
    if (!ok) {
        error = "couldn't write the PNG data";
        unlink(temporary.c_str());
        return false;
    }
    // rename replaces an existing file in one step, so the previous picture stays in place until
    // the new one is complete.
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        error = strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

/// The file name for frame `number` when saving every Nth frame: "%d" replaced by the number, or the
/// number put before the extension.
std::string numberedPath(const std::string &path, long number) {
    // For frame 50, "shot-%d.png" and "shot.png" both become "shot-50.png", and "shot" becomes
    // "shot-50".
    const std::string digits = std::to_string(number);
    // A plain text search, not a printf format: the first "%d" is replaced and any other percent
    // sign in the path stays as it is.
    const size_t marker = path.find("%d");
    if (marker != std::string::npos) return path.substr(0, marker) + digits + path.substr(marker + 2);
    // The last dot counts only within the file name. In "out.d/shot" the dot belongs to the
    // directory, so the number goes to the end: "out.d/shot-50".
    const size_t nameStart = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    const size_t dot = path.rfind('.');
    // A dot that starts the file name (".png") is not an extension.
    if (dot != std::string::npos && dot > nameStart)
        return path.substr(0, dot) + "-" + digits + path.substr(dot);
    return path + "-" + digits;
}

/// The current time in the library's timestamp unit: 100 ns since the Unix epoch.
int64_t nowIn100ns() {
    using namespace std::chrono;
    // Uses the system clock because the result is compared with timestamps set by another machine;
    // the steady clock used for deadlines has no common starting point. One millisecond is 10,000
    // units.
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

// The summary comes as a heap string that this function has to free; a null one becomes an empty
// text. The result is not yet made printable, so callers pass it through printable() before
// showing it.
std::string describe(const NoxNdiSource &source) {
    char *summary = NoxNdiSource_getSummary(source);
    std::string text = summary ? summary : "";
    free(summary);
    return text;
}

/// Finds the source the user asked for among those the finder sees, waiting up to `seconds`.
std::optional<NoxNdiSource> findSource(const Options &options, double seconds) {
    Finder finder = makeFinder(options.groups, options.extraIps);
    if (!finder) {
        fprintf(stderr, "glimmerpane-receive: couldn't create an NDI finder\n");
        return std::nullopt;
    }
    // An address "host:port" is taken as an address, anything else as a name or pattern.
    NoxNdiSource wanted{nullptr, nullptr, 0};
    const std::string &text = options.source;
    const size_t colon = text.rfind(':');
    // An address needs something before the last colon, only digits after it, and no blank,
    // wildcard or parenthesis. "myhost:5961" splits into host "myhost" and port 5961, while
    // "MYHOST (Cam:1)" is a name.
    const bool isAddress = colon != std::string::npos && colon > 0 && colon + 1 < text.size() &&
                           text.find_first_not_of("0123456789", colon + 1) == std::string::npos &&
                           text.find_first_of(" *?[()") == std::string::npos;
    std::vector<std::string> patterns;
    std::string host;
    if (isAddress) {
        host = text.substr(0, colon);
        wanted.port = atoll(text.c_str() + colon + 1);
    } else {
        patterns.push_back(text);
        // A name without parentheses is tried as typed first and then as the part in parentheses
        // on any host: "Cam" also looks for "* (Cam)".
        if (text.find('(') == std::string::npos) patterns.push_back("* (" + text + ")");
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The test comes at the end, so the sources are looked at once even with --wait 0.
    do {
        uint32_t count = 0;
        // Asked for anew in each round, since the finder owns the array and replaces it as sources
        // come and go.
        const NDIlib_source_t *sources = NDIlib_find_get_current_sources(finder.get(), &count);
        NoxNdiSource found{nullptr, nullptr, 0};
        if (isAddress) {
            // Only borrowed: `host`, like the patterns below, lives until the function returns, so
            // the pointer stays valid through each search.
            wanted.ipAddress = host.c_str();
            if (NoxNdiSource_realizeAmong(wanted, sources, count, &found)) return found;
        } else {
            for (const std::string &pattern : patterns) {
                wanted.name = pattern.c_str();
                if (NoxNdiSource_realizeAmong(wanted, sources, count, &found)) return found;
            }
        }
        // Returns early when the list changes and otherwise after 100 ms, which bounds how long a
        // stop request goes unnoticed.
        NDIlib_find_wait_for_sources(finder.get(), 100);
    } while (!stopRequested && std::chrono::steady_clock::now() < deadline);

    // An address therefore yields a source in any case, even after a stop request; only a name or
    // pattern can end with "no NDI source matches".
    if (isAddress) {
        // Not listed (another host's sender we weren't told about): connect by address all the same.
        NoxNdiSource direct{nullptr, NoxText_make(host.c_str()), wanted.port};
        return direct;
    }
    return std::nullopt;
}

/// Once-a-second figures.
struct Report {
    long frames = 0;
    // The size of the last frame in the interval; frames of other sizes before it are not
    // mentioned.
    int width = 0;
    int height = 0;
    // In milliseconds, summed over the frames that carried a timestamp; latencyCount counts those
    // alone and can be lower than `frames`.
    double latencySum = 0;
    long latencyCount = 0;
};

// One thread does everything: it finds the source, then loops over checking the limits, following
// the connection, capturing for at most 100 ms and reporting. A failed save doesn't end the loop
// but sets the status returned at the end.
int receive(const Options &options) {
    const std::optional<NoxNdiSource> found = findSource(options, options.waitSeconds.value_or(10.0));
    if (!found) {
        // A stop during the search is the user's wish, not a missing source.
        if (stopRequested) return exitOk;
        fprintf(stderr, "glimmerpane-receive: no NDI source matches '%s' in %s\n", options.source.c_str(),
                options.groups.empty() ? "public" : options.groups.c_str());
        return exitFailure;
    }
    NoxNdiSource source = *found;
    NoxNdiSource_retain(source);
    // Gives back the reference taken just above on every way out. Locals are destroyed in reverse
    // order, so the receiver goes first, then the record, then the source they came from.
    struct Drop {
        NoxNdiSource source;
        ~Drop() { NoxNdiSource_release(source); }
    } drop{source};
    printf("Connecting to %s\n", printable(describe(source).c_str()).c_str());
    nox::receive::window::setSource(printable(describe(source).c_str()));
    fflush(stdout);

    // Kept for the whole run rather than freed after the first connection, because makeReceiver
    // reads it again when it connects anew.
    NDIlib_source_t *record = NoxNdiSource_toNLS(source);
    struct FreeRecord {
        NDIlib_source_t *record;
        ~FreeRecord() { NoxNdiSource_freeNLS(record); }
    } freeRecord{record};
    // Made again, and so connected again, after a frame past the caps.
    auto makeReceiver = [&] {
        NDIlib_recv_create_v3_t settings{};
        settings.source_to_connect_to = *record;
        // Asks for 8-bit pixels in RGB order, with or without alpha, so that saving RGBA needs no
        // colour conversion from the video formats.
        settings.color_format = NDIlib_recv_color_format_RGBX_RGBA;
        settings.bandwidth = NDIlib_recv_bandwidth_highest;
        // Interlaced video is delivered as whole progressive frames, so no single field is saved
        // or counted as a frame.
        settings.allow_video_fields = false;
        settings.p_ndi_recv_name = options.receiverName.c_str();
        Receiver made(NDIlib_recv_create_v3(&settings));
        if (!made) return made;
        // The built-in transport refuses a frame past the cap as its header arrives, before any of it is
        // held; with another backend the frames are checked below as they are captured.
        NoxNdiPlatform_limitReceiver(made.get(), options.maxFrameBytes, maxQueuedFrames);
        // The tally belongs to the receiver, so it is set here, where each new receiver gets it,
        // and not once before the loop.
        if (options.program || options.preview) {
            NDIlib_tally_t tally{options.program, options.preview};
            NDIlib_recv_set_tally(made.get(), &tally);
        }
        return made;
    };
    Receiver receiver = makeReceiver();
    if (!receiver) {
        fprintf(stderr, "glimmerpane-receive: couldn't create an NDI receiver\n");
        return exitFailure;
    }

    const auto start = std::chrono::steady_clock::now();
    auto nextReport = start + std::chrono::seconds(1);
    // Starts out true when there is nothing to send, so the loop needs only one test.
    bool metadataSent = !options.metadata;
    bool connected = false;
    long frameCount = 0;
    Report report;
    int printedThisSecond = 0;
    long notPrinted = 0;
    RgbaFrame latest;
    // latestSaved is true while no frame waits to be saved: at the start, and again after each
    // attempt.
    bool haveLatest = false, latestSaved = true, warnedLayout = false;
    int status = exitOk;

    // Does the plain --save, once per report and once at the end; with --every the files are
    // written as the frames arrive. A failed attempt also marks the frame as done, so the error is
    // reported once per frame and not repeated while no new one comes.
    auto saveLatest = [&] {
        if (options.savePath.empty() || options.every || !haveLatest || latestSaved) return;
        std::string error;
        if (!writePng(latest, options.savePath, error)) {
            fprintf(stderr, "glimmerpane-receive: couldn't save '%s': %s\n", options.savePath.c_str(),
                    error.c_str());
            status = exitFailure;
        }
        latestSaved = true;
    };

    while (!stopRequested) {
        // Tested once per turn, and a turn can wait 100 ms for a frame, so the run may last
        // slightly longer than asked.
        if (options.durationSeconds > 0 && std::chrono::steady_clock::now() - start >=
                                               std::chrono::duration<double>(options.durationSeconds))
            break;
        if (options.frames && frameCount >= options.frames) break;

        // Compared with the last known state, so that a line is printed only when the connection
        // changes and not on each turn.
        const int connections = NDIlib_recv_get_no_connections(receiver.get());
        if (connections > 0 && !connected) {
            connected = true;
            printf("Connected\n");
            fflush(stdout);
        } else if (connections == 0 && connected) {
            connected = false;
            printf("Disconnected; trying again\n");
            fflush(stdout);
        }
        // Sent once per run: after a reconnection the flag stays set and the text isn't repeated.
        // If the call returns false, the next turn tries again.
        if (connected && !metadataSent) {
            NDIlib_metadata_frame_t frame{};
            // A length of 0 tells the library to take the text up to its terminating zero.
            frame.length = 0;
            frame.timecode = NDIlib_send_timecode_synthesize;
            frame.p_data = const_cast<char *>(options.metadata->c_str());
            metadataSent = NDIlib_recv_send_metadata(receiver.get(), &frame);
        }

        NDIlib_video_frame_v2_t video{};
        NDIlib_metadata_frame_t metadata{};
        // The null stands for audio, which is not asked for. The limit of 100 ms keeps the stop
        // flag, the duration and the report being looked at when the source sends nothing.
        switch (NDIlib_recv_capture_v3(receiver.get(), &video, nullptr, &metadata, 100)) {
            case NDIlib_frame_type_video: {
                // Bytes per line times lines: 7680 x 1080 gives 8,294,400 for a 1920x1080 RGBA
                // frame. Negative values count as 0, since converting them to unsigned would make
                // them enormous.
                const uint64_t frameBytes =
                    uint64_t(video.line_stride_in_bytes > 0 ? video.line_stride_in_bytes : 0) *
                    uint64_t(video.yres > 0 ? video.yres : 0);
                if (video.xres > maxFrameSide || video.yres > maxFrameSide ||
                    frameBytes > options.maxFrameBytes) {
                    fprintf(stderr,
                            "glimmerpane-receive: frame of %dx%d (%llu bytes) refused: the limits are "
                            "%dx%d and %llu bytes; connecting again\n",
                            video.xres, video.yres, static_cast<unsigned long long>(frameBytes), maxFrameSide,
                            maxFrameSide, static_cast<unsigned long long>(options.maxFrameBytes));
                    // The frame belongs to the receiver that captured it, so it is given back
                    // before that receiver is destroyed. The reset then closes the old connection
                    // before a new one is opened.
                    NDIlib_recv_free_video_v2(receiver.get(), &video);
                    receiver.reset();
                    receiver = makeReceiver();
                    if (!receiver) {
                        fprintf(stderr, "glimmerpane-receive: couldn't create an NDI receiver\n");
                        return exitFailure;
                    }
                    // Leaves the switch, not the loop: a refused frame counts neither towards
                    // --frames nor in the report, and the run goes on with the new receiver.
                    break;
                }
                ++frameCount;
                ++report.frames;
                report.width = video.xres;
                report.height = video.yres;
                if (video.timestamp != NDIlib_recv_timestamp_undefined && video.timestamp > 0) {
                    // A difference of 250,000 units is 25 ms. It compares the sender's clock with
                    // this machine's, so any offset between the two is part of the figure and can
                    // even make it negative.
                    report.latencySum += static_cast<double>(nowIn100ns() - video.timestamp) / 1e4;
                    ++report.latencyCount;
                }
                // Without --every each frame is converted, as any of them may turn out to be the
                // latest when the next save comes. With --every 10, frames 10, 20, 30 and so on
                // are converted and written at once.
                const bool wanted =
                    !options.savePath.empty() && (!options.every || frameCount % options.every == 0);
                if (wanted) {
                    RgbaFrame converted;
                    if (toRgba(video, converted)) {
                        if (options.every) {
                            std::string error;
                            const std::string path = numberedPath(options.savePath, frameCount);
                            if (!writePng(converted, path, error)) {
                                fprintf(stderr, "glimmerpane-receive: couldn't save '%s': %s\n", path.c_str(),
                                        error.c_str());
                                status = exitFailure;
                            }
                        } else {
                            // Held as converted pixels, because saveLatest runs after the captured
                            // frame has been given back to the library.
                            latest = std::move(converted);
                            haveLatest = true;
                            latestSaved = false;
                        }
                    } else if (!warnedLayout) {
                        // A FourCC holds its four characters with the first one in the lowest
                        // byte, hence the shifts from 0 up to 24.
                        const uint32_t code = static_cast<uint32_t>(video.FourCC);
                        fprintf(stderr, "glimmerpane-receive: can't save frames of layout %c%c%c%c\n",
                                static_cast<char>(code), static_cast<char>(code >> 8),
                                static_cast<char>(code >> 16), static_cast<char>(code >> 24));
                        // A source tends to keep its layout, so one message per run is enough.
                        warnedLayout = true;
                    }
                }
                // Has to come before the free below, after which the frame's pixels may no longer
                // be read.
                nox::receive::window::offer(video);
                NDIlib_recv_free_video_v2(receiver.get(), &video);
                break;
            }
            case NDIlib_frame_type_metadata: {
                // Reads at most one byte past the limit: enough to tell a text of exactly
                // 1,048,576 bytes, which passes, from a longer one, without scanning all of it.
                const size_t length = metadata.p_data ? strnlen(metadata.p_data, maxMetadataBytes + 1) : 0;
                if (length > maxMetadataBytes) {
                    ++notPrinted;  // past the transport's own limit: only another backend lets it through
                } else if (printedThisSecond >= maxPrintedPerSecond) {
                    ++notPrinted;
                } else {
                    ++printedThisSecond;
                    printf("Metadata: %s\n", printableMetadata(metadata.p_data).c_str());
                    fflush(stdout);
                }
                // Reached from all three branches, so a text that isn't printed is given back as
                // well.
                NDIlib_recv_free_metadata(receiver.get(), &metadata);
                break;
            }
            default:
                break;
        }

        if (std::chrono::steady_clock::now() >= nextReport) {
            // The interval's real length: it began one second before nextReport, and the report
            // usually comes a little late. With 65 frames after 1.08 seconds this gives 60.19 fps
            // rather than 65.
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                                 (nextReport - std::chrono::seconds(1)))
                                       .count();
            if (!options.quiet) {
                if (report.frames) {
                    printf("%dx%d  %.2f fps", report.width, report.height,
                           static_cast<double>(report.frames) / seconds);
                    if (report.latencyCount)
                        printf("  latency %.1f ms",
                               report.latencySum / static_cast<double>(report.latencyCount));
                    // The frames of the whole run, unlike the other figures on the line, which
                    // cover one interval.
                    printf("  (%ld frames%s)\n", frameCount, nox::receive::window::reportSuffix().c_str());
                } else {
                    printf("no video%s\n", connected ? "" : " (not connected)");
                }
                fflush(stdout);
            }
            // Printed even with --quiet, so that dropped texts don't go unnoticed by someone
            // following the metadata.
            if (notPrinted) {
                printf("(%ld more metadata texts not printed: at most %d a second)\n", notPrinted,
                       maxPrintedPerSecond);
                fflush(stdout);
            }
            printedThisSecond = 0;
            notPrinted = 0;
            report = Report{};
            // Counted from now and not from the missed time, so a long delay isn't followed by a
            // burst of reports. The interval length computed above relies on this.
            nextReport = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            saveLatest();
        }
    }
    // Catches a frame that came in after the last report; without a new one it does nothing.
    saveLatest();
    if (!options.savePath.empty() && !haveLatest && !options.every) {
        fprintf(stderr, "glimmerpane-receive: no frame arrived to save as '%s'\n", options.savePath.c_str());
        status = exitFailure;
    }
    // Happens when the duration ran out first. Stopping by hand before the count is reached is not
    // a failure.
    if (options.frames && frameCount < options.frames && !stopRequested) {
        fprintf(stderr, "glimmerpane-receive: %ld of %ld frames arrived\n", frameCount, options.frames);
        status = exitFailure;
    }
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    // The window options are taken first because the table in parseOptions() has neither --window
    // nor --background and would refuse them as unknown.
    nox::receive::window::Options windowOptions;
    if (std::optional<int> status = nox::receive::window::takeOptions(argc, argv, windowOptions))
        return *status;
    Options options;
    if (std::optional<int> status = parseOptions(argc, argv, options)) return *status;

    // Installed before the search begins, so that an interrupt ends a long wait for sources
    // through the normal way out as well.
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Writing to a closed connection or pipe then returns an error to the writer instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);

    if (!NDIlib_is_supported_CPU()) {
        fprintf(stderr, "glimmerpane-receive: NDI isn't available on this CPU\n");
        return exitFailure;
    }
    // A status returned here ends the program before any source is looked for.
    if (std::optional<int> status = nox::receive::window::open(windowOptions, options.list, stopRequested))
        return *status;
    return options.list ? listSources(options) : receive(options);
}
