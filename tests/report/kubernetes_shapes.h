/*
 * Builds the text of Kubernetes secrets, ingresses and lists from template files under
 * CERTCHECK_KUBERNETES_SHAPES, replacing their @...@ markers with the caller's values. A JSON text
 * from secretText or ingressText can be altered with edited, and either format's texts can then be
 * joined by listOf. The format given to listOf must match the one its objects were made in,
 * because one branch parses each object as JSON and the other indents it line by line as YAML.
 */
#pragma once

#include <openssl/evp.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "text_files.h"

// Kubernetes objects in the shapes kubectl prints (tests/report/kubernetes,
// made by kubectl itself), filled in with material minted by the test.
namespace kube {

enum class Format { json, yaml };

inline std::string base64(const std::string& bytes) {
    // EVP_EncodeBlock writes four characters for each started group of three bytes and then a NUL,
    // which the + 1 makes room for: 4 bytes in need 8 characters and a buffer of 9. The resize
    // below drops the NUL.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

inline void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search goes on after the inserted text, so a `to` that contains `from` is not replaced
    // again without end. `from` must not be empty, since an empty string matches at every
    // position.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

inline std::string shape(const std::string& name, Format format) {
    return readFile(std::string(CERTCHECK_KUBERNETES_SHAPES) + "/" + name + (format == Format::json ? ".json" : ".yaml"));
}

// `tls.crt` and `tls.key` are the base64 text the secret holds.
inline std::string secretText(Format format, const std::string& space, const std::string& name, const std::string& crt,
                              const std::string& key) {
    std::string text = shape("secret", format);
    replaceAll(text, "@TLS_CRT@", crt);
    replaceAll(text, "@TLS_KEY@", key);
    replaceAll(text, "@NAMESPACE@", space);
    replaceAll(text, "@SECRET@", name);
    return text;
}

inline std::string ingressText(Format format, const std::string& space, const std::string& name,
                               const std::string& host, const std::string& secret) {
    std::string text = shape("ingress", format);
    replaceAll(text, "@NAMESPACE@", space);
    replaceAll(text, "@INGRESS@", name);
    replaceAll(text, "@HOST@", host);
    replaceAll(text, "@SECRET@", secret);
    return text;
}

// A JSON object's text changed by `edit` (a ca.crt, an annotation, a type).
template <class Edit>
std::string edited(const std::string& jsonText, Edit edit) {
    // parse throws on text that is not JSON, so only texts made with Format::json can pass through
    // here.
    nlohmann::json object = nlohmann::json::parse(jsonText);
    edit(object);
    return object.dump(4);
}

// The objects in a List, as `kubectl get secrets,ingress -A` prints them.
inline std::string listOf(Format format, const std::vector<std::string>& objects) {
    if (format == Format::json) {
        nlohmann::json list = {{"apiVersion", "v1"}, {"kind", "List"}, {"metadata", {{"resourceVersion", ""}}}};
        list["items"] = nlohmann::json::array();
        for (const std::string& object : objects) list["items"].push_back(nlohmann::json::parse(object));
        return list.dump(4) + "\n";
    }
    std::string text = "apiVersion: v1\nitems:\n";
    for (const std::string& object : objects) {
        std::string indented;
        bool first = true;
        for (const std::string& line : linesOf(object)) {
            // The dash opens the list item on the object's first line; two spaces on the others
            // keep its keys in the same column, so they stay in one mapping.
            indented += (first ? "- " : "  ") + line + "\n";
            first = false;
        }
        text += indented;
    }
    return text + "kind: List\nmetadata:\n  resourceVersion: \"\"\n";
}

}  // namespace kube
