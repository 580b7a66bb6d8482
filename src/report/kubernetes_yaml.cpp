#include "kubernetes_yaml.h"

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

namespace {

using nlohmann::json;

// Why a stream is refused, thrown by the handler out of the parser's
// callbacks and caught where the parser is run; it never leaves this file.
struct Refusal {
    std::string why;
};

std::string at(const YAML::Mark& mark) { return "line " + std::to_string(mark.line + 1); }

// Builds the tree from the parser's events, with its own stack: a frame
// for each open sequence or mapping, and the key a mapping waits to fill.
class TreeBuilder : public YAML::EventHandler {
public:
    // Every value takes a byte of the text at least: the parser, led astray
    // by some inputs, would report empty values without end.
    explicit TreeBuilder(std::size_t textSize) : written_(textSize + kSlack) {}

    std::vector<json> documents;

    void OnDocumentStart(const YAML::Mark& /*mark*/) override { root_ = json(json::value_t::discarded); }
    void OnDocumentEnd() override { documents.push_back(root_.is_discarded() ? json() : std::move(root_)); }

    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        written(mark);
        add(mark, json(), anchor, 1);
    }

    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        const auto named = anchors_.find(anchor);
        if (named == anchors_.end()) throw Refusal{"an alias to no anchor at " + at(mark)};
        if (named->second.second > kMaxAliasedNodes - aliased_) {
            throw Refusal{"aliases standing for more than " + std::to_string(kMaxAliasedNodes) + " nodes at " + at(mark)};
        }
        aliased_ += named->second.second;
        add(mark, named->second.first, 0, named->second.second);
    }

    void OnScalar(const YAML::Mark& mark, const std::string& /*tag*/, YAML::anchor_t anchor,
                  const std::string& value) override {
        written(mark);
        add(mark, json(value), anchor, 1);
    }

    void OnSequenceStart(const YAML::Mark& mark, const std::string& /*tag*/, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value /*style*/) override {
        open(mark, json::array(), anchor);
    }
    void OnSequenceEnd() override { close(); }

    void OnMapStart(const YAML::Mark& mark, const std::string& /*tag*/, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value /*style*/) override {
        open(mark, json::object(), anchor);
    }
    void OnMapEnd() override { close(); }

private:
    struct Frame {
        json value;
        YAML::anchor_t anchor = 0;
        std::size_t nodesBefore = 0;  // the count when it opened
        std::optional<std::string> key;  // a mapping's, read and waiting for its value
    };

    // A value the text itself holds, not one an alias copies.
    void written(const YAML::Mark& mark) {
        if (written_ == 0) throw Refusal{"more values than the text has bytes at " + at(mark)};
        --written_;
    }

    void count(const YAML::Mark& mark, std::size_t nodes) {
        if (nodes > kMaxDumpNodes - nodes_) {
            throw Refusal{"more than " + std::to_string(kMaxDumpNodes) + " nodes (aliases expanded) at " + at(mark)};
        }
        nodes_ += nodes;
    }

    void open(const YAML::Mark& mark, json value, YAML::anchor_t anchor) {
        written(mark);
        count(mark, 1);
        if (stack_.size() >= kMaxDumpNesting) {
            throw Refusal{"nested deeper than " + std::to_string(kMaxDumpNesting) + " levels at " + at(mark)};
        }
        stack_.push_back({std::move(value), anchor, nodes_ - 1, std::nullopt});
    }

    void close() {
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        if (frame.anchor != 0) anchors_[frame.anchor] = {frame.value, nodes_ - frame.nodesBefore};
        place(std::move(frame.value));
    }

    void add(const YAML::Mark& mark, json value, YAML::anchor_t anchor, std::size_t nodes) {
        count(mark, nodes);
        if (anchor != 0) anchors_[anchor] = {value, nodes};
        place(std::move(value));
    }

    // Into the open frame: a mapping's key first, then its value. A key
    // that is not a string is named by its JSON text.
    void place(json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return;
        }
        Frame& top = stack_.back();
        if (top.value.is_array()) {
            top.value.push_back(std::move(value));
        } else if (!top.key) {
            top.key = value.is_string() ? value.get<std::string>() : value.dump();
        } else {
            top.value[*top.key] = std::move(value);
            top.key.reset();
        }
    }

    json root_ = json(json::value_t::discarded);
    std::vector<Frame> stack_;
    std::map<YAML::anchor_t, std::pair<json, std::size_t>> anchors_;
    std::size_t nodes_ = 0;
    std::size_t aliased_ = 0;
    static constexpr std::size_t kSlack = 16;
    std::size_t written_;
};

}  // namespace

bool yamlBuiltIn() { return true; }

Result<std::vector<json>> readYamlDocuments(std::string_view text) {
    std::istringstream stream{std::string(text)};
    TreeBuilder builder(text.size());
    try {
        YAML::Parser parser(stream);
        while (parser.HandleNextDocument(builder)) {
        }
    } catch (const Refusal& refusal) {
        return Error::failure(refusal.why);
    } catch (const YAML::Exception& error) {
        return Error::failure(error.msg + " at " + at(error.mark));
    } catch (const std::exception& error) {
        return Error::failure(error.what());
    }
    return std::move(builder.documents);
}
