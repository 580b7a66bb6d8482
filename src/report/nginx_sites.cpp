/*
 * Finds the servers that speak TLS and pairs their certificates with keys. nginxSiteDirective
 * chooses what the reader keeps; findNginxSites then walks the http and stream blocks of that
 * tree. SiteFinder::block reads all servers of a block before it judges one, because a server's
 * TLS can come from another server's listen or from a directive further down. Sites and the lines
 * about servers passed over gather in one NginxSites, in the order of the configuration.
 */
#include "nginx_sites.h"

#include <array>
#include <set>
#include <string_view>

#include "message_text.h"

namespace {

// The code below sees no directive whose name is missing here, so a new one read by readTls or
// readServer must be added to this list too.
constexpr std::array<std::string_view, 11> kKept = {
    "http", "stream", "server", "listen", "server_name", "ssl", "ssl_certificate", "ssl_certificate_key",
    "ssl_password_file", "ssl_reject_handshake", "include"};

Error wrongArguments(const NginxDirective& directive) {
    return Error::failure(nginxPlace(*directive.file, directive.line) + ": invalid number of arguments in " +
                          quoteExcerpt(directive.name) + " directive");
}

// What a server block or its enclosing block says about TLS.
struct TlsDirectives {
    std::vector<NginxValue> certificates, keys, passwordFiles;
    // Unset differs from off: an unset value falls back to the enclosing block, while "ssl off" in
    // a server overrides an "ssl on" outside it.
    std::optional<bool> sslOn;
    bool rejectsHandshake = false;
};

NginxValue valueOf(const NginxDirective& directive) {
    return {directive.args.empty() ? std::string() : directive.args[0], directive.file, directive.line};
}

Result<bool> onOff(const NginxDirective& directive) {
    if (directive.args.size() != 1) return wrongArguments(directive);
    if (directive.args[0] == "on") return true;
    if (directive.args[0] == "off") return false;
    return Error::failure(nginxPlace(*directive.file, directive.line) + ": invalid value " +
                          quoteExcerpt(directive.args[0]) + " in " + quoteExcerpt(directive.name) +
                          " directive, it must be \"on\" or \"off\"");
}

// Serves the enclosing block and the server alike, and passes over names it does not know.
// Certificates and keys add up in order, since a server may have several pairs.
Error readTls(const NginxDirective& directive, TlsDirectives& tls) {
    const std::string& name = directive.name;
    if (directive.block) return {};
    const bool single = name == "ssl_certificate" || name == "ssl_certificate_key" || name == "ssl_password_file";
    if (single && directive.args.size() != 1) return wrongArguments(directive);
    if (name == "ssl_certificate") tls.certificates.push_back(valueOf(directive));
    if (name == "ssl_certificate_key") tls.keys.push_back(valueOf(directive));
    // Replaces where the two above append: the last one in a block counts, and the list never
    // holds more than one.
    if (name == "ssl_password_file") tls.passwordFiles = {valueOf(directive)};
    if (name == "ssl" || name == "ssl_reject_handshake") {
        Result<bool> on = onOff(directive);
        if (!on.ok()) return on.error();
        if (name == "ssl") tls.sslOn = on.value();
        else tls.rejectsHandshake = on.value();
    }
    return {};
}

// nginx keys a listening socket by address and port: "443", "*:443" and
// "0.0.0.0:443" are one, "[::]:443" another; an address alone is port 80.
std::string socketKey(const std::string& address) {
    std::string key = address;
    // Digits alone are a port: "443" becomes "*:443".
    if (key.find_first_not_of("0123456789") == std::string::npos) return "*:" + key;
    if (key.rfind("0.0.0.0:", 0) == 0) key = "*:" + key.substr(8);
    if (key.rfind("unix:", 0) == 0) return key;
    const std::size_t bracket = key.rfind(']');
    const std::size_t colon = key.rfind(':');
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) key += ":80";
    return key;
}

struct Listen {
    std::string socket;
    bool tls = false;
};

struct Server {
    // Points into the caller's directive tree, which must outlive the Server; add takes the file
    // and line from it.
    const NginxDirective* block = nullptr;
    std::vector<Listen> listens;
    std::vector<std::string> names;
    TlsDirectives tls;
};

Result<Server> readServer(const NginxDirective& block) {
    Server server;
    server.block = &block;
    for (const NginxDirective& directive : block.children) {
        if (Error e = readTls(directive, server.tls)) return e;
        if (directive.name == "listen" && !directive.block) {
            if (directive.args.empty()) return wrongArguments(directive);
            Listen listen{socketKey(directive.args[0]), false};
            // Starts at 1, as the first argument is the address. QUIC has TLS built in, so "quic"
            // counts like "ssl".
            for (std::size_t i = 1; i < directive.args.size(); ++i) {
                if (directive.args[i] == "ssl" || directive.args[i] == "quic") listen.tls = true;
            }
            server.listens.push_back(listen);
        }
        if (directive.name == "server_name" && !directive.block) {
            if (directive.args.empty()) return wrongArguments(directive);
            // Several server_name directives add up to one list.
            server.names.insert(server.names.end(), directive.args.begin(), directive.args.end());
        }
    }
    // With no listen directive, nginx listens on port 80 of every address.
    if (server.listens.empty()) server.listens.push_back({"*:80", false});
    return server;
}

class SiteFinder {
public:
    Error block(const NginxDirective& top, bool stream) {
        // Filled over the whole loop, and so complete only after it: an ssl_certificate written
        // below the servers still applies to them.
        TlsDirectives outer;
        std::vector<Server> servers;
        for (const NginxDirective& directive : top.children) {
            if (Error e = readTls(directive, outer)) return e;
            if (directive.name != "server" || !directive.block) continue;
            Result<Server> server = readServer(directive);
            if (!server.ok()) return server.error();
            servers.push_back(server.take());
        }
        // A socket one server listens on with `ssl` speaks TLS for every
        // server on it.
        std::set<std::string> tlsSockets;
        // A pass of its own before add: the server with `ssl` on its listen may come after one
        // that shares the socket without it. The set is made anew for each block, so http and
        // stream sockets do not mix.
        for (const Server& server : servers) {
            for (const Listen& listen : server.listens) {
                if (listen.tls) tlsSockets.insert(listen.socket);
            }
        }
        for (const Server& server : servers) add(server, outer, tlsSockets, stream);
        return {};
    }

    NginxSites take() { return std::move(found_); }

private:
    void add(const Server& server, const TlsDirectives& outer, const std::set<std::string>& tlsSockets, bool stream) {
        // The `ssl` directive is heeded for http servers alone, the server's own value before the
        // enclosing block's; a stream server needs a TLS socket.
        bool tls = !stream && server.tls.sslOn.value_or(outer.sslOn.value_or(false));
        // With "listen 443 ssl" in one server and "listen *:443" in another, both have the key
        // "*:443", so the second is taken for TLS too.
        for (const Listen& listen : server.listens) tls = tls || tlsSockets.count(listen.socket) > 0;
        if (!tls) return;
        const std::string place = nginxPlace(*server.block->file, server.block->line);
        if (server.tls.rejectsHandshake) {
            found_.passedOver.push_back("nginx: the server at " + place + " rejects every handshake: not checked");
            return;
        }
        NginxSite site;
        site.stream = stream;
        site.file = server.block->file;
        site.line = server.block->line;
        site.names = server.names;
        // Inheritance is all or nothing: a single ssl_certificate in the server replaces the whole
        // outer list. Keys and password files fall back by the same rule, each independently of
        // the certificates.
        site.inherited = server.tls.certificates.empty();
        const std::vector<NginxValue>& certificates = site.inherited ? outer.certificates : server.tls.certificates;
        const std::vector<NginxValue>& keys = server.tls.keys.empty() ? outer.keys : server.tls.keys;
        site.passwordFiles = server.tls.passwordFiles.empty() ? outer.passwordFiles : server.tls.passwordFiles;
        if (certificates.empty()) {
            found_.passedOver.push_back("nginx: the server at " + place +
                                        " serves TLS and names no ssl_certificate, which nginx refuses for a "
                                        "default server: not checked");
            return;
        }
        // Paired by position, the first certificate with the first key. Two certificates and one
        // key give one pair and one line about the second certificate.
        for (std::size_t i = 0; i < certificates.size(); ++i) {
            if (i >= keys.size()) {
                found_.passedOver.push_back("nginx: " + nginxPlace(*certificates[i].file, certificates[i].line) +
                                            ": ssl_certificate " + quoteExcerpt(certificates[i].text) +
                                            " has no ssl_certificate_key, which nginx refuses: not checked");
                continue;
            }
            site.pairs.push_back({certificates[i], keys[i]});
        }
        // When no certificate found a key there is nothing to check, and the lines above are all
        // that remains of the server.
        if (!site.pairs.empty()) found_.sites.push_back(std::move(site));
    }

    NginxSites found_;
};

}  // namespace

// Judges by name alone, so a directive with wrong arguments is kept too and is refused later with
// its file and line.
bool nginxSiteDirective(const NginxDirective& directive) {
    for (std::string_view name : kKept) {
        if (directive.name == name) return true;
    }
    return false;
}

Result<NginxSites> findNginxSites(const std::vector<NginxDirective>& top) {
    SiteFinder finder;
    for (const NginxDirective& directive : top) {
        // Only blocks at the top level count. One finder takes them all, so several http blocks
        // add to the same result, and the first fault in one of them discards it.
        if (!directive.block || (directive.name != "http" && directive.name != "stream")) continue;
        if (Error e = finder.block(directive, directive.name == "stream")) return e;
    }
    return finder.take();
}
