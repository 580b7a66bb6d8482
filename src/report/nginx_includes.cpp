/*
 * Reads a configuration and what it includes into one list of directives. IncludeReader::readFile
 * opens and parses a file and gives the parser expand as its handler for includes; expand finds
 * the paths and calls readFile for each, so the recursion follows the nesting of the files. The
 * counts of files, bytes and directives run on through that recursion, which makes the limits hold
 * for the whole configuration and not for a single file.
 */
#include "nginx_includes.h"

#include <memory>
#include <utility>

#include <glob.h>
#include <sys/stat.h>

#include "file_reader.h"
#include "message_text.h"

namespace {

// A file is known by device and inode, not by path, so a symbolic link or another spelling of the
// path is still recognised as the same file.
struct OpenFile {
    dev_t device;
    ino_t inode;
};

class IncludeReader {
public:
    IncludeReader(std::string prefix, const std::function<bool(const NginxDirective&)>& kept,
                  const NginxReadLimits& limits)
        : prefix_(std::move(prefix)), kept_(kept), limits_(limits) {}

    // Counts readings, not distinct files: one included from two places counts twice.
    std::size_t files() const { return files_; }

    // `from` names the include that asks for the file, null for the main one.
    Result<std::vector<NginxDirective>> readFile(const std::string& path, const NginxDirective* from,
                                                 std::size_t depth) {
        const auto failure = [from, &path](const std::string& why) {
            const std::string what = from ? "cannot read the included file " + quoteExcerpt(path)
                                          : "cannot read the nginx configuration " + quoteExcerpt(path);
            return Error::failure((from ? nginxPlace(*from->file, from->line) + ": " : std::string()) + what + ": " +
                                  why);
        };
        // Counted before the file is opened: with a limit of 50,000 the 50,001st is refused
        // unopened.
        if (++files_ > limits_.files) {
            return failure("the configuration reads more than " + grouped(limits_.files) + " files");
        }
        OpenedInput opened = openInput(path, FileKinds::regularOnly);
        if (!opened.failure.empty()) return failure(opened.failure);
        // Taken from the open descriptor and not from the path, so the identity is that of the
        // very file read below, even if the path is replaced meanwhile.
        struct stat info {};
        if (::fstat(opened.file.get(), &info) != 0) return failure("cannot tell what it is");
        // Compares with the files still being parsed, not with all read so far: a snippet included
        // by two servers in turn is fine, while a.conf including b.conf including a.conf is
        // refused at the second a.conf.
        for (const OpenFile& open : open_) {
            if (open.device == info.st_dev && open.inode == info.st_ino) {
                return failure("it is being read already: the includes form a cycle, which nginx cannot start from");
            }
        }
        std::string text;
        if (Error e = readOpenFile(opened.file.get(), path, text)) {
            return Error::failure((from ? nginxPlace(*from->file, from->line) + ": " : std::string()) + e.message());
        }
        bytes_ += text.size();
        // The sum covers all files so far; the default of 256 << 20 is 268,435,456 bytes.
        if (bytes_ > limits_.totalBytes) {
            return failure("the configuration's files hold more than " + grouped(limits_.totalBytes) + " bytes");
        }
        // Must stand before the parse, during which the includes are followed and compared with
        // open_, and be removed right after it, whether the parse succeeded or not; otherwise a
        // later include of the same file would look like a cycle.
        open_.push_back({info.st_dev, info.st_ino});
        const NginxInclude include = [this](const NginxDirective& directive, std::vector<NginxDirective>& into,
                                            std::size_t at) { return expand(directive, into, at); };
        // Counts just the directives that are kept, so the many others of a large configuration do
        // not use up the limit.
        const auto counted = [this](const NginxDirective& directive) {
            if (!kept_(directive)) return false;
            ++directives_;
            return true;
        };
        Result<std::vector<NginxDirective>> parsed =
            parseNginxText(text, std::make_shared<const std::string>(path), depth, include, counted);
        open_.pop_back();
        if (parsed.ok() && directives_ > limits_.directives) {
            return Error::failure(nginxPlace(path, 1) + ": the configuration holds more than " +
                                  grouped(limits_.directives) + " directives about TLS sites");
        }
        return parsed;
    }

private:
    // nginx passes every include through glob(3), sorted; a pattern with a
    // wildcard may match nothing, a plain path must name a file.
    Error expand(const NginxDirective& include, std::vector<NginxDirective>& into, std::size_t depth) {
        const auto fault = [&include](const std::string& what) {
            return Error::failure(nginxPlace(*include.file, include.line) + ": " + what);
        };
        if (include.args.size() != 1) return fault("invalid number of arguments in \"include\" directive");
        // Blocks and includes share one depth: an include standing at depth kMaxNginxDepth is
        // refused, as its file would start one level deeper.
        if (depth + 1 > kMaxNginxDepth) {
            return fault("blocks and includes nest deeper than " + std::to_string(kMaxNginxDepth) + " levels");
        }
        const std::string pattern = nginxFullPath(prefix_, include.args[0]);
        std::vector<std::string> paths;
        // A plain path skips glob and goes to readFile, which reports it when missing; through
        // glob it would merely match nothing.
        if (pattern.find_first_of("*?[") == std::string::npos) {
            paths.push_back(pattern);
        } else {
            glob_t found{};
            const int status = ::glob(pattern.c_str(), 0, nullptr, &found);
            if (status == 0) {
                // Checked before the names are copied, so an oversized match is refused with its
                // count and before a file of it is opened.
                if (found.gl_pathc > limits_.files) {
                    const std::size_t count = found.gl_pathc;
                    ::globfree(&found);
                    return fault("include " + quoteExcerpt(include.args[0]) + " matches " + grouped(count) +
                                 " files, more than the " + grouped(limits_.files) + " a configuration may read");
                }
                // The strings belong to `found` and are gone after globfree, hence the copies.
                // With no flags set, glob returns them sorted, which fixes the order of the
                // directives.
                for (std::size_t i = 0; i < found.gl_pathc; ++i) paths.emplace_back(found.gl_pathv[i]);
            }
            ::globfree(&found);
            // GLOB_NOMATCH leaves `paths` empty, and the include then adds nothing and succeeds.
            if (status != 0 && status != GLOB_NOMATCH) return fault("cannot list " + quoteExcerpt(pattern));
        }
        for (const std::string& path : paths) {
            Result<std::vector<NginxDirective>> read = readFile(path, &include, depth + 1);
            if (!read.ok()) return read.error();
            // Appended to the including block's own list, so included directives stand where the
            // include stood.
            for (NginxDirective& directive : read.value()) into.push_back(std::move(directive));
        }
        return {};
    }

    std::string prefix_;
    // A reference to the caller's function, which must live as long as the reader.
    const std::function<bool(const NginxDirective&)>& kept_;
    NginxReadLimits limits_;
    std::vector<OpenFile> open_;
    std::size_t files_ = 0, bytes_ = 0, directives_ = 0;
};

}  // namespace

// With the prefix "/etc/nginx/", "certs/a.pem" becomes "/etc/nginx/certs/a.pem". An empty path
// stays empty and does not turn into the directory.
std::string nginxFullPath(const std::string& prefix, const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    return prefix + path;
}

Result<NginxConfiguration> readNginxConfiguration(const std::string& mainPath,
                                                  const std::function<bool(const NginxDirective&)>& kept,
                                                  const NginxReadLimits& limits) {
    NginxConfiguration configuration;
    const std::size_t slash = mainPath.rfind('/');
    // "/etc/nginx/nginx.conf" gives "/etc/nginx/", the slash kept because nginxFullPath only joins
    // the two strings; "nginx.conf" gives "", which leaves relative paths to the working
    // directory.
    configuration.prefix = slash == std::string::npos ? std::string() : mainPath.substr(0, slash + 1);
    IncludeReader reader(configuration.prefix, kept, limits);
    Result<std::vector<NginxDirective>> read = reader.readFile(mainPath, nullptr, 0);
    if (!read.ok()) return read.error();
    configuration.directives = read.take();
    configuration.files = reader.files();
    return configuration;
}
