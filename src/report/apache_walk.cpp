/*
 * Reads an Apache configuration from its main file down and gathers the TLS directives of the main
 * server and of its virtual hosts into one ApacheConfig. Control goes from readConfigFile through
 * readLines and apply to openSection, close or act, and an Include comes back through readPath to
 * readConfigFile, so files are read depth first at the point that names them. Variables, modules,
 * ServerRoot and the open virtual host are Walker's own state and carry over from file to file,
 * which makes the order of lines matter, while the list of open sections belongs to a single file.
 * The first Error ends the walk and is handed up in place of a configuration.
 */
#include "apache_walk.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>

#include "apache_lines.h"
#include "file_reader.h"
#include "message_text.h"

namespace {

// A single file of the configuration is never this large; the limit keeps
// a file of junk from being held whole beside the others.
constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;

// Lowers ASCII letters alone, whatever the locale, so directive and section names compare without
// regard to case and other bytes stay as they are.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string place(const std::string& file, std::size_t line) {
    return escapedText(file) + ":" + std::to_string(line) + ": ";
}

// "/etc/apache2/apache2.conf" gives "/etc/apache2", "/a.conf" gives "/" and "a.conf" gives ".", so
// the result can be joined with a relative path in each case.
std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// stat follows symbolic links, so a link to a directory counts as one. A path that cannot be
// looked up is no directory here, and readPath then takes it for a file.
bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool hasWildcard(std::string_view path) { return path.find_first_of("*?[") != std::string_view::npos; }

// realpath allocates the name with malloc, hence std::free as the deleter. Two spellings of a
// path, or a link and its target, come out equal, which the cycle check relies on; a path that
// cannot be resolved stands for itself.
std::string canonical(const std::string& path) {
    const std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
    return real ? std::string(real.get()) : path;
}

// The module identifier and source file name LoadModule's line gives.
void addLoadedModule(const ApacheDirective& directive, std::set<std::string, std::less<>>& modules) {
    if (directive.args.empty()) return;
    modules.insert(directive.args[0]);
    if (directive.args.size() < 2) return;
    // With no slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    // "modules/mod_ssl.so" becomes "mod_ssl.so" and then "mod_ssl.c", the form in which <IfModule>
    // may name a source file.
    std::string file = directive.args[1].substr(directive.args[1].rfind('/') + 1);
    if (file.ends_with(".so")) file.replace(file.size() - 3, 3, ".c");
    modules.insert(file);
}

// A section opened but not yet closed. Its active flag already takes in the sections around it, so
// looking at the innermost one is enough.
struct OpenSection {
    std::string name;  // lowered, without "<"
    std::string written;
    std::size_t line = 0;
    bool active = true;
};

class Walker {
public:
    Walker(const ApacheVariables& variables, const ApacheLimits& limits, std::string serverRoot)
        : variables_(variables), limits_(limits), serverRoot_(std::move(serverRoot)),
          modules_(compiledInApacheModules()) {}

    // `from` is the place of the Include that names it, empty for the main file.
    Error readConfigFile(const std::string& path, std::size_t depth, const std::string& from) {
        // The search covers the chain of files now being read, not those already finished: a file
        // may be included twice in a row, but not from within itself.
        const std::string real = canonical(path);
        if (std::find(reading_.begin(), reading_.end(), real) != reading_.end()) {
            return Error::failure(from + "including " + escapedText(path) + " makes a cycle: it is already being read");
        }
        // The main file is at depth 0, so with a limit of 32 a file at depth 32 is still read and
        // one at 33 is refused.
        if (depth > limits_.depth) {
            return Error::failure(from + "includes nest more than " + std::to_string(limits_.depth) + " deep");
        }
        if (++files_ > limits_.files) {
            return Error::failure(from + "the configuration reads more than " + std::to_string(limits_.files) + " files");
        }
        std::string contents;
        // What is left of the total narrows the limit for this file. The subtraction does not wrap
        // as long as readFile keeps contents within the limit it is given, since bytes_ grows by
        // just that much.
        const std::size_t limit = std::min(kMaxFileBytes, limits_.bytes - bytes_);
        if (Error read = readFile(path, contents, limit, FileKinds::regularOnly)) {
            return Error::failure(from + std::string(read.message()));
        }
        bytes_ += contents.size();
        // Pushed before the lines are read and popped whether or not they fail, so reading_ holds
        // exactly the files between the main one and this one.
        reading_.push_back(real);
        Error failed = readLines(path, apacheLines(contents), depth);
        reading_.pop_back();
        return failed;
    }

    // Moves the configuration out, so it is callable on an expiring Walker alone and comes last.
    ApacheConfig take() && { return std::move(config_); }

private:
    // The section list starts empty for each file, so a section cannot be closed by another file.
    // Starting as active is right for an included file too, because apply drops an Include inside
    // an inactive section.
    Error readLines(const std::string& path, const std::vector<ApacheLine>& lines, std::size_t depth) {
        std::vector<OpenSection> open;
        for (const ApacheLine& line : lines) {
            if (Error failed = apply(path, line, depth, open)) return failed;
        }
        if (!open.empty()) {
            const OpenSection& last = open.back();
            return Error::failure(place(path, last.line) + "<" + last.written + "> is not closed by the end of its file");
        }
        return {};
    }

    bool active(const std::vector<OpenSection>& open) const { return open.empty() || open.back().active; }

    // Variables are put in before the line is split, with the values that earlier Define lines
    // left. Section lines are handled ahead of the active test: a skipped section must still have
    // its inner sections counted, or the wrong closing line would end it.
    Error apply(const std::string& path, const ApacheLine& line, std::size_t depth, std::vector<OpenSection>& open) {
        SubstitutedLine substituted = substituteVariables(line.text, variables_);
        ApacheDirective directive = apacheDirective(substituted.text);
        const std::string name = lowered(directive.name);
        if (name.starts_with("</")) return close(path, line.number, directive.name.substr(2), open);
        if (name.starts_with("<")) return openSection(path, line.number, directive, open);
        if (!active(open)) return {};
        return act(path, line.number, name, directive, substituted.unresolved, depth);
    }

    Error openSection(const std::string& path, std::size_t number, const ApacheDirective& directive,
                      std::vector<OpenSection>& open) {
        const std::string name = lowered(directive.name.substr(1));
        // Within an inactive section the condition is not looked at, and what is opened there is
        // inactive as well.
        const bool on = active(open) && holds(name, directive.args);
        open.push_back({name, directive.name.substr(1), number, on});
        if (name != "virtualhost" || !on) return {};
        // host_ outlives the change of file, so this also catches a <VirtualHost> in a file
        // included from inside another.
        if (host_) return Error::failure(place(path, number) + "<VirtualHost> cannot occur within <VirtualHost>");
        host_.emplace();
        host_->file = path;
        host_->line = number;
        return {};
    }

    Error close(const std::string& path, std::size_t number, const std::string& written, std::vector<OpenSection>& open) {
        const std::string name = lowered(written);
        if (open.empty() || open.back().name != name) {
            return Error::failure(place(path, number) + "</" + written + "> closes no <" + written + "> section" +
                                  (open.empty() ? "" : " (<" + open.back().written + "> is open)"));
        }
        // The active flag matters when a skipped <IfModule> inside a virtual host holds a
        // <VirtualHost> of its own: closing that inner one must not finish the outer host that
        // host_ still holds.
        if (name == "virtualhost" && open.back().active && host_) {
            config_.virtualHosts.push_back(std::move(*host_));
            host_.reset();
        }
        open.pop_back();
        return {};
    }

    // Whether a conditional section's contents are read.
    bool holds(const std::string& section, const std::vector<std::string>& args) const {
        if (section == "macro") return false;  // a macro's body is read where it is used
        // Sections such as <Directory> set no condition here, so their contents are read as if
        // they stood outside.
        if (args.empty() || (section != "ifmodule" && section != "ifdefine" && section != "iffile")) return true;
        // With ssl_module loaded, "!ssl_module" is split into the mark and the name; found and
        // negated are both true, and the section is skipped.
        const bool negated = args[0].starts_with('!');
        const std::string what = args[0].substr(negated ? 1 : 0);
        bool found = false;
        if (section == "ifmodule") found = modules_.contains(what);
        else if (section == "ifdefine") found = variables_.defined.contains(what);
        else found = exists(resolved(what));
        return found != negated;
    }

    // Uses the ServerRoot in force at this point of the walk; a later ServerRoot does not change
    // paths already resolved. An empty path stays empty and does not become the root itself.
    std::string resolved(const std::string& path) const {
        if (path.empty() || path.front() == '/') return path;
        return serverRoot_ + "/" + path;
    }

    // Directives inside an active virtual host go to it, the others to the main server.
    ApacheSite& site() { return host_ ? *host_ : config_.main; }

    ApachePath pathOf(const std::string& path, std::size_t number, const ApacheDirective& directive,
                      const std::set<std::string>& unresolved) const {
        return {resolved(directive.args.empty() ? std::string() : directive.args[0]), path, number, unresolved};
    }

    Error act(const std::string& path, std::size_t number, const std::string& name, const ApacheDirective& directive,
              const std::set<std::string>& unresolved, std::size_t depth) {
        // Certificates, keys and aliases add up, while the engine, chain and CA settings keep the
        // last value given. The pass phrase dialog goes to the configuration as a whole, even when
        // written inside a virtual host. Names not matched below are passed over.
        const std::string first = directive.args.empty() ? std::string() : directive.args[0];
        if (name == "include" || name == "includeoptional") {
            return include(path, number, directive, name == "includeoptional", unresolved, depth);
        }
        if (name == "serverroot" && !host_) serverRoot_ = first;
        else if (name == "define" && !first.empty()) variables_.defined[first] = directive.args.size() > 1 ? directive.args[1] : "";
        else if (name == "undefine") variables_.defined.erase(first);
        else if (name == "loadmodule") addLoadedModule(directive, modules_);
        else if (name == "servername" && !first.empty()) nameSite(first);
        else if (name == "serveralias") {
            for (const std::string& alias : directive.args) site().names.push_back(alias);
        } else if (name == "sslengine") site().sslEngine = lowered(first);
        else if (name == "sslcertificatefile") site().certificates.push_back(pathOf(path, number, directive, unresolved));
        else if (name == "sslcertificatekeyfile") site().keys.push_back(pathOf(path, number, directive, unresolved));
        else if (name == "sslcertificatechainfile") site().chain = pathOf(path, number, directive, unresolved);
        else if (name == "sslcacertificatefile") site().caFile = pathOf(path, number, directive, unresolved);
        else if (name == "sslcacertificatepath") site().caPath = pathOf(path, number, directive, unresolved);
        else if (name == "sslpassphrasedialog") config_.passPhraseDialog = ApachePath{first, path, number, unresolved};
        return {};
    }

    // A later ServerName takes the place of an earlier one.
    void nameSite(const std::string& name) {
        // The name goes to the front even when aliases came first: "ServerAlias b" then
        // "ServerName a" gives a, b, and a later "ServerName c" gives c, b. nameGiven being set
        // means names is not empty, so front() is valid.
        ApacheSite& named = site();
        if (named.nameGiven) named.names.front() = name;
        else named.names.insert(named.names.begin(), name);
        named.nameGiven = true;
    }

    Error include(const std::string& path, std::size_t number, const ApacheDirective& directive, bool optional,
                  const std::set<std::string>& unresolved, std::size_t depth) {
        const std::string from = place(path, number);
        if (directive.args.empty()) return Error::failure(from + directive.name + " names no file");
        // A path with a variable left in it names no real file, so the include is noted in the
        // summary and the walk goes on. The message gives the first such name in sorted order.
        if (!unresolved.empty()) {
            config_.summary.push_back(from + directive.name + " " + escapedText(directive.args[0]) + " was not read: " +
                                      escapedText(*unresolved.begin()) + " has no value here");
            return {};
        }
        const std::string pattern = resolved(directive.args[0]);
        Result<std::vector<std::string>> matched = matches(pattern, from, optional);
        if (!matched.ok()) return matched.error();
        for (const std::string& file : matched.value()) {
            if (Error failed = readPath(file, depth + 1, from)) return failed;
        }
        return {};
    }

    // Gives the paths an Include stands for. Finding none is an error for Include and an empty
    // list for IncludeOptional.
    Result<std::vector<std::string>> matches(const std::string& pattern, const std::string& from, bool optional) const {
        if (!hasWildcard(pattern)) {
            if (exists(pattern)) return std::vector<std::string>{pattern};
            if (optional) return std::vector<std::string>{};
            return Error::failure(from + "cannot read " + escapedText(pattern) + ": " + std::strerror(ENOENT));
        }
        glob_t found{};
        const int status = ::glob(pattern.c_str(), 0, nullptr, &found);
        std::vector<std::string> files;
        // How many more files may be read: 10000 allowed and 3 read leave 9997. The min keeps the
        // subtraction from wrapping below zero.
        const std::size_t room = limits_.files - std::min(limits_.files, files_);
        if (status == 0 && found.gl_pathc > room) {
            ::globfree(&found);
            return Error::failure(from + escapedText(pattern) + " matches more than the " + std::to_string(limits_.files) +
                                  " files a configuration may read");
        }
        // The names are copied because globfree releases them. Without GLOB_NOSORT glob returns
        // its matches sorted, which fixes the order in which files are read.
        for (std::size_t i = 0; status == 0 && i < found.gl_pathc; ++i) files.emplace_back(found.gl_pathv[i]);
        ::globfree(&found);
        if (files.empty() && !optional) return Error::failure(from + escapedText(pattern) + " matches no file");
        return files;
    }

    // A directory is read whole, its entries in name order, directories
    // within it too.
    Error readPath(const std::string& file, std::size_t depth, const std::string& from) {
        if (!isDirectory(file)) return readConfigFile(file, depth, from);
        // Directories are not in reading_, so this bound is what ends a descent through a link
        // that leads back to a parent directory. A directory takes up a level itself: included
        // from the main file it is at depth 1 and its files at depth 2.
        if (depth > limits_.depth) {
            return Error::failure(from + "includes nest more than " + std::to_string(limits_.depth) + " deep");
        }
        Result<std::vector<std::string>> entries = listDirectory(file, from);
        if (!entries.ok()) return entries.error();
        for (const std::string& entry : entries.value()) {
            std::string inside = file;
            inside.append("/").append(entry);
            if (Error failed = readPath(inside, depth + 1, from)) return failed;
        }
        return {};
    }

    Result<std::vector<std::string>> listDirectory(const std::string& directory, const std::string& from) const {
        const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
        if (!dir) return Error::failure(from + "cannot read the directory " + escapedText(directory) + ": " + std::strerror(errno));
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            // Tested while the names are gathered, so a huge directory is refused before its whole
            // listing is held. Subdirectories count as entries here too.
            if (names.size() + files_ >= limits_.files) {
                return Error::failure(from + escapedText(directory) + " holds more than the " + std::to_string(limits_.files) +
                                      " files a configuration may read");
            }
            names.emplace_back(name);
        }
        // readdir promises no order, and a later file can override what an earlier one set.
        std::sort(names.begin(), names.end());
        return names;
    }

    // A copy, since Define and Undefine lines change it as the walk goes on.
    ApacheVariables variables_;
    ApacheLimits limits_;
    // The main file's directory until a ServerRoot line outside any virtual host replaces it.
    std::string serverRoot_;
    std::set<std::string, std::less<>> modules_;
    std::vector<std::string> reading_;
    std::size_t files_ = 0, bytes_ = 0;
    // Holds a value just from the opening of an active <VirtualHost> to its close.
    std::optional<ApacheSite> host_;
    ApacheConfig config_;
};

}  // namespace

const std::set<std::string, std::less<>>& compiledInApacheModules() {
    static const std::set<std::string, std::less<>> kModules = {
        "core.c",         "core_module",     "mod_so.c",       "so_module",         "mod_watchdog.c", "watchdog_module",
        "http_core.c",    "http_module",     "mod_log_config.c", "log_config_module", "mod_logio.c",    "logio_module",
        "mod_version.c",  "version_module",  "mod_unixd.c",    "unixd_module"};
    return kModules;
}

Result<ApacheConfig> walkApacheConfig(const std::string& path, const ApacheVariables& variables,
                                      const ApacheLimits& limits) {
    Walker walker(variables, limits, directoryOf(path));
    if (Error failed = walker.readConfigFile(path, 0, "")) return failed;
    return std::move(walker).take();
}
