#include "json_out.h"

namespace {

// Printable ASCII that JSON writes as it is.
bool plain(std::string_view text) {
    for (const char c : text) {
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
    }
    return true;
}

}  // namespace

void JsonOut::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (open_.empty()) return;
    if (!open_.back().empty) out_ += ',';
    open_.back().empty = false;
}

JsonOut& JsonOut::object() {
    separate();
    out_ += '{';
    open_.push_back({'}'});
    return *this;
}

JsonOut& JsonOut::array() {
    separate();
    out_ += '[';
    open_.push_back({']'});
    return *this;
}

JsonOut& JsonOut::end() {
    out_ += open_.back().close;
    open_.pop_back();
    return *this;
}

JsonOut& JsonOut::key(std::string_view name) {
    string(name);
    out_ += ':';
    afterKey_ = true;
    return *this;
}

JsonOut& JsonOut::string(std::string_view text) {
    separate();
    if (plain(text)) {
        out_ += '"';
        out_ += text;
        out_ += '"';
    } else {
        out_ += nlohmann::ordered_json(std::string(text)).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    return *this;
}

JsonOut& JsonOut::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
    return *this;
}

JsonOut& JsonOut::null() {
    separate();
    out_ += "null";
    return *this;
}

JsonOut& JsonOut::raw(std::string_view json) {
    separate();
    out_ += json;
    return *this;
}

JsonOut& JsonOut::value(const nlohmann::ordered_json& document) {
    using Type = nlohmann::ordered_json::value_t;
    switch (document.type()) {
        case Type::object:
            object();
            for (const auto& [name, member] : document.items()) key(name).value(member);
            return end();
        case Type::array:
            array();
            for (const auto& element : document) value(element);
            return end();
        case Type::string: return string(document.get_ref<const std::string&>());
        case Type::boolean: return boolean(document.get<bool>());
        case Type::null: return null();
        case Type::number_integer: return number(document.get<std::int64_t>());
        case Type::number_unsigned: return number(document.get<std::uint64_t>());
        default:
            separate();
            out_ += document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
            return *this;
    }
}
