/*
 * Turns the command line into a ReportOptions or into one error message. parseReportOptions
 * declares the options with CLI11, rewrites empty "--name=" arguments, lets the parser fill a
 * RawOptions with plain text, and passes that to judge. judge converts and checks the values
 * through the take functions and stops at the first error. Two questions are asked throughout:
 * whether a value is empty, which for many options means not given, and whether the option
 * appeared at all, which app.count answers. asksForNagios works apart from this, on the raw
 * arguments.
 */
#include "report_options.h"

#include <charconv>
#include <climits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/App.hpp>
#include <CLI/Config.hpp>
#include <CLI/Formatter.hpp>

namespace {

// Every value is taken as text and judged here, so that each refusal says
// what was wrong in the same words, whichever option it concerns.
struct RawOptions {
    // An empty string here may mean that the option was absent or that it was given an empty
    // value. Code that must tell the two apart asks app.count. profile, format and color start
    // with their default names, and an empty value given for them is read as that default too.
    std::string ca, caStore, cert, key, host, passFile, passFd, marginDays, warnDays, renewAt, profile = "default", format = "json",
                                                                   color = "auto";
    std::string batch, scan, jobs, output;
    // Repeatable options keep their values in the order given. An empty entry in these lists or in
    // crl and ocsp is refused later, not skipped.
    std::vector<std::string> nginx, apache, haproxy;
    std::string apacheEnvvars, kubernetes;
    std::vector<std::string> crl, ocsp;
    std::string ctLogList;
    bool help = false, version = false, progress = false, noProgress = false, verbose = false;
};

// Binds each option to a field of raw by reference, so raw has to outlive the parse. The defaults
// are set before the first add_option because an option copies them when it is created; one
// declared earlier would not take the last value.
void declare(CLI::App& app, RawOptions& raw) {
    // Removes CLI11's built-in help flag, which would end the parse by throwing. --help is then
    // declared below as an ordinary flag, and judge turns it into an action.
    app.set_help_flag();
    app.allow_extras(false);
    // As with most GNU tools (and certcheck), an option given twice keeps
    // its last value: a wrapper script can override what it was handed.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // --ca and --ca-store exclude each other when both have a value; an
    // empty one is not given (judged below, not by the parser).
    app.add_option("--ca", raw.ca);
    app.add_option("--ca-store", raw.caStore);
    app.add_option("--cert", raw.cert);
    app.add_option("--key", raw.key);
    auto* passFile = app.add_option("--pass-file", raw.passFile);
    auto* passFd = app.add_option("--pass-fd", raw.passFd);
    // The parser excludes by presence, not by value: --pass-file= beside --pass-fd 3 is refused
    // although the first is empty. --ca and --ca-store are treated differently for that reason.
    passFile->excludes(passFd);
    app.add_option("--host", raw.host);
    // Evidence adds up: each --crl and --ocsp names one more file.
    app.add_option("--crl", raw.crl)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--ocsp", raw.ocsp)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--margin-days", raw.marginDays);
    app.add_option("--warn-days", raw.warnDays);
    app.add_option("--renew-at", raw.renewAt);
    app.add_option("--profile", raw.profile);
    app.add_option("--format", raw.format);
    app.add_option("--color", raw.color);
    app.add_option("--output", raw.output);
    app.add_option("--ct-log-list", raw.ctLogList);
    auto* batch = app.add_option("--batch", raw.batch);
    // As the parser refuses --batch and --scan together, takeBatch may take the presence of one as
    // the absence of the other.
    batch->excludes(app.add_option("--scan", raw.scan));
    for (auto [name, paths] : {std::pair{"--nginx", &raw.nginx}, std::pair{"--apache", &raw.apache},
                               std::pair{"--haproxy", &raw.haproxy}}) {
        app.add_option(name, *paths)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }
    app.add_option("--apache-envvars", raw.apacheEnvvars);
    app.add_option("--kubernetes", raw.kubernetes);
    app.add_option("--jobs", raw.jobs);
    app.add_flag("--progress", raw.progress)->disable_flag_override();
    app.add_flag("--no-progress", raw.noProgress)->disable_flag_override();
    app.add_flag("--verbose", raw.verbose)->disable_flag_override();
    // A flag takes no value: "--help=no" is malformed, not a way to unset it.
    app.add_flag("--help", raw.help)->disable_flag_override();
    app.add_flag("--version", raw.version)->disable_flag_override();
}

// The parser reads "--ca=" as "--ca" waiting for a value, and takes the
// next argument ("--ca= --cert b.pem" would read a CA file named
// "--cert"); written as two arguments, the value is empty, as meant.
std::vector<std::string> emptyValuesSplit(int argc, const char* const* argv, const CLI::App& app) {
    std::vector<std::string> args(argv, argv + argc);
    // Starts after the program name and stops at "--", after which arguments are no longer
    // options. The size is read anew on each turn, since the loop body inserts elements.
    for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
        const std::string& arg = args[i];
        // The shortest argument that can match is four characters, such as "--x=".
        if (!arg.starts_with("--") || arg.size() < 4 || arg.back() != '=') continue;
        const std::string name = arg.substr(0, arg.size() - 1);
        // In "--ca=x=" the value is "x=", which is not empty, so the argument stays whole.
        if (name.find('=') != std::string::npos) continue;
        const CLI::Option* option = app.get_option_no_throw(name);
        // A flag keeps its "=": "--help=" stays as written and is left for the parser to judge.
        if (option == nullptr || option->get_type_size() == 0) continue;  // unknown, or a flag
        // From here on arg must not be used: this assignment overwrites the string it refers to,
        // and the insertion may move the whole vector. name is a copy for that reason. "--ca="
        // followed by "--cert" becomes "--ca", "" and "--cert".
        args[i] = name;
        args.insert(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::string());
        // Steps over the empty value just inserted.
        ++i;
    }
    return args;
}

// A decimal number of digits only: no sign, no spaces, no base prefix.
std::optional<std::int64_t> wholeNumber(std::string_view text, std::int64_t max) {
    // Checked before the conversion because from_chars would accept a leading minus. Leading zeros
    // pass, so "030" is 30.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // ec is set when the digits do not fit in 64 bits, so a very long number is refused, not
    // wrapped round. The comparison with max then applies the option's own limit, which is itself
    // allowed.
    if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

}  // namespace

// Used for --margin-days and --warn-days, so both take 0 up to kMaxMarginDays. The lower end needs
// no test because wholeNumber accepts no sign.
std::optional<std::int64_t> marginDaysValue(std::string_view text) { return wholeNumber(text, kMaxMarginDays); }

// One percent sign at the end is optional: "66" and "66%" both give 66. "%" alone leaves an empty
// text and "66%%" leaves a sign behind, so both are refused, as are 0 and 100.
std::optional<int> renewAtValue(std::string_view text) {
    if (text.ends_with('%')) text.remove_suffix(1);
    const std::optional<std::int64_t> percent = wholeNumber(text, 99);
    if (!percent || *percent == 0) return std::nullopt;
    return static_cast<int>(*percent);
}

// Needs no successful parse, so it can answer for a command line that parseReportOptions refuses.
// The last --format wins, as in the parser: "--format json --format=nagios" gives true. The
// two-argument form also steps over its value, so that value is not examined as an option. A
// --format at the very end has no value and leaves the earlier one standing. The 9 below is the
// length of "--format=".
bool asksForNagios(int argc, const char* const* argv) {
    std::string_view format;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        if (arg == "--format" && i + 1 < argc) format = argv[++i];
        else if (arg.starts_with("--format=")) format = arg.substr(9);
    }
    return format == "nagios";
}

namespace {

Error badValue(std::string_view option, const std::string& value, std::string_view expected) {
    return Error::failure("invalid value '" + value + "' for " + std::string(option) + ": expected " +
                          std::string(expected));
}

Error takePassPhrase(const RawOptions& raw, const CLI::App& app, ReportOptions& options) {
    // Asks for presence, not for a value: an empty --pass-file is an error instead of meaning no
    // pass phrase, so a script whose variable is unset is told so. The parser has already refused
    // the two options together, so the order of the branches decides nothing. With neither given,
    // options.passPhrase keeps its initial value.
    if (app.count("--pass-file") > 0) {
        if (raw.passFile.empty()) return badValue("--pass-file", raw.passFile, "a file name, or - for standard input");
        options.passPhrase = PassPhraseFile{raw.passFile};
    } else if (app.count("--pass-fd") > 0) {
        // The limit makes the cast to int below lossless. Only the number is checked here; whether
        // such a descriptor is open shows when it is read.
        const auto fd = wholeNumber(raw.passFd, INT_MAX);
        if (!fd) return badValue("--pass-fd", raw.passFd, "an open file descriptor number");
        options.passPhrase = PassPhraseDescriptor{static_cast<int>(*fd)};
    }
    // An empty Error means success: callers write "if (Error e = ...) return e", which goes on
    // when it tests false.
    return {};
}

// Names are compared exactly, so "JSON" is refused. An empty value selects the default, which lets
// a wrapper pass on an unset variable. This must run before takeBatch, which compares
// options.format when --verbose is given.
Error takeChoices(const RawOptions& raw, ReportOptions& options) {
    const std::optional<VerificationProfile> profile = VerificationProfile::named(raw.profile.empty() ? "default" : raw.profile);
    if (!profile) return badValue("--profile", raw.profile, "default or web");
    options.profile = *profile;

    if (raw.format.empty() || raw.format == "json") {
        options.format = ReportFormat::json;
    } else if (raw.format == "text") {
        options.format = ReportFormat::text;
    } else if (raw.format == "prometheus") {
        options.format = ReportFormat::prometheus;
    } else if (raw.format == "junit") {
        options.format = ReportFormat::junit;
    } else if (raw.format == "nagios") {
        options.format = ReportFormat::nagios;
    } else if (raw.format == "html") {
        options.format = ReportFormat::html;
    } else {
        return badValue("--format", raw.format, "json, text, prometheus, junit, nagios or html");
    }
    options.outputPath = raw.output;

    if (raw.color.empty() || raw.color == "auto") {
        options.color = ColorChoice::automatic;
    } else if (raw.color == "always") {
        options.color = ColorChoice::always;
    } else if (raw.color == "never") {
        options.color = ColorChoice::never;
    } else {
        return badValue("--color", raw.color, "auto, always or never");
    }
    return {};
}

// A batch's sets come from its manifest or a scanned directory: options
// that name one set's files have no place beside it.
// Configurations and dumps are such sources too, and may be given together.
const char* configuredSource(const CLI::App& app) {
    // The order is that of this list, not of the command line: with --haproxy and --nginx both
    // given, messages name --nginx. The result points at a string literal, so it stays valid after
    // the loop, and null means that none was given.
    for (const char* option : {"--nginx", "--apache", "--haproxy", "--kubernetes"}) {
        if (app.count(option) > 0) return option;
    }
    return nullptr;
}

// Called only when configuredSource finds an option: the message below builds a std::string from
// its result, which must not be null. Several configurations and a dump may be combined, but none
// of them with --batch or --scan.
Error takeConfiguredSets(const RawOptions& raw, const CLI::App& app, ReportOptions& options) {
    for (const auto& [option, paths] : {std::pair{"--nginx", &raw.nginx}, std::pair{"--apache", &raw.apache},
                                        std::pair{"--haproxy", &raw.haproxy}}) {
        for (const std::string& path : *paths) {
            if (path.empty()) return badValue(option, path, "a configuration file");
        }
    }
    // Here presence and emptiness are both needed, since a single string cannot show that
    // --kubernetes was given without a value. The lists above hold an element for an empty value,
    // so looking at the elements is enough there.
    if (app.count("--kubernetes") > 0 && raw.kubernetes.empty()) {
        return badValue("--kubernetes", raw.kubernetes, "a dump file, or - for standard input");
    }
    for (const char* other : {"--batch", "--scan"}) {
        if (app.count(other) > 0) {
            return Error::failure(std::string(configuredSource(app)) + " cannot be used with " + other);
        }
    }
    options.nginxPaths = raw.nginx;
    options.apachePaths = raw.apache;
    options.haproxyPaths = raw.haproxy;
    options.apacheEnvvars = raw.apacheEnvvars;
    options.kubernetesPath = raw.kubernetes;
    return {};
}

// Decides between a single set and a batch, and refuses options that belong to the other kind. A
// single set returns early; what follows holds for a manifest, a scanned directory and
// configurations alike. It expects takeChoices to have stored the format.
Error takeBatch(const RawOptions& raw, const CLI::App& app, ReportOptions& options) {
    const bool scan = app.count("--scan") > 0;
    const char* configured = configuredSource(app);
    // Placed before the split into single set and batch, so it also refuses --apache-envvars on a
    // command line without any batch source.
    if (!raw.apacheEnvvars.empty() && raw.apache.empty()) return Error::failure("--apache-envvars goes with --apache");
    if (configured != nullptr) {
        if (Error e = takeConfiguredSets(raw, app, options)) return e;
    }
    // The name that the messages below blame. For a single set it would be "--batch" without that
    // option having been given, but the branch that follows returns before it is used.
    const char* batchOption = configured != nullptr ? configured : scan ? "--scan" : "--batch";
    if (configured == nullptr && !scan && app.count("--batch") == 0) {
        // An empty --jobs counts as not given, so it passes with a single set. The three flags
        // below carry no value and are judged by presence.
        if (!raw.jobs.empty()) return Error::failure("--jobs goes with --batch or --scan");
        for (const char* option : {"--progress", "--no-progress", "--verbose"}) {
            if (app.count(option) > 0) return Error::failure(std::string(option) + " goes with --batch or --scan");
        }
        return {};
    }
    if (scan && raw.scan.empty()) return badValue("--scan", raw.scan, "a directory");
    // Reaching this with neither a configuration nor --scan means that --batch was given, so an
    // empty path is an empty value and not a missing option.
    if (configured == nullptr && !scan && raw.batch.empty()) return badValue("--batch", raw.batch, "a manifest file, or - for standard input");
    // Judged by value, so "--cert= --batch sets.jsonl" is accepted. --ca and --ca-store are not in
    // the list because they may go with a batch.
    for (const auto& [option, value] : {std::pair{"--cert", &raw.cert}, std::pair{"--key", &raw.key},
                                        std::pair{"--host", &raw.host}}) {
        if (!value->empty()) return Error::failure(std::string(option) + " cannot be used with " + batchOption);
    }
    for (const char* option : {"--pass-file", "--pass-fd"}) {
        // Presence suffices here: an empty value for either option was already refused by
        // takePassPhrase, which judge calls first.
        if (app.count(option) > 0) return Error::failure(std::string(option) + " cannot be used with " + batchOption);
    }
    // Only the text lists sets one by one; the other formats hold every set.
    if (raw.verbose && options.format != ReportFormat::text) return Error::failure("--verbose goes with --format text");
    options.verbose = raw.verbose;
    options.batchPath = raw.batch;
    options.scanPath = raw.scan;
    if (!raw.jobs.empty()) {
        // wholeNumber has an upper limit only, so 0 is refused separately. Both 1 and 1024 are
        // accepted, and without a value options.jobs keeps its default.
        const auto jobs = wholeNumber(raw.jobs, 1024);
        if (!jobs || *jobs == 0) return badValue("--jobs", raw.jobs, "a number of threads from 1 to 1024");
        options.jobs = static_cast<std::size_t>(*jobs);
    }
    // Set only when one of the flags was given, so that otherwise the default remains in force.
    // With both flags --no-progress wins, whatever their order: true && !true is false.
    if (raw.progress || raw.noProgress) options.progress = raw.progress && !raw.noProgress;
    return {};
}

// Standard input holds one file: "-" may stand for one of them only. A
// batch reads its sets' files by path, and its manifest may be that input.
Error takeStandardInput(const RawOptions& raw, const CLI::App& app) {
    // Collects the options whose value is exactly "-", in the order of the list below and not of
    // the command line. "--key - --ca -" therefore reports "--ca - excludes --key -". With three
    // or more, the first two are named.
    std::vector<std::string> readers;
    for (const auto& [option, value] : {std::pair{"--ca", &raw.ca}, std::pair{"--cert", &raw.cert},
                                        std::pair{"--key", &raw.key}, std::pair{"--pass-file", &raw.passFile},
                                        std::pair{"--batch", &raw.batch}, std::pair{"--kubernetes", &raw.kubernetes}}) {
        if (*value == "-") readers.emplace_back(option);
    }
    if (readers.size() > 1) {
        return Error::failure("standard input can be read once: " + readers[0] + " - excludes " + readers[1] + " -");
    }
    // Needed besides the count above: "--ca - --batch sets.jsonl" has a single reader of standard
    // input and would pass it, yet is refused.
    if (raw.ca == "-" && (app.count("--batch") > 0 || app.count("--scan") > 0)) {
        return Error::failure("--ca - (standard input) goes with a single set, not --batch or --scan");
    }
    if (raw.ca == "-" && configuredSource(app) != nullptr) {
        return Error::failure("--ca - (standard input) goes with a single set, not " +
                              std::string(configuredSource(app)));
    }
    return {};
}

// An empty value is not given, as for --ca.
Error takeExpiryBand(const RawOptions& raw, ReportOptions& options) {
    // Tested on the values and not declared to the parser, so "--warn-days= --renew-at 66" is
    // accepted and uses the percentage. When both are empty, options.expiryBand keeps its
    // defaults.
    if (!raw.warnDays.empty() && !raw.renewAt.empty()) return Error::failure("--warn-days excludes --renew-at");
    if (!raw.warnDays.empty()) {
        const auto days = marginDaysValue(raw.warnDays);
        if (!days) return badValue("--warn-days", raw.warnDays, "whole days from 0 to " + std::to_string(kMaxMarginDays));
        // 0 is a valid number of days here, unlike the percentage below, which starts at 1.
        options.expiryBand.warnDays = *days;
    }
    if (!raw.renewAt.empty()) {
        const auto percent = renewAtValue(raw.renewAt);
        if (!percent) return badValue("--renew-at", raw.renewAt, "a whole percentage of the lifetime from 1 to 99");
        options.expiryBand.renewAtPercent = *percent;
    }
    return {};
}

// Builds the options from the raw text. On an error the half-filled options are discarded and only
// the message is returned, so the steps may store values before later checks have run.
Result<ReportOptions> judge(const RawOptions& raw, const CLI::App& app) {
    ReportOptions options;
    // --help wins when --version is given too. Neither ends the judging: the other values are
    // still checked, and a bad one is reported instead of the action.
    if (raw.help) options.action = ReportOptions::Action::help;
    else if (raw.version) options.action = ReportOptions::Action::version;
    if (!raw.ca.empty() && !raw.caStore.empty()) return Error::failure("--ca excludes --ca-store");
    options.caPath = raw.ca;
    options.caStorePath = raw.caStore;
    options.certPath = raw.cert;
    options.keyPath = raw.key;
    options.host = raw.host;
    for (const auto& [option, values] : {std::pair{"--crl", &raw.crl}, std::pair{"--ocsp", &raw.ocsp}}) {
        for (const std::string& value : *values) {
            // An empty entry cannot count as not given, as an empty --ca does: it would stay in
            // the list and be passed on as a path.
            if (value.empty()) return badValue(option, value, "a file name");
        }
    }
    options.crlPaths = raw.crl;
    options.ocspPaths = raw.ocsp;
    options.ctLogListPath = raw.ctLogList;
    // Without a value options.marginDays keeps its default; "0" is a value and is stored.
    if (!raw.marginDays.empty()) {
        const auto days = marginDaysValue(raw.marginDays);
        if (!days) return badValue("--margin-days", raw.marginDays, "whole days from 0 to " + std::to_string(kMaxMarginDays));
        options.marginDays = *days;
    }
    // With several mistakes on one command line, the order of these calls decides which is
    // reported. Two places depend on it: takeBatch reads the format that takeChoices stores, and
    // it relies on takePassPhrase having refused empty pass phrase options.
    if (Error e = takeStandardInput(raw, app)) return e;
    if (Error e = takeExpiryBand(raw, options)) return e;
    if (Error e = takePassPhrase(raw, app, options)) return e;
    if (Error e = takeChoices(raw, options)) return e;
    if (Error e = takeBatch(raw, app, options)) return e;
    return options;
}

}  // namespace

// The parser writes into raw through the references declare gave it, so both objects stay in this
// function until judge has read them. The options must be declared before the arguments are split,
// because emptyValuesSplit looks each name up in app.
Result<ReportOptions> parseReportOptions(int argc, const char* const* argv) {
    CLI::App app;
    RawOptions raw;
    declare(app, raw);
    // CLI11 reports a malformed command line by throwing; it goes no further
    // than this function.
    std::vector<std::string> args = emptyValuesSplit(argc, argv, app);
    std::vector<const char*> split;
    split.reserve(args.size());
    // split only borrows the strings in args, so args must not change or go away before the parse
    // is done.
    for (const std::string& arg : args) split.push_back(arg.c_str());
    try {
        app.parse(static_cast<int>(split.size()), split.data());
    } catch (const CLI::ParseError& e) {
        return Error::failure(e.what());
    }
    return judge(raw, app);
}

// Written by hand and not derived from declare, so an option added or changed there needs its
// entry here too. The same holds for limits quoted in the text: the range 1 to 99 of --renew-at
// repeats what renewAtValue enforces, and the lists of formats and colours repeat takeChoices.
std::string reportUsage() {
    return "Usage: certcheck-report [--ca FILE | --ca-store PATH] [--cert FILE] [--key FILE]\n"
           "                        [--pass-file FILE | --pass-fd N] [--host NAME]\n"
           "                        [--crl FILE|DIR]... [--ocsp FILE]...\n"
           "                        [--margin-days N] [--warn-days N | --renew-at PERCENT]\n"
           "                        [--profile default|web] [--ct-log-list FILE]\n"
           "                        [--format json|text|prometheus|junit|nagios|html]\n"
           "                        [--output FILE]\n"
           "                        [--color auto|always|never]\n"
           "       certcheck-report --batch FILE|- [--ca FILE | --ca-store PATH] [--jobs N]\n"
           "                        [--margin-days N] [--warn-days N | --renew-at PERCENT]\n"
           "                        [--profile default|web] [--ct-log-list FILE]\n"
           "                        [--format json|text|prometheus|junit|nagios|html]\n"
           "                        [--output FILE]\n"
           "                        [--color auto|always|never] [--verbose]\n"
           "                        [--progress | --no-progress]\n"
           "       certcheck-report --scan DIR [--ca FILE | --ca-store PATH] [--jobs N]\n"
           "                        [--margin-days N] [--warn-days N | --renew-at PERCENT]\n"
           "                        [--profile default|web] [--ct-log-list FILE]\n"
           "                        [--format json|text|prometheus|junit|nagios|html]\n"
           "                        [--output FILE]\n"
           "                        [--color auto|always|never] [--verbose]\n"
           "                        [--progress | --no-progress]\n"
           "       certcheck-report --kubernetes FILE|- [--ca FILE | --ca-store PATH]\n"
           "                        [--jobs N] [--margin-days N] [--profile default|web]\n"
           "                        [--format FORMAT] [--output FILE]\n"
           "                        [--progress | --no-progress]\n"
           "       certcheck-report --help | --version\n"
           "\n"
           "Runs every check of certcheck on one certificate set and reports each one.\n"
           "\n"
           "  --ca FILE          the CA certificate (the first block of FILE)\n"
           "  --ca-store PATH    trust anchors in place of --ca: every certificate of the\n"
           "                     file PATH, or of the files in the directory PATH\n"
           "  --cert FILE        the server bundle: server certificate first, then intermediates\n"
           "  --key FILE         the server's private key\n"
           "                     (--ca and --cert: PEM, DER or PKCS #7; --key: PEM or\n"
           "                     DER; - for standard input, for one of them)\n"
           "  --pass-file FILE   read the key's pass phrase from the first line of FILE\n"
           "                     (- for standard input)\n"
           "  --pass-fd N        read the key's pass phrase from open file descriptor N\n"
           "  --host NAME        the host name or IP address the server is reached under\n"
           "  --crl PATH         a CRL (PEM or DER), or a directory of them, to check the\n"
           "                     chain's certificates against; repeatable, each adds one\n"
           "  --ocsp FILE        an OCSP response (DER), as a server staples it; repeatable\n"
           "  --margin-days N    the least validity left that passes, in days (default 30)\n"
           "  --warn-days N      warn (expiry.near) below N days left (default: twice the\n"
           "                     margin)\n"
           "  --renew-at PERCENT warn instead once PERCENT of a certificate's lifetime has\n"
           "                     passed (1 to 99; 66 for two thirds)\n"
           "  --profile NAME     the rules the checks apply: default, or web for what\n"
           "                     browsers and the CA/Browser Forum require\n"
           "  --ct-log-list FILE verify the leaf's embedded SCTs against this CT log list\n"
           "                     (the JSON, version 3, that Chrome publishes) and apply\n"
           "                     Chrome's CT policy: a chain failure (ct.policy) under\n"
           "                     --profile web, a hint under default\n"
           "  --format FORMAT    json: one JSON object on one line (default); text: a\n"
           "                     summary (for a batch, a line per failed set, then a\n"
           "                     summary); prometheus: metrics in Prometheus's text\n"
           "                     format; junit: JUnit XML, a test case per set; nagios:\n"
           "                     a monitoring plugin's status line, perfdata and findings;\n"
           "                     html: one self-contained page of the whole run\n"
           "  --output FILE      write the report to FILE, replacing it whole once the run\n"
           "                     has ended, in place of standard output\n"
           "  --color WHEN       colour the summary: auto (default; a terminal and NO_COLOR\n"
           "                     unset or empty), always or never\n"
           "  --batch FILE       check every set of a JSON Lines manifest (- for standard\n"
           "                     input), one report line each, in manifest order\n"
           "  --scan DIR         check every set in the subdirectories of DIR as ACME\n"
           "                     clients write them (NAME/fullchain.pem or cert.pem and\n"
           "                     chain.pem, NAME/privkey.pem), the host taken from NAME\n"
           "  --nginx FILE       check every TLS site of the nginx configuration FILE and\n"
           "                     what it includes, each name a set (repeatable)\n"
           "  --apache FILE      check every TLS virtual host of the Apache httpd\n"
           "                     configuration FILE, each name a set (repeatable)\n"
           "  --apache-envvars FILE  the envvars file --apache takes ${NAME} from\n"
           "                     (default: the envvars beside each configuration)\n"
           "  --haproxy FILE     check every certificate the TLS binds of a HAProxy\n"
           "                     configuration serve, for each name (repeatable)\n"
           "  --kubernetes FILE  check the TLS secrets of a Kubernetes dump (kubectl get\n"
           "                     secrets,ingress -A -o json or -o yaml; - for standard\n"
           "                     input), a set for each host an Ingress names\n"
           "  --jobs N           threads for --batch, --scan or a configuration (default:\n"
           "                     one per CPU)\n"
           "  --verbose          with --format text, a line for each set that passed too\n"
           "  --progress         show progress and a summary on standard error (default\n"
           "                     when it is a terminal, rewritten in place; elsewhere a\n"
           "                     line every 10 seconds); --no-progress never\n"
           "  --help             print this text\n"
           "  --version          print the version\n"
           "\n"
           "--ca (or --ca-store), --cert, --key and --host choose the mode as for\n"
           "certcheck: all four a full check, without --key a chain check, without --ca\n"
           "a pair check.\n"
           "The exit status is certcheck's: 0 passed, 1 no mode, 2 a file did not load or\n"
           "the command line is malformed, 3 expiry, 4 host name, 5 key pair, 6 chain.\n"
           "A batch exits 0 when every set passed, 7 when any failed, 2 when the manifest\n"
           "or directory could not be read or held no set, or results could not be written,\n"
           "and 130 or 143 when SIGINT or SIGTERM stopped it between two report lines.\n"
           "Under --format nagios only, the exit status is a monitoring plugin's: 0 OK,\n"
           "1 WARNING, 2 CRITICAL, 3 UNKNOWN.\n";
}
