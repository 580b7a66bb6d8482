/*
 * Supplies the fixed style and script of the HTML page, and builds the policy text that lets a
 * browser run exactly these two. Each text is hashed with SHA-256, the digest is written in
 * base64, and the result is set into the policy as a source. The hashes are computed from the same
 * constants that the page embeds, so an edit to either text changes its hash with it. The policy
 * holds only as long as the page writes both constants byte for byte between their tags.
 */
#include "html_assets.h"

#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <vector>

#include "digest.h"

// The line break after the opening parenthesis belongs to the text and so to its hash; the page
// must not trim or add anything. The class names here are those the page writer puts into its
// markup, such as the severity classes and "bar-" with its kind, so a rename has to happen on both
// sides.
const std::string_view kHtmlStyle = R"(
body { font: 14px/1.4 system-ui, sans-serif; margin: 1em 2em; color: #1b1f24; background: #fff; }
h1 { font-size: 1.5em; margin: 0 0 .3em; } h2 { font-size: 1.2em; margin: 1.4em 0 .4em; }
dl.run { display: grid; grid-template-columns: max-content auto; gap: .1em 1em; margin: 0; }
dl.run dt { font-weight: 600; } dl.run dd { margin: 0; }
table { border-collapse: collapse; } th, td { padding: .2em .6em; border-bottom: 1px solid #d8dee4; text-align: left; vertical-align: top; }
th[data-sort] { cursor: pointer; user-select: none; } th[aria-sort=ascending]::after { content: " \25B2"; } th[aria-sort=descending]::after { content: " \25BC"; }
td.num, th.num { text-align: right; } .fail { color: #b42318; font-weight: 600; } .pass { color: #1a7f37; }
.warning { color: #9a6700; } .hint { color: #57606a; }
code, .fp { font-family: ui-monospace, monospace; font-size: .92em; } .fp { word-break: break-all; }
td, dd, summary, li { overflow-wrap: anywhere; }
#filters { margin: .4em 0; display: flex; gap: 1em; flex-wrap: wrap; align-items: center; }
details { border: 1px solid #d8dee4; border-radius: 4px; margin: .3em 0; padding: .2em .6em; }
details:target { border-color: #0969da; } summary { cursor: pointer; }
.cert { border-left: 3px solid #d8dee4; margin: .5em 0; padding: .1em .8em; } .cert:target { border-color: #0969da; }
.cert h3 { font-size: 1em; margin: .2em 0; } .cert dl { display: grid; grid-template-columns: max-content auto; gap: 0 1em; margin: 0; }
.cert dd { margin: 0; }
svg .bar-pass { fill: #4ac26b; } svg .bar-fail { fill: #d1242f; } svg .bar-expired { fill: #82071e; }
svg text { font: 11px system-ui, sans-serif; fill: #1b1f24; } svg .axis { stroke: #8c959f; }
)";

// `rows` keeps its first order even after a sort moves the elements, so that `texts[i]` still
// belongs to `rows[i]`. Those texts are gathered only at the first text search. An empty number
// sorts as Infinity, after the dated sets when ascending, and ties fall back to the set's number.
const std::string_view kHtmlScript = R"(
(function () {
  'use strict';
  var table = document.getElementById('set-table');
  if (!table) return;
  var body = table.tBodies[0];
  var rows = Array.prototype.slice.call(body.rows);
  var outcome = document.getElementById('filter-outcome');
  var finding = document.getElementById('filter-finding');
  var text = document.getElementById('filter-text');
  var shown = document.getElementById('shown');
  var texts = null;
  function textOf(row) {
    var detail = document.getElementById('set-' + row.dataset.n);
    return (row.textContent + ' ' + (detail ? detail.textContent : '')).toLowerCase();
  }
  function apply() {
    var o = outcome.value, f = finding.value, t = text.value.trim().toLowerCase(), count = 0;
    if (t && !texts) texts = rows.map(textOf);
    rows.forEach(function (row, i) {
      var visible = (o === '' || row.dataset.code === o) &&
        (f === '' || row.dataset.findings.split(' ').indexOf(f) >= 0) &&
        (t === '' || texts[i].indexOf(t) >= 0);
      row.hidden = !visible;
      if (visible) ++count;
    });
    shown.textContent = count + ' of ' + rows.length + ' sets shown';
  }
  function valueOf(row, th) {
    var key = th.dataset.sort;
    var value = key === 'text' ? row.cells[th.cellIndex].textContent : row.dataset[key];
    if (th.dataset.type !== 'number') return value;
    return value === '' ? Infinity : Number(value);
  }
  function sortBy(th) {
    var direction = th.getAttribute('aria-sort') === 'ascending' ? -1 : 1;
    Array.prototype.forEach.call(table.tHead.rows[0].cells, function (cell) { cell.removeAttribute('aria-sort'); });
    th.setAttribute('aria-sort', direction === 1 ? 'ascending' : 'descending');
    rows.slice().sort(function (a, b) {
      var x = valueOf(a, th), y = valueOf(b, th);
      var order = x < y ? -1 : x > y ? 1 : Number(a.dataset.n) - Number(b.dataset.n);
      return order * direction;
    }).forEach(function (row) { body.appendChild(row); });
  }
  Array.prototype.forEach.call(table.tHead.rows[0].cells, function (th) {
    if (th.dataset.sort) th.addEventListener('click', function () { sortBy(th); });
  });
  [outcome, finding].forEach(function (control) { control.addEventListener('change', apply); });
  text.addEventListener('input', apply);
  document.getElementById('filters').hidden = false;
  apply();
})();
)";

namespace {

// Base64 gives four characters for each three bytes begun, and EVP_EncodeBlock adds a NUL, hence
// the + 1. A SHA-256 digest of 32 bytes needs 4 * (34 / 3) = 44 characters, so the buffer has 45.
std::string base64(const std::string& bytes) {
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    const int length = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    // The returned length leaves out the closing NUL, so the string ends at the last base64
    // character.
    return {reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(length)};
}

// The single quotes are part of the policy's syntax for a hash source, not decoration.
std::string hashSource(std::string_view text) { return "'sha256-" + base64(digestOf(NID_sha256, text)) + "'"; }

}  // namespace

// The page sets this text into a double-quoted attribute without escaping it, so it must hold no
// double quote.
std::string htmlContentSecurityPolicy() {
    return "default-src 'none'; style-src " + hashSource(kHtmlStyle) + "; script-src " + hashSource(kHtmlScript) +
           "; img-src data:; base-uri 'none'; form-action 'none'";
}
