/*
 * Turns one check run into a record of ready-made HTML, and merges many such records into a single
 * page. The record side works from the run alone, so it leaves placeholders where the set's number
 * and the certificates' numbers belong. The spool splits each record, adds it to its counts, gives
 * out the numbers and fills the placeholders as it appends the markup. Writing the page only reads
 * this gathered state, so a set shows up only if it was added before. Input texts are escaped
 * while the record is made, and the spool pastes the fields in as they are.
 */
#include "html_writer.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "der.h"
#include "html_assets.h"
#include "message_text.h"

namespace {

// A record's fields, and a certificate's fingerprint from its entry, are
// parted by controls that no escaped text holds. The numbers that only the
// spool knows stand in the markup: the set's as kNumber, a certificate's
// as its fingerprint between two kCertificate, so that links and ids are
// short ("#c12") however long fingerprints are.
constexpr char kField = '\x1e';
constexpr char kEntry = '\x1f';
// HtmlSpool::resolved searches for this byte and kCertificate by a literal of its own, so a
// changed value must be changed there too.
constexpr char kNumber = '\x1d';
constexpr char kCertificate = '\x1c';

// Table cells show the start of a long text; the details as much as a
// message would.
constexpr std::size_t kCellBytes = 64;
constexpr std::size_t kFindingBytes = 400;

// The order in which htmlSetRecord writes the fields and HtmlSpool::add reads them; both must
// change together. The last name is no single field: it is the number of fixed fields, 9, and so
// the index of the first certificate entry, of which there may be none.
enum Field : std::size_t { code, stage, days, profile, findingIds, anchorId, anchorSubject, row, detail, certificates };

// At most `limit` bytes of the text, with the whole size when it was cut.
std::string shown(std::string_view text, std::size_t limit = kShownBytes) {
    // Cutting comes before escaping, so that the cut can't fall inside an entity such as "&amp;"
    // and the limit counts bytes of the text, not of its markup.
    const std::string_view kept = cutForMessage(text, limit);
    std::string out = htmlEscaped(kept);
    if (kept.size() < text.size()) out += "\xe2\x80\xa6 (" + grouped(text.size()) + " bytes)";
    return out;
}

// The first server certificate that loaded, or null. The pointer leads into `checkRun` and lives
// no longer than it.
const CertificateFacts* leafOf(const CheckRun& checkRun) {
    for (const CertificateFacts& facts : checkRun.certificates) {
        if (facts.role == Role::server && !facts.error) return &facts;
    }
    return nullptr;
}

// Whole days, rounded down: a certificate that ended an hour ago has -1.
std::optional<std::int64_t> daysLeft(const CheckRun& checkRun) {
    const CertificateFacts* leaf = leafOf(checkRun);
    if (leaf == nullptr) return std::nullopt;
    const std::int64_t seconds = leaf->secondsLeft;
    // Integer division drops the fraction towards zero, which would make an hour ago 0 days. For
    // -3600 seconds the second branch gives -((3600 + 86399) / 86400) = -1; exactly one day ago,
    // -86400, also gives -1.
    return seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
}

// A curve name wins over a bit count; a key with neither shows its type alone.
std::string keyText(const PublicKeyFacts& key) {
    std::string text = key.type;
    if (key.curve) text += " " + *key.curve;
    else if (key.bits) text += " " + std::to_string(*key.bits);
    return text;
}

std::string_view stageOf(const Outcome& outcome) {
    return outcome.stage ? stageName(*outcome.stage) : std::string_view("passed");
}

// The chain found, leaf first; where the mode searched none, every block
// that was read.
std::vector<const CertificateFacts*> listedCertificates(const CheckRun& checkRun) {
    std::vector<const CertificateFacts*> listed;
    // The outer loop runs over the chain, so the result follows the chain's order rather than the
    // order in which the certificates were read.
    for (const BlockRef& ref : checkRun.chain) {
        for (const CertificateFacts& facts : checkRun.certificates) {
            if (facts.ref == ref) listed.push_back(&facts);
        }
    }
    // The test is on the chain, not on the list: a chain whose references match no certificate
    // gives an empty list, not the list of every block.
    if (!checkRun.chain.empty()) return listed;
    for (const CertificateFacts& facts : checkRun.certificates) listed.push_back(&facts);
    return listed;
}

// Not the final id but a placeholder, which HtmlSpool::resolved turns into "c" and a number. Links
// and ids both come from here, so they resolve to the same text. The fingerprint is escaped just
// as in the entry's key, since the spool compares the two.
std::string certificateId(const CertificateFacts& facts) {
    return kCertificate + htmlEscaped(facts.sha256Hex) + kCertificate;
}

// The status and, where evidence spoke, which and when.
std::string revocationText(const RevocationFacts& facts) {
    std::string text = htmlEscaped(facts.status);
    if (facts.source && facts.file) text += " by " + htmlEscaped(*facts.source == "crl" ? "CRL " : "OCSP ") + shown(*facts.file);
    if (facts.revokedAt) {
        text += ", revoked " + htmlEscaped(der::isoTime(*facts.revokedAt)) + " (" + htmlEscaped(facts.reason.value_or("")) + ")";
    }
    return text;
}

// "2 embedded, 1 counts"; without a log list, nothing judged.
std::string sctsText(const std::vector<SctFacts>& scts) {
    // The list must not be empty, because the first element is read below; certificateEntry checks
    // that before it calls. That first element decides for the whole list whether anything was
    // verified.
    std::string text = std::to_string(scts.size()) + " embedded";
    if (!scts.front().verified) return text + ", not checked";
    // An SCT counts only when it verified and has no problem noted; one whose result is unset
    // compares unequal to true and is left out.
    const auto counted = std::count_if(scts.begin(), scts.end(),
                                       [](const SctFacts& sct) { return sct.verified == true && sct.problem.empty(); });
    return text + ", " + std::to_string(counted) + (counted == 1 ? " counts" : " count");
}

std::string certificateEntry(const CertificateFacts& facts) {
    std::string out = "<div class=\"cert\" id=\"" + certificateId(facts) + "\"><h3>" + shown(facts.subject) + "</h3><dl>";
    // Name and value go in as markup, so each caller escapes its value first.
    auto item = [&out](std::string_view name, const std::string& value) {
        out += "<dt>";
        out += name;
        out += "</dt><dd>";
        out += value;
        out += "</dd>";
    };
    item("Issuer", shown(facts.issuer));
    item("Serial", "<code>" + shown(facts.serialHex, 64) + "</code>");
    item("Valid", htmlEscaped(der::isoTime(facts.notBefore)) + " to " + htmlEscaped(der::isoTime(facts.notAfter)));
    item("Key", htmlEscaped(keyText(facts.publicKey)) + (facts.isCa ? ", CA" : ""));
    item("Signature", htmlEscaped(facts.signatureAlgorithm.name));
    // Only the first DNS name is shown; the ellipsis says that the certificate has more than one
    // name.
    if (!facts.dnsNames.empty()) item("DNS names", shown(facts.dnsNames.front()) + (facts.sanCount > 1 ? ", \xe2\x80\xa6" : ""));
    if (!facts.scts.empty()) item("SCTs", htmlEscaped(sctsText(facts.scts)));
    item("SHA-256", "<span class=\"fp\">" + htmlEscaped(facts.sha256Hex) + "</span>");
    if (facts.revocation) item("Revocation", revocationText(*facts.revocation));
    out += "</dl></div>\n";
    return out;
}

// These are class names in the page's style, where an error shares "fail" with a failed set.
std::string_view severityClass(Severity severity) {
    switch (severity) {
        case Severity::error: return "fail";
        case Severity::warning: return "warning";
        default: return "hint";
    }
}

// Appends to `out` and writes no heading, so that setDetail can tell from an empty text that there
// was nothing to list.
void findingItem(std::string& out, Severity severity, std::string_view id, std::string_view text) {
    out += "<li class=\"";
    out += severityClass(severity);
    out += "\"><code>";
    out += htmlEscaped(id);
    out += "</code> ";
    out += shown(text, kFindingBytes);
    out += "</li>";
}

// Every finding id of the set, each once, in the order found.
std::vector<std::string_view> findingIdsOf(const CheckRun& checkRun) {
    // The views point into the run's findings and hints, so the list must not outlive `checkRun`.
    // The search is linear, which also keeps the order found.
    std::vector<std::string_view> ids;
    auto note = [&ids](std::string_view id) {
        if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    };
    for (const StageReport& check : checkRun.checks) {
        for (const Finding& finding : check.findings) note(finding.id);
    }
    for (const Finding& hint : checkRun.hints) note(hint.id);
    return ids;
}

// The ids are escaped but the separator is not, because setRow passes markup as one. With a space
// as separator the list is split again at spaces, by HtmlSpool::add and by the page's script, so
// an id must not hold a space itself.
std::string idList(const std::vector<std::string_view>& ids, std::string_view separator) {
    std::string out;
    for (const std::string_view id : ids) {
        if (!out.empty()) out += separator;
        out += htmlEscaped(id);
    }
    return out;
}

// The cells must stand in the order of the table head in HtmlSpool::write, as the script finds a
// text column by its position. The data- attributes are what the script filters and sorts by;
// without a loaded server certificate data-days is empty, not 0.
std::string setRow(const CheckRun& checkRun, std::string_view set, const std::optional<std::int64_t>& days) {
    const CertificateFacts* leaf = leafOf(checkRun);
    const std::vector<std::string_view> ids = findingIdsOf(checkRun);
    // Stands for the set's number, which isn't known until the spool takes the record.
    const std::string number(1, kNumber);
    const bool failed = checkRun.outcome.code != 0;
    std::string out = "<tr data-n=\"" + number + "\" data-code=\"" + std::to_string(checkRun.outcome.code) +
                      "\" data-days=\"" + (days ? std::to_string(*days) : "") + "\" data-findings=\"" + idList(ids, " ") +
                      "\"><td class=\"num\">" + number + "</td><td><a href=\"#set-" + number + "\">" +
                      shown(set, kCellBytes) + "</a></td><td class=\"" + (failed ? "fail" : "pass") + "\">" +
                      std::to_string(checkRun.outcome.code) + " " + htmlEscaped(stageOf(checkRun.outcome)) +
                      "</td><td class=\"num\">" + (days ? std::to_string(*days) : "") + "</td><td>" +
                      shown(checkRun.host, kCellBytes) + "</td><td>" + (leaf ? shown(leaf->issuer, kCellBytes) : "") +
                      "</td><td>" + (leaf ? htmlEscaped(keyText(leaf->publicKey)) : "") + "</td><td><code>" +
                      idList(ids, "</code> <code>") + "</code></td></tr>\n";
    return out;
}

std::string chainList(const CheckRun& checkRun) {
    std::string out = "<h4>Chain</h4><ol>";
    for (const CertificateFacts* facts : listedCertificates(checkRun)) {
        out += "<li>";
        out += htmlEscaped(roleName(facts->role));
        out += ": ";
        // A block that failed to load gets no entry among the certificates, so a link would lead
        // nowhere; its file, block number and error are shown instead.
        if (facts->error) {
            out += shown(facts->ref.file, kCellBytes) + " block " + std::to_string(facts->ref.block) + ", " +
                   shown(*facts->error, kFindingBytes);
        } else {
            out += "<a href=\"#" + certificateId(*facts) + "\">" + shown(facts->subject) + "</a>";
        }
        out += "</li>";
    }
    return out + "</ol>";
}

std::string setDetail(const CheckRun& checkRun, std::string_view set) {
    const std::string number(1, kNumber);
    // The row's link leads to this id, and the script looks it up to search the details' text
    // along with the row's.
    std::string out = "<details id=\"set-" + number + "\"><summary>" + shown(set) + ": " +
                      std::to_string(checkRun.outcome.code) + " " + shown(checkRun.outcome.message, kFindingBytes) +
                      "</summary><p>Checked " + htmlEscaped(der::isoTime(checkRun.checkedAt)) + ", mode " +
                      htmlEscaped(checkRun.mode == CheckMode::none ? "none" : modeName(checkRun.mode)) + ", profile " +
                      htmlEscaped(profileName(checkRun.profile)) + ", margin " + std::to_string(checkRun.marginDays) +
                      " days</p>" + chainList(checkRun);
    // The items are collected first, so that a set without findings gets no heading and no empty
    // list; the hints below are handled the same way.
    std::string findings;
    for (const StageReport& check : checkRun.checks) {
        for (const Finding& finding : check.findings) findingItem(findings, finding.severity, finding.id, finding.text);
    }
    if (!findings.empty()) out += "<h4>Findings</h4><ul>" + findings + "</ul>";
    std::string hints;
    for (const Finding& hint : checkRun.hints) findingItem(hints, Severity::hint, hint.id, hintText(hint));
    if (!hints.empty()) out += "<h4>Hints</h4><ul>" + hints + "</ul>";
    return out + "</details>\n";
}

// Prefers a loaded CA certificate that is on the chain; if there is none, takes the first loaded
// CA certificate at all, and null when no CA loaded.
const CertificateFacts* anchorOf(const CheckRun& checkRun) {
    for (const CertificateFacts& facts : checkRun.certificates) {
        if (facts.role == Role::ca && !facts.error && facts.onChain) return &facts;
    }
    for (const CertificateFacts& facts : checkRun.certificates) {
        if (facts.role == Role::ca && !facts.error) return &facts;
    }
    return nullptr;
}

// Empty fields are kept, since later fields are found by position: a record that ends in a
// separator yields an empty last field. The result has at least one field, and its views point
// into `record`.
std::vector<std::string_view> fieldsOf(std::string_view record) {
    std::vector<std::string_view> fields;
    while (true) {
        const std::size_t end = record.find(kField);
        fields.push_back(record.substr(0, end));
        if (end == std::string_view::npos) return fields;
        record.remove_prefix(end + 1);
    }
}


// `kind` completes the class name begun in the format, so "pass" gives "bar-pass". Neither it nor
// `label` is escaped, so both must be fit for markup already. The title element holds the count
// and label as the bar's tooltip.
std::string bar(double x, double width, double top, double height, std::string_view kind, std::size_t count,
                std::string_view label) {
    char geometry[160];
    (void)std::snprintf(geometry, sizeof geometry, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" class=\"bar-",
                        x, top, width, height);
    return std::string(geometry) + std::string(kind) + "\"><title>" + std::to_string(count) + " " + std::string(label) +
           "</title></rect>";
}

// `text` goes in unescaped; the callers here pass numbers and fixed words. `anchor` says which
// point of the text lies at x: "end" puts it left of the axis, "middle" centres it under a bar.
std::string svgText(double x, double y, std::string_view text, std::string_view anchor = "middle") {
    char start[96];
    (void)std::snprintf(start, sizeof start, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"", x, y);
    return std::string(start) + std::string(anchor) + "\">" + std::string(text) + "</text>";
}

}  // namespace

std::string htmlEscaped(std::string_view text) {
    // Runs before the entities are made, so that whatever characters this step writes are escaped
    // for HTML as well. The loop then reads each character once, so the ampersand of a new entity
    // isn't escaped again: "a<b" becomes "a&lt;b".
    const std::string escaped = escapedPrintedText(text);
    std::string out;
    out.reserve(escaped.size());
    for (const char c : escaped) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// The outcome code starts the record, and each later field is preceded by a separator. The eight
// texts of the loop must follow the Field enum, with an empty text where a value is missing, so
// that the positions hold.
std::string htmlSetRecord(const CheckRun& checkRun, std::string_view set) {
    const std::optional<std::int64_t> days = daysLeft(checkRun);
    const CertificateFacts* anchor = anchorOf(checkRun);
    std::string record = std::to_string(checkRun.outcome.code);
    for (const std::string& field :
         {htmlEscaped(stageOf(checkRun.outcome)), days ? std::to_string(*days) : std::string(),
          htmlEscaped(profileName(checkRun.profile)), idList(findingIdsOf(checkRun), " "),
          anchor ? certificateId(*anchor) : std::string(), anchor ? shown(anchor->subject) : std::string(),
          setRow(checkRun, set, days), setDetail(checkRun, set)}) {
        record += kField;
        record += field;
    }
    for (const CertificateFacts& facts : checkRun.certificates) {
        if (facts.error) continue;
        record += kField;
        // The fingerprint stands before the markup as a key, so that the spool can pass over a
        // certificate it already has without reading its entry.
        record += htmlEscaped(facts.sha256Hex);
        record += kEntry;
        record += certificateEntry(facts);
    }
    return record;
}

void HtmlSpool::add(std::string_view record) {
    const std::vector<std::string_view> fields = fieldsOf(record);
    // A record without all nine fixed fields is dropped before any count changes, so it takes no
    // set number.
    if (fields.size() < certificates) return;
    // Sets are numbered from 1 in the order they are added, which is also the order of the rows
    // and the details.
    const std::size_t number = ++sets_;
    const unsigned outcome = static_cast<unsigned>(std::strtoul(std::string(fields[code]).c_str(), nullptr, 10));
    const bool failed = outcome != 0;
    failed_ += failed ? 1 : 0;
    Outcome& counted = outcomes_[outcome];
    // Sets with the same code share one line of the outcomes, under the stage name of the set
    // added last.
    counted.stage = fields[stage];
    ++counted.sets;
    if (fields[days].empty()) {
        ++undated_;
    } else {
        const long long left = std::strtoll(std::string(fields[days]).c_str(), nullptr, 10);
        WeekBar* week = &expired_;
        // Each bar covers seven days: 0 to 6 days fall into the first, and 91 days or more into
        // the last, as 100 / 7 = 14 is held to 13. Negative days leave the pointer on the expired
        // bar.
        if (left >= 0) week = &weeks_[std::min<std::size_t>(static_cast<std::size_t>(left / 7), kWeekBars - 1)];
        ++(failed ? week->failed : week->passed);
    }
    profiles_.insert(std::string(fields[profile]));
    // When no further space is found, `end` is npos: the rest is taken as the last id and the view
    // is emptied, which ends the loop.
    for (std::string_view ids = fields[findingIds]; !ids.empty();) {
        const std::size_t end = ids.find(' ');
        findingIds_.insert(std::string(ids.substr(0, end)));
        ids.remove_prefix(end == std::string_view::npos ? ids.size() : end + 1);
    }
    for (std::size_t i = certificates; i < fields.size(); ++i) {
        const std::size_t split = fields[i].find(kEntry);
        if (split == std::string_view::npos) continue;
        const std::string fingerprint(fields[i].substr(0, split));
        // The entry holds its own id, so resolving it gives the fingerprint its number, and the
        // next set with this certificate skips it. This has to come before the anchor, row and
        // detail are resolved: a link there would number the fingerprint first, and the entry
        // would never be added.
        if (certificateNumbers_.count(fingerprint) == 0) certificates_ += resolved(fields[i].substr(split + 1), number);
    }
    // Every certificate the set's markup names is numbered by now.
    if (!fields[anchorId].empty()) {
        const std::string anchor = resolved(fields[anchorId], number);
        // Compared by element id, so two anchors with the same subject but different fingerprints
        // are both listed.
        if (std::none_of(anchors_.begin(), anchors_.end(), [&](const auto& known) { return known.first == anchor; })) {
            anchors_.emplace_back(anchor, fields[anchorSubject]);
        }
    }
    rows_ += resolved(fields[row], number);
    details_ += resolved(fields[detail], number);
}

// Copies the text between placeholders and replaces each one: kNumber by the set's number, a
// fingerprint between two kCertificate by "c" and its number.
std::string HtmlSpool::resolved(std::string_view markup, std::size_t set) {
    std::string out;
    out.reserve(markup.size());
    while (!markup.empty()) {
        const std::size_t at = markup.find_first_of(std::string_view("\x1c\x1d", 2));
        out += markup.substr(0, at);
        if (at == std::string_view::npos) break;
        if (markup[at] == kNumber) {
            out += std::to_string(set);
            markup.remove_prefix(at + 1);
            continue;
        }
        const std::size_t end = markup.find(kCertificate, at + 1);
        const std::string fingerprint(markup.substr(at + 1, end - at - 1));
        // Taken before the insertion, so numbers start at 1. try_emplace leaves a known
        // fingerprint's number alone: the first one seen becomes "c1", another "c2", and the first
        // again "c1".
        const std::size_t next = certificateNumbers_.size() + 1;
        out += 'c';
        out += std::to_string(certificateNumbers_.try_emplace(fingerprint, next).first->second);
        markup.remove_prefix(end == std::string_view::npos ? markup.size() : end + 1);
    }
    return out;
}

// Uses the final totals, so it can only be made after the last set was added, although it is the
// first piece of the page.
std::string HtmlSpool::header(const RunTiming& timing) const {
    char seconds[32];
    (void)std::snprintf(seconds, sizeof seconds, "%.3f", timing.seconds);
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                      "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                      htmlContentSecurityPolicy() +
                      "\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                      "<link rel=\"icon\" href=\"data:,\">\n<title>certcheck-report: " +
                      std::to_string(sets_) + " sets, " + std::to_string(failed_) + " failed</title>\n<style>" +
                      std::string(kHtmlStyle) + "</style>\n</head>\n<body>\n<header>\n<h1>Certificate sets: " +
                      grouped(sets_) + " checked, <span class=\"" + (failed_ ? "fail" : "pass") + "\">" +
                      grouped(failed_) + " failed</span></h1>\n<dl class=\"run\"><dt>Run</dt><dd><time>" +
                      htmlEscaped(der::isoTime(timing.startedAt)) + "</time>, " + seconds +
                      " s, certcheck-report " CERTCHECK_VERSION "</dd><dt>Profile</dt><dd>";
    std::string profiles;
    // The names were escaped when the record was made; escaping them here would show entities as
    // text. The same goes for the anchors' subjects below.
    for (const std::string& name : profiles_) profiles += (profiles.empty() ? "" : ", ") + name;
    out += profiles + "</dd><dt>Anchors</dt><dd>";
    if (anchors_.empty()) out += "none";
    for (std::size_t i = 0; i < anchors_.size(); ++i) {
        out += (i == 0 ? "<a href=\"#" : "<br><a href=\"#") + anchors_[i].first + "\">" + anchors_[i].second + "</a>";
    }
    return out + "</dd></dl>\n</header>\n";
}

// Sets by whole weeks left on their server certificate, failed ones
// stacked above passed ones, expired ones first.
std::string HtmlSpool::timeline() const {
    constexpr double kLeft = 40, kBar = 34, kGap = 8, kTop = 16, kHeight = 160;
    // One bar more than the weeks, for the expired sets. With 14 weeks the drawing is 40 + 15 * 42
    // = 670 wide and 16 + 160 + 36 = 212 high.
    const std::size_t bars = kWeekBars + 1;
    // Starts at 1 so that the heights below never divide by zero when no set has a date.
    std::size_t most = 1;
    // Bar 0 is the expired one, so bar i shows weeks_[i - 1]; the labels below are shifted by the
    // same one.
    auto weekOf = [this](std::size_t i) -> const WeekBar& { return i == 0 ? expired_ : weeks_[i - 1]; };
    for (std::size_t i = 0; i < bars; ++i) most = std::max(most, weekOf(i).passed + weekOf(i).failed);
    const double width = kLeft + static_cast<double>(bars) * (kBar + kGap);
    char svg[200];
    (void)std::snprintf(svg, sizeof svg,
                        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %.0f %.0f\" width=\"%.0f\" height=\"%.0f\" "
                        "role=\"img\" aria-labelledby=\"timeline-title\">",
                        width, kTop + kHeight + 36, width, kTop + kHeight + 36);
    std::string out = "<section id=\"timeline\">\n<h2 id=\"timeline-title\">Expiry: sets by weeks left</h2>\n" +
                       std::string(svg);
    const double base = kTop + kHeight;
    out += "<line class=\"axis\" x1=\"" + std::to_string(static_cast<int>(kLeft - 4)) + "\" y1=\"" +
           std::to_string(static_cast<int>(base)) + "\" x2=\"" + std::to_string(static_cast<int>(width)) + "\" y2=\"" +
           std::to_string(static_cast<int>(base)) + "\"/>";
    out += svgText(kLeft - 8, kTop + 4, grouped(most), "end") + svgText(kLeft - 8, base, "0", "end");
    for (std::size_t i = 0; i < bars; ++i) {
        const WeekBar& week = weekOf(i);
        const double x = kLeft + static_cast<double>(i) * (kBar + kGap);
        // Heights are shares of the fullest bar, passed and failed together. With 4 sets at most,
        // 3 passed and 1 failed give 120 and 40; as y grows downwards from the base at 176, the
        // passed part starts at 56 and the failed part above it at 16.
        const double passed = kHeight * static_cast<double>(week.passed) / static_cast<double>(most);
        const double failed = kHeight * static_cast<double>(week.failed) / static_cast<double>(most);
        // Bar 1 is labelled "0", for less than a week left, and the last one "13+", because it
        // also holds every later week.
        const std::string label = i == 0 ? "expired" : i == bars - 1 ? std::to_string(i - 1) + "+" : std::to_string(i - 1);
        if (week.passed > 0) out += bar(x, kBar, base - passed, passed, "pass", week.passed, "passed, " + label + " weeks");
        if (week.failed > 0) {
            out += bar(x, kBar, base - passed - failed, failed, i == 0 ? "expired" : "fail", week.failed,
                       "failed, " + label + (i == 0 ? "" : " weeks"));
        }
        if (week.passed + week.failed > 0) out += svgText(x + kBar / 2, base - passed - failed - 3, grouped(week.passed + week.failed));
        out += svgText(x + kBar / 2, base + 14, label);
    }
    out += svgText(kLeft + (width - kLeft) / 2, base + 30, "weeks left on the server certificate (red: failed)");
    out += "</svg>\n";
    if (undated_ > 0) out += "<p>Not shown, no server certificate loaded: " + grouped(undated_) + ".</p>\n";
    return out + "</section>\n";
}

std::string HtmlSpool::outcomes() const {
    std::string out = "<section id=\"outcomes\">\n<h2>Outcomes</h2>\n<table><thead><tr><th class=\"num\">code</th>"
                      "<th>stage</th><th class=\"num\">sets</th></tr></thead><tbody>\n";
    // The map is ordered by code, so a passed outcome, code 0, comes first. The stage is HTML
    // already and goes in as it is.
    for (const auto& [code, outcome] : outcomes_) {
        out += "<tr><td class=\"num\">" + std::to_string(code) + "</td><td class=\"" + (code == 0 ? "pass" : "fail") +
               "\">" + outcome.stage + "</td><td class=\"num\" data-code=\"" + std::to_string(code) + "\">" +
               std::to_string(outcome.sets) + "</td></tr>\n";
    }
    return out + "</tbody></table>\n</section>\n";
}

// Shown by the script, which alone can use them.
std::string HtmlSpool::filters() const {
    // The option values must equal the rows' data-code and data-findings texts, since the script
    // compares them as strings. The empty value stands for no restriction.
    std::string out = "<div id=\"filters\" hidden><label>Outcome <select id=\"filter-outcome\"><option value=\"\">all</option>";
    for (const auto& [code, outcome] : outcomes_) {
        out += "<option value=\"" + std::to_string(code) + "\">" + std::to_string(code) + " " + outcome.stage + "</option>";
    }
    out += "</select></label> <label>Finding <select id=\"filter-finding\"><option value=\"\">any</option>";
    for (const std::string& id : findingIds_) out.append("<option value=\"").append(id).append("\">").append(id).append("</option>");
    return out + "</select></label> <label>Text <input id=\"filter-text\" type=\"search\"></label> <output id=\"shown\"></output></div>\n";
}

bool HtmlSpool::write(const RunTiming& timing, const Write& write) const {
    // A column with data-sort "text" is sorted by its cell's text; any other value names a data-
    // attribute of the row. data-type "number" makes the script compare as numbers, so that 10
    // comes after 9.
    const std::string table = "<section id=\"sets\">\n<h2>Sets</h2>\n" + filters() +
                              "<table id=\"set-table\"><thead><tr><th class=\"num\" data-sort=\"n\" data-type=\"number\">#</th>"
                              "<th data-sort=\"text\">set</th><th data-sort=\"code\" data-type=\"number\">outcome</th>"
                              "<th class=\"num\" data-sort=\"days\" data-type=\"number\">days left</th><th data-sort=\"text\">host</th>"
                              "<th data-sort=\"text\">issuer</th><th data-sort=\"text\">key</th><th data-sort=\"findings\">findings</th>"
                              "</tr></thead><tbody>\n";
    // The && chain fixes the order of the pieces and stops at the first failed write, so nothing
    // more is handed over after it. Tags opened in one piece are closed in a later one, so the
    // pieces can't be reordered on their own. The script comes last because it looks up the table
    // and the filters as soon as it runs.
    return write(header(timing)) && write(timeline()) && write(outcomes()) && write(table) && write(rows_) &&
           write("</tbody></table>\n</section>\n<section id=\"details\">\n<h2>Details</h2>\n") && write(details_) &&
           write("</section>\n<section id=\"certificates\">\n<h2>Certificates</h2>\n") && write(certificates_) &&
           write("</section>\n<script>" + std::string(kHtmlScript) + "</script>\n</body>\n</html>\n");
}

std::string HtmlSpool::page(const RunTiming& timing) const {
    std::string out;
    (void)write(timing, [&out](std::string_view text) {
        out += text;
        return true;
    });
    return out;
}
