/*
 * Turns a Kubernetes dump into certificate check sets. The text is parsed into JSON trees, and one
 * pass over all of them gathers the TLS secrets, the hosts Ingresses name for each secret, and
 * counts of what is passed over. Only then are sets made, because an Ingress may follow the secret
 * it names. Secrets and Ingresses meet through the key "NAMESPACE/NAME", which both sides must
 * build alike. Decoded values, or the errors that stand for them, travel in memory under the very
 * paths the request names. Sets for secrets that Ingresses name but the dump lacks come last.
 */
#include "kubernetes_dump.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "file_reader.h"
#include "kubernetes_base64.h"
#include "kubernetes_document.h"
#include "message_text.h"

namespace {

using nlohmann::json;

constexpr std::string_view kTlsType = "kubernetes.io/tls";
// Where cert-manager writes the names it asked its issuer for.
constexpr const char* kCommonName = "cert-manager.io/common-name";
constexpr const char* kAltNames = "cert-manager.io/alt-names";
// The most kinds or types a summary line names.
constexpr std::size_t kNamesShown = 10;

// "a/b", "a b": two names and what separates them, in one allocation.
std::string joined(const std::string& first, char separator, const std::string& second) {
    std::string text;
    text.reserve(first.size() + 1 + second.size());
    text.append(first).push_back(separator);
    return text.append(second);
}

// The member's string, or empty for one that is absent or not a string.
std::string textOf(const json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Yields a shared null for an absent member or a parent that is not an object, so lookups can be
// chained without checks between them. The reference otherwise points into `object` and lives no
// longer than that tree.
const json& memberOf(const json& object, const char* key) {
    static const json none;
    if (!object.is_object()) return none;
    const auto found = object.find(key);
    return found == object.end() ? none : *found;
}

// An object names no namespace when kubectl printed it from a file (as
// --dry-run does): it is then the default one.
std::string namespaceOf(const json& object) {
    std::string space = textOf(memberOf(object, "metadata"), "namespace");
    return space.empty() ? "default" : space;
}

// Keeps the order of first mention, which a sorted set would lose. Empty names and names holding a
// NUL byte, which a JSON escape can produce, are dropped silently.
void addOnce(std::vector<std::string>& names, std::string name) {
    if (name.empty() || name.find('\0') != std::string::npos) return;
    for (const std::string& known : names) {
        if (known == name) return;
    }
    names.push_back(std::move(name));
}

// What the Ingresses of a namespace say of one secret: the hosts it
// serves, in the order they name them.
struct SecretUse {
    std::vector<std::string> hosts;
    std::string ingress;  // the first that names it
};

struct Dump {
    // These point into the parsed documents, so the vector that owns the trees must outlive the
    // Dump and stay unchanged while it is in use.
    std::vector<const json*> secrets;  // of the TLS type, in dump order
    // By "NAMESPACE/NAME", and the secrets in the order first named.
    std::map<std::string, SecretUse> uses;
    // `uses` iterates by key; this list keeps the order of first mention for the sets of missing
    // secrets.
    std::vector<std::string> named;
    std::map<std::string, std::size_t> otherTypes, otherKinds;
    std::size_t ingresses = 0;
};

void readIngress(const json& ingress, Dump& dump) {
    ++dump.ingresses;
    // An Ingress refers to secrets of its own namespace, so its namespace completes the key:
    // secret "web" named from "shop" becomes "shop/web".
    const std::string space = namespaceOf(ingress);
    const json& tls = memberOf(memberOf(ingress, "spec"), "tls");
    if (!tls.is_array()) return;
    for (const json& entry : tls) {
        const std::string secret = textOf(entry, "secretName");
        if (secret.empty()) continue;  // the controller's default certificate
        const std::string key = joined(space, '/', secret);
        // Several entries or Ingresses may name one secret. The first creates the record and gives
        // its name for messages; later ones only add hosts to it.
        auto [use, added] = dump.uses.try_emplace(key);
        if (added) {
            dump.named.push_back(key);
            use->second.ingress = space + "/" + textOf(memberOf(ingress, "metadata"), "name");
        }
        const json& hosts = memberOf(entry, "hosts");
        // The secret is already recorded by now, so an entry without hosts still counts as naming
        // it.
        if (!hosts.is_array()) continue;
        for (const json& host : hosts) {
            if (host.is_string()) addOnce(use->second.hosts, host.get<std::string>());
        }
    }
}

void readObject(const json& object, Dump& dump) {
    const std::string kind = textOf(object, "kind");
    if (kind == "Secret") {
        const std::string type = textOf(object, "type");
        if (type == kTlsType) dump.secrets.push_back(&object);
        else ++dump.otherTypes[type.empty() ? "Opaque" : type];
    } else if (kind == "Ingress") {
        readIngress(object, dump);
    } else {
        ++dump.otherKinds[kind.empty() ? "(no kind)" : kind];
    }
}

// A List's items, or the object itself.
void readDocument(const json& document, Dump& dump) {
    // An empty YAML document arrives as null and is not counted as an object without a kind.
    if (document.is_null()) return;
    const json& items = memberOf(document, "items");
    // Matches "List" as well as typed ones such as "SecretList". Items go to readObject, not back
    // here, so a list within a list is not opened but counted under its kind.
    if (textOf(document, "kind").ends_with("List") && items.is_array()) {
        for (const json& item : items) readObject(item, dump);
    } else {
        readObject(document, dump);
    }
}

// A secret's value as the file its stage reads: the decoded bytes, or
// why there are none.
Result<std::string> valueOf(const json& data, const char* key, const std::string& secret) {
    const std::string name = shownValue(secret) + " " + key;
    const json& value = memberOf(data, key);
    // Absent, null and empty values all count as missing; only a value with something in it can be
    // undecodable.
    if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) {
        return Error::failure("kubernetes.value-missing", name + ": the secret holds no " + key);
    }
    if (!value.is_string()) return Error::failure("kubernetes.value-undecodable", name + ": not a string");
    std::optional<std::string> decoded = decodeBase64(value.get_ref<const std::string&>());
    if (!decoded) {
        return Error::failure("kubernetes.value-undecodable",
                              name + ": not base64 (" + quoteExcerpt(value.get_ref<const std::string&>()) + ")");
    }
    return std::move(*decoded);
}

class SetMaker {
public:
    // The defaults are kept by reference and must outlive the maker.
    SetMaker(const std::string& path, const ManifestDefaults& defaults)
        : source_("kubernetes:" + path), defaults_(defaults) {}

    void secret(const json& object, const Dump& dump, std::vector<ManifestEntry>& sets) const {
        // Must match the key readIngress builds, or the lookup in `uses` finds nothing.
        const std::string id = namespaceOf(object) + "/" + textOf(memberOf(object, "metadata"), "name");
        const json& data = memberOf(object, "data");
        auto memory = std::make_shared<MemoryFiles>();
        // A failed decode is stored in place of the bytes instead of being returned, so one bad
        // secret still yields its set and does not stop the rest of the dump.
        memory->emplace(id + " tls.crt", valueOf(data, "tls.crt", id));
        memory->emplace(id + " tls.key", valueOf(data, "tls.key", id));
        // Only asks for a non-empty string. A ca.crt that does not decode still counts as the
        // secret's own, and its error is stored rather than the default anchors being used.
        const bool ownCa = memberOf(data, "ca.crt").is_string() && !memberOf(data, "ca.crt").get<std::string>().empty();
        if (ownCa) memory->emplace(id + " ca.crt", valueOf(data, "ca.crt", id));
        CheckRequest request = base(id);
        // Every host's copy of the request shares this one map, so the secret is decoded once
        // however many hosts it serves.
        request.memoryFiles = std::move(memory);
        const auto use = dump.uses.find(id);
        const bool named = use != dump.uses.end();
        // A secret no Ingress names may be served by none: its anchors are
        // its own only.
        if (ownCa) request.caPath = id + " ca.crt";
        else if (named) request.caPath = defaults_.ca, request.caStorePath = defaults_.caStore;
        // Hosts from Ingresses take precedence; the annotations are consulted only for a secret
        // that no Ingress names.
        const std::vector<std::string> hosts = named ? use->second.hosts : requestedNames(object);
        each(id, request, hosts, sets);
    }

    // A set that fails at its bundle, as a file that is not there would.
    void missing(const std::string& id, const SecretUse& use, std::vector<ManifestEntry>& sets) const {
        auto memory = std::make_shared<MemoryFiles>();
        const Error absent = Error::failure(
            "kubernetes.secret-missing",
            "the Ingress " + shownValue(use.ingress) + " names the secret " + shownValue(id) + ", which the dump does not hold");
        // Both paths hold the same error, so whichever is read first reports the missing secret.
        memory->emplace(id + " tls.crt", absent);
        memory->emplace(id + " tls.key", absent);
        CheckRequest request = base(id);
        request.memoryFiles = std::move(memory);
        request.caPath = defaults_.ca;
        request.caStorePath = defaults_.caStore;
        // One set is enough however many hosts the Ingresses list, since the secret is equally
        // absent for each; the first host stands for them.
        sets.push_back(entry(id, request));
        if (use.hosts.empty()) sets.back().request.checkHost = false;
        else sets.back().request.host = use.hosts.front();
    }

private:
    CheckRequest base(const std::string& id) const {
        CheckRequest request;
        // These are keys into the request's memory files, not paths on disk, and must be spelled
        // as where the files are stored.
        request.certPath = id + " tls.crt";
        request.keyPath = id + " tls.key";
        applyDefaults(defaults_, request);
        return request;
    }

    // cert-manager's common name, then each of its alternative names.
    static std::vector<std::string> requestedNames(const json& secret) {
        const json& annotations = memberOf(memberOf(secret, "metadata"), "annotations");
        std::vector<std::string> names;
        addOnce(names, textOf(annotations, kCommonName));
        const std::string alternatives = textOf(annotations, kAltNames);
        std::size_t start = 0;
        // For "a.com, b.com" the first comma is at 5, giving "a.com" and start 6. No further comma
        // is found, so the end is 12, the piece " b.com" is trimmed, and start 13 ends the loop. A
        // piece of spaces only, or an absent annotation, adds nothing.
        while (start <= alternatives.size()) {
            const std::size_t comma = std::min(alternatives.find(',', start), alternatives.size());
            std::string name = alternatives.substr(start, comma - start);
            const std::size_t first = name.find_first_not_of(' '), last = name.find_last_not_of(' ');
            if (first != std::string::npos) addOnce(names, name.substr(first, last - first + 1));
            start = comma + 1;
        }
        return names;
    }

    ManifestEntry entry(const std::string& id, const CheckRequest& request) const {
        ManifestEntry set;
        // Only the shown id is escaped. The request's paths keep the raw id, as they must equal
        // the keys of the memory files.
        set.id = escapedText(id);
        set.request = request;
        set.source = source_;
        return set;
    }

    // A set for each host, or one that serves no name.
    void each(const std::string& id, const CheckRequest& request, const std::vector<std::string>& hosts,
              std::vector<ManifestEntry>& sets) const {
        for (const std::string& host : hosts) {
            // The host makes the ids of one secret's sets distinct, as in "shop/web a.com";
            // addOnce has already removed repeated hosts.
            sets.push_back(entry(joined(id, ' ', host), request));
            sets.back().request.host = host;
        }
        if (!hosts.empty()) return;
        sets.push_back(entry(id, request));
        // With no name to compare, the host check is switched off for this set and a hint in its
        // notes says so.
        sets.back().request.checkHost = false;
        sets.back().notes.push_back({FindingId("kubernetes.no-host").name(), Severity::hint, std::nullopt, {},
                                     "no Ingress of the dump names the secret " + shownValue(id) +
                                         " for a host, nor does a cert-manager annotation: the host name was not checked",
                                     std::nullopt});
    }

    std::string source_;
    const ManifestDefaults& defaults_;
};

// "3 (Opaque 2, kubernetes.io/dockerconfigjson 1)": the most common first
// is not sought; they are named in the order of their names.
std::string counted(const std::map<std::string, std::size_t>& counts) {
    std::size_t total = 0;
    std::string names;
    std::size_t shown = 0;
    for (const auto& [name, count] : counts) {
        total += count;
        // With twelve names, the first ten are listed, the eleventh finds `shown` at 10 and adds
        // the dots, and the twelfth adds no text. The total still includes all of them.
        if (shown++ == kNamesShown) {
            names += ", ...";
        } else if (shown <= kNamesShown) {
            names += (names.empty() ? "" : ", ") + shownValue(name) + " " + std::to_string(count);
        }
    }
    return std::to_string(total) + (counts.empty() ? "" : " (" + names + ")");
}

std::string summaryOf(const std::string& path, const Dump& dump, std::size_t sets) {
    return "the Kubernetes dump " + escapedText(path) + ": " + std::to_string(dump.secrets.size()) +
           " TLS secrets and " + std::to_string(dump.ingresses) + " Ingresses made " + std::to_string(sets) +
           " sets; passed over: secrets of other types " + counted(dump.otherTypes) + ", objects of other kinds " +
           counted(dump.otherKinds);
}

Result<std::string> readDump(const std::string& path) {
    std::string text;
    // "-" reads the already open standard input; anything else is opened as a file.
    const Error read = path == "-" ? readOpenFile(STDIN_FILENO, "standard input", text) : readFile(path, text);
    if (read) return Error::failure(read.message());
    return text;
}

}  // namespace

Result<SetList> readKubernetesSets(const std::string& path, const ManifestDefaults& defaults) {
    Result<std::string> text = readDump(path);
    if (!text.ok()) return text.error();
    return readKubernetesText(text.value(), path, defaults);
}

Result<SetList> readKubernetesText(std::string_view text, const std::string& path, const ManifestDefaults& defaults) {
    Result<std::vector<json>> documents = readDumpDocuments(text);
    if (!documents.ok()) {
        return Error::failure("the Kubernetes dump " + escapedText(path == "-" ? "(standard input)" : path) +
                              " is neither JSON nor YAML: " + documents.error().message());
    }
    // Holds pointers into `documents`, which therefore stays alive until the last set is made.
    Dump dump;
    for (const json& document : documents.value()) readDocument(document, dump);
    const SetMaker maker(path, defaults);
    SetList list;
    for (const json* secret : dump.secrets) maker.secret(*secret, dump, list.sets);
    // Collected from all the TLS secrets first, so that a named secret is reported missing only if
    // none of them has its key.
    std::map<std::string, bool> present;
    for (const json* secret : dump.secrets) {
        present[namespaceOf(*secret) + "/" + textOf(memberOf(*secret, "metadata"), "name")] = true;
    }
    for (const std::string& id : dump.named) {
        if (!present.contains(id)) maker.missing(id, dump.uses.at(id), list.sets);
    }
    // Comes after both loops so that the number of sets includes those made for missing secrets.
    list.summary.push_back(summaryOf(path == "-" ? "(standard input)" : path, dump, list.sets.size()));
    return list;
}
